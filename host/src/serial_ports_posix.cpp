// Serial ports on POSIX systems: terminals under /dev, set with termios.
#include "serial_ports.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

namespace trazalia::host {
namespace fs = std::filesystem;

namespace {

struct Speed {
  std::uint32_t baud;
  speed_t code;
};

constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

std::optional<speed_t> speedCode(std::uint64_t baud) {
  for (const Speed& s : kSpeeds)
    if (s.baud == baud) return s.code;
  return std::nullopt;
}

bool isCharDevice(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Whether the device at `path` is a terminal worth offering. It is opened
// without waiting for a carrier and closed again at once.
bool usableTerminal(const std::string& path, bool builtinUart) {
  if (!isCharDevice(path)) return false;
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Busy means someone uses it: it is real. A USB adapter the user may not
    // open is still offered (opening it then explains why); the eight or so
    // built-in UART entries every PC has mostly lead nowhere, so one that
    // cannot be probed is left out.
    if (errno == EBUSY) return true;
    return !builtinUart && (errno == EACCES || errno == EPERM);
  }
  bool ok = ::isatty(fd) == 1;
  if (ok && builtinUart) {
    struct serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN) ok = false;
  }
  ::close(fd);
  return ok;
}

// The number after `prefix` in a device name ("ttyUSB12" → 12), or nothing
// when the name is not prefix + digits.
std::optional<unsigned long> deviceNumber(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  unsigned long n = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || i - prefix.size() > 6) return std::nullopt;
    n = n * 10 + static_cast<unsigned long>(name[i] - '0');
  }
  return n;
}

// "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" → "FTDI FT232R USB UART A50285BI".
std::string tidyByIdName(std::string name) {
  if (name.rfind("usb-", 0) == 0) name.erase(0, 4);
  auto cut = name.rfind("-if");
  if (cut != std::string::npos && cut > 0 && cut + 5 <= name.size() && std::isdigit(static_cast<unsigned char>(name[cut + 3])) &&
      std::isdigit(static_cast<unsigned char>(name[cut + 4])))
    name.erase(cut);
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

std::string canonicalOf(const std::string& path) {
  std::error_code ec;
  auto c = fs::canonical(path, ec);
  return ec ? path : c.string();
}

std::string openFailure(const SerialPortInfo& port, const std::string& reason) {
  return "no se pudo abrir " + port.device + ": " + reason;
}

std::string writeFailure(const SerialPortInfo& port, const std::string& reason) {
  return "no se pudo escribir en " + port.device + ": " + reason;
}

}  // namespace

std::vector<SerialPortInfo> listSerialPorts(const SerialScanDirs& dirs) {
  std::vector<SerialPortInfo> ports;
  std::set<std::string> seen;  // real devices already listed
  std::error_code ec;

  if (!dirs.byIdDir.empty()) {
    std::vector<fs::path> links;
    for (const auto& entry : fs::directory_iterator(dirs.byIdDir, ec)) links.push_back(entry.path());
    std::sort(links.begin(), links.end());
    for (const auto& link : links) {
      std::string real = canonicalOf(link.string());
      if (seen.count(real) || !usableTerminal(link.string(), false)) continue;
      seen.insert(real);
      ports.push_back({link.string(), real, tidyByIdName(link.filename().string()) + " (" + real + ")"});
    }
  }

  if (!dirs.devDir.empty()) {
    for (const std::string prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
      std::vector<std::pair<unsigned long, fs::path>> found;
      ec.clear();
      for (const auto& entry : fs::directory_iterator(dirs.devDir, ec)) {
        auto n = deviceNumber(entry.path().filename().string(), prefix);
        if (n) found.emplace_back(*n, entry.path());
      }
      std::sort(found.begin(), found.end());
      for (const auto& [n, path] : found) {
        std::string real = canonicalOf(path.string());
        if (seen.count(real) || !usableTerminal(path.string(), prefix == "ttyS")) continue;
        seen.insert(real);
        ports.push_back({path.string(), path.string(), path.string()});
      }
    }
  }
  return ports;
}

bool serialDevicePresent(const std::string& path) { return isCharDevice(path); }

bool isSupportedBaudRate(std::uint64_t baudRate) { return speedCode(baudRate).has_value(); }

std::string serialOpenReason(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "el dispositivo no está conectado";
    case EACCES:
    case EPERM:
      return "permiso denegado (el usuario debe pertenecer al grupo dialout; tras añadirlo, vuelve a iniciar sesión)";
    case EBUSY:
      return "el puerto está en uso por otro programa";
    case ENOTTY:
      return "no es un puerto serie";
    case EIO:
      return "error de entrada/salida en el dispositivo";
    default:
      return std::strerror(err);
  }
}

std::string serialWriteReason(int err) {
  switch (err) {
    case EIO:
    case ENODEV:
    case ENXIO:
    case EPIPE:
      return "el dispositivo se ha desconectado";
    default:
      return std::strerror(err);
  }
}

SerialConnection::SerialConnection(SerialPortInfo port, int fd, int wakeRead, int wakeWrite)
    : port_(std::move(port)), fd_(fd), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {}

std::unique_ptr<SerialConnection> SerialConnection::open(const SerialPortInfo& port, const SerialSettings& settings,
                                                         std::string& error) {
  auto speed = speedCode(settings.baudRate);
  if (!speed) {
    error = "velocidad no admitida: " + std::to_string(settings.baudRate) + " baudios";
    return nullptr;
  }
  // Without a carrier wait, never our controlling terminal; writes stay
  // non-blocking so that a device that holds back can be waited for with a
  // limit.
  int fd = ::open(port.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = openFailure(port, serialOpenReason(errno));
    return nullptr;
  }
  auto fail = [&](int err) {
    ::close(fd);
    error = openFailure(port, serialOpenReason(err));
    return nullptr;
  };
  if (!::isatty(fd)) return fail(ENOTTY);
  // Nobody else may open it while we send (modem managers like to probe
  // new ports).
  ::ioctl(fd, TIOCEXCL);

  termios t{};
  if (::tcgetattr(fd, &t) != 0) return fail(errno);
  ::cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  if (settings.flowControl == FlowControl::Hardware) t.c_cflag |= CRTSCTS;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, *speed);
  ::cfsetospeed(&t, *speed);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail(errno);
  // tcsetattr succeeds when any part was applied: check the parts that matter.
  termios got{};
  if (::tcgetattr(fd, &got) != 0) return fail(errno);
  if (::cfgetospeed(&got) != *speed || (got.c_cflag & CSIZE) != CS8 || (got.c_cflag & (PARENB | CSTOPB)) != 0 ||
      ((got.c_cflag & CRTSCTS) != 0) != (settings.flowControl == FlowControl::Hardware)) {
    ::close(fd);
    error = openFailure(port, "el puerto no admite esta configuración");
    return nullptr;
  }
  // Whatever was left over from before is not part of this job.
  ::tcflush(fd, TCIOFLUSH);

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail(errno);
  return std::unique_ptr<SerialConnection>(new SerialConnection(port, fd, wake[0], wake[1]));
}

SerialConnection::~SerialConnection() {
  interrupt();
  std::lock_guard lock(mutex_);
  closeLocked(true);
}

void SerialConnection::interrupt() {
  interrupted_ = true;
  if (wakeWrite_ >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &c, 1);
  }
}

std::string SerialConnection::writeAll(std::span<const std::uint8_t> bytes, std::chrono::milliseconds stall) {
  using Clock = std::chrono::steady_clock;
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || interrupted_) {
    failed_ = true;
    return writeFailure(port_, "el puerto se ha cerrado");
  }
  std::size_t done = 0;
  auto lastProgress = Clock::now();
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      lastProgress = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      failed_ = true;
      return writeFailure(port_, serialWriteReason(errno));
    }
    // The device holds back (flow control or a full buffer): wait until it
    // takes more, the port is being closed, or it has taken nothing for too
    // long.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stall - (Clock::now() - lastProgress));
    if (left.count() <= 0) {
      failed_ = true;
      return writeFailure(port_, "el plotter no acepta datos (¿está en pausa o desconectado?)");
    }
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
    int r = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (r < 0 && errno != EINTR) {
      failed_ = true;
      return writeFailure(port_, std::strerror(errno));
    }
    if (interrupted_) {
      failed_ = true;
      return writeFailure(port_, "el puerto se ha cerrado");
    }
    if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLOUT)) {
      failed_ = true;
      return writeFailure(port_, serialWriteReason(EIO));
    }
  }
  return {};
}

void SerialConnection::close(std::chrono::milliseconds stall) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  bool discard = failed_ || !waitWhileQueueShrinks(
                                [this]() -> long long {
                                  int queued = 0;
                                  return ::ioctl(fd_, TIOCOUTQ, &queued) == 0 ? queued : -1;
                                },
                                stall);
  closeLocked(discard);
}

bool SerialConnection::isOpen() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

void SerialConnection::closeLocked(bool discard) {
  if (fd_ >= 0) {
    // Discarding first keeps the system's own close from waiting on bytes
    // the device will not take.
    if (discard) ::tcflush(fd_, TCOFLUSH);
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
  }
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
  wakeRead_ = wakeWrite_ = -1;
}


}  // namespace trazalia::host
