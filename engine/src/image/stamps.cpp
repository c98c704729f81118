/*
 * Adds print resolution to already-encoded PNG and JPEG files without re-encoding the image data.
 * Both stamp functions check the file's leading bytes, copy the input, then either rewrite an
 * existing resolution field in place or insert a new one at a fixed offset. For a PNG, the new
 * chunk goes right after the header chunk. For a JPEG, the new segment goes right after the start
 * marker. PNG chunks also need a CRC, which `pngCrc` computes from a table built once on first
 * use.
 */
#include <trazalia/image/image.h>

#include <array>
#include <cmath>
#include <cstring>

namespace trazalia::image {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Byte-indexed lookup table for the PNG chunk CRC; each entry is its index shifted through eight
// bit steps. The function-local static builds it once, on the first call.
const std::array<std::uint32_t, 256>& crcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// Writes `v` big-endian, the byte order PNG uses for lengths and CRCs.
void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t get32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The 13 bytes of a pHYs chunk's type and data.
std::array<std::uint8_t, 13> physBody(double dpi) {
  // The first four bytes are the chunk type, which the PNG CRC covers along with the data.
  std::array<std::uint8_t, 13> b{'p', 'H', 'Y', 's'};
  std::uint32_t ppm = pixelsPerMetre(dpi);
  put32(b.data() + 4, ppm);
  put32(b.data() + 8, ppm);
  b[12] = 1;  // metre
  return b;
}

// Rounds to the nearest whole dpi and keeps it in 1…65535, so it fits JFIF's 16-bit density field;
// 299.6 becomes 300 and 0.2 becomes 1.
std::uint16_t dpiWord(double dpi) {
  double r = std::round(dpi);
  return static_cast<std::uint16_t>(r < 1 ? 1 : r > 65535 ? 65535 : r);
}

}  // namespace

// Rounds dots per inch to dots per metre, so 300 dpi gives 11811.02, written as 11811. Zero,
// negative and NaN inputs give 0, and results above the 32-bit range are capped.
std::uint32_t pixelsPerMetre(double dpi) {
  double v = std::round(dpi / 0.0254);
  if (!(v > 0)) return 0;
  return v > 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

std::uint32_t pngCrc(std::span<const std::uint8_t> data) {
  const auto& t = crcTable();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : data) c = t[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

Bytes stampPngDpi(std::span<const std::uint8_t> png, double dpi) {
  // 33 bytes is the signature plus a complete 13-byte IHDR chunk (length, type, data, CRC), which
  // is also where a new chunk is inserted.
  if (png.size() < 33 || std::memcmp(png.data(), kPngSignature, 8) != 0 || std::memcmp(png.data() + 12, "IHDR", 4) != 0 ||
      get32(png.data() + 8) != 13)
    return {{}, "no es un archivo PNG válido"};
  auto body = physBody(dpi);
  std::uint32_t crc = pngCrc(body);
  std::vector<std::uint8_t> out(png.begin(), png.end());
  // An existing pHYs chunk is rewritten: a PNG may hold only one.
  for (std::size_t at = 8; at + 12 <= out.size();) {
    std::uint32_t len = get32(out.data() + at);
    // A length running past the end of the file stops the walk, and a new chunk is inserted
    // instead.
    if (len > out.size() - at - 12) break;
    // Only a pHYs chunk with the standard 9-byte data is rewritten in place; type, data and CRC
    // all stay the same size, so no other offset moves.
    if (std::memcmp(out.data() + at + 4, "pHYs", 4) == 0 && len == 9) {
      std::memcpy(out.data() + at + 4, body.data(), body.size());
      put32(out.data() + at + 8 + len, crc);
      return {std::move(out), {}};
    }
    if (std::memcmp(out.data() + at + 4, "IDAT", 4) == 0) break;  // pHYs must come before the image data
    at += 12 + len;
  }
  std::uint8_t chunk[21];
  put32(chunk, 9);
  std::memcpy(chunk + 4, body.data(), body.size());
  put32(chunk + 17, crc);
  // A new chunk is 4 length bytes, 13 type and data bytes and 4 CRC bytes, placed right after
  // IHDR.
  out.insert(out.begin() + 33, chunk, chunk + sizeof chunk);
  return {std::move(out), {}};
}

Bytes stampJpegDpi(std::span<const std::uint8_t> jpeg, double dpi) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return {{}, "no es un archivo JPEG válido"};
  std::uint16_t d = dpiWord(dpi);
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.end());
  // The in-place case applies only when the first segment after the start marker is a JFIF APP0.
  // Bytes 13 to 17 then hold the density unit (1, dots per inch) followed by the X and Y
  // densities, each written big-endian.
  if (out.size() >= 18 && out[2] == 0xFF && out[3] == 0xE0 && std::memcmp(out.data() + 6, "JFIF", 4) == 0) {
    out[13] = 1;
    out[14] = static_cast<std::uint8_t>(d >> 8);
    out[15] = static_cast<std::uint8_t>(d);
    out[16] = static_cast<std::uint8_t>(d >> 8);
    out[17] = static_cast<std::uint8_t>(d);
    return {std::move(out), {}};
  }
  // Otherwise a new 18-byte APP0 segment is built with `d` as both densities and inserted right
  // after the two-byte start marker.
  const std::uint8_t app0[18] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x02, 0x01,
                                 static_cast<std::uint8_t>(d >> 8), static_cast<std::uint8_t>(d),
                                 static_cast<std::uint8_t>(d >> 8), static_cast<std::uint8_t>(d), 0x00, 0x00};
  out.insert(out.begin() + 2, app0, app0 + sizeof app0);
  return {std::move(out), {}};
}

}  // namespace trazalia::image
