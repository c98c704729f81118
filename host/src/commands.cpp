/*
 * Implements the Host commands behind invoke(). Each request's arguments are checked first; the
 * command then answers at once, or hands blocking work to offThread_, whose done callback delivers
 * the Reply. Paths the user picks in the save or folder dialogs are added to grants_, and
 * escribirArchivo writes only to a path it can take back from there. Ports picked in the chooser
 * are registered in ports_, and every port command requires such an id before it touches a
 * connection. Dialog and worker callbacks capture this, so the Commands object must outlive every
 * pending callback.
 */
#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "fonts/font_scanner.h"
#include "paths.h"
#include "percent.h"

namespace trazalia::host {
namespace {

using json = nlohmann::json;

// Path separators of both systems, the drive colon, wildcards, quotes, redirections and the pipe;
// checkName refuses a name that holds any one of them.
constexpr std::string_view kForbiddenNameChars = "/\\:*?\"<>|";

// Decodes one UTF-8 code point at i (advancing i); invalid bytes give
// U+FFFD and advance by one.
char32_t nextCodePoint(const std::string& s, std::size_t& i) {
  // The lead byte decides the sequence length: 110xxxxx gives one continuation byte, 1110xxxx two,
  // 11110xxx three. A stray continuation byte or 0xF8 and above gives -1.
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  std::size_t len = static_cast<std::size_t>(n) + 1;
  // n is tested before len is trusted, because len wraps to 0 when n is -1. A sequence cut off by
  // the end of the text, or one that isValidUtf8 rejects, costs only its lead byte, so the bytes
  // after it are decoded again.
  if (n < 0 || i + len > s.size() || !isValidUtf8(std::string_view(s.data() + i, len))) {
    ++i;
    return 0xFFFD;
  }
  // The payload bits of the lead byte are kept, then six bits from each continuation byte. For
  // example, C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
  char32_t cp = c & (n == 1 ? 0x1F : n == 2 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool isUnicodeSpace(char32_t c) {
  // Must match the list in font_scanner.cpp, so that a name trims the same way in both places.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}


// The trimmed name, or nothing when it is empty, holds a forbidden character
// or would not name a file of its own in the chosen folder ("." and ".."
// name the folder and its parent; on Windows also device names, trailing
// dots and spaces, and 8.3 aliases, which reach another file or a device).
std::optional<std::string> checkName(const std::string& raw) {
  // Trimming happens before every other test, so a name of only spaces comes out empty and is
  // refused. The name returned is the trimmed one.
  std::string name = trimUnicode(raw);
  if (name.empty() || name.find_first_of(kForbiddenNameChars) != std::string::npos) return std::nullopt;
  if (name == "." || name == "..") return std::nullopt;
#ifdef _WIN32
  if (!windowsNameProblem(name).empty()) return std::nullopt;
#endif
  return name;
}

// The text after the last dot; none when there is no dot, when the only dot
// is the first character, or when nothing follows the dot.
std::string extensionOf(const std::string& name) {
  auto dot = name.rfind('.');
  // For example, "plano.svg" gives "svg", while ".svg", "plano." and "plano" give nothing.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

std::string upper(std::string s) {
  // ASCII only, which is all the dialog's filter label needs. Other bytes are left as they are.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string pathsJson(const std::vector<std::string>& paths) {
  json arr = json::array();
  // Each path goes through utf8Lossy so that the JSON dump cannot throw on bytes that are not
  // UTF-8.
  for (const auto& p : paths) arr.push_back(utf8Lossy(p));
  return arr.dump();
}

// A granted port as the page sees it: its id and what to call it.
json portJson(const std::string& id, const SerialPortInfo& port) {
  return json{{"id", id}, {"nombre", utf8Lossy(port.label)}, {"ruta", utf8Lossy(port.device)}};
}

constexpr const char* kPortChooserTitle = "Elegir puerto del plotter";

}  // namespace

// A function-local static, built once on first use. It is the default allow list of
// HostConfig::linkAllowList.
const std::vector<std::string>& fontSiteLinks() {
  static const std::vector<std::string> links = {
      "https://fonts.google.com/",
      "https://www.fontshare.com/",
      "https://www.fontsquirrel.com/",
      "https://www.dafont.com/",
  };
  return links;
}

std::string trimUnicode(const std::string& s) {
  // start is the byte offset of the first non-space code point, and end is the offset just past
  // the last one. Invalid bytes decode to U+FFFD, which is not a space, so they are kept.
  std::size_t i = 0, start = std::string::npos, end = 0;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t cp = nextCodePoint(s, i);
    if (!isUnicodeSpace(cp)) {
      if (start == std::string::npos) start = at;
      end = i;
    }
  }
  return start == std::string::npos ? std::string() : s.substr(start, end - start);
}

bool hasUnicodeSpace(const std::string& s) {
  for (std::size_t i = 0; i < s.size();)
    if (isUnicodeSpace(nextCodePoint(s, i))) return true;
  return false;
}

std::string utf8Lossy(const std::string& s) {
  // Valid text is returned unchanged. Otherwise it is re-encoded one code point at a time, with
  // each bad byte turned into U+FFFD.
  if (isValidUtf8(s)) return s;
  std::string out;
  for (std::size_t i = 0; i < s.size();) appendUtf8(out, nextCodePoint(s, i));
  return out;
}

std::string jsonString(const std::string& s) { return json(utf8Lossy(s)).dump(); }

Commands::Commands(HostConfig config, Dialogs& dialogs, Launcher& launcher, OffThread offThread)
    : config_(std::move(config)), dialogs_(dialogs), launcher_(launcher), offThread_(std::move(offThread)) {}

void Commands::elegirDestino(const std::vector<std::string>& nombres, std::function<void(Reply)> done) {
  // Exactly one name opens the save dialog. Zero or several names open the folder picker; with
  // zero names, the reply for a chosen folder is an empty array.
  if (nombres.size() == 1) {
    auto name = checkName(nombres[0]);
    // A single name is checked before any dialog opens, so a bad name never shows a dialog.
    if (!name) return done(Reply::fail("nombre de archivo no válido"));
    SaveDialogRequest req{"Guardar como", *name, {}, {}};
    std::string ext = extensionOf(*name);
    if (!ext.empty()) {
      // For example, "plano.svg" proposes the filter "Archivo SVG" with the pattern "svg". A name
      // without an extension opens the dialog with no filter.
      req.filterName = "Archivo " + upper(ext);
      req.filterPattern = ext;
    }
    dialogs_.saveFile(req, [this, done](std::optional<std::string> path) {
      if (!path) return done(Reply::value("null"));
      // The path is granted exactly as the dialog returned it, and it is granted before the reply
      // is sent, so a write that follows the reply finds it.
      grants_.add({*path});
      done(Reply::value(pathsJson({*path})));
    });
    return;
  }
  dialogs_.pickFolder("Elegir carpeta donde guardar", [this, nombres, done](std::optional<std::string> folder) {
    if (!folder) return done(Reply::value("null"));
    std::vector<std::string> paths;
    for (const auto& raw : nombres) {
      // Names are checked only after the folder has been chosen. One bad name fails the whole
      // reply, and then no path is granted.
      auto name = checkName(raw);
      if (!name) return done(Reply::fail("nombre de archivo no válido"));
      paths.push_back(joinPathText(*folder, *name));
    }
    grants_.add(paths);
    done(Reply::value(pathsJson(paths)));
  });
}

Reply Commands::escribirArchivo(const std::optional<std::string>& xRuta, bool raw,
                                const std::vector<std::uint8_t>& body) {
  // The header must be visible ASCII before percent-decoding, so raw control or non-ASCII bytes
  // are refused outright.
  if (!xRuta || !isVisibleAscii(*xRuta)) return Reply::fail("falta la ruta");
  auto path = percentDecode(*xRuta);
  if (!path) return Reply::fail("ruta mal codificada");
  // The file written is the one the user chose, as the dialog gave it: the
  // page's spelling of the path (other separators, doubled ones) only
  // selects the grant.
  auto granted = grants_.take(*path);
  if (!granted) return Reply::fail("ruta no autorizada");
  // The grant is looked up before the body kind is checked.
  if (!raw) return Reply::fail("datos no válidos");
  std::string error = writeWholeFile(pathFromUtf8(*granted), body);
  // The error quotes the decoded path as the page sent it, not the granted spelling.
  if (!error.empty()) return Reply::fail("No se pudo guardar " + *path + ": " + error);
  return Reply::value("null");
}

Reply Commands::fuentesSistema() const { return Reply::value(fontsToJson(listSystemFonts(config_.fontDirs))); }

Reply Commands::leerFuenteSistema(const std::string& ruta, std::uint32_t indice) const {
  FontBytes r = readSystemFont(ruta, indice, config_.fontDirs);
  if (!r.ok()) return Reply::fail(r.error);
  return Reply::data(std::move(r.bytes));
}

Reply Commands::leerModelo(const std::string& nombre) const {
  // Only ASCII letters, digits, '-' and '_' are allowed, so the name cannot hold a separator or a
  // dot and cannot leave the "modelos" folder. The empty name is refused.
  bool valid = !nombre.empty();
  for (char c : nombre)
    valid = valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  if (!valid) return Reply::fail("nombre de modelo no válido");
  if (config_.resourceDir.empty()) return Reply::fail("no se pudo determinar la carpeta de la instalación");
  auto bytes = readWholeFile(pathFromUtf8(config_.resourceDir) / "modelos" / (nombre + ".onnx"));
  if (!bytes) return Reply::fail("modelo no incluido en esta instalación");
  return Reply::data(std::move(*bytes));
}

Reply Commands::abrirEnlace(const std::string& url) {
  bool allowed = false;
  // A prefix match against each allowed entry. An empty entry in the list would match every
  // address.
  for (const auto& prefix : config_.linkAllowList)
    if (url.compare(0, prefix.size(), prefix) == 0) {
      allowed = true;
      break;
    }
  // Even inside an allowed prefix, any white space or any of the characters " & ^ | is refused.
  if (!allowed || hasUnicodeSpace(url) || url.find_first_of("\"&^|") != std::string::npos)
    return Reply::fail("enlace no permitido");
  std::string err = launcher_.openUrl(url);
  if (!err.empty()) return Reply::fail(err);
  return Reply::value("null");
}

void Commands::elegirPuerto(std::function<void(Reply)> done) {
  // Listing opens each candidate briefly: not on the interface thread.
  auto found = std::make_shared<std::vector<SerialPortInfo>>();
  // found is shared between the worker, which fills it, and the completion, which reads it. The
  // worker's Reply is only a signal and is ignored.
  offThread_(
      [found, dirs = config_.serialDirs] {
        *found = listSerialPorts(dirs);
        return Reply::value("null");
      },
      [this, found, done = std::move(done)](Reply) mutable {
        dialogs_.pickSerialPort(kPortChooserTitle, *found,
                                [this, found, done = std::move(done)](std::optional<std::size_t> chosen) {
                                  // The index comes from the dialog, so it is checked against the
                                  // list before use. Cancelling or an index out of range both
                                  // answer null.
                                  if (!chosen || *chosen >= found->size()) return done(Reply::value("null"));
                                  const SerialPortInfo& port = (*found)[*chosen];
                                  // grant() registers the port and returns the id that later port
                                  // commands must give.
                                  done(Reply::value(portJson(ports_.grant(port), port).dump()));
                                });
      });
}

Reply Commands::puertosSerie() const {
  // The ports granted so far that are still plugged in.
  json list = json::array();
  // Granted ports whose device has gone are left out of the answer but stay granted.
  for (const auto& [id, port] : ports_.all())
    if (serialDevicePresent(port.path)) list.push_back(portJson(id, port));
  return Reply::value(list.dump());
}

void Commands::abrirPuerto(const std::string& id, std::uint64_t baudios, FlowControl control,
                           std::function<void(Reply)> done) {
  auto port = ports_.find(id);
  if (!port) return done(Reply::fail("puerto no autorizado"));
  if (!isSupportedBaudRate(baudios))
    return done(Reply::fail("velocidad no admitida: " + std::to_string(baudios) + " baudios"));
  // Opening an open port opens it afresh with the new settings (the page may
  // have been reloaded while the Host kept the port).
  std::shared_ptr<SerialConnection> previous = ports_.takeConnection(id);
  if (previous) previous->interrupt();
  // A shared slot: the worker stores the new connection, and the completion reads it on the
  // interface thread.
  auto opened = std::make_shared<std::shared_ptr<SerialConnection>>();
  SerialSettings settings{static_cast<std::uint32_t>(baudios), control};
  offThread_(
      [previous, port = *port, settings, opened, stall = config_.serialStall]() mutable {
        // Closing and reopening happen in this order on one worker, so the device is released
        // before it is opened again.
        if (previous) previous->close(stall);
        previous.reset();
        std::string error;
        *opened = SerialConnection::open(port, settings, error);
        return *opened ? Reply::value("null") : Reply::fail(error);
      },
      [this, id, opened, done = std::move(done)](Reply r) {
        // Only a successful open is registered. A failed open leaves the id with no connection,
        // because the previous one was already taken.
        if (*opened) {
          // Two opens racing: the later one wins; the other is closed.
          if (auto replaced = ports_.setConnection(id, *opened)) replaced->interrupt();
        }
        done(std::move(r));
      });
}

void Commands::escribirPuerto(const std::optional<std::string>& xPuerto, bool raw,
                              const std::vector<std::uint8_t>& body, std::function<void(Reply)> done) {
  if (!xPuerto) return done(Reply::fail("falta el puerto"));
  // The grant is checked before the connection, so an unknown id says "not authorized" rather than
  // "not open".
  if (!ports_.find(*xPuerto)) return done(Reply::fail("puerto no autorizado"));
  if (!raw) return done(Reply::fail("datos no válidos"));
  auto connection = ports_.connection(*xPuerto);
  if (!connection) return done(Reply::fail("el puerto no está abierto"));
  offThread_(
      [connection, body, stall = config_.serialStall] {
        std::string error = connection->writeAll(body, stall);
        return error.empty() ? Reply::value("null") : Reply::fail(error);
      },
      std::move(done));
}

void Commands::cerrarPuerto(const std::string& id, std::function<void(Reply)> done) {
  if (!ports_.find(id)) return done(Reply::fail("puerto no autorizado"));
  // Taking the connection out first means later writes report the port as not open while the close
  // is still running.
  auto connection = ports_.takeConnection(id);
  if (!connection) return done(Reply::value("null"));  // closed already, or never opened
  connection->interrupt();  // a write still waiting gives up (and its bytes are dropped)
  offThread_(
      [connection, stall = config_.serialStall] {
        connection->close(stall);
        return Reply::value("null");
      },
      std::move(done));
}

void Commands::invoke(const std::string& name, const Request& request, std::function<void(Reply)> done) {
  // The two raw-body commands are handled before the JSON checks. They read their target from a
  // header, and a missing header reaches the command as nullopt.
  if (name == "escribir_archivo") {
    auto it = request.headers.find("x-ruta");
    std::optional<std::string> xRuta;
    if (it != request.headers.end()) xRuta = it->second;
    return done(escribirArchivo(xRuta, request.raw, request.body));
  }
  if (name == "escribir_puerto") {
    auto it = request.headers.find("x-puerto");
    std::optional<std::string> xPuerto;
    if (it != request.headers.end()) xPuerto = it->second;
    return escribirPuerto(xPuerto, request.raw, request.body, std::move(done));
  }
  static const char* known[] = {"elegir_destino", "fuentes_sistema", "leer_fuente_sistema", "leer_modelo",
                                "abrir_enlace",   "elegir_puerto",   "puertos_serie",       "abrir_puerto",
                                "cerrar_puerto"};
  // Unknown names are refused before the body kind is looked at.
  if (std::find(std::begin(known), std::end(known), name) == std::end(known))
    return done(Reply::fail("orden desconocida: " + name));
  json args = json::object();
  if (request.raw) return done(Reply::fail("la orden " + name + " espera argumentos JSON"));
  // An empty argument text counts as an empty object. The parse is called without exceptions, so
  // malformed text comes back as a discarded value instead of throwing.
  if (!request.json.empty()) {
    args = json::parse(request.json, nullptr, false);
    if (args.is_discarded() || !args.is_object()) return done(Reply::fail("argumentos no válidos para " + name));
  }
  // Returns nothing both when the key is absent and when its value is not a string.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto missing = [&](const char* key) { return Reply::fail(std::string("argumento no válido: ") + key); };

  if (name == "elegir_destino") {
    auto it = args.find("nombres");
    if (it == args.end() || !it->is_array()) return done(missing("nombres"));
    std::vector<std::string> nombres;
    for (const auto& v : *it) {
      if (!v.is_string()) return done(missing("nombres"));
      nombres.push_back(v.get<std::string>());
    }
    return elegirDestino(nombres, std::move(done));
  }
  if (name == "fuentes_sistema") {
    return offThread_([this] { return fuentesSistema(); }, std::move(done));
  }
  if (name == "leer_fuente_sistema") {
    auto ruta = text("ruta");
    auto it = args.find("indice");
    if (!ruta) return done(missing("ruta"));
    // Only a JSON unsigned integer up to 0xFFFFFFFF is accepted. For example, -1, 1.0 and
    // 4294967296 are all refused as "indice".
    if (it == args.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull)
      return done(missing("indice"));
    auto indice = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    return offThread_([this, r = *ruta, indice] { return leerFuenteSistema(r, indice); }, std::move(done));
  }
  if (name == "leer_modelo") {
    auto nombre = text("nombre");
    if (!nombre) return done(missing("nombre"));
    // Reads the model file on the calling thread, not through offThread_.
    return done(leerModelo(*nombre));
  }
  if (name == "elegir_puerto") return elegirPuerto(std::move(done));
  if (name == "puertos_serie") return done(puertosSerie());
  if (name == "abrir_puerto") {
    auto id = text("id");
    auto it = args.find("baudios");
    auto control = text("control");
    if (!id) return done(missing("id"));
    if (it == args.end() || !it->is_number_unsigned()) return done(missing("baudios"));
    // Exactly "hardware" or "none". Any other text, or a missing value, is refused before the port
    // is looked up.
    if (!control || (*control != "hardware" && *control != "none")) return done(missing("control"));
    return abrirPuerto(*id, it->get<std::uint64_t>(), *control == "hardware" ? FlowControl::Hardware : FlowControl::None,
                       std::move(done));
  }
  if (name == "cerrar_puerto") {
    auto id = text("id");
    if (!id) return done(missing("id"));
    return cerrarPuerto(*id, std::move(done));
  }
  // Every other known name was handled above, so only abrir_enlace reaches this point.
  auto url = text("url");  // abrir_enlace
  if (!url) return done(missing("url"));
  done(abrirEnlace(*url));
}

}  // namespace trazalia::host
