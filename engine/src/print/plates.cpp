// Plate kernels: rendered grey plates to ink coverage, CMYK bytes to planes.
#include <trazalia/print/print.h>

#include <string>

namespace trazalia::print {

// Ink is read from the red channel, weighted by alpha. Red 254 at alpha 128 gives ink 128, and
// (256 + 255) / 510 rounds that to 1.
Bytes plateCoverage(std::span<const std::uint8_t> rgba, std::span<const std::uint8_t> marksAlpha, std::string& error) {
  error.clear();
  if (rgba.size() % 4 != 0) {
    error = "Los píxeles RGBA no son múltiplo de 4 bytes.";
    return {};
  }
  const std::size_t n = rgba.size() / 4;
  if (!marksAlpha.empty() && marksAlpha.size() != n) {
    error = "Las marcas tienen " + std::to_string(marksAlpha.size()) + " píxeles y la plancha " + std::to_string(n) + ".";
    return {};
  }
  Bytes out(n);
  const std::uint8_t* p = rgba.data();
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    // (255 − red) × alpha / 255, rounded half up.
    const unsigned ink = (255u - p[0]) * p[3];
    out[i] = static_cast<std::uint8_t>((2 * ink + 255) / 510);
  }
  if (!marksAlpha.empty())
    for (std::size_t i = 0; i < n; ++i)
      if (marksAlpha[i] > 100) out[i] = 255;
  return out;
}

// Trailing bytes past a multiple of 4 are ignored; the planes follow the input's channel order.
std::array<Bytes, 4> splitInks(std::span<const std::uint8_t> cmyk, bool invert) {
  const std::size_t n = cmyk.size() / 4;
  std::array<Bytes, 4> planes;
  for (auto& p : planes) p.resize(n);
  const std::uint8_t flip = invert ? 0xFF : 0;
  const std::uint8_t* s = cmyk.data();
  for (std::size_t i = 0; i < n; ++i, s += 4) {
    planes[0][i] = s[0] ^ flip;  // 255 − ink is ink XOR 255 for bytes
    planes[1][i] = s[1] ^ flip;
    planes[2][i] = s[2] ^ flip;
    planes[3][i] = s[3] ^ flip;
  }
  return planes;
}

}  // namespace trazalia::print
