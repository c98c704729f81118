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

void Grants::add(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  for (const auto& p : paths) {
    auto parts = pathComponents(p);
    auto same = [&](const Grant& g) { return g.parts == parts; };
    if (std::find_if(granted_.begin(), granted_.end(), same) == granted_.end()) granted_.push_back({std::move(parts), p});
  }
}

std::optional<std::string> Grants::take(std::string_view path) {
  auto parts = pathComponents(path);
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
