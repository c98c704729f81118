// libFuzzer target: installed-font files from arbitrary bytes. Describing a
// face and cutting a face out of a collection must never crash, hang or read
// out of bounds, and what they give back must hold together.
#include "fonts/font_scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

using namespace trazalia::host;

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void checkRecord(const std::optional<SystemFont>& font, std::uint32_t indice) {
  if (!font) return;
  if (font->familia.empty() || font->indice != indice) std::abort();
  if (font->peso < 100 || font->peso > 1000) std::abort();
  if (font->completo.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> file(data, size);
  const std::string ruta = "fuzz.ttf";
  checkRecord(describeFaceBytes(file, 0, ruta, 0), 0);

  std::uint32_t faces = 1;
  if (size >= 12 && std::memcmp(data, "ttcf", 4) == 0) {
    faces = std::min<std::uint32_t>(be32(data + 8), 64);
    for (std::uint32_t i = 0; i < faces && 12 + 4 * std::size_t{i} + 4 <= size; ++i)
      checkRecord(describeFaceBytes(file, be32(data + 12 + 4 * i), ruta, i), i);
  }

  // A few face indices, including one past any offset table.
  for (std::uint32_t indice : {0u, 1u, faces, 0xFFFFFFFFu}) {
    FontBytes face = extractFace(file, indice);
    if (!face.ok()) {
      if (!face.bytes.empty()) std::abort();
      continue;
    }
    if (size < 4 || std::memcmp(data, "ttcf", 4) != 0) {
      if (!std::equal(face.bytes.begin(), face.bytes.end(), data, data + size) || face.bytes.size() != size)
        std::abort();
      continue;
    }
    // A face cut out of a collection starts with its own header and packs
    // its tables at 4-aligned offsets inside the output.
    const auto& out = face.bytes;
    if (out.size() < 12) std::abort();
    std::size_t tables = std::size_t{out[4]} << 8 | out[5];
    if (out.size() < 12 + 16 * tables) std::abort();
    for (std::size_t t = 0; t < tables; ++t) {
      std::uint64_t offset = be32(&out[12 + 16 * t + 8]), length = be32(&out[12 + 16 * t + 12]);
      if (offset % 4 != 0 || offset + length > out.size()) std::abort();
    }
    checkRecord(describeFaceBytes(out, 0, ruta, indice), indice);
  }
  return 0;
}
