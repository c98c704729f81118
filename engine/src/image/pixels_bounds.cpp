// The visible extent of an image (for trimming empty borders) and the edge
// colours bled into its transparent surroundings (before resampling).
#include <trazalia/image/pixels.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace trazalia::image {

namespace {

bool fits(std::size_t bytes, int width, int height) {
  return width > 0 && height > 0 && bytes == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

}  // namespace

PixelRect cropBounds(std::span<const std::uint8_t> rgba, int width, int height, int threshold) {
  PixelRect out;
  if (!fits(rgba.size(), width, height)) return out;
  int x0 = width, x1 = -1, y0 = height, y1 = -1;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* alpha = rgba.data() + static_cast<std::size_t>(y) * width * 4 + 3;
    int first = 0;
    while (first < width && alpha[first * 4] <= threshold) ++first;
    if (first == width) continue;
    int last = width - 1;
    while (alpha[last * 4] <= threshold) --last;
    x0 = std::min(x0, first);
    x1 = std::max(x1, last);
    y0 = std::min(y0, y);
    y1 = y;
  }
  if (x1 < 0) return out;
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1, false};
}

// A chamfer distance (3 per straight step, 4 per diagonal one) from the
// visible pixels is swept forwards and then backwards; whenever a pixel finds
// a shorter way through a neighbour it takes that neighbour's colour, which
// by then is already the colour of the visible pixel the neighbour leads to.
// Distances saturate at 65534, far beyond any image the editor handles.
bool bleedIntoTransparent(std::span<std::uint8_t> rgba, int width, int height, int threshold) {
  if (!fits(rgba.size(), width, height)) return false;
  threshold = std::clamp(threshold, 0, 254);
  constexpr std::uint16_t kFar = 65535, kCap = 65534;
  const std::size_t w = static_cast<std::size_t>(width), n = w * static_cast<std::size_t>(height);
  std::uint8_t* px = rgba.data();
  std::vector<std::uint16_t> dist(n);
  bool anyVisible = false;
  for (std::size_t i = 0; i < n; ++i) {
    const bool visible = px[i * 4 + 3] > threshold;
    dist[i] = visible ? 0 : kFar;
    anyVisible |= visible;
  }
  if (!anyVisible) return true;

  auto relax = [&](std::size_t i, std::size_t from, int step) {
    if (dist[from] == kFar) return;
    const auto d = static_cast<std::uint16_t>(std::min<int>(kCap, dist[from] + step));
    if (d < dist[i]) {
      dist[i] = d;
      px[i * 4] = px[from * 4];
      px[i * 4 + 1] = px[from * 4 + 1];
      px[i * 4 + 2] = px[from * 4 + 2];
    }
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      if (dist[i] == 0) continue;
      if (x > 0) relax(i, i - 1, 3);
      if (y > 0) {
        relax(i, i - w, 3);
        if (x > 0) relax(i, i - w - 1, 4);
        if (x + 1 < width) relax(i, i - w + 1, 4);
      }
    }
  for (int y = height - 1; y >= 0; --y)
    for (int x = width - 1; x >= 0; --x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      if (dist[i] == 0) continue;
      if (x + 1 < width) relax(i, i + 1, 3);
      if (y + 1 < height) {
        relax(i, i + w, 3);
        if (x + 1 < width) relax(i, i + w + 1, 4);
        if (x > 0) relax(i, i + w - 1, 4);
      }
    }
  return true;
}

}  // namespace trazalia::image
