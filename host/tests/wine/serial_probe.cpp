// A test-only program for the Windows build: drives the Host's own port
// commands (chooser, open, write, close) on a real COM port, one command a
// line on standard input, one JSON line of answer on standard output. The
// test on the other end (serial_wine_test.py) holds the far end of the
// port and checks what arrives. Not part of the shipped program.
//
//   plazo MS             the stall limit for writes from now on (a fresh
//                        set of commands: earlier choices are forgotten)
//   elegir COM5          the chooser, answered with the port named COM5
//   puertos              the chosen ports still present
//   abrir 9600 hardware  opens the chosen port ("hardware" or "none")
//   escribir N           writes N bytes of the test pattern and waits
//   escribir-fondo N     starts writing N bytes on a thread of its own
//   interrumpir          closes the port from this thread while that
//                        write waits, and reports how the write ended
//   cerrar               closes the port
//   salir
//
// Every answer: {"ok": true, "valor": …} or {"ok": false, "error": "…"},
// with "ms" for how long the command took.
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "commands.h"
#include "serial_doubles.h"

using namespace trazalia::host;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The chooser picks the port whose device name it was told, and remembers
// what it was shown.
class Picker : public trazalia::host::testing::PortChooserBase {
 public:
  std::string wanted;
  std::vector<SerialPortInfo> shown;

  void pickSerialPort(const std::string&, const std::vector<SerialPortInfo>& ports,
                      std::function<void(std::optional<std::size_t>)> done) override {
    shown = ports;
    for (std::size_t i = 0; i < ports.size(); ++i)
      if (ports[i].device == wanted) return done(i);
    done(std::nullopt);
  }
};

using trazalia::host::testing::NoLauncher;
using trazalia::host::testing::pattern;


long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

json answer(const Reply& r) {
  if (!r.ok()) return json{{"ok", false}, {"error", r.error}};
  json value = r.kind == Reply::Kind::Json ? json::parse(r.json, nullptr, false) : json(nullptr);
  return json{{"ok", true}, {"valor", value}};
}

class Probe {
 public:
  explicit Probe(std::chrono::milliseconds stall) { reset(stall); }
  ~Probe() { finishBackground(); }

  void reset(std::chrono::milliseconds stall) {
    finishBackground();
    commands_.reset();
    HostConfig config;
    config.serialStall = stall;
    commands_ = std::make_unique<Commands>(config, picker_, launcher_,
                                           [](std::function<Reply()> work, std::function<void(Reply)> done) { done(work()); });
    id_.clear();
  }

  Reply call(const std::string& name, const json& args) {
    Request r;
    r.json = args.dump();
    return send(name, r);
  }
  Reply send(const std::string& name, const Request& r) {
    Reply out = Reply::fail("sin respuesta");
    commands_->invoke(name, r, [&](Reply reply) { out = std::move(reply); });
    return out;
  }
  Reply write(std::size_t n) {
    Request r;
    r.raw = true;
    r.body = pattern(n);
    r.headers["x-puerto"] = id_;
    return send("escribir_puerto", r);
  }

  json run(const std::string& line, bool& quit) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    auto start = Clock::now();
    json out;
    if (cmd == "plazo") {
      long long ms = 0;
      in >> ms;
      reset(std::chrono::milliseconds(ms));
      out = {{"ok", true}, {"valor", nullptr}};
    } else if (cmd == "elegir") {
      in >> picker_.wanted;
      picker_.shown.clear();
      out = answer(call("elegir_puerto", json::object()));
      if (out["ok"].get<bool>() && out["valor"].is_object()) id_ = out["valor"]["id"].get<std::string>();
      json shown = json::array();
      for (const auto& p : picker_.shown) shown.push_back({{"ruta", p.path}, {"dispositivo", p.device}, {"nombre", p.label}});
      out["mostrados"] = shown;
    } else if (cmd == "puertos") {
      out = answer(call("puertos_serie", json::object()));
    } else if (cmd == "abrir") {
      std::uint64_t baud = 0;
      std::string control;
      in >> baud >> control;
      out = answer(call("abrir_puerto", {{"id", id_}, {"baudios", baud}, {"control", control}}));
    } else if (cmd == "escribir") {
      std::size_t n = 0;
      in >> n;
      out = answer(write(n));
    } else if (cmd == "escribir-fondo") {
      std::size_t n = 0;
      in >> n;
      finishBackground();
      background_ = std::thread([this, n] {
        backgroundReply_ = write(n);
        backgroundEnd_ = Clock::now();
      });
      out = {{"ok", true}, {"valor", nullptr}};
    } else if (cmd == "interrumpir") {
      // As the window does when the user cancels: the port is closed from
      // the interface thread while the worker's write waits.
      if (!background_.joinable()) {
        out = {{"ok", false}, {"error", "no hay escritura en curso"}};
      } else {
        json closed = answer(call("cerrar_puerto", {{"id", id_}}));
        closed["ms"] = msSince(start);
        background_.join();
        out = answer(backgroundReply_);
        out["cerrar"] = closed;
        out["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(backgroundEnd_ - start).count();
        return out;
      }
    } else if (cmd == "cerrar") {
      out = answer(call("cerrar_puerto", {{"id", id_}}));
    } else if (cmd == "salir") {
      quit = true;
      out = {{"ok", true}, {"valor", nullptr}};
    } else {
      out = {{"ok", false}, {"error", "orden desconocida: " + cmd}};
    }
    out["ms"] = msSince(start);
    return out;
  }

 private:
  void finishBackground() {
    if (background_.joinable()) background_.join();
  }

  Picker picker_;
  NoLauncher launcher_;
  std::unique_ptr<Commands> commands_;
  std::string id_;
  std::thread background_;
  Reply backgroundReply_;
  Clock::time_point backgroundEnd_;
};

}  // namespace

int main(int argc, char** argv) {
  // Bytes in and out as they are: no CR added before each line end. The
  // answers are UTF-8 JSON.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::chrono::milliseconds stall{60'000};
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--stall-ms") stall = std::chrono::milliseconds(std::stoll(argv[i + 1]));

  Probe probe(stall);
  std::cout << json{{"ok", true}, {"valor", "listo"}}.dump() << std::endl;
  std::string line;
  bool quit = false;
  while (!quit && std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::cout << probe.run(line, quit).dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  }
  return 0;
}
