// File names at the operating system's boundary. Inside the Host every path
// is UTF-8 text; Windows takes UTF-16, and `std::filesystem::path` built from
// a plain `std::string` there reads the text in the ANSI code page (so
// "diseño €.svg" would name another file, or none). Every path the Host
// opens, writes or lists goes through these helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trazalia::host {

// The path named by UTF-8 text.
std::filesystem::path pathFromUtf8(std::string_view text);

// The path as UTF-8 text; what cannot be represented becomes U+FFFD.
std::string utf8FromPath(const std::filesystem::path& path);

// `folder` and `name` joined with the platform's separator (a folder that
// already ends in "/" or "\" gets none added).
std::string joinPathText(const std::string& folder, const std::string& name);

// The value of an environment variable as UTF-8 text, or nothing when it is
// unset or empty.
std::optional<std::string> environmentText(const char* name);

// The operating system's text for the last failure of a file call (errno on
// POSIX, GetLastError on Windows), as UTF-8.
std::string lastSystemError();

// Writes the bytes to `path`, creating the file or replacing its contents.
// Returns the operating system's error text, or empty text on success.
std::string writeWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Reads a whole file; nothing when it cannot be opened or read, or when it is
// a folder.
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path);

#ifdef _WIN32
// UTF-8 and UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::wstring wideFromUtf8(std::string_view text);
std::string utf8FromWide(std::wstring_view text);
// The system's own text for a GetLastError code, as UTF-8, without the line
// break and final dot Windows ends it with.
std::string windowsErrorText(unsigned long code);
#endif

// Why Windows would not store a file under this name as the name says, or
// empty text when it would: a reserved device name (CON, PRN, AUX, NUL,
// COM1…9, LPT1…9, CONIN$, CONOUT$, with or without an extension), a name
// ending in a dot or a space (Windows drops them, so another file would be
// written), a control character, a stream suffix ("archivo.svg:oculto"),
// a name made only of dots, or an 8.3 short alias ("ARCHIV~1.SVG", which
// may stand for another file in the folder). Pure: tested on every platform.
std::string windowsNameProblem(std::string_view name);

}  // namespace trazalia::host
