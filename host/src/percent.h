// Percent-decoding of the destination path the page sends with a raw write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trazalia::host {

// Reverses the page's URI-component encoding: "%XY" with two hexadecimal
// digits becomes that byte; a "%" with fewer than two bytes after it, and
// every other byte (also "+"), is copied as it is. Fails (nullopt) on a "%"
// followed by two bytes that are not both hexadecimal, or when the result is
// not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view value);

// True when the text is valid UTF-8 (no overlong forms, no surrogates, at
// most U+10FFFF).
bool isValidUtf8(std::string_view s);

// Appends the UTF-8 form of one code point.
void appendUtf8(std::string& out, char32_t cp);

// True when every byte is visible ASCII (0x21 to 0x7E) or a space.
bool isVisibleAscii(std::string_view s);

}  // namespace trazalia::host
