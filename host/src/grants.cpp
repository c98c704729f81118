#include "grants.h"

#include <algorithm>

namespace trazalia::host {

std::vector<std::string> pathComponents(std::string_view path) {
  std::vector<std::string> parts;
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) parts.emplace_back("/");
  std::size_t from = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      std::string_view part = path.substr(from, i - from);
      if (!part.empty() && part != ".") parts.emplace_back(part);
      from = i + 1;
    }
  }
  return parts;
}

namespace {

// The components a grant is matched by. A drive letter names the same drive
// in either case ("c:" is "C:"); every other component is compared as written.
// Prefixes such as "\\?\" or a server name stay components of their own, so
// a path spelt with them never matches one spelt without.
std::vector<std::string> grantKey(std::string_view path) {
  auto parts = pathComponents(path);
  for (auto& part : parts)
    if (part.size() == 2 && part[1] == ':' && part[0] >= 'a' && part[0] <= 'z') {
      part[0] = static_cast<char>(part[0] - 'a' + 'A');
      break;
    } else if (part != "/") {
      break;
    }
  return parts;
}

}  // namespace

void Grants::add(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  for (const auto& p : paths) {
    auto parts = grantKey(p);
    auto same = [&](const Grant& g) { return g.parts == parts; };
    if (std::find_if(granted_.begin(), granted_.end(), same) == granted_.end()) granted_.push_back({std::move(parts), p});
  }
}

std::optional<std::string> Grants::take(std::string_view path) {
  auto parts = grantKey(path);
  std::lock_guard lock(mutex_);
  auto it = std::find_if(granted_.begin(), granted_.end(), [&](const Grant& g) { return g.parts == parts; });
  if (it == granted_.end()) return std::nullopt;
  std::string granted = it->path;
  granted_.erase(it);
  // A grant is for a place the user chose; a path that climbs with ".." is
  // not one, even if it was somehow added.
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return std::nullopt;
  return granted;
}

std::size_t Grants::size() const {
  std::lock_guard lock(mutex_);
  return granted_.size();
}

}  // namespace trazalia::host
