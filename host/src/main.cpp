// trazalia: the desktop program (one window with the editor) or, with
// --web [PORT], the web edition served on 127.0.0.1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/font_scanner.h"
#include "packaged.h"
#include "paths.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

extern "C" const unsigned char trazalia_packaged_start[];
extern "C" const unsigned char trazalia_packaged_end[];

namespace {

using namespace trazalia::host;

// `args` are the UTF-8 arguments after the program's name.
int run(const std::vector<std::string>& args) {
  PackagedFiles files(std::span<const std::uint8_t>(trazalia_packaged_start,
                                                    static_cast<std::size_t>(trazalia_packaged_end - trazalia_packaged_start)));
  if (!args.empty() && args[0] == "--version") {
    std::printf("Trazalia 0.1.0\n");
    return 0;
  }
  const std::string install = resourceDir();
  const std::string modelsDir = install.empty() ? std::string() : joinPathText(install, "modelos");
  if (!args.empty() && args[0] == "--web") {
    unsigned long port = 8417;
    if (args.size() >= 2) {
      char* end = nullptr;
      port = std::strtoul(args[1].c_str(), &end, 10);
      if (args[1].empty() || !end || *end || port > 65535) {
        std::fprintf(stderr, "Puerto no válido: %s\n", args[1].c_str());
        return 2;
      }
    }
    return runWebEdition(files, static_cast<unsigned>(port), modelsDir);
  }
  if (!args.empty()) {
    std::fprintf(stderr, "uso: trazalia [--web [PUERTO]]\n");
    return 2;
  }
  HostConfig config;
  config.resourceDir = install;
  config.fontDirs = systemFontDirs();
  return runWindow(files, config);
}

}  // namespace

#ifdef _WIN32
// A program of the window subsystem: no console opens when it is started
// from Explorer. Started from a console (--web, --version), it writes there.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_UNKNOWN && AttachConsole(ATTACH_PARENT_PROCESS)) {
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
  }
  // The console shows UTF-8 text as such.
  SetConsoleOutputCP(CP_UTF8);
  // The arguments as UTF-8, whatever the ANSI code page.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; wide && i < count; ++i)
    args.push_back(utf8FromPath(std::filesystem::path(wide[i])));
  if (wide) LocalFree(wide);
  return run(args);
}
#else
int main(int argc, char** argv) {
  // Shared memory between the page and its workers; must be set before the
  // web process starts.
  setenv("JSC_useSharedArrayBuffer", "1", 1);
  return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
