// Fill stage: holes are the outside pixels that the outside cannot reach.
//
// The outside is flooded from the padding ring (which touches every border
// pixel of the raster, so this is the flood from every outside border pixel)
// through 4-neighbours, a whole horizontal run at a time, with an explicit
// stack of seeds: a 3000 × 3000 maze of corridors must not exhaust the call
// stack, and one seed per run keeps the stack small.
#include "raster_internal.h"

#include <algorithm>

namespace trazalia::geometry::raster {

namespace {

constexpr std::uint8_t kReached = 2;

}  // namespace

void fillHoles(std::uint8_t* padded, int paddedWidth, int paddedHeight, std::vector<std::uint32_t>& stack) {
  if (paddedWidth <= 0 || paddedHeight <= 0) return;
  const std::size_t pw = static_cast<std::size_t>(paddedWidth);
  const std::size_t count = pw * static_cast<std::size_t>(paddedHeight);
  stack.clear();
  stack.push_back(0);  // the padding's corner is always outside
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    if (padded[at] != 0) continue;  // inside, or reached since it was pushed
    const std::size_t y = at / pw;
    std::uint8_t* row = padded + y * pw;
    std::size_t l = at - y * pw, r = l;
    while (l > 0 && row[l - 1] == 0) --l;
    while (r + 1 < pw && row[r + 1] == 0) ++r;
    std::fill(row + l, row + r + 1, kReached);
    // One seed per run of unreached outside pixels above and below the span.
    for (int side = 0; side < 2; ++side) {
      if (side == 0 && y == 0) continue;
      if (side == 1 && y + 1 >= static_cast<std::size_t>(paddedHeight)) continue;
      const std::size_t ny = side == 0 ? y - 1 : y + 1;
      const std::uint8_t* next = padded + ny * pw;
      bool inRun = false;
      for (std::size_t x = l; x <= r; ++x) {
        const bool open = next[x] == 0;
        if (open && !inRun) stack.push_back(static_cast<std::uint32_t>(ny * pw + x));
        inRun = open;
      }
    }
  }
  // Reached pixels are the outside; everything else is inside.
  for (std::size_t i = 0; i < count; ++i) padded[i] = padded[i] != kReached;
}

}  // namespace trazalia::geometry::raster
