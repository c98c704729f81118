// Serial ports on Windows: the COM ports the system registered, opened for
// overlapped I/O so that a write waiting on the device can be given up.
#include "serial_ports.h"
#include "paths.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <cwctype>
#include <thread>
#include <type_traits>

namespace trazalia::host {

namespace {

// The same standard speeds a POSIX terminal takes.
constexpr std::uint32_t kSpeeds[] = {
    50,     75,     110,    134,     150,     200,     300,     600,     1200,    1800,
    2400,   4800,   9600,   19200,   38400,   57600,   115200,  230400,  460800,  500000,
    576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000,
};

std::wstring upperWide(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

// The port names ("COM5") the serial drivers registered, as they are
// written there.
std::vector<std::wstring> registeredPorts() {
  std::vector<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return names;
  for (DWORD i = 0;; ++i) {
    wchar_t valueName[256];
    DWORD valueNameLen = 256;
    wchar_t data[256];
    DWORD dataSize = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    LONG r = RegEnumValueW(key, i, valueName, &valueNameLen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    std::size_t len = dataSize / sizeof(wchar_t);
    data[len] = L'\0';
    std::wstring name(data);  // the stored text may or may not end in a null
    if (!name.empty()) names.push_back(name);
  }
  RegCloseKey(key);
  return names;
}

// The number in "COM12", or nothing for other names (some drivers register
// names of their own).
std::optional<unsigned long> comNumber(const std::wstring& name) {
  if (name.size() < 4 || name.size() > 10 || upperWide(name.substr(0, 3)) != L"COM") return std::nullopt;
  unsigned long n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < L'0' || name[i] > L'9') return std::nullopt;
    n = n * 10 + static_cast<unsigned long>(name[i] - L'0');
  }
  return n;
}

// What Device Manager calls each port ("USB Serial Port (COM5)"), by port
// name in upper case. SetupAPI is loaded only here, when the chooser lists
// ports; without it the ports go by their names alone.
std::map<std::wstring, std::wstring> portDescriptions() {
  std::map<std::wstring, std::wstring> found;
  HMODULE lib = LoadLibraryExW(L"setupapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!lib) return found;
  auto load = [lib](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
    return fn != nullptr;
  };
  decltype(&SetupDiGetClassDevsW) getClassDevs = nullptr;
  decltype(&SetupDiEnumDeviceInfo) enumDeviceInfo = nullptr;
  decltype(&SetupDiOpenDevRegKey) openDevRegKey = nullptr;
  decltype(&SetupDiGetDeviceRegistryPropertyW) getProperty = nullptr;
  decltype(&SetupDiDestroyDeviceInfoList) destroyList = nullptr;
  if (load(getClassDevs, "SetupDiGetClassDevsW") && load(enumDeviceInfo, "SetupDiEnumDeviceInfo") &&
      load(openDevRegKey, "SetupDiOpenDevRegKey") && load(getProperty, "SetupDiGetDeviceRegistryPropertyW") &&
      load(destroyList, "SetupDiDestroyDeviceInfoList")) {
    // The "Ports (COM & LPT)" device class.
    static const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    HDEVINFO devices = getClassDevs(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices != INVALID_HANDLE_VALUE) {
      SP_DEVINFO_DATA info{};
      info.cbSize = sizeof info;
      for (DWORD i = 0; enumDeviceInfo(devices, i, &info); ++i) {
        std::wstring portName;
        HKEY key = openDevRegKey(devices, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        if (key != INVALID_HANDLE_VALUE) {
          wchar_t data[64] = {};
          DWORD size = sizeof data - sizeof(wchar_t), type = 0;
          if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS &&
              type == REG_SZ)
            portName = data;
          RegCloseKey(key);
        }
        if (portName.empty()) continue;
        wchar_t text[256] = {};
        DWORD type = 0;
        if (getProperty(devices, &info, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(text), sizeof text - sizeof(wchar_t),
                        nullptr) ||
            getProperty(devices, &info, SPDRP_DEVICEDESC, &type, reinterpret_cast<BYTE*>(text), sizeof text - sizeof(wchar_t),
                        nullptr))
          found[upperWide(portName)] = text;
      }
      destroyList(devices);
    }
  }
  FreeLibrary(lib);
  return found;
}

// "\\.\COM5" → "COM5".
std::wstring portNameOfPath(const std::string& path) {
  std::wstring w = wideFromUtf8(path);
  if (w.rfind(L"\\\\.\\", 0) == 0) w.erase(0, 4);
  return w;
}

std::string openFailure(const SerialPortInfo& port, const std::string& reason) {
  return "no se pudo abrir " + port.device + ": " + reason;
}

std::string writeFailure(const SerialPortInfo& port, const std::string& reason) {
  return "no se pudo escribir en " + port.device + ": " + reason;
}

}  // namespace

std::vector<SerialPortInfo> listSerialPorts(const SerialScanDirs&) {
  std::vector<std::wstring> names = registeredPorts();
  // COM ports by number (COM2 before COM10), then any other names.
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    auto na = comNumber(a), nb = comNumber(b);
    if (na.has_value() != nb.has_value()) return na.has_value();
    if (na && *na != *nb) return *na < *nb;
    return upperWide(a) < upperWide(b);
  });
  names.erase(std::unique(names.begin(), names.end(),
                          [](const std::wstring& a, const std::wstring& b) { return upperWide(a) == upperWide(b); }),
              names.end());

  std::map<std::wstring, std::wstring> descriptions;
  if (!names.empty()) descriptions = portDescriptions();
  std::vector<SerialPortInfo> ports;
  for (const std::wstring& name : names) {
    std::string device = utf8FromWide(name);
    std::string label = device;
    auto it = descriptions.find(upperWide(name));
    if (it != descriptions.end() && !it->second.empty()) {
      // Device Manager's names usually end in "(COM5)" already.
      label = utf8FromWide(it->second);
      if (upperWide(it->second).find(L"(" + upperWide(name) + L")") == std::wstring::npos) label += " (" + device + ")";
    }
    // The device namespace form opens COM10 and above too.
    ports.push_back({"\\\\.\\" + device, device, label});
  }
  return ports;
}

bool serialDevicePresent(const std::string& path) {
  // A port the system took away (a USB adapter pulled out) is no longer
  // registered; nothing is opened to find out.
  std::wstring wanted = upperWide(portNameOfPath(path));
  for (const std::wstring& name : registeredPorts())
    if (upperWide(name) == wanted) return true;
  return false;
}

bool isSupportedBaudRate(std::uint64_t baudRate) {
  return std::find(std::begin(kSpeeds), std::end(kSpeeds), baudRate) != std::end(kSpeeds);
}

std::string serialOpenReason(int err) {
  switch (static_cast<DWORD>(err)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
      return "el dispositivo no está conectado";
    case ERROR_ACCESS_DENIED:  // what a COM port opened by another program answers
    case ERROR_SHARING_VIOLATION:
      return "el puerto está en uso por otro programa";
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return "no es un puerto serie";
    case ERROR_IO_DEVICE:
      return "error de entrada/salida en el dispositivo";
    default:
      return windowsErrorText(static_cast<DWORD>(err));
  }
}

std::string serialWriteReason(int err) {
  switch (static_cast<DWORD>(err)) {
    // What drivers answer once the cable is pulled: USB adapters fail
    // pending and new requests with one of these.
    case ERROR_NOT_READY:
    case ERROR_OPERATION_ABORTED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_REMOVED:
    case ERROR_IO_DEVICE:
      return "el dispositivo se ha desconectado";
    default:
      return windowsErrorText(static_cast<DWORD>(err));
  }
}

SerialConnection::SerialConnection(SerialPortInfo port, void* handle, void* wake)
    : port_(std::move(port)), handle_(handle), wake_(wake) {}

std::unique_ptr<SerialConnection> SerialConnection::open(const SerialPortInfo& port, const SerialSettings& settings,
                                                         std::string& error) {
  if (!isSupportedBaudRate(settings.baudRate)) {
    error = "velocidad no admitida: " + std::to_string(settings.baudRate) + " baudios";
    return nullptr;
  }
  // Not shared: nobody else may open it while we send. Overlapped, so that
  // a write the device holds back can be waited for with a limit.
  HANDLE h = CreateFileW(wideFromUtf8(port.path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = openFailure(port, serialOpenReason(static_cast<int>(GetLastError())));
    return nullptr;
  }
  auto fail = [&](DWORD err) {
    CloseHandle(h);
    error = openFailure(port, serialOpenReason(static_cast<int>(err)));
    return nullptr;
  };
  auto refuse = [&] {
    CloseHandle(h);
    error = openFailure(port, "el puerto no admite esta configuración");
    return nullptr;
  };
  if (GetFileType(h) != FILE_TYPE_CHAR) return fail(ERROR_INVALID_FUNCTION);

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) return fail(GetLastError());
  const bool hardware = settings.flowControl == FlowControl::Hardware;
  dcb.BaudRate = settings.baudRate;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = hardware;
  dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(h, &dcb)) {
    DWORD err = GetLastError();
    // Drivers refuse a speed or a framing they cannot do as a bad parameter.
    if (err == ERROR_INVALID_PARAMETER) return refuse();
    return fail(err);
  }
  // Some drivers accept what they cannot do and keep their own settings:
  // check the parts that matter.
  DCB got{};
  got.DCBlength = sizeof got;
  if (!GetCommState(h, &got)) return fail(GetLastError());
  if (got.BaudRate != settings.baudRate || got.ByteSize != 8 || got.Parity != NOPARITY || got.StopBits != ONESTOPBIT ||
      (got.fOutxCtsFlow != 0) != hardware)
    return refuse();

  // Writes never time out by themselves (writeAll decides when the device
  // has taken nothing for too long); reads, unused, return at once.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  if (!SetCommTimeouts(h, &timeouts)) return fail(GetLastError());
  // Whatever was left over from before is not part of this job.
  PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);

  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!wake) return fail(GetLastError());
  return std::unique_ptr<SerialConnection>(new SerialConnection(port, h, wake));
}

SerialConnection::~SerialConnection() {
  interrupt();
  std::lock_guard lock(mutex_);
  closeLocked(true);
  CloseHandle(static_cast<HANDLE>(wake_));
  wake_ = nullptr;
}

void SerialConnection::interrupt() {
  interrupted_ = true;
  // The event lives as long as this object (closing the port keeps it), so
  // a late interrupt never signals a handle that was closed and reused.
  SetEvent(static_cast<HANDLE>(wake_));
}

std::string SerialConnection::writeAll(std::span<const std::uint8_t> bytes, std::chrono::milliseconds stall) {
  using Clock = std::chrono::steady_clock;
  std::lock_guard lock(mutex_);
  if (!handle_ || interrupted_) {
    failed_ = true;
    return writeFailure(port_, "el puerto se ha cerrado");
  }
  // An overlapped write reports nothing until all of it was taken, so the
  // job goes out in pieces of about a quarter of a second of line time (ten
  // bits a byte; at most 4 KiB): progress shows, and a device that stops
  // taking bytes is noticed within the stall limit, at any speed.
  std::size_t chunk = 4096;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (GetCommState(handle_, &dcb) && dcb.BaudRate > 0)
    chunk = std::clamp<std::size_t>(dcb.BaudRate / 40, 16, 4096);

  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ov.hEvent) {
    failed_ = true;
    return writeFailure(port_, windowsErrorText(GetLastError()));
  }
  struct EventCloser {
    HANDLE h;
    ~EventCloser() { CloseHandle(h); }
  } closer{ov.hEvent};

  // Stops the write in progress and waits until the driver let go of the
  // buffer.
  auto cancel = [&] {
    CancelIoEx(handle_, &ov);
    DWORD ignored = 0;
    GetOverlappedResult(handle_, &ov, &ignored, TRUE);
  };

  std::size_t done = 0;
  auto lastProgress = Clock::now();
  while (done < bytes.size()) {
    if (interrupted_) {
      failed_ = true;
      return writeFailure(port_, "el puerto se ha cerrado");
    }
    DWORD size = static_cast<DWORD>(std::min(chunk, bytes.size() - done));
    ov.Offset = ov.OffsetHigh = 0;
    ResetEvent(ov.hEvent);
    DWORD written = 0;
    if (!WriteFile(handle_, bytes.data() + done, size, &written, &ov)) {
      DWORD err = GetLastError();
      if (err != ERROR_IO_PENDING) {
        failed_ = true;
        return writeFailure(port_, serialWriteReason(static_cast<int>(err)));
      }
      // The device holds back (flow control or a full buffer): wait until
      // it has taken the piece, the port is being closed, or it has taken
      // nothing for too long.
      HANDLE waitFor[2] = {ov.hEvent, static_cast<HANDLE>(wake_)};
      for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stall - (Clock::now() - lastProgress));
        if (left.count() <= 0) {
          cancel();
          failed_ = true;
          return writeFailure(port_, "el plotter no acepta datos (¿está en pausa o desconectado?)");
        }
        DWORD r = WaitForMultipleObjects(2, waitFor, FALSE, static_cast<DWORD>(std::min<long long>(left.count(), 60'000)));
        if (r == WAIT_OBJECT_0) break;
        if (r == WAIT_OBJECT_0 + 1 || interrupted_) {
          cancel();
          failed_ = true;
          return writeFailure(port_, "el puerto se ha cerrado");
        }
        if (r == WAIT_FAILED) {
          DWORD err = GetLastError();
          cancel();
          failed_ = true;
          return writeFailure(port_, windowsErrorText(err));
        }
      }
      if (!GetOverlappedResult(handle_, &ov, &written, FALSE)) {
        failed_ = true;
        return writeFailure(port_, serialWriteReason(static_cast<int>(GetLastError())));
      }
    }
    if (written > 0) {
      done += written;
      lastProgress = Clock::now();
    } else {
      // Taken nothing without waiting (a driver with write timeouts of its
      // own): try again shortly, within the same limit.
      if (Clock::now() - lastProgress >= stall) {
        failed_ = true;
        return writeFailure(port_, "el plotter no acepta datos (¿está en pausa o desconectado?)");
      }
      WaitForSingleObject(static_cast<HANDLE>(wake_), 10);
    }
  }
  return {};
}

void SerialConnection::close(std::chrono::milliseconds stall) {
  std::lock_guard lock(mutex_);
  if (!handle_) return;
  bool discard = failed_ || !waitWhileQueueShrinks(
                                [this]() -> long long {
                                  DWORD errors = 0;
                                  COMSTAT stat{};
                                  return ClearCommError(handle_, &errors, &stat) ? stat.cbOutQue : -1;
                                },
                                stall);
  closeLocked(discard);
}

bool SerialConnection::isOpen() const {
  std::lock_guard lock(mutex_);
  return handle_ != nullptr;
}

void SerialConnection::closeLocked(bool discard) {
  if (handle_) {
    // Discarding first keeps the driver's own close from waiting on bytes
    // the device will not take.
    if (discard) PurgeComm(static_cast<HANDLE>(handle_), PURGE_TXABORT | PURGE_TXCLEAR);
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
}

}  // namespace trazalia::host
