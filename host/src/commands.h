// The Host's commands and the dispatcher the page's invoke() reaches.
// Plain C++: the save dialogs, the port chooser, the link launcher and the
// worker threads come in through small interfaces so that everything here is
// tested without a display.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "grants.h"
#include "serial_ports.h"

namespace trazalia::host {

// What a command answers: a JSON value, raw bytes, or one error text.
struct Reply {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  std::string json = "null";
  std::vector<std::uint8_t> bytes;
  std::string error;

  static Reply value(std::string json) { return Reply{Kind::Json, std::move(json), {}, {}}; }
  static Reply data(std::vector<std::uint8_t> b) { return Reply{Kind::Bytes, {}, std::move(b), {}}; }
  static Reply fail(std::string text) { return Reply{Kind::Error, {}, {}, std::move(text)}; }
  bool ok() const { return kind != Kind::Error; }
};

// One call from the page: JSON arguments, or (for raw writes) a byte body
// with request headers (names in lower case).
struct Request {
  bool raw = false;
  std::string json;                   // arguments object when !raw
  std::vector<std::uint8_t> body;     // bytes when raw
  std::map<std::string, std::string> headers;
};

struct SaveDialogRequest {
  std::string title;          // "Guardar como"
  std::string proposedName;
  std::string filterName;     // "Archivo SVG", empty for no filter
  std::string filterPattern;  // "svg"
};

// The system's save-file dialog and folder picker. `done` gets the chosen
// path, or nothing when the user cancels.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void saveFile(const SaveDialogRequest& request, std::function<void(std::optional<std::string>)> done) = 0;
  virtual void pickFolder(const std::string& title, std::function<void(std::optional<std::string>)> done) = 0;
  // The plotter port chooser: a list of `ports` (possibly empty). `done`
  // gets the index of the chosen one, or nothing when the user cancels.
  virtual void pickSerialPort(const std::string& title, const std::vector<SerialPortInfo>& ports,
                              std::function<void(std::optional<std::size_t>)> done) = 0;
};

// Opens an address in the user's default browser, without a shell. Returns
// an error text, or empty text on success.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual std::string openUrl(const std::string& url) = 0;
};

// Runs blocking work on a worker thread and hands its reply back on the
// interface thread.
using OffThread = std::function<void(std::function<Reply()> work, std::function<void(Reply)> done)>;

// The home pages of the four font sites the fonts dialog lists.
const std::vector<std::string>& fontSiteLinks();

struct HostConfig {
  std::string resourceDir;                  // holds "modelos"
  std::vector<std::string> fontDirs;        // where installed fonts live
  std::vector<std::string> linkAllowList = fontSiteLinks();
  SerialScanDirs serialDirs;                // where the plotter port chooser looks
  // How long a port may refuse every byte before a write gives up (a
  // plotter paused, switched off or with its cable half out).
  std::chrono::milliseconds serialStall{60'000};
};

// Unicode white space at both ends removed (UTF-8 in and out).
std::string trimUnicode(const std::string& s);
// True when the text holds any Unicode white-space character.
bool hasUnicodeSpace(const std::string& s);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8Lossy(const std::string& s);
// JSON string literal of UTF-8 text.
std::string jsonString(const std::string& s);

class Commands {
 public:
  Commands(HostConfig config, Dialogs& dialogs, Launcher& launcher, OffThread offThread);

  // Runs the named command. Unknown names and malformed arguments are refused
  // with the bridge's own texts before any command runs.
  void invoke(const std::string& name, const Request& request, std::function<void(Reply)> done);

  void elegirDestino(const std::vector<std::string>& nombres, std::function<void(Reply)> done);
  Reply escribirArchivo(const std::optional<std::string>& xRuta, bool raw, const std::vector<std::uint8_t>& body);
  Reply fuentesSistema() const;
  Reply leerFuenteSistema(const std::string& ruta, std::uint32_t indice) const;
  Reply leerModelo(const std::string& nombre) const;
  Reply abrirEnlace(const std::string& url);

  // The plotter's serial port. Blocking device work (listing, opening,
  // writing, closing) runs off the interface thread.
  void elegirPuerto(std::function<void(Reply)> done);
  Reply puertosSerie() const;
  void abrirPuerto(const std::string& id, std::uint64_t baudios, FlowControl control, std::function<void(Reply)> done);
  void escribirPuerto(const std::optional<std::string>& xPuerto, bool raw, const std::vector<std::uint8_t>& body,
                      std::function<void(Reply)> done);
  void cerrarPuerto(const std::string& id, std::function<void(Reply)> done);

  Grants& grants() { return grants_; }
  PortGrants& ports() { return ports_; }
  const HostConfig& config() const { return config_; }

 private:
  HostConfig config_;
  Dialogs& dialogs_;
  Launcher& launcher_;
  OffThread offThread_;
  Grants grants_;
  PortGrants ports_;
};

}  // namespace trazalia::host
