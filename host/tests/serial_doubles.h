// Doubles shared by the serial-port tests (the Linux tests and the program
// that drives the commands under Wine): a chooser base that offers no file
// dialogs, a launcher that opens nothing, and the job's byte pattern.
#pragma once

#include <cstdint>
#include <vector>

#include "commands.h"

namespace trazalia::host::testing {

// Dialogs whose file dialogs are always cancelled; the port chooser is the
// test's own.
class PortChooserBase : public Dialogs {
 public:
  void saveFile(const SaveDialogRequest&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void pickFolder(const std::string&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
};

class NoLauncher : public Launcher {
 public:
  std::string openUrl(const std::string&) override { return "no"; }
};

// Every byte value, line ends and flow-control characters included.
inline std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 131 + (i >> 8)) & 255);
  return v;
}

}  // namespace trazalia::host::testing
