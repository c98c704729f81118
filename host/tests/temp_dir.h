// A new, empty temporary folder for a test, on every platform.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace trazalia::host::testing {

inline std::filesystem::path makeTempDir(const std::string& prefix) {
  std::random_device device;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto dir = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(device()));
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) return dir;
  }
  return {};
}

}  // namespace trazalia::host::testing
