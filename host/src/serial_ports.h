// The machine's serial ports, for sending a job straight to a cutting
// plotter: finding them, opening one the way plotters expect (raw bytes, 8
// data bits, no parity, 1 stop bit, RTS/CTS or no flow control), writing a
// job to it and closing it. No window system here. The shared part is
// serial_ports.cpp; the devices are reached in serial_ports_posix.cpp
// (terminals under /dev) and serial_ports_windows.cpp (COM ports).
//
// The page never names a device: the user picks a port in the Host's
// chooser and the page gets an opaque id for it (PortGrants). Only granted
// ids can be opened.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace trazalia::host {

struct SerialPortInfo {
  std::string path;    // what is opened: the stable name under by-id when there is one
  std::string device;  // the terminal it leads to, e.g. /dev/ttyUSB0; named in error texts
  std::string label;   // what the chooser shows

  bool operator==(const SerialPortInfo&) const = default;
};

// Where ports are looked for on POSIX systems. Tests point both at a
// temporary folder. Windows lists the ports the system registered under
// HARDWARE\DEVICEMAP\SERIALCOMM and ignores these.
struct SerialScanDirs {
  std::string byIdDir = "/dev/serial/by-id";
  std::string devDir = "/dev";
};

// The serial ports present now: USB adapters by their stable names in
// byIdDir first (sorted by name), then ttyUSB*, ttyACM* and ttyS* in devDir
// (in that order, by number) that are not already listed under another name.
// Each one is a character device that answers as a terminal; a built-in
// UART (ttyS*) must also report a real chip behind it. A USB adapter the
// user may not open is still listed, so that opening it says why.
std::vector<SerialPortInfo> listSerialPorts(const SerialScanDirs& dirs);

// True when `path` still leads to a character device.
bool serialDevicePresent(const std::string& path);

enum class FlowControl { None, Hardware };

struct SerialSettings {
  std::uint32_t baudRate = 9600;
  FlowControl flowControl = FlowControl::Hardware;
};

// The standard speeds a terminal can be set to (50 … 4 000 000 baud).
bool isSupportedBaudRate(std::uint64_t baudRate);

// Why an open or a write failed, for the user, from the system's error
// number (errno on POSIX, the GetLastError code on Windows).
std::string serialOpenReason(int err);
std::string serialWriteReason(int err);

// One open port. Writes may run on a worker thread while the interface
// thread interrupts them; close() and the destructor may block only for as
// long as closing needs, so call them off the interface thread.
class SerialConnection {
 public:
  // Opens the port in raw 8N1 mode with the given speed and flow control,
  // for this process alone. On failure returns nothing and sets `error`.
  static std::unique_ptr<SerialConnection> open(const SerialPortInfo& port, const SerialSettings& settings,
                                                std::string& error);
  ~SerialConnection();
  SerialConnection(const SerialConnection&) = delete;
  SerialConnection& operator=(const SerialConnection&) = delete;

  // Writes every byte, waiting while the device holds back. Returns an
  // error text (empty on success): the device went away, it accepted
  // nothing for `stall`, or the port is being closed.
  std::string writeAll(std::span<const std::uint8_t> bytes, std::chrono::milliseconds stall);

  // Makes a write in progress give up at once; any thread.
  void interrupt();

  // Lets the bytes already accepted leave the port (for as long as the
  // device keeps taking them, with at most `stall` without progress), then
  // closes. After a failed or interrupted write the queued bytes are
  // discarded instead. Closing again does nothing.
  void close(std::chrono::milliseconds stall);

  const SerialPortInfo& port() const { return port_; }
  bool isOpen() const;

 private:
  void closeLocked(bool discard);

  SerialPortInfo port_;
  mutable std::mutex mutex_;  // one write or close at a time
#ifdef _WIN32
  SerialConnection(SerialPortInfo port, void* handle, void* wake);
  void* handle_ = nullptr;  // the port, opened for overlapped I/O
  void* wake_ = nullptr;    // a manual-reset event: interrupt() wakes a waiting write
#else
  SerialConnection(SerialPortInfo port, int fd, int wakeRead, int wakeWrite);
  int fd_ = -1;
  int wakeRead_ = -1, wakeWrite_ = -1;  // interrupt() wakes a waiting write
#endif
  std::atomic<bool> interrupted_{false};
  bool failed_ = false;
};

// Waits while the output queue (`queued()`: bytes still waiting, or a
// negative value when it cannot be told) keeps shrinking. Returns true when
// it emptied or cannot be watched, false when it stopped shrinking for
// `stall` (the device takes no more: the rest is to be discarded).
bool waitWhileQueueShrinks(const std::function<long long()>& queued, std::chrono::milliseconds stall);

// The ports the user picked in the chooser during this run of the program,
// each under an opaque id, and the connection open on each.
class PortGrants {
 public:
  // Grants the port and returns its id; picking the same port again gives
  // the same id.
  std::string grant(const SerialPortInfo& port);
  std::optional<SerialPortInfo> find(const std::string& id) const;
  // Every grant, in the order granted.
  std::vector<std::pair<std::string, SerialPortInfo>> all() const;

  std::shared_ptr<SerialConnection> connection(const std::string& id) const;
  // Removes and returns the connection open on the port, if any.
  std::shared_ptr<SerialConnection> takeConnection(const std::string& id);
  // Records the connection open on the port; returns the one it replaces.
  std::shared_ptr<SerialConnection> setConnection(const std::string& id, std::shared_ptr<SerialConnection> c);

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, SerialPortInfo>> granted_;
  std::map<std::string, std::shared_ptr<SerialConnection>> open_;
};

}  // namespace trazalia::host
