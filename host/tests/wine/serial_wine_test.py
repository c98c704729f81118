#!/usr/bin/python3
"""The plotter's serial port in the Windows build, under Wine.

The Host's port commands run in serial-probe.exe (tests/wine/serial_probe.cpp)
on a real COM port: Wine's COM5 leads to a pseudo-terminal whose far end this
test holds, reading what a plotter would receive and looking at the settings
the port was given.

How COM5 reaches the pseudo-terminal. Wine's mount manager maps the values
of HKLM\\Software\\Wine\\Ports ("COM5" = a Unix path) when a Wine session
starts: it makes the link dosdevices/com5 in the prefix and lists the port
under HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM, as Windows' serial drivers do.
It does not notice later changes, and the project's prefix may be in use by
other programs, so its session is never restarted here: for the running
session the test makes the link and the SERIALCOMM value itself, and it
records the Ports value so that later sessions map COM5 on their own. The
link leads to work-dir/com5, a link of the test's own that each test points
at a fresh pseudo-terminal, so the mapping stays the same from run to run.

COM12 is listed under SERIALCOMM with no device behind it (a port the system
still lists while its adapter is gone); COM9 is not there at all.

Wine lets a second program open a COM port that is open already, and its
ports write as fast as the pseudo-terminal takes bytes whatever the speed:
neither exclusive opening nor timing at the set speed is tested here.

Runs with Debian's Python and its standard library:
    serial_wine_test.py --probe build/windows/host/serial-probe.exe [unittest arguments]
"""

import argparse
import json
import os
import queue
import select
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")
PREFIX = os.environ.get("WINEPREFIX") or os.path.join(ROOT, "build", "wine")

PORT = "COM5"  # leads to the test's pseudo-terminal
LISTED_ONLY = "COM12"  # registered, nothing behind it
ABSENT = "COM9"  # neither registered nor mapped
SERIALCOMM = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"
# The value names Wine's mount manager gives these ports (\Device\Serial<n-1>).
SERIALCOMM_NAMES = {PORT: r"\Device\Serial4", LISTED_ONLY: r"\Device\Serial11"}

STALL_MS = 800  # a short stall limit, for the test that waits for one
LONG_STALL_MS = 60_000  # the Host's own

OPTIONS = argparse.Namespace(probe=None, work_dir=None)


def pattern(n):
    """The bytes serial-probe.exe writes: every value, line ends and
    flow-control characters included."""
    return bytes(((i * 131 + (i >> 8)) & 255) for i in range(n))


def wine(*args):
    """Runs a Wine program to its end; returns its exit status and output."""
    # Output goes through a file, not a pipe: programs that start a Wine
    # session leave its server and services behind holding their standard
    # error, and a pipe would not end until that session does.
    with tempfile.TemporaryFile() as out:
        status = subprocess.run([WINE_RUN, *args], stdout=out, stderr=subprocess.STDOUT, timeout=120).returncode
        out.seek(0)
        return status, out.read().decode(errors="replace")


def dosdevice(name):
    return os.path.join(PREFIX, "dosdevices", name.lower())


def point_link(link, target):
    """Points `link` at `target`, replacing what it pointed at in one step."""
    tmp = link + ".new"
    if os.path.lexists(tmp):
        os.unlink(tmp)
    os.symlink(target, tmp)
    os.replace(tmp, link)


# Keeps a terminal as the controlling terminal of a session of its own until
# its standard input closes (or the terminal hangs up).
HOLD_TERMINAL = (
    "import fcntl, os, sys, termios\n"
    "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
    "fcntl.ioctl(fd, termios.TIOCSCTTY, 0)\n"
    "print('ok', flush=True)\n"
    "sys.stdin.read()\n"
)


class Plotter:
    """The far end of the cable: a pseudo-terminal pair. COM5 leads to the
    slave; the test reads the master like the plotter would."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        # Wine's server opens the device itself, and it leads a session with
        # no controlling terminal, so the terminal would become its own: when
        # the test closed the master, the server would get the hang-up signal
        # (and dump all its objects on standard error). A session of ours
        # takes the terminal first.
        self.holder = subprocess.Popen(
            [sys.executable, "-c", HOLD_TERMINAL, self.path],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            start_new_session=True,
        )
        if self.holder.stdout.readline() != b"ok\n":
            raise RuntimeError("could not take %s as a controlling terminal" % self.path)

    def settings(self):
        return termios.tcgetattr(self.slave)

    def read(self, count, quiet=3.0):
        """Reads until `count` bytes arrived or nothing came for `quiet` seconds."""
        got = bytearray()
        while len(got) < count and self.master >= 0:
            if not select.select([self.master], [], [], quiet)[0]:
                break
            try:
                chunk = os.read(self.master, min(65536, count - len(got)))
            except OSError:
                break
            if not chunk:
                break
            got += chunk
        return bytes(got)

    def read_in_background(self, count):
        """Reads on a thread of its own while the probe writes; the returned
        function waits for the bytes."""
        result = []
        thread = threading.Thread(target=lambda: result.append(self.read(count)), daemon=True)
        thread.start()

        def wait():
            thread.join(60)
            return result[0] if result else b""

        return wait

    def unplug(self):
        if self.master >= 0:
            os.close(self.master)
        self.master = -1

    def close(self):
        self.unplug()
        os.close(self.slave)
        self.holder.stdin.close()
        self.holder.wait(timeout=10)
        self.holder.stdout.close()


class Probe:
    """serial-probe.exe under Wine: one command a line, one JSON answer a line."""

    def __init__(self, exe, stall_ms, log):
        # Standard error goes to a file, for the same reason as in wine().
        self.log = log
        with open(log, "wb") as err:
            self.proc = subprocess.Popen(
                [WINE_RUN, exe, "--stall-ms", str(stall_ms)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err
            )
        self.lines = queue.Queue()
        self.broken = False  # an answer came too late: later ones would not match

        def pump():
            for line in self.proc.stdout:
                self.lines.put(line)
            self.lines.put(None)

        threading.Thread(target=pump, daemon=True).start()
        ready = self.next(timeout=120)  # the first start in a fresh prefix takes a while
        if ready.get("valor") != "listo":
            raise RuntimeError("serial-probe.exe did not start: %r" % ready)

    def next(self, timeout):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            self.broken = True
            raise AssertionError("serial-probe.exe gave no answer within %s s (see %s)" % (timeout, self.log)) from None
        if line is None:
            self.broken = True
            raise AssertionError("serial-probe.exe ended with status %s (see %s)" % (self.proc.wait(), self.log))
        return json.loads(line)

    def ask(self, line, timeout=30):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        return self.next(timeout)

    def stop(self):
        try:
            if self.broken:
                raise RuntimeError("no longer answering in step")
            self.ask("salir", timeout=10)
            self.proc.wait(timeout=10)
        except Exception:
            self.proc.kill()
            self.proc.wait()


class SerialWineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        probe = OPTIONS.probe or os.path.join(ROOT, "build", "windows", "host", "serial-probe.exe")
        work_dir = OPTIONS.work_dir or os.path.join(os.path.dirname(os.path.abspath(probe)), "wine-serial")
        os.makedirs(work_dir, exist_ok=True)
        cls.link = os.path.join(work_dir, "com5")
        cls.work_dir = work_dir
        for name in (ABSENT, LISTED_ONLY):
            if os.path.lexists(dosdevice(name)):
                raise AssertionError("%s is mapped in %s: these tests need it free" % (name, PREFIX))
        cls.probe_exe = probe
        cls.start_probe()

    @classmethod
    def start_probe(cls):
        cls.probe = Probe(cls.probe_exe, LONG_STALL_MS, os.path.join(cls.work_dir, "serial-probe.log"))
        try:
            # SERIALCOMM lasts as long as the Wine session: a new session
            # needs the ports listed again.
            if not cls.mapped():
                cls.map_ports()
                if not cls.mapped():
                    raise AssertionError("could not map %s and list %s in %s" % (PORT, LISTED_ONLY, PREFIX))
        except BaseException:
            cls.probe.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.probe.stop()

    @classmethod
    def listed(cls):
        """The port names the chooser offers now (the probe picks none)."""
        return [p["dispositivo"] for p in cls.probe.ask("elegir -")["mostrados"]]

    @classmethod
    def mapped(cls):
        link = dosdevice(PORT)
        shown = cls.listed()
        return (
            os.path.islink(link)
            and os.readlink(link) == cls.link
            and PORT in shown
            and LISTED_ONLY in shown
            and ABSENT not in shown
        )

    @classmethod
    def map_ports(cls):
        reg = os.path.join(cls.work_dir, "ports.reg")
        with open(reg, "w", encoding="ascii") as f:
            f.write("REGEDIT4\n\n")
            f.write("[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n")
            f.write('"%s"="%s"\n\n' % (PORT, cls.link))
            f.write("[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n")
            for port, name in SERIALCOMM_NAMES.items():
                f.write('"%s"="%s"\n' % (name.replace("\\", "\\\\"), port))
        status, output = wine("reg", "import", reg)
        if status != 0:
            raise AssertionError("reg import failed: " + output)
        point_link(dosdevice(PORT), cls.link)

    def setUp(self):
        cls = type(self)
        if cls.probe.broken:  # after a test that timed out, a fresh one
            cls.probe.stop()
            cls.start_probe()
        self.plotter = Plotter()
        self.addCleanup(self.plotter.close)
        point_link(self.link, self.plotter.path)
        # A fresh set of commands: no port chosen, none open.
        self.assertTrue(self.probe.ask("plazo %d" % LONG_STALL_MS)["ok"])

    def ask(self, line, timeout=30):
        return self.probe.ask(line, timeout)

    def assertOk(self, answer):
        self.assertTrue(answer["ok"], answer.get("error"))
        return answer.get("valor")

    def choose(self, port=PORT):
        """The user picks `port` in the chooser; returns what the page gets."""
        granted = self.assertOk(self.ask("elegir " + port))
        self.assertIsInstance(granted, dict, "%s was not offered" % port)
        return granted

    def test_the_chooser_lists_com_ports_and_a_job_arrives_byte_for_byte(self):
        self.assertEqual(self.assertOk(self.ask("puertos")), [])  # nothing allowed yet

        answer = self.ask("elegir " + PORT)
        shown = answer["mostrados"]
        # By number: COM5 before COM12 (as text, COM12 would come first).
        numbers = [int(p["dispositivo"][3:]) for p in shown]
        self.assertEqual(numbers, sorted(numbers))
        for p in shown:
            self.assertEqual(p["ruta"], "\\\\.\\" + p["dispositivo"])  # opens COM10 and above too
        # Wine has no Device Manager entries: the port goes by its name.
        self.assertIn({"ruta": r"\\.\COM5", "dispositivo": PORT, "nombre": PORT}, shown)
        self.assertIn(LISTED_ONLY, [p["dispositivo"] for p in shown])
        granted = self.assertOk(answer)
        self.assertEqual((granted["nombre"], granted["ruta"]), (PORT, PORT))
        self.assertNotIn(PORT, granted["id"])
        self.assertEqual(self.assertOk(self.ask("puertos")), [granted])
        self.assertEqual(self.choose(), granted)  # chosen again: the same id

        self.assertOk(self.ask("abrir 115200 hardware"))
        job = pattern(200 * 1024)
        received = self.plotter.read_in_background(len(job))
        self.assertOk(self.ask("escribir %d" % len(job)))
        got = received()
        self.assertEqual(len(got), len(job))
        self.assertTrue(got == job, "the job arrived changed")

        self.assertOk(self.ask("cerrar"))
        self.assertOk(self.ask("cerrar"))  # closing twice is harmless
        self.assertEqual(self.ask("escribir 3")["error"], "el puerto no está abierto")

    def test_opening_sets_speed_raw_eight_n_one_and_flow_control(self):
        self.choose()
        # Each open replaces the one before, as when the page is reloaded.
        for baud, control, code, rtscts in [
            (9600, "hardware", termios.B9600, True),
            (115200, "none", termios.B115200, False),
            (1200, "hardware", termios.B1200, True),
            (4000000, "none", termios.B4000000, False),
        ]:
            with self.subTest(baud=baud, control=control):
                self.assertOk(self.ask("abrir %d %s" % (baud, control)))
                iflag, oflag, cflag, lflag, ispeed, ospeed, _ = self.plotter.settings()
                self.assertEqual((ispeed, ospeed), (code, code))
                self.assertEqual(cflag & termios.CSIZE, termios.CS8)
                self.assertEqual(cflag & (termios.PARENB | termios.CSTOPB), 0)
                self.assertEqual(bool(cflag & termios.CRTSCTS), rtscts)
                self.assertEqual(oflag & termios.OPOST, 0)  # no LF → CR LF on the way out
                self.assertEqual(iflag & (termios.IXON | termios.IXOFF), 0)
                self.assertEqual(lflag & (termios.ICANON | termios.ECHO | termios.ISIG), 0)
                # Every byte value passes untouched.
                self.assertOk(self.ask("escribir 256"))
                self.assertEqual(self.plotter.read(256), pattern(256))
        self.assertEqual(self.ask("abrir 12345 none")["error"], "velocidad no admitida: 12345 baudios")

    def test_a_port_that_takes_nothing_gives_up_within_the_stall_limit(self):
        self.assertOk(self.ask("plazo %d" % STALL_MS))
        self.choose()
        self.assertOk(self.ask("abrir 9600 hardware"))
        # Nobody reads the far end: its buffer fills and stays full.
        answer = self.ask("escribir %d" % (1 << 20))
        self.assertEqual(
            answer.get("error"), "no se pudo escribir en COM5: el plotter no acepta datos (¿está en pausa o desconectado?)"
        )
        self.assertGreaterEqual(answer["ms"], STALL_MS)
        self.assertLess(answer["ms"], 5000)
        # What is still queued is dropped, not waited for.
        closed = self.ask("cerrar")
        self.assertOk(closed)
        self.assertLess(closed["ms"], 1000)
        # The port opens again and sends a new job alone.
        self.plotter.read(8 << 20, quiet=0.3)
        self.assertOk(self.ask("abrir 9600 none"))
        self.assertOk(self.ask("escribir 4"))
        self.assertEqual(self.plotter.read(5, quiet=0.5), pattern(4))

    def test_closing_the_port_stops_a_waiting_write_at_once(self):
        self.choose()
        self.assertOk(self.ask("abrir 9600 hardware"))
        self.assertOk(self.ask("escribir-fondo %d" % (4 << 20)))
        # The job starts to arrive, then nobody reads any more and the write
        # waits (the stall limit is a minute).
        self.assertEqual(self.plotter.read(64 * 1024), pattern(64 * 1024))
        time.sleep(0.5)
        answer = self.ask("interrumpir")
        self.assertEqual(answer.get("error"), "no se pudo escribir en COM5: el puerto se ha cerrado")
        self.assertLess(answer["ms"], 2000)
        self.assertOk(answer["cerrar"])
        self.assertLess(answer["cerrar"]["ms"], 2000)
        self.assertEqual(self.ask("escribir 1")["error"], "el puerto no está abierto")

    def test_a_vanished_device_ends_the_send_with_a_reason(self):
        self.choose()
        self.assertOk(self.ask("abrir 9600 none"))
        self.assertOk(self.ask("escribir 3"))
        self.assertEqual(self.plotter.read(3), pattern(3))

        self.plotter.unplug()  # the cable is pulled
        self.assertEqual(
            self.ask("escribir 256").get("error"), "no se pudo escribir en COM5: el dispositivo se ha desconectado"
        )
        self.assertOk(self.ask("cerrar"))
        self.assertOk(self.ask("cerrar"))

    def test_ports_that_are_not_there(self):
        # Never registered: not offered, and the chooser just picks nothing.
        answer = self.ask("elegir " + ABSENT)
        self.assertIsNone(self.assertOk(answer))
        self.assertNotIn(ABSENT, [p["dispositivo"] for p in answer["mostrados"]])

        # Registered with nothing behind it: offered, but opening says why not.
        granted = self.choose(LISTED_ONLY)
        self.assertEqual(
            self.ask("abrir 9600 none").get("error"), "no se pudo abrir COM12: el dispositivo no está conectado"
        )
        self.assertEqual(self.assertOk(self.ask("puertos")), [granted])

        # Once the system drops it from the list (Windows' serial driver
        # does when the adapter is pulled) the page no longer gets it.
        self.addCleanup(wine, "reg", "add", SERIALCOMM, "/v", SERIALCOMM_NAMES[LISTED_ONLY], "/d", LISTED_ONLY, "/f")
        status, output = wine("reg", "delete", SERIALCOMM, "/v", SERIALCOMM_NAMES[LISTED_ONLY], "/f")
        self.assertEqual(status, 0, output)
        self.assertEqual(self.assertOk(self.ask("puertos")), [])
        self.assertNotIn(LISTED_ONLY, self.listed())


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--probe", help="serial-probe.exe (default: build/windows/host/serial-probe.exe)")
    parser.add_argument("--work-dir", help="where the COM5 link lives (default: wine-serial beside the probe)")
    options, rest = parser.parse_known_args()
    OPTIONS.probe, OPTIONS.work_dir = options.probe, options.work_dir
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
