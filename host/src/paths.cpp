/*
 * Carries text between the Host's UTF-8 strings and the operating system. On Windows every path,
 * environment value and error message passes through UTF-16 with wideFromUtf8 and utf8FromWide; on
 * POSIX the bytes pass as they are, and paths leave through utf8Lossy. The two file helpers report
 * failure differently: writeWholeFile returns the system's error text, and readWholeFile returns
 * nullopt. windowsNameProblem is pure text checking that runs the same on every platform and
 * returns the first Spanish reason that matches.
 */
#include "paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "commands.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace trazalia::host {

#ifdef _WIN32
// Calls the converter twice: the first call with a null buffer only measures, and the second fills
// a string of exactly that many UTF-16 units. A measuring failure (n <= 0) yields an empty string.
std::wstring wideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Uses the same measure-then-fill pattern as wideFromUtf8, with a failed measurement giving empty
// text.
std::string utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, so the address of the pointer
// is passed cast as the buffer, and the text must be released with LocalFree.
std::string windowsErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n && buffer) text = utf8FromWide(std::wstring_view(buffer, n));
  if (buffer) LocalFree(buffer);
  // Trims the tail Windows adds, so "Access is denied.\r\n" becomes "Access is denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  // If the system has no text for the code, 5 for example, the result is "error 5" rather than
  // empty text.
  return text.empty() ? "error " + std::to_string(code) : text;
}
#endif

std::filesystem::path pathFromUtf8(std::string_view text) {
#ifdef _WIN32
  return std::filesystem::path(wideFromUtf8(text));
#else
  return std::filesystem::path(std::string(text));
#endif
}

std::string utf8FromPath(const std::filesystem::path& path) {
#ifdef _WIN32
  return utf8FromWide(path.native());
#else
  return utf8Lossy(path.native());
#endif
}

// "dir/" and "a.svg" give "dir/a.svg" on every platform. "dir" and "a.svg" give "dir\a.svg" on
// Windows and "dir/a.svg" elsewhere. An empty folder returns the name alone.
std::string joinPathText(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  if (last == '/' || last == '\\') return folder + name;
#ifdef _WIN32
  return folder + "\\" + name;
#else
  return folder + "/" + name;
#endif
}

std::optional<std::string> environmentText(const char* name) {
#ifdef _WIN32
  const wchar_t* value = _wgetenv(wideFromUtf8(name).c_str());
  // An empty value counts as unset, so callers never receive Some("").
  if (!value || !*value) return std::nullopt;
  return utf8FromWide(value);
#else
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
#endif
}

std::string lastSystemError() {
#ifdef _WIN32
  return windowsErrorText(GetLastError());
#else
  // When errno is 0 (nothing recorded), EIO's text is reported so the result is never a "success"
  // message.
  return std::strerror(errno ? errno : EIO);
#endif
}

std::string writeWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
#ifdef _WIN32
  // CREATE_ALWAYS truncates an existing file. A share mode of 0 keeps other openers out until
  // CloseHandle.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastSystemError();
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a DWORD length, so each call writes at most 1 GiB and the loop continues
    // from `done`.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    // A call that reports success but writes 0 bytes is treated as failure; otherwise the loop
    // would never advance.
    if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
      std::string error = lastSystemError();
      CloseHandle(file);
      return error;
    }
    done += wrote;
  }
  // A close failure is reported too, since buffered data may only fail to reach the disk there.
  if (!CloseHandle(file)) return lastSystemError();
  return {};
#else
  // errno is cleared so that a leftover value from an earlier call is not reported as this write's
  // error.
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return lastSystemError();
  // fwrite is skipped for an empty span, whose data() may be null; the file is still created
  // empty.
  std::size_t wrote = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
  bool failed = wrote != bytes.size();
  int err = errno;
  // A close error is recorded only when the write itself succeeded, so the first failure's errno
  // is the one reported.
  if (std::fclose(f) != 0 && !failed) {
    failed = true;
    err = errno;
  }
  if (failed) return std::strerror(err ? err : EIO);
  return {};
#endif
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path) {
  std::error_code ec;
  // A folder is refused before any open attempt; a failure of is_directory itself leaves ec set
  // and is ignored here, so the open decides.
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
#ifdef _WIN32
  // The unique_ptr closes the FILE on every return path, including the ferror one.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(_wfopen(path.c_str(), L"rb"), &std::fclose);
#else
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
#endif
  if (!f) return std::nullopt;
  std::vector<std::uint8_t> out;
  // The 64 KiB read buffer lives on the stack; bytes are appended to `out` after each read.
  std::uint8_t chunk[1 << 16];
  for (;;) {
    std::size_t got = std::fread(chunk, 1, sizeof chunk, f.get());
    out.insert(out.end(), chunk, chunk + got);
    // A short read means end of file or an error; ferror below tells the two apart.
    if (got < sizeof chunk) break;
  }
  if (std::ferror(f.get())) return std::nullopt;
  return out;
}

std::string windowsNameProblem(std::string_view name) {
  // Also catches the empty name, since find_first_not_of on empty text returns npos; this is what
  // makes name.back() below always valid.
  if (name.find_first_not_of('.') == std::string_view::npos) return "un nombre hecho solo de puntos";
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return "un carácter de control";
  if (name.find(':') != std::string_view::npos) return "un flujo de datos alternativo (\":\")";
  // The colon check has already run, so "a.svg:x" is reported as a stream before any
  // trailing-character check.
  if (name.back() == '.' || name.back() == ' ') return "un punto o un espacio al final";

  auto upper = [](std::string_view s) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  };
  // Windows takes a device name before the first dot, with any spaces before
  // that dot: "nul.txt", "NUL .svg" and "com1.tar.gz" all reach the device.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  // Uppercasing touches only a to z, so the two-byte superscript digits reach the COM/LPT test
  // unchanged.
  const std::string device = upper(base);
  static const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* d : kDevices)
    if (device == d) return "un nombre reservado de Windows (" + std::string(base) + ")";
  // "LPT1.txt" gives base "LPT1", device "LPT1", and digit "1", so it is reserved. "COM10" gives
  // digit "10", which is not one digit and passes.
  if (device.size() >= 4 && (device.compare(0, 3, "COM") == 0 || device.compare(0, 3, "LPT") == 0)) {
    std::string_view digit = std::string_view(device).substr(3);
    // COM1 to COM9, and the superscript digits ¹ ² ³ that Windows also takes.
    if ((digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
        digit == "\xC2\xB3")
      return "un nombre reservado de Windows (" + std::string(base) + ")";
  }

  // An 8.3 alias: at most eight characters with "~digits" at the end, and an
  // extension of at most three.
  std::size_t dot = name.rfind('.');
  // Lengths here are byte counts, and the extension is whatever follows the last dot.
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::size_t extLength = dot == std::string_view::npos ? 0 : name.size() - dot - 1;
  std::size_t tilde = stem.rfind('~');
  // "ARCHIV~1.SVG" gives dot 8, stem "ARCHIV~1" (8 bytes), extension length 3, and tilde 6. The
  // tail "1" is all digits, so it is reported. "~1" alone fails tilde > 0, and "A~" fails the
  // digits-after-tilde requirement.
  if (tilde != std::string_view::npos && tilde > 0 && tilde + 1 < stem.size() && stem.size() <= 8 && extLength <= 3) {
    bool digits = true;
    for (std::size_t i = tilde + 1; i < stem.size(); ++i) digits = digits && stem[i] >= '0' && stem[i] <= '9';
    if (digits) return "un nombre corto 8.3 (" + std::string(name) + ")";
  }
  return {};
}

}  // namespace trazalia::host
