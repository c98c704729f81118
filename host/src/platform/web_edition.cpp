// The web edition: the packaged files over HTTP, bound to 127.0.0.1 only,
// with the same headers and fallbacks as the window. One server for every
// platform (cpp-httplib).
//
// With a bridge (the Windows program serving a browser because no web view
// is installed), the Host's commands are offered to one browser only: the
// Host opens a one-time entry address holding a random key; the browser that
// opens it gets a session cookie (HttpOnly, SameSite=Strict), the start page
// it is served carries the bridge script, and every command must come with
// that cookie, for this host and port, from this origin. Other pages of the
// same browser, other programs and other sites reach nothing.
#define CPPHTTPLIB_THREAD_POOL_COUNT 16
#define CPPHTTPLIB_LISTEN_BACKLOG 64
#include <httplib.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <string>

#include "platform.h"

namespace trazalia::host {
namespace {

constexpr const char* kSessionCookie = "trazalia-sesion";

// What the served pages and their workers may load: their own files and
// what they make themselves (data: and blob: addresses), nothing from any
// other origin. The editor's import filters keep outside addresses out of
// imported drawings; this is the second wall behind them, so that a file
// that slipped past them still cannot tell anyone it was opened. Inline
// styles stay allowed (the editor and the canvas library position their
// elements with them); scripts come from this origin only, and may compile
// WebAssembly and the functions the engine's bindings generate when they
// load; the bridge's inline script, when there is one, is allowed by a nonce
// of its response. Connections may also go to the maker's download server
// (the background model downloads from it once; the editor's default model
// address, editor/image/ai-common.ts) and to this machine's loopback (a model
// mirror kept on the machine); nothing else.
std::string contentPolicy(const std::string& scriptNonce) {
  std::string script = "script-src 'self' 'unsafe-eval' 'wasm-unsafe-eval'";
  if (!scriptNonce.empty()) script += " 'nonce-" + scriptNonce + "'";
  return "default-src 'self'; " + script +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data: blob:; "
         "connect-src 'self' data: blob: https://descargas.trazalia.app http://127.0.0.1:* http://localhost:*; media-src 'self' data: blob:; worker-src 'self' blob:; "
         "object-src 'none'; frame-src 'self' blob:; base-uri 'self'; form-action 'none'";
}

void addHeaders(httplib::Response& res) {
  res.set_header("Cross-Origin-Opener-Policy", "same-origin");
  res.set_header("Cross-Origin-Embedder-Policy", "require-corp");
  res.set_header("Cache-Control", "no-cache");
  res.set_header("Content-Security-Policy", contentPolicy({}));
}

void text(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "text/plain; charset=utf-8");
}

// Equal texts, compared in a time that does not depend on where they differ.
bool sameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string cookieValue(const httplib::Request& req, const std::string& name) {
  const std::string cookies = req.get_header_value("Cookie");
  std::size_t at = 0;
  while (at < cookies.size()) {
    std::size_t end = cookies.find(';', at);
    if (end == std::string::npos) end = cookies.size();
    std::string item = cookies.substr(at, end - at);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    if (item.compare(0, name.size() + 1, name + "=") == 0) return item.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

struct Site {
  const PackagedFiles* files = nullptr;
  std::string modelsDir;
  WebBridge bridge;
  std::string origin;      // http://127.0.0.1:PORT
  std::string hostHeader;  // 127.0.0.1:PORT
  std::mutex mutex;
  bool entryUsed = false;
};

bool fromTheBridgedBrowser(Site& site, const httplib::Request& req) {
  if (!site.bridge.commands) return false;
  if (req.get_header_value("Host") != site.hostHeader) return false;
  if (req.has_header("Origin") && req.get_header_value("Origin") != site.origin) return false;
  return sameSecret(cookieValue(req, kSessionCookie), site.bridge.sessionKey);
}

void serveFile(Site& site, const httplib::Request& req, httplib::Response& res) {
  auto served = site.files->serve(req.path, site.modelsDir);
  if (!served) return text(res, 404, "No encontrado");
  std::string body(reinterpret_cast<const char*>(served->body.data()), served->body.size());
  if (served->path == "/index.html" && fromTheBridgedBrowser(site, req)) {
    // The bridge runs before any of the page's own scripts.
    auto head = body.find("<head>");
    const std::string nonce = randomKey();
    const std::string tag = "<script nonce=\"" + nonce + "\">" + bridgeScriptFor(site.origin, true) + "</script>";
    res.headers.erase("Content-Security-Policy");
    res.set_header("Content-Security-Policy", contentPolicy(nonce));
    body.insert(head == std::string::npos ? 0 : head + 6, tag);
  }
  res.status = 200;
  res.set_content(std::move(body), served->mime.c_str());
}

void enter(Site& site, const httplib::Request& req, httplib::Response& res) {
  const std::string key = req.path.substr(std::strlen("/__entrar/"));
  std::lock_guard lock(site.mutex);
  if (!site.bridge.commands || site.entryUsed || !sameSecret(key, site.bridge.entryKey) ||
      req.get_header_value("Host") != site.hostHeader)
    return text(res, 403, "Esta dirección ya no es válida. Cierra la pestaña y vuelve a abrir Trazalia.");
  site.entryUsed = true;
  res.status = 303;
  res.set_header("Location", "/");
  res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + site.bridge.sessionKey +
                                   "; Path=/; HttpOnly; SameSite=Strict");
}

void invoke(Site& site, const httplib::Request& req, httplib::Response& res) {
  if (!fromTheBridgedBrowser(site, req)) return text(res, 403, "origen no permitido");
  Request call;
  for (const auto& [name, value] : req.headers) {
    std::string key = name;
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    call.headers[key] = value;
  }
  call.raw = req.get_header_value("Content-Type").rfind("application/octet-stream", 0) == 0;
  if (call.raw) call.body.assign(req.body.begin(), req.body.end());
  else call.json = req.body;
  // The server has decoded the path already (and the header values: the
  // bridge script encodes them once more for this transport).
  const std::string name = req.path.substr(std::strlen("/__invoke/"));
  // The command may answer at once or later from another thread.
  auto answered = std::make_shared<std::promise<Reply>>();
  auto once = std::make_shared<std::once_flag>();
  site.bridge.commands->invoke(name, call, [answered, once](Reply r) {
    std::call_once(*once, [&] { answered->set_value(std::move(r)); });
  });
  Reply r = answered->get_future().get();
  if (r.kind == Reply::Kind::Error) return text(res, 400, r.error);
  res.status = 200;
  if (r.kind == Reply::Kind::Bytes)
    res.set_content(std::string(r.bytes.begin(), r.bytes.end()), "application/octet-stream");
  else
    res.set_content(r.json, "application/json");
}

}  // namespace

std::string randomKey() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 8; ++i) {
    std::uint32_t v = device();
    for (int k = 0; k < 8; ++k) key += kHex[(v >> (4 * k)) & 15];
  }
  return key;
}

int runWebEdition(const PackagedFiles& files, unsigned port, const std::string& modelsDir, WebEditionOptions options) {
  static Site site;
  site.files = &files;
  site.modelsDir = modelsDir;
  site.bridge = options.bridge;

  static httplib::Server server;
  server.set_keep_alive_max_count(100);
  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
    addHeaders(res);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get(R"(/__entrar/.*)", [](const httplib::Request& req, httplib::Response& res) { enter(site, req, res); });
  server.Post(R"(/__invoke/.*)", [](const httplib::Request& req, httplib::Response& res) { invoke(site, req, res); });
  server.Get(R"(.*)", [](const httplib::Request& req, httplib::Response& res) { serveFile(site, req, res); });
  server.Post(R"(.*)", [](const httplib::Request&, httplib::Response& res) { text(res, 405, "use GET"); });

  // Loopback only, IPv4: nothing outside this machine can reach it.
  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                        : (server.bind_to_port("127.0.0.1", static_cast<int>(port)) ? static_cast<int>(port) : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "No se pudo abrir el puerto %u en 127.0.0.1 (¿está ya en uso?)\n", port);
    return 1;
  }
  site.hostHeader = "127.0.0.1:" + std::to_string(bound);
  site.origin = "http://" + site.hostHeader;
  const std::string address = site.origin + "/";
  std::printf("Trazalia (edición web): %s\n", address.c_str());
  std::fflush(stdout);
  if (options.onListening) {
    const std::string entry = site.bridge.commands ? site.origin + "/__entrar/" + site.bridge.entryKey : address;
    options.onListening(entry);
  }
  return server.listen_after_bind() ? 0 : 1;
}

}  // namespace trazalia::host
