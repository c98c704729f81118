// A cutting job sent from the page through the real bridge to a serial
// port: the port is a pseudo-terminal offered in a folder that stands in for
// /dev, the chooser is answered by a double, and the test reads the far end
// the way the plotter would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "run_in_page.h"

using namespace trazalia::host;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

class PortChooser : public Dialogs {
 public:
  std::vector<std::vector<SerialPortInfo>> shown;
  void saveFile(const SaveDialogRequest&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void pickFolder(const std::string&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void pickSerialPort(const std::string&, const std::vector<SerialPortInfo>& ports,
                      std::function<void(std::optional<std::size_t>)> done) override {
    shown.push_back(ports);
    done(ports.empty() ? std::nullopt : std::optional<std::size_t>(0));
  }
};

// The job the page sends, rebuilt here to compare: HP-GL text with accents
// in a label, then every byte value.
std::vector<std::uint8_t> expectedJob() {
  std::string text = "IN;SP1;";
  for (int i = 0; i < 1500; ++i) text += "PU" + std::to_string(i) + ",0;PD" + std::to_string(i) + ",40;\n";
  text += "LBseñal;SP0;";
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  for (int r = 0; r < 8; ++r)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

const char* kSendJob = R"JS(
  const host = window.trazaliaHost;
  const t = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
  const r = {};
  r.before = await host.invoke('puertos_serie', {});
  r.forged = await t(host.invoke('abrir_puerto', { id: 'puerto-0', baudios: 9600, control: 'hardware' }));
  const port = await host.invoke('elegir_puerto', {});
  r.port = port;
  r.allowed = await host.invoke('puertos_serie', {});
  r.open = await t(host.invoke('abrir_puerto', { id: port.id, baudios: 9600, control: 'hardware' }));
  let text = 'IN;SP1;';
  for (let i = 0; i < 1500; i++) text += `PU${i},0;PD${i},40;\n`;
  text += 'LBseñal;SP0;';
  const head = new TextEncoder().encode(text);
  const job = new Uint8Array(head.length + 8 * 256);
  job.set(head);
  for (let i = 0; i < 8 * 256; i++) job[head.length + i] = i & 255;
  // Like the sender: 256-byte views into the one job buffer.
  let writes = 0;
  for (let off = 0; off < job.length; off += 256) {
    await host.invoke('escribir_puerto', job.subarray(off, off + 256), { headers: { 'x-puerto': port.id } });
    writes++;
  }
  r.writes = writes;
  r.length = job.length;
  r.close = await t(host.invoke('cerrar_puerto', { id: port.id }));
  r.afterClose = await t(host.invoke('escribir_puerto', new Uint8Array([1]), { headers: { 'x-puerto': port.id } }));
  return JSON.stringify(r);
)JS";

// A pseudo-terminal pair whose slave stands in a temporary folder as
// "ttyUSB0", and a Host configuration that lists that folder's ports.
struct FakePlotterPort {
  int master = -1, slave = -1;
  fs::path dir;
  HostConfig config;
};

void openFakePlotterPort(FakePlotterPort& p, const char* prefix) {
  p.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(p.master, 0);
  ASSERT_EQ(::grantpt(p.master), 0);
  ASSERT_EQ(::unlockpt(p.master), 0);
  std::string slaveName = ::ptsname(p.master);
  p.slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(p.slave, 0);
  p.dir = makeTempDir(prefix);
  ASSERT_FALSE(p.dir.empty());
  fs::create_symlink(slaveName, p.dir / "ttyUSB0");
  p.config.resourceDir = p.dir.string();
  p.config.serialDirs = {(p.dir / "by-id").string(), p.dir.string()};
}

}  // namespace

TEST(Window, AJobReachesTheSerialPortByteExact) {
  FakePlotterPort port;
  openFakePlotterPort(port, "trazalia-serie");
  if (HasFatalFailure()) return;
  int master = port.master, slave = port.slave;
  fs::path dir = port.dir;
  HostConfig config = port.config;
  PortChooser chooser;

  const auto expected = expectedJob();
  // The plotter's end of the cable, read while the page sends.
  auto received = std::async(std::launch::async, [master, want = expected.size()] {
    std::vector<std::uint8_t> got;
    std::uint8_t buf[4096];
    while (got.size() < want) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) break;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  });

  auto [result, error] = runInPage(config, &chooser, kSendJob);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_FALSE(result.empty());
  json r = json::parse(result);

  EXPECT_EQ(r["before"], json::array());
  EXPECT_EQ(r["forged"]["error"], "puerto no autorizado");
  ASSERT_EQ(chooser.shown.size(), 1u);
  ASSERT_EQ(chooser.shown[0].size(), 1u);
  EXPECT_EQ(r["port"]["ruta"], (dir / "ttyUSB0").string());
  EXPECT_EQ(r["allowed"], json::array({r["port"]}));
  EXPECT_EQ(r["open"]["ok"], nullptr);
  EXPECT_EQ(r["length"], expected.size());
  EXPECT_EQ(r["writes"], (expected.size() + 255) / 256);
  EXPECT_EQ(r["close"]["ok"], nullptr);
  EXPECT_EQ(r["afterClose"]["error"], "el puerto no está abierto");

  ASSERT_EQ(received.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto got = received.get();
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);

  // Opened as the profile asked: 9600 baud, 8N1, RTS/CTS.
  termios t{};
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

  ::close(slave);
  ::close(master);
  fs::remove_all(dir);
}

// The whole desktop path: shapes on the page, "Cortar", "Enviar al plotter",
// the Host's port chooser (answered by a double) and a pseudo-terminal whose
// other end receives the job byte for byte, paced by the baud rate.
TEST(Window, TheCutDialogSendsThroughTheHostPort) {
  FakePlotterPort port;
  openFakePlotterPort(port, "trazalia-corte");
  if (HasFatalFailure()) return;
  int master = port.master, slave = port.slave;
  fs::path dir = port.dir;
  HostConfig config = port.config;
  PortChooser chooser;

  struct Arrival {
    std::vector<std::uint8_t> bytes;
    double firstMs = 0, lastMs = 0;
  };
  auto received = std::async(std::launch::async, [master] {
    Arrival a;
    std::uint8_t buf[4096];
    auto t0 = std::chrono::steady_clock::now();
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 4000) <= 0) break;  // the job is over once the line stays quiet
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (a.bytes.empty()) a.firstMs = ms;
      a.lastMs = ms;
      a.bytes.insert(a.bytes.end(), buf, buf + n);
    }
    return a;
  });

  auto [result, error] = runInPage(config, &chooser, R"JS(
    // The generic plotter at 9600 baud without flow control.
    localStorage.setItem('trazalia.plotters', JSON.stringify([{ id: 'generic', name: 'Plotter genérico', flowControl: 'none', baudRate: 9600 }]));
    localStorage.setItem('trazalia.plotter.actual', 'generic');
    const { ed, shell } = window.trazalia;
    for (const [x, y] of [[100, 100], [300, 200], [600, 150]]) {
      ed.canvas.add(ed.buildShape('ellipse', { x, y }, { x: x + 150, y: y + 150 }, false));
    }
    const job = await (await window.trazalia.cut()).pltJob(ed, { tolMm: 0.05, what: 'all', fromMarks: false, optimize: true,
      profile: { unitsPerMm: 40, init: 'IN;', penSelect: 1, overcutMm: 0.5, end: 'PU0,0;SP0;', separator: 'lf' } });
    const seen = [];
    new MutationObserver(() => {
      const m = document.querySelector('.busy-msg');
      if (m && !seen.includes(m.textContent)) seen.push(m.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    await shell.actions.cutDialog.perform();
    const button = [...document.querySelectorAll('.modal button')].find((b) => b.textContent === 'Enviar al plotter');
    button.click();
    for (let i = 0; i < 600 && !/^(Enviado|No se)/.test(document.getElementById('toast').textContent); i++) await wait(100);
    return JSON.stringify({ toast: document.getElementById('toast').textContent, job: job.text, seen,
      overlay: !!document.querySelector('.busy') });
  )JS");
  ASSERT_TRUE(error.empty()) << error;
  json r = json::parse(result);
  Arrival got = received.get();
  ::close(slave);
  ::close(master);
  std::string job = r["job"].get<std::string>();
  EXPECT_EQ(r["toast"], "Enviado: 3 contornos.");
  EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), job);
  EXPECT_FALSE(r["overlay"].get<bool>());
  ASSERT_FALSE(r["seen"].empty());
  EXPECT_EQ(r["seen"].back(), "Enviando al plotter… 100 %");
  // 256-byte chunks at 9600 baud 8N1 take 256 × 10 / 9600 s each on the wire:
  // the chunks cannot arrive faster than that.
  std::size_t chunks = (job.size() + 255) / 256;
  ASSERT_GT(chunks, 2u);
  EXPECT_GE(got.lastMs - got.firstMs, 0.9 * (chunks - 1) * 256 * 10 * 1000.0 / 9600);
  fs::remove_all(dir);
}
