// Background removal: the AI mask applied to alpha, removal by key colour
// (everywhere or flooded from the border), and the dominant border colour
// that serves as the automatic key.
#include <trazalia/image/pixels.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace trazalia::image {

namespace {

bool fits(std::size_t bytes, int width, int height) {
  return width > 0 && height > 0 && bytes == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

int distance2(const std::uint8_t* p, Rgb key) {
  const int dr = p[0] - key.r, dg = p[1] - key.g, db = p[2] - key.b;
  return dr * dr + dg * dg + db * db;
}

std::uint8_t scaled(std::uint8_t alpha, double factor) {
  return static_cast<std::uint8_t>(alpha * factor + 0.5);
}

// The alpha factor of a key-colour distance: 0 within the tolerance, 1 beyond
// the feather, linear in between. Distances are compared squared so that the
// square root is only taken inside the feather band.
struct KeyRamp {
  double inner, inner2, feather, outer2;

  explicit KeyRamp(double tolerance) {
    inner = std::clamp(tolerance, 0.0, 100.0) / 100.0 * 200.0;
    feather = std::max(8.0, 0.35 * inner);
    inner2 = inner * inner;
    outer2 = (inner + feather) * (inner + feather);
  }
  bool within(int d2) const { return d2 <= inner2; }
  bool reaches(int d2) const { return d2 <= outer2; }
  double factor(int d2) const {
    if (d2 <= inner2) return 0.0;
    if (d2 >= outer2) return 1.0;
    return (std::sqrt(static_cast<double>(d2)) - inner) / feather;
  }
};

}  // namespace

bool matteToAlpha(std::span<std::uint8_t> rgba, std::span<const std::uint8_t> mask, double hardness) {
  if (rgba.size() % 4 != 0 || mask.size() != rgba.size() / 4) return false;
  const double h = std::clamp(std::isfinite(hardness) ? hardness : 0.0, 0.0, 100.0) / 100.0;
  const double lo = 0.45 * h, hi = 1.0 - 0.45 * h;
  std::array<double, 256> factor;
  for (int v = 0; v < 256; ++v) factor[v] = std::clamp((v / 255.0 - lo) / (hi - lo), 0.0, 1.0);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    std::uint8_t& a = rgba[i * 4 + 3];
    a = scaled(a, factor[mask[i]]);
  }
  return true;
}

bool removeColor(std::span<std::uint8_t> rgba, int width, int height, Rgb key, double tolerance, bool fromEdges) {
  if (!fits(rgba.size(), width, height)) return false;
  const KeyRamp ramp(std::isfinite(tolerance) ? tolerance : 0.0);
  std::uint8_t* px = rgba.data();
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height), n = w * h;

  auto apply = [&](std::size_t i, int d2) {
    std::uint8_t& a = px[i * 4 + 3];
    a = scaled(a, ramp.factor(d2));
  };

  if (!fromEdges) {
    for (std::size_t i = 0; i < n; ++i) {
      if (px[i * 4 + 3] == 0) continue;
      const int d2 = distance2(px + i * 4, key);
      if (ramp.reaches(d2)) apply(i, d2);
    }
    return true;
  }

  // The background is every pixel connected to the border through pixels
  // that spread it: pixels within the tolerance, and transparent pixels
  // (already background, whatever colour they hide). It is found with a
  // scanline fill, whose stack holds runs rather than pixels.
  std::vector<std::uint8_t> inRegion(n, 0);
  auto spreads = [&](std::size_t i) {
    const std::uint8_t* p = px + i * 4;
    return p[3] == 0 || ramp.within(distance2(p, key));
  };
  std::vector<std::pair<int, int>> stack;
  auto fill = [&](int sx, int sy) {
    stack.emplace_back(sx, sy);
    while (!stack.empty()) {
      const auto [x, y] = stack.back();
      stack.pop_back();
      const std::size_t row = static_cast<std::size_t>(y) * w;
      if (inRegion[row + x]) continue;
      int x0 = x, x1 = x;
      while (x0 > 0 && !inRegion[row + x0 - 1] && spreads(row + x0 - 1)) --x0;
      while (x1 + 1 < width && !inRegion[row + x1 + 1] && spreads(row + x1 + 1)) ++x1;
      std::fill(inRegion.begin() + static_cast<std::ptrdiff_t>(row + x0),
                inRegion.begin() + static_cast<std::ptrdiff_t>(row + x1 + 1), 1);
      for (int ny : {y - 1, y + 1}) {
        if (ny < 0 || ny >= height) continue;
        const std::size_t nrow = static_cast<std::size_t>(ny) * w;
        bool inRun = false;
        for (int nx = x0; nx <= x1; ++nx) {
          const bool open = !inRegion[nrow + nx] && spreads(nrow + nx);
          if (open && !inRun) stack.emplace_back(nx, ny);
          inRun = open;
        }
      }
    }
  };
  auto seed = [&](int x, int y) {
    const std::size_t i = static_cast<std::size_t>(y) * w + x;
    if (!inRegion[i] && spreads(i)) fill(x, y);
  };
  for (int x = 0; x < width; ++x) {
    seed(x, 0);
    seed(x, height - 1);
  }
  for (int y = 0; y < height; ++y) {
    seed(0, y);
    seed(width - 1, y);
  }

  // The background loses its alpha; pixels in the feather band that lie on
  // the border or touch the background fade with their distance, but do not
  // carry the background further.
  for (int y = 0; y < height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * w;
    for (int x = 0; x < width; ++x) {
      const std::size_t i = row + x;
      if (px[i * 4 + 3] == 0) continue;
      const int d2 = distance2(px + i * 4, key);
      if (!ramp.reaches(d2)) continue;
      const bool reached = inRegion[i] || x == 0 || y == 0 || x == width - 1 || y == height - 1 ||
                           inRegion[i - 1] || inRegion[i + 1] || inRegion[i - w] || inRegion[i + w];
      if (reached) apply(i, d2);
    }
  }
  return true;
}

BorderColour dominantEdgeColour(std::span<const std::uint8_t> rows, std::span<const std::uint8_t> columns, int width,
                                int height) {
  BorderColour out;
  if (width <= 0 || height <= 0 || !fits(rows.size(), width, 2) || !fits(columns.size(), height, 2)) return out;
  std::vector<std::uint32_t> count(1 << 15, 0);
  std::vector<std::uint16_t> metOrder;  // each key once, in the order first met
  auto sample = [&](const std::uint8_t* p) {
    if (p[3] == 0) return;
    const auto key = static_cast<std::uint16_t>((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
    if (count[key]++ == 0) metOrder.push_back(key);
  };
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  for (std::size_t x = 0; x < w; x += 2) {
    sample(rows.data() + x * 4);
    sample(rows.data() + (w + x) * 4);
  }
  for (std::size_t y = 0; y < h; y += 2) {
    sample(columns.data() + y * 4);
    sample(columns.data() + (h + y) * 4);
  }
  if (metOrder.empty()) return out;
  std::uint16_t best = metOrder.front();
  for (std::uint16_t key : metOrder)
    if (count[key] > count[best]) best = key;
  auto channel = [](int v5) { return static_cast<std::uint8_t>(v5 * 8 + 4); };
  out.colour = {channel(best >> 10 & 31), channel(best >> 5 & 31), channel(best & 31)};
  out.found = true;
  return out;
}

BorderColour dominantBorderColour(std::span<const std::uint8_t> rgba, int width, int height) {
  if (!fits(rgba.size(), width, height)) return {};
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  std::vector<std::uint8_t> rows(w * 8), columns(h * 8);
  std::copy_n(rgba.data(), w * 4, rows.data());
  std::copy_n(rgba.data() + (h - 1) * w * 4, w * 4, rows.data() + w * 4);
  for (std::size_t y = 0; y < h; ++y) {
    std::copy_n(rgba.data() + y * w * 4, 4, columns.data() + y * 4);
    std::copy_n(rgba.data() + (y * w + w - 1) * 4, 4, columns.data() + (h + y) * 4);
  }
  return dominantEdgeColour(rows, columns, width, height);
}

}  // namespace trazalia::image
