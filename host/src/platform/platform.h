// The window system behind the Host: one window with the web view serving the
// packaged files and the command bridge, the system dialogs, the link
// launcher, worker threads, and the web edition's loopback server. One
// implementation per operating system lives in platform/<os>/.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "packaged.h"

namespace trazalia::host {

// The origin the page is served from, and the address of the start page.
inline constexpr const char* kAppOrigin = "trazalia://app";
inline constexpr const char* kStartPage = "trazalia://app/index.html";

// The script installed in the page before any of its own: window.trazaliaHost
// with invoke(command, args, options) and the hand-over of dropped files.
// It does nothing in a page of any other origin than the one it is made for.
// Over the web edition's HTTP server, whose reader percent-decodes header
// values, the script encodes them once more (`encodeHeaders`), so that the
// commands see exactly what the page sent.
const std::string& bridgeScript();
std::string bridgeScriptFor(const std::string& origin, bool encodeHeaders = false);

struct WindowHooks {
  // Replaces the system dialogs (tests answer them with a double).
  Dialogs* dialogs = nullptr;
  // Called once the start page has loaded, with the platform's web view.
  std::function<void(void* webView)> onLoaded;
};

// Opens the main window and runs the event loop until it is closed.
int runWindow(const PackagedFiles& files, const HostConfig& config, WindowHooks hooks = {});

// Hands files dropped on the window (file: addresses) to the page of the given
// web view as an ordinary drop event at (x, y). The window's own drop
// handling calls it after a real drag; tests call it directly.
void handOverDroppedFiles(void* webView, char** uris, int x, int y);

// The Host's commands offered to the one browser that opens the entry
// address (/__entrar/<entryKey>); it then holds `sessionKey` as a cookie.
struct WebBridge {
  Commands* commands = nullptr;  // none: no bridge, a plain web edition
  std::string entryKey;
  std::string sessionKey;
};

struct WebEditionOptions {
  WebBridge bridge;
  // Called once the port is bound, with the address to open: the entry
  // address when there is a bridge, else the start page.
  std::function<void(const std::string& address)> onListening;
};

// A random key of 64 hexadecimal digits.
std::string randomKey();

// Serves the packaged files over HTTP on 127.0.0.1 only, with the same
// headers and fallbacks, until the process ends. Port 0 picks a free port;
// the address is printed on the standard output.
int runWebEdition(const PackagedFiles& files, unsigned port, const std::string& modelsDir,
                  WebEditionOptions options = {});

// The folder that holds the executable and its installed resources.
std::string resourceDir();

}  // namespace trazalia::host
