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
const std::string& bridgeScript();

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

// Serves the packaged files over HTTP on 127.0.0.1 only, with the same
// headers and fallbacks and without the bridge, until interrupted. Port 0
// picks a free port; the address is printed on the standard output.
int runWebEdition(const PackagedFiles& files, unsigned port, const std::string& modelsDir);

// The folder that holds the executable and its installed resources.
std::string resourceDir();

}  // namespace trazalia::host
