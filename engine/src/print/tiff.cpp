// Baseline TIFF, little-endian, one image: header, the directory right after
// it, the values that do not fit in a directory entry, then the strips.
#include <trazalia/print/print.h>

#include <string>

namespace trazalia::print {

namespace {

enum Type : std::uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

// Writes the low 16 bits of v at `at`, low byte first; there is no bounds check, so `out` must
// already be sized.
void put16(Bytes& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

}  // namespace

// The layout is fixed before any byte is written: the directory entry count, then every block's
// offset. The file is then zero-filled and written in one pass, so bytes nothing writes, such as
// the padding, stay 0.
TiffResult buildTiff(const TiffImage& im, std::span<const Bytes> strips) {
  TiffResult r;
  if (im.width < 1 || im.height < 1 || im.rowsPerStrip < 1 || im.dpi < 1) {
    r.error = "Medidas de TIFF no válidas: " + std::to_string(im.width) + " × " + std::to_string(im.height) +
              " px, " + std::to_string(im.rowsPerStrip) + " filas por banda, " + std::to_string(im.dpi) + " ppp.";
    return r;
  }
  // One strip per rowsPerStrip rows, rounded up: a height of 100 at 32 rows per strip needs 4
  // strips.
  const std::size_t want = (static_cast<std::size_t>(im.height) + im.rowsPerStrip - 1) / im.rowsPerStrip;
  if (strips.size() != want) {
    r.error = "El TIFF necesita " + std::to_string(want) + " bandas y tiene " + std::to_string(strips.size()) + ".";
    return r;
  }
  const bool icc = !im.icc.empty();
  // The 14 entries every file has, plus InkSet for CMYK and the profile when one is given.
  const std::size_t n = 14 + (im.bilevel ? 0 : 1) + (icc ? 1 : 0);
  const std::size_t many = strips.size() > 1;

  // Where everything goes: each data block padded to an even length.
  std::size_t at = 8 + 2 + 12 * n + 4;
  auto place = [&](std::size_t length) {
    const std::size_t where = at;
    // Each block starts where the previous one ended, rounded up to even: `software` takes 9 bytes
    // but advances `at` by 10.
    at += length + (length & 1);
    return where;
  };
  const std::size_t bits = im.bilevel ? 0 : place(8);
  const std::size_t xres = place(8);
  const std::size_t yres = place(8);
  const std::size_t software = place(9);
  // An ICC profile of 4 bytes or fewer would sit in the entry itself.
  const std::size_t profile = icc && im.icc.size() > 4 ? place(im.icc.size()) : 0;
  // A single strip's offset and byte count go straight into their entries, so only several strips
  // need separate arrays.
  const std::size_t offsetsAt = many ? place(4 * strips.size()) : 0;
  const std::size_t countsAt = many ? place(4 * strips.size()) : 0;
  std::size_t total = at;
  for (const Bytes& s : strips) total += s.size();
  // Every offset is stored as 32 bits, so the whole file must fit below 4 GB.
  if (total > 0xFFFFFFFFULL) {
    r.error = "El TIFF pasaría de 4 GB.";
    return r;
  }

  Bytes& out = r.file;
  out.assign(total, 0);
  out[0] = 'I';
  out[1] = 'I';
  put16(out, 2, 42);
  put32(out, 4, 8);
  put16(out, 8, static_cast<std::uint32_t>(n));
  std::size_t entry = 10;
  auto add = [&](std::uint16_t tag, Type type, std::uint32_t count, std::uint32_t value) {
    put16(out, entry, tag);
    put16(out, entry + 2, type);
    put32(out, entry + 4, count);
    // A single SHORT sits in the first two bytes of the value field; the other two stay 0 from the
    // zero fill.
    if (type == kShort && count == 1)
      put16(out, entry + 8, value);
    else
      put32(out, entry + 8, value);
    entry += 12;
  };
  const auto u32 = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
  std::size_t stripAt = at;
  const std::size_t firstStrip = stripAt;
  add(256, kLong, 1, u32(im.width));
  add(257, kLong, 1, u32(im.height));
  // Bilevel images use 1 bit per sample; CMYK images point at four 8s.
  add(258, kShort, im.bilevel ? 1 : 4, im.bilevel ? 1 : u32(bits));
  add(259, kShort, 1, 8);
  // 0 (WhiteIsZero) makes a set bit print as ink; 5 means separated CMYK.
  add(262, kShort, 1, im.bilevel ? 0 : 5);
  add(273, kLong, u32(strips.size()), u32(many ? offsetsAt : firstStrip));
  add(277, kShort, 1, im.bilevel ? 1 : 4);
  add(278, kLong, 1, u32(im.rowsPerStrip));
  add(279, kLong, u32(strips.size()), u32(many ? countsAt : strips[0].size()));
  add(282, kRational, 1, u32(xres));
  add(283, kRational, 1, u32(yres));
  add(284, kShort, 1, 1);
  add(296, kShort, 1, 2);
  add(305, kAscii, 9, u32(software));
  if (!im.bilevel) add(332, kShort, 1, 1);
  if (icc) {
    if (im.icc.size() > 4) {
      add(34675, kUndefined, u32(im.icc.size()), u32(profile));
    } else {
      add(34675, kUndefined, u32(im.icc.size()), 0);
      // `add` has already advanced `entry`, so entry − 4 is this entry's own value field.
      std::copy(im.icc.begin(), im.icc.end(), out.begin() + static_cast<std::ptrdiff_t>(entry - 4));
    }
  }
  // `entry` now sits just past the last entry, where the next-directory offset goes.
  put32(out, entry, 0);  // no next directory

  if (!im.bilevel)
    for (int k = 0; k < 4; ++k) put16(out, bits + 2 * k, 8);
  // A resolution is the rational dpi/1.
  put32(out, xres, u32(im.dpi));
  put32(out, xres + 4, 1);
  put32(out, yres, u32(im.dpi));
  put32(out, yres + 4, 1);
  static const char kSoftware[] = "Trazalia";
  std::copy(kSoftware, kSoftware + 9, out.begin() + static_cast<std::ptrdiff_t>(software));
  // A `profile` of 0 means the profile is inline or absent: placed blocks never start below 182.
  if (profile) std::copy(im.icc.begin(), im.icc.end(), out.begin() + static_cast<std::ptrdiff_t>(profile));
  for (std::size_t i = 0; i < strips.size(); ++i) {
    if (many) {
      put32(out, offsetsAt + 4 * i, u32(stripAt));
      put32(out, countsAt + 4 * i, u32(strips[i].size()));
    }
    std::copy(strips[i].begin(), strips[i].end(), out.begin() + static_cast<std::ptrdiff_t>(stripAt));
    stripAt += strips[i].size();
  }
  return r;
}

}  // namespace trazalia::print
