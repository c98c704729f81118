// trazalia: the desktop program (one window with the editor) or, with
// --web [PORT], the web edition served on 127.0.0.1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fonts/font_scanner.h"
#include "packaged.h"
#include "platform/platform.h"

extern "C" const unsigned char trazalia_packaged_start[];
extern "C" const unsigned char trazalia_packaged_end[];

int main(int argc, char** argv) {
  using namespace trazalia::host;
  // Shared memory between the page and its workers; must be set before the
  // web process starts.
  setenv("JSC_useSharedArrayBuffer", "1", 1);

  PackagedFiles files(std::span<const std::uint8_t>(trazalia_packaged_start,
                                                    static_cast<std::size_t>(trazalia_packaged_end - trazalia_packaged_start)));
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("Trazalia 0.1.0\n");
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--web") == 0) {
    unsigned long port = 8417;
    if (argc >= 3) {
      char* end = nullptr;
      port = std::strtoul(argv[2], &end, 10);
      if (!end || *end || port > 65535) {
        std::fprintf(stderr, "Puerto no válido: %s\n", argv[2]);
        return 2;
      }
    }
    const std::string install = resourceDir();
    return runWebEdition(files, static_cast<unsigned>(port), install.empty() ? std::string() : install + "/modelos");
  }
  if (argc >= 2) {
    std::fprintf(stderr, "uso: trazalia [--web [PUERTO]]\n");
    return 2;
  }
  HostConfig config;
  config.resourceDir = resourceDir();
  config.fontDirs = systemFontDirs();
  return runWindow(files, config);
}
