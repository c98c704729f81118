// Building blocks for font files written byte by byte (big-endian fields,
// 4-byte padding, name tables), shared by the font scanner's tests and its
// benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace trazalia::host::fontbytes {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
inline void set16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
inline void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
inline void pad4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}

inline Bytes utf16(std::u16string_view s) {
  Bytes b;
  for (char16_t c : s) put16(b, c);
  return b;
}
inline Bytes raw(std::string_view s) { return Bytes(s.begin(), s.end()); }

// One record of a name table: platform, encoding, language, name id, text as stored.
struct Name {
  std::uint16_t platform, encoding, language, id;
  Bytes text;
};
inline Name win(std::uint16_t id, std::u16string_view s, std::uint16_t lang = 0x0409) {
  return {3, 1, lang, id, utf16(s)};
}
inline Name mac(std::uint16_t id, std::string_view s, std::uint16_t lang = 0) { return {1, 0, lang, id, raw(s)}; }
inline Name uni(std::uint16_t id, std::u16string_view s) { return {0, 3, 0, id, utf16(s)}; }

// A name table (format 0) holding the records in order.
inline Bytes nameTable(const std::vector<Name>& names) {
  Bytes t;
  put16(t, 0);
  put16(t, static_cast<std::uint32_t>(names.size()));
  put16(t, static_cast<std::uint32_t>(6 + 12 * names.size()));
  Bytes strings;
  for (const Name& n : names) {
    for (std::uint32_t v : {n.platform, n.encoding, n.language, n.id}) put16(t, v);
    put16(t, static_cast<std::uint32_t>(n.text.size()));
    put16(t, static_cast<std::uint32_t>(strings.size()));
    strings.insert(strings.end(), n.text.begin(), n.text.end());
  }
  t.insert(t.end(), strings.begin(), strings.end());
  return t;
}

}  // namespace trazalia::host::fontbytes
