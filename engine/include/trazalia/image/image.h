// Image file bytes: stamping the physical resolution into PNG and JPEG files
// made by the drawing surface, so printers and layout programs place them at
// their true size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace trazalia::image {

struct Bytes {
  std::vector<std::uint8_t> bytes;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Pixels per metre for a resolution in dots per inch: round(dpi / 0.0254).
std::uint32_t pixelsPerMetre(double dpi);

// The PNG with a pHYs chunk (pixels per metre, unit metre) right after IHDR,
// at byte 33. A file that already has a pHYs chunk gets it rewritten instead
// of a second one.
Bytes stampPngDpi(std::span<const std::uint8_t> png, double dpi);

// The JPEG with its JFIF density set to the dpi (unit dots per inch); a file
// without a JFIF APP0 segment right after its start marker gets one.
Bytes stampJpegDpi(std::span<const std::uint8_t> jpeg, double dpi);

// CRC-32 as PNG uses it (reflected 0xEDB88320, initial and final XOR ~0).
std::uint32_t pngCrc(std::span<const std::uint8_t> data);

}  // namespace trazalia::image
