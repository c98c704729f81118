// Layers stage: the bounding box of each palette colour, and one colour's
// padded mask over its box (so a small colour costs a small mask).
#include "trace_internal.h"

#include <algorithm>

namespace trazalia::trace::detail {

std::vector<Box> layerBoxes(const std::vector<std::uint8_t>& index, int width, int height, std::size_t colours) {
  std::vector<Box> boxes(colours);
  for (Box& b : boxes) b = Box{width, height, -1, -1};
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = index.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) {
      Box& b = boxes[row[x]];
      b.x0 = std::min(b.x0, x);
      b.x1 = std::max(b.x1, x);
      b.y0 = std::min(b.y0, y);
      b.y1 = std::max(b.y1, y);
    }
  }
  return boxes;
}

void layerMask(const std::vector<std::uint8_t>& index, int width, std::uint8_t colour, const Box& box,
               std::vector<std::uint8_t>& padded) {
  const int bw = box.x1 - box.x0 + 1, bh = box.y1 - box.y0 + 1;
  const std::size_t pw = static_cast<std::size_t>(bw) + 2;
  // Every byte is written below (the border rows and columns as 0), so the
  // buffer kept from the previous layer is reused without clearing it.
  padded.resize(pw * (static_cast<std::size_t>(bh) + 2));
  std::fill_n(padded.begin(), pw, std::uint8_t{0});
  std::fill_n(padded.end() - static_cast<std::ptrdiff_t>(pw), pw, std::uint8_t{0});
  for (int y = 0; y < bh; ++y) {
    const std::uint8_t* row =
        index.data() + static_cast<std::size_t>(box.y0 + y) * static_cast<std::size_t>(width) + box.x0;
    std::uint8_t* out = padded.data() + (static_cast<std::size_t>(y) + 1) * pw;
    out[0] = 0;
    for (int x = 0; x < bw; ++x) out[x + 1] = row[x] == colour;
    out[pw - 1] = 0;
  }
}

}  // namespace trazalia::trace::detail
