// The plotter's serial port, against real pseudo-terminals: the test holds
// the far end of each one and reads what a plotter would receive. Listing
// scans a temporary folder of links that stands in for /dev; opening,
// writing and closing go through the Host's commands with the chooser
// answered by a double.
//
// On Windows the ports are COM ports, which a test cannot make up: the same
// commands are tested under Wine by tests/wine/serial_wine_test.py against
// a pseudo-terminal mapped to COM5. Here only what needs no device.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands.h"
#include "serial_doubles.h"
#include "serial_ports.h"

using namespace trazalia::host;
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A pseudo-terminal pair: `slave` is the device the Host opens by name, the
// test reads `master` like the plotter at the other end of the cable.
struct Pty {
  int master = -1;
  int slave = -1;  // kept open so the device lives as long as the test wants
  std::string name;

  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    name = ::ptsname(master);
    slave = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Pty() {
    closeMaster();
    if (slave >= 0) ::close(slave);
  }
  void closeMaster() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  bool ok() const { return master >= 0 && slave >= 0; }
  termios settings() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
  }
  // Reads until `count` bytes arrived or nothing came for `quiet`.
  std::vector<std::uint8_t> read(std::size_t count, std::chrono::milliseconds quiet = 3000ms) const {
    std::vector<std::uint8_t> got;
    std::uint8_t buf[8192];
    while (got.size() < count) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }
  // Reads on a thread of its own while the test writes.
  std::future<std::vector<std::uint8_t>> readInBackground(std::size_t count) const {
    return std::async(std::launch::async, [this, count] { return read(count); });
  }
};

class ChooserDouble : public trazalia::host::testing::PortChooserBase {
 public:
  std::deque<std::optional<std::size_t>> answers;  // what the user picks, in order
  std::vector<std::string> titles;
  std::vector<std::vector<SerialPortInfo>> shown;

  void pickSerialPort(const std::string& title, const std::vector<SerialPortInfo>& ports,
                      std::function<void(std::optional<std::size_t>)> done) override {
    titles.push_back(title);
    shown.push_back(ports);
    std::optional<std::size_t> a;
    if (!answers.empty()) {
      a = answers.front();
      answers.pop_front();
    }
    done(a);
  }
};

using trazalia::host::testing::NoLauncher;
using trazalia::host::testing::pattern;


fs::path makeTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "trazalia-serial-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return {};
  return tmpl;
}

class SerialCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    dir_ = makeTempDir();
    ASSERT_FALSE(dir_.empty());
    fs::create_symlink(pty_.name, dir_ / "ttyUSB0");
    makeCommands(60s);
  }
  void TearDown() override {
    commands_.reset();
    fs::remove_all(dir_);
  }
  void makeCommands(std::chrono::milliseconds stall) {
    HostConfig config;
    config.serialDirs = {(dir_ / "by-id").string(), dir_.string()};
    config.serialStall = stall;
    commands_ = std::make_unique<Commands>(config, chooser_, launcher_,
                                           [](std::function<Reply()> work, std::function<void(Reply)> done) { done(work()); });
  }

  Reply call(const std::string& name, const std::string& args) {
    Request r;
    r.json = args;
    return send(name, r);
  }
  Reply send(const std::string& name, const Request& r) {
    Reply out = Reply::fail("sin respuesta");
    commands_->invoke(name, r, [&](Reply reply) { out = std::move(reply); });
    return out;
  }
  Reply write(const std::string& id, std::vector<std::uint8_t> bytes) {
    Request r;
    r.raw = true;
    r.body = std::move(bytes);
    r.headers["x-puerto"] = id;
    return send("escribir_puerto", r);
  }
  Reply open(const std::string& id, unsigned baud, const char* control) {
    return call("abrir_puerto", json{{"id", id}, {"baudios", baud}, {"control", control}}.dump());
  }
  // The user picks the first port in the chooser; returns its id.
  std::string choose() {
    chooser_.answers = {0};
    Reply r = call("elegir_puerto", "{}");
    if (!r.ok() || r.json == "null") return {};
    return json::parse(r.json)["id"];
  }

  Pty pty_;
  fs::path dir_;
  ChooserDouble chooser_;
  NoLauncher launcher_;
  std::unique_ptr<Commands> commands_;
};

}  // namespace

TEST(SerialPorts, ListsUsbAdaptersFirstThenRealTerminalsByNumber) {
  Pty a, b, c, d, e;
  ASSERT_TRUE(a.ok() && b.ok() && c.ok() && d.ok() && e.ok());
  fs::path dir = makeTempDir();
  fs::create_directories(dir / "by-id");
  const std::string byId = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  fs::create_symlink(a.name, dir / "by-id" / byId);
  fs::create_symlink(a.name, dir / "ttyUSB0");    // the same adapter under its kernel name
  fs::create_symlink(b.name, dir / "ttyUSB10");
  fs::create_symlink(c.name, dir / "ttyUSB2");    // numbers sort as numbers
  fs::create_symlink(d.name, dir / "ttyACM0");
  fs::create_symlink(e.name, dir / "ttyS1");      // a terminal without a UART report is kept
  fs::create_symlink("/dev/null", dir / "ttyS0");  // a device, but not a terminal
  fs::create_symlink(dir / "gone", dir / "ttyS2");  // leads nowhere
  std::ofstream(dir / "ttyUSB3") << "a plain file";
  fs::create_symlink(b.name, dir / "ttyUSBx");    // not a port name
  fs::create_symlink(b.name, dir / "console");

  auto ports = listSerialPorts({(dir / "by-id").string(), dir.string()});
  std::vector<SerialPortInfo> expected = {
      {(dir / "by-id" / byId).string(), a.name, "FTDI FT232R USB UART A50285BI (" + a.name + ")"},
      {(dir / "ttyUSB2").string(), (dir / "ttyUSB2").string(), (dir / "ttyUSB2").string()},
      {(dir / "ttyUSB10").string(), (dir / "ttyUSB10").string(), (dir / "ttyUSB10").string()},
      {(dir / "ttyACM0").string(), (dir / "ttyACM0").string(), (dir / "ttyACM0").string()},
      {(dir / "ttyS1").string(), (dir / "ttyS1").string(), (dir / "ttyS1").string()},
  };
  EXPECT_EQ(ports, expected);
  for (const auto& p : ports) EXPECT_TRUE(serialDevicePresent(p.path)) << p.path;

  // Folders that do not exist hold no ports.
  EXPECT_TRUE(listSerialPorts({(dir / "no").string(), (dir / "nada").string()}).empty());
  fs::remove_all(dir);
}

TEST(SerialPorts, ReasonsInWords) {
  struct Case {
    int err;
    bool writing;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {ENOENT, false, "el dispositivo no está conectado"},
           {ENXIO, false, "el dispositivo no está conectado"},
           {EACCES, false, "permiso denegado (el usuario debe pertenecer al grupo dialout; tras añadirlo, vuelve a iniciar sesión)"},
           {EBUSY, false, "el puerto está en uso por otro programa"},
           {ENOTTY, false, "no es un puerto serie"},
           {EIO, true, "el dispositivo se ha desconectado"},
           {ENODEV, true, "el dispositivo se ha desconectado"},
           {ENOSPC, true, std::strerror(ENOSPC)},  // anything else: the system's own text
       })
    EXPECT_EQ(c.writing ? serialWriteReason(c.err) : serialOpenReason(c.err), c.text) << c.err;
}

TEST_F(SerialCommandsTest, TheChooserGrantsAPortThatOpensAndTakesTheJobByteExact) {
  EXPECT_EQ(call("puertos_serie", "{}").json, "[]");  // nothing allowed yet

  chooser_.answers = {0};
  Reply chosen = call("elegir_puerto", "{}");
  ASSERT_TRUE(chosen.ok()) << chosen.error;
  json port = json::parse(chosen.json);
  std::string device = (dir_ / "ttyUSB0").string();
  EXPECT_EQ(port["nombre"], device);
  EXPECT_EQ(port["ruta"], device);
  std::string id = port["id"];
  EXPECT_EQ(id.find(device), std::string::npos);  // the id says nothing about the device
  EXPECT_EQ(chooser_.titles, std::vector<std::string>{"Elegir puerto del plotter"});
  ASSERT_EQ(chooser_.shown.size(), 1u);
  EXPECT_EQ(chooser_.shown[0].size(), 1u);
  EXPECT_EQ(call("puertos_serie", "{}").json, json::array({port}).dump());
  EXPECT_EQ(choose(), id);  // the same port chosen again keeps its id

  ASSERT_EQ(open(id, 19200, "hardware").json, "null");
  // Three mebibytes do not fit in the terminal's buffer: the write waits
  // while the far end reads, and every byte arrives once, in order.
  auto job = pattern(3 << 20);
  auto received = pty_.readInBackground(job.size());
  Reply w = write(id, job);
  ASSERT_TRUE(w.ok()) << w.error;
  EXPECT_EQ(w.json, "null");
  auto got = received.get();
  ASSERT_EQ(got.size(), job.size());
  EXPECT_TRUE(got == job);

  EXPECT_EQ(call("cerrar_puerto", json{{"id", id}}.dump()).json, "null");
  EXPECT_EQ(call("cerrar_puerto", json{{"id", id}}.dump()).json, "null");  // closing twice is harmless
  EXPECT_EQ(write(id, {1, 2, 3}).error, "el puerto no está abierto");
}

TEST_F(SerialCommandsTest, OpeningSetsSpeedRawEightNOneAndFlowControl) {
  std::string id = choose();
  ASSERT_FALSE(id.empty());
  struct Case {
    unsigned baud;
    speed_t code;
    const char* control;
    bool rtscts;
  };
  // Each open replaces the one before (the page may open an open port again
  // after a reload).
  for (const Case& c : std::vector<Case>{{9600, B9600, "hardware", true},
                                         {1200, B1200, "none", false},
                                         {115200, B115200, "hardware", true},
                                         {57600, B57600, "none", false}}) {
    ASSERT_EQ(open(id, c.baud, c.control).json, "null") << c.baud;
    termios t = pty_.settings();
    EXPECT_EQ(cfgetospeed(&t), c.code) << c.baud;
    EXPECT_EQ(cfgetispeed(&t), c.code) << c.baud;
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts) << c.baud;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);  // bytes leave unchanged: no LF → CR LF
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);

    // Line ends and control bytes pass through untouched.
    std::vector<std::uint8_t> line = {'P', 'D', '1', ',', '2', ';', '\n', '\r', 0x03, 0x11, 0x13, 0x00, 0xFF};
    ASSERT_TRUE(write(id, line).ok());
    EXPECT_EQ(pty_.read(line.size()), line) << c.baud;
  }
}

TEST_F(SerialCommandsTest, OnlyPortsTheUserChoseCanBeUsed) {
  // The chooser closed without a choice grants nothing.
  chooser_.answers = {std::nullopt};
  EXPECT_EQ(call("elegir_puerto", "{}").json, "null");
  EXPECT_EQ(call("puertos_serie", "{}").json, "[]");
  // Neither a device path nor an invented id opens anything.
  for (const std::string& forged : {pty_.name, (dir_ / "ttyUSB0").string(), std::string("puerto-0"), std::string()}) {
    EXPECT_EQ(open(forged, 9600, "none").error, "puerto no autorizado") << forged;
    EXPECT_EQ(write(forged, {1}).error, "puerto no autorizado") << forged;
    EXPECT_EQ(call("cerrar_puerto", json{{"id", forged}}.dump()).error, "puerto no autorizado") << forged;
  }
  EXPECT_EQ(pty_.read(1, 50ms).size(), 0u);

  std::string id = choose();
  ASSERT_FALSE(id.empty());
  Request noHeader;
  noHeader.raw = true;
  noHeader.body = {1};
  EXPECT_EQ(send("escribir_puerto", noHeader).error, "falta el puerto");
  EXPECT_EQ(write(id, {1}).error, "el puerto no está abierto");  // granted, never opened
  Request asJson;
  asJson.json = "{}";
  asJson.headers["x-puerto"] = id;
  EXPECT_EQ(send("escribir_puerto", asJson).error, "datos no válidos");
  EXPECT_EQ(call("cerrar_puerto", json{{"id", id}}.dump()).json, "null");  // never opened: nothing to do

  EXPECT_EQ(open(id, 12345, "none").error, "velocidad no admitida: 12345 baudios");
  EXPECT_EQ(open(id, 0, "none").error, "velocidad no admitida: 0 baudios");
  struct Bad {
    std::string args, error;
  };
  for (const Bad& b : std::vector<Bad>{
           {R"({"baudios":9600,"control":"none"})", "argumento no válido: id"},
           {json{{"id", id}, {"baudios", "9600"}, {"control", "none"}}.dump(), "argumento no válido: baudios"},
           {json{{"id", id}, {"baudios", -9600}, {"control", "none"}}.dump(), "argumento no válido: baudios"},
           {json{{"id", id}, {"baudios", 9600.5}, {"control", "none"}}.dump(), "argumento no válido: baudios"},
           {json{{"id", id}, {"baudios", 9600}, {"control", "xonxoff"}}.dump(), "argumento no válido: control"},
           {json{{"id", id}, {"baudios", 9600}}.dump(), "argumento no válido: control"},
       })
    EXPECT_EQ(call("abrir_puerto", b.args).error, b.error) << b.args;
  EXPECT_EQ(call("cerrar_puerto", "{}").error, "argumento no válido: id");
  EXPECT_EQ(call("elegir_puerto", "[]").error, "argumentos no válidos para elegir_puerto");
}

TEST_F(SerialCommandsTest, AVanishedDeviceEndsTheSendWithAReason) {
  std::string id = choose();
  ASSERT_FALSE(id.empty());
  std::string device = (dir_ / "ttyUSB0").string();
  ASSERT_EQ(open(id, 9600, "none").json, "null");
  ASSERT_TRUE(write(id, {'I', 'N', ';'}).ok());
  EXPECT_EQ(pty_.read(3).size(), 3u);

  pty_.closeMaster();  // the cable is pulled
  EXPECT_EQ(write(id, pattern(256)).error, "no se pudo escribir en " + device + ": el dispositivo se ha desconectado");
  EXPECT_EQ(call("cerrar_puerto", json{{"id", id}}.dump()).json, "null");
  EXPECT_EQ(call("cerrar_puerto", json{{"id", id}}.dump()).json, "null");

  // Gone from the machine: no longer offered, and opening it says why.
  fs::remove(dir_ / "ttyUSB0");
  EXPECT_EQ(call("puertos_serie", "{}").json, "[]");
  EXPECT_EQ(open(id, 9600, "none").error, "no se pudo abrir " + device + ": el dispositivo no está conectado");
}

TEST_F(SerialCommandsTest, APortThatTakesNothingGivesUpAndClosesAtOnce) {
  makeCommands(300ms);
  std::string id = choose();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(open(id, 9600, "hardware").json, "null");
  // Nobody reads the far end: the buffer fills and stays full.
  auto start = std::chrono::steady_clock::now();
  Reply w = write(id, pattern(4 << 20));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(w.error, "no se pudo escribir en " + (dir_ / "ttyUSB0").string() +
                         ": el plotter no acepta datos (¿está en pausa o desconectado?)");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
  // What is still queued is dropped, not waited for.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(call("cerrar_puerto", json{{"id", id}}.dump()).json, "null");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The port opens again, clean.
  ASSERT_EQ(open(id, 9600, "none").json, "null");
  pty_.read(8 << 20, 200ms);
  ASSERT_TRUE(write(id, {'S', 'P', '0', ';'}).ok());
  EXPECT_EQ(pty_.read(4), (std::vector<std::uint8_t>{'S', 'P', '0', ';'}));
}

TEST(SerialConnection, AWaitingWriteStopsWhenThePortCloses) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  std::string error;
  auto c = SerialConnection::open({pty.name, pty.name, pty.name}, {9600, FlowControl::Hardware}, error);
  ASSERT_TRUE(c) << error;
  auto start = std::chrono::steady_clock::now();
  auto writing = std::async(std::launch::async, [&] { return c->writeAll(pattern(4 << 20), 60s); });
  EXPECT_EQ(writing.wait_for(200ms), std::future_status::timeout);  // held back, waiting
  c->interrupt();
  ASSERT_EQ(writing.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(writing.get(), "no se pudo escribir en " + pty.name + ": el puerto se ha cerrado");
  c->close(60s);
  c->close(60s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_FALSE(c->isOpen());
  EXPECT_EQ(c->writeAll(pattern(1), 1s), "no se pudo escribir en " + pty.name + ": el puerto se ha cerrado");
}
#else  // _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "serial_ports.h"

using namespace trazalia::host;

TEST(SerialPorts, ReasonsInWords) {
  struct Case {
    DWORD err;
    bool writing;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {ERROR_FILE_NOT_FOUND, false, "el dispositivo no está conectado"},
           {ERROR_DEVICE_NOT_CONNECTED, false, "el dispositivo no está conectado"},
           {ERROR_ACCESS_DENIED, false, "el puerto está en uso por otro programa"},
           {ERROR_SHARING_VIOLATION, false, "el puerto está en uso por otro programa"},
           {ERROR_INVALID_FUNCTION, false, "no es un puerto serie"},
           {ERROR_NOT_READY, true, "el dispositivo se ha desconectado"},
           {ERROR_OPERATION_ABORTED, true, "el dispositivo se ha desconectado"},
           {ERROR_DEVICE_REMOVED, true, "el dispositivo se ha desconectado"},
           {ERROR_GEN_FAILURE, true, "el dispositivo se ha desconectado"},
       })
    EXPECT_EQ(c.writing ? serialWriteReason(static_cast<int>(c.err)) : serialOpenReason(static_cast<int>(c.err)), c.text)
        << c.err;
  // Anything else: the system's own sentence, as one line of UTF-8 without
  // the line break and final dot Windows ends it with.
  for (std::string text : {serialWriteReason(ERROR_DISK_FULL), serialOpenReason(ERROR_NOT_ENOUGH_MEMORY)}) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_EQ(text.rfind("error ", 0), std::string::npos) << text;  // not the fallback for a code without text
    EXPECT_NE(text, "el dispositivo se ha desconectado");
    EXPECT_GT(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0), 0)
        << text;
  }
}

TEST(SerialPorts, TheStandardSpeedsOnly) {
  for (std::uint64_t baud : {50ull, 75ull, 1200ull, 9600ull, 115200ull, 921600ull, 4000000ull})
    EXPECT_TRUE(isSupportedBaudRate(baud)) << baud;
  for (std::uint64_t baud : {0ull, 49ull, 12345ull, 9601ull, 4000001ull, (1ull << 32) + 9600})
    EXPECT_FALSE(isSupportedBaudRate(baud)) << baud;
}

#endif  // _WIN32
