// The part of the serial ports shared by every platform: the ports the user
// granted, under opaque ids, and the connection open on each.
#include <random>
#include <thread>

#include "serial_ports.h"

namespace trazalia::host {
namespace {

// Builds "puerto-" plus 32 hex digits from two 64-bit draws, lowest nibble first. The lock
// serialises use of the shared generator, which is seeded once from two random_device draws.
std::string newPortId() {
  static std::mutex m;
  static std::random_device device;
  static std::mt19937_64 rng(((std::uint64_t)device() << 32) ^ device());
  std::lock_guard lock(m);
  static const char* hex = "0123456789abcdef";
  std::string id = "puerto-";
  for (int word = 0; word < 2; ++word) {
    std::uint64_t v = rng();
    for (int i = 0; i < 16; ++i) id += hex[(v >> (i * 4)) & 15];
  }
  return id;
}

}  // namespace

// The timer restarts on any change in the reading, not only a drop. Because last starts at -1, the
// first positive reading counts as a change. A reading of zero or below ends the wait with true.
// Readings 120, 80, 80, 80… return false once the 80 has held for `stall`.
bool waitWhileQueueShrinks(const std::function<long long()>& queued, std::chrono::milliseconds stall) {
  using Clock = std::chrono::steady_clock;
  long long last = -1;
  auto since = Clock::now();
  for (;;) {
    const long long now = queued();
    if (now <= 0) return true;
    if (now != last) {
      last = now;
      since = Clock::now();
    } else if (Clock::now() - since >= stall) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A port is matched by path alone, so the same device under a new label keeps its id.
std::string PortGrants::grant(const SerialPortInfo& port) {
  std::lock_guard lock(mutex_);
  for (auto& [id, p] : granted_)
    if (p.path == port.path) {
      p = port;  // the label may have changed; the id stays
      return id;
    }
  std::string id = newPortId();
  granted_.emplace_back(id, port);
  return id;
}

std::optional<SerialPortInfo> PortGrants::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& [gid, p] : granted_)
    if (gid == id) return p;
  return std::nullopt;
}

std::vector<std::pair<std::string, SerialPortInfo>> PortGrants::all() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so callers can walk it without holding the lock.
  return granted_;
}

std::shared_ptr<SerialConnection> PortGrants::connection(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  return it == open_.end() ? nullptr : it->second;
}

std::shared_ptr<SerialConnection> PortGrants::takeConnection(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  if (it == open_.end()) return nullptr;
  auto c = std::move(it->second);
  open_.erase(it);
  return c;
}

std::shared_ptr<SerialConnection> PortGrants::setConnection(const std::string& id, std::shared_ptr<SerialConnection> c) {
  std::lock_guard lock(mutex_);
  // operator[] creates an empty slot when none exists, so the returned pointer is null if nothing
  // was open. Passing null leaves an entry that connection() reports as null.
  auto& slot = open_[id];
  std::swap(slot, c);
  return c;
}

}  // namespace trazalia::host
