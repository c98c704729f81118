// Resolution stamps in PNG and JPEG files, checked byte by byte and with an
// independent CRC computation.
#include <trazalia/image/image.h>

#include <gtest/gtest.h>

using namespace trazalia::image;

namespace {

// Builds a 1 x 1 PNG whose IHDR chunk ends at byte 33 (8 signature + 4 length + 4 type + 13 data +
// 4 CRC), where the pHYs chunk is expected.
std::vector<std::uint8_t> tinyPng() {
  // signature, IHDR (1 x 1, 8-bit grey), IDAT, IEND; CRCs need not be right for the stamp.
  std::vector<std::uint8_t> p = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                 0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0, 1, 2, 3, 4};
  // IDAT carries two data bytes and a placeholder CRC; IEND has zero length.
  const std::uint8_t rest[] = {0, 0, 0, 2, 'I', 'D', 'A', 'T', 9, 9, 5, 6, 7, 8, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 1, 2, 3, 4};
  p.insert(p.end(), std::begin(rest), std::end(rest));
  return p;
}

// Standard CRC-32 computed one bit at a time with the reflected polynomial; `0u - (c & 1)` is all
// ones only when the low bit is set, so the polynomial is applied just then.
std::uint32_t bitwiseCrc(const std::uint8_t* d, std::size_t n) {
  std::uint32_t c = ~0u;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= d[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

TEST(PngStamp, PhysChunkAfterIhdr) {
  // Dots per inch divided by 0.0254 and rounded to nearest: 150 gives 5905.5, so 5906; 72 gives
  // 2834.6, so 2835.
  EXPECT_EQ(pixelsPerMetre(150), 5906u);
  EXPECT_EQ(pixelsPerMetre(300), 11811u);
  EXPECT_EQ(pixelsPerMetre(72), 2835u);
  auto png = tinyPng();
  Bytes r = stampPngDpi(png, 150);
  ASSERT_TRUE(r.ok());
  // The new chunk is 4 length + 4 type + 9 data + 4 CRC = 21 bytes.
  ASSERT_EQ(r.bytes.size(), png.size() + 21);
  const std::uint8_t* c = r.bytes.data() + 33;
  EXPECT_EQ(be32(c), 9u);
  EXPECT_EQ(std::string(c + 4, c + 8), "pHYs");
  EXPECT_EQ(be32(c + 8), 5906u);
  EXPECT_EQ(be32(c + 12), 5906u);
  // Unit byte 1 means the densities are per metre.
  EXPECT_EQ(c[16], 1);
  // The CRC covers the type and data fields, 4 + 9 = 13 bytes.
  EXPECT_EQ(be32(c + 17), bitwiseCrc(c + 4, 13));
  EXPECT_TRUE(std::equal(png.begin(), png.begin() + 33, r.bytes.begin()));
  EXPECT_TRUE(std::equal(png.begin() + 33, png.end(), r.bytes.begin() + 54));

  // Stamping twice rewrites the chunk instead of adding a second one.
  Bytes again = stampPngDpi(r.bytes, 300);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.bytes.size(), r.bytes.size());
  EXPECT_EQ(be32(again.bytes.data() + 33 + 8), 11811u);
  // Offset 37 skips the chunk's 4-byte length to reach its type.
  EXPECT_EQ(be32(again.bytes.data() + 33 + 17), bitwiseCrc(again.bytes.data() + 37, 13));

  EXPECT_EQ(stampPngDpi(std::vector<std::uint8_t>{1, 2, 3}, 150).error, "no es un archivo PNG válido");
}

TEST(JpegStamp, DensityPatchedOrInserted) {
  std::vector<std::uint8_t> jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00,
                                    0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xD9};
  Bytes r = stampJpegDpi(jfif, 150);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.bytes.size(), jfif.size());
  // Same size means the existing APP0 was patched in place; unit 1 means dots per inch.
  EXPECT_EQ(r.bytes[13], 1);
  EXPECT_EQ((r.bytes[14] << 8) | r.bytes[15], 150);
  EXPECT_EQ((r.bytes[16] << 8) | r.bytes[17], 150);

  std::vector<std::uint8_t> bare = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xD9};
  Bytes ins = stampJpegDpi(bare, 300);
  ASSERT_TRUE(ins.ok());
  // A JFIF APP0 is inserted right after SOI, with 300 written big-endian as 0x01 0x2C.
  std::vector<std::uint8_t> want = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x02,
                                    0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xD9};
  EXPECT_EQ(ins.bytes, want);
  EXPECT_EQ(stampJpegDpi(std::vector<std::uint8_t>{0x89, 'P'}, 150).error, "no es un archivo JPEG válido");
}
