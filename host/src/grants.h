// The set of save destinations the user granted in a dialog. Each grant
// permits exactly one write; the set lives in memory only.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trazalia::host {

// A path as its components: "/" and "\" both separate, empty and "."
// components are dropped, a leading separator is kept as a root marker.
// Comparison is component by component and case-sensitive.
std::vector<std::string> pathComponents(std::string_view path);

class Grants {
 public:
  void add(const std::vector<std::string>& paths);
  // Removes the grant that matches `path` and returns the path exactly as it
  // was granted (the one to write to), or nothing when there was none. A
  // path with a ".." component is never granted.
  std::optional<std::string> take(std::string_view path);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  struct Grant {
    std::vector<std::string> parts;
    std::string path;
  };
  std::vector<Grant> granted_;
};

}  // namespace trazalia::host
