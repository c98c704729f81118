// The retouch brush's dabs: erase, clone from a snapshot, restore from the
// original.
#include <trazalia/image/pixels.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace trazalia::image {

namespace {

// Accepts only a non-empty RGBA buffer of exactly 4 bytes per pixel.
bool fits(std::size_t bytes, int width, int height) {
  return width > 0 && height > 0 && bytes == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

// Rounds by adding 0.5 and truncating after clamping, so 127.5 becomes 128 and negative values
// become 0.
std::uint8_t toByte(double v) {
  return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
}

// Composites `src` over `dst` (straight alpha) with the given coverage.
void over(std::uint8_t* dst, const std::uint8_t* src, double coverage) {
  // Coverage scales the source's alpha. An opaque source at coverage 0.5 over an opaque pixel
  // gives sa = da = 0.5, so the colour is the average and alpha stays 255.
  const double sa = coverage * src[3] / 255.0;
  const double da = dst[3] / 255.0 * (1.0 - sa);
  const double oa = sa + da;
  if (oa <= 0) return;
  for (int c = 0; c < 3; ++c) dst[c] = toByte((src[c] * sa + dst[c] * da) / oa);
  dst[3] = toByte(oa * 255.0);
}

// Replaces `dst` by `src` in proportion m, premultiplied: D·(1 − m) + O·m.
void blend(std::uint8_t* dst, const std::uint8_t* src, double m) {
  // With m = 1 the destination's weight is zero and the result is exactly the source pixel.
  const double da = dst[3] / 255.0 * (1.0 - m);
  const double sa = src[3] / 255.0 * m;
  const double oa = da + sa;
  if (oa <= 0) {
    // Both sides invisible here: the colour has no weight, so follow the mix.
    for (int c = 0; c < 3; ++c) dst[c] = toByte(dst[c] * (1.0 - m) + src[c] * m);
    dst[3] = 0;
    return;
  }
  for (int c = 0; c < 3; ++c) dst[c] = toByte((dst[c] * da + src[c] * sa) / oa);
  dst[3] = toByte(oa * 255.0);
}

}  // namespace

// Returns the smallest rectangle holding every pixel whose bytes changed, or an empty rectangle if
// the inputs are rejected or nothing changed.
PixelRect dab(std::span<std::uint8_t> work, int width, int height, const DabParams& p,
              std::span<const std::uint8_t> source, int sourceWidth, int sourceHeight) {
  if (!fits(work.size(), width, height)) return {};
  const double r = p.radius;
  // The negated comparison also rejects a NaN radius.
  if (!(r > 0) || !std::isfinite(r) || !std::isfinite(p.cx) || !std::isfinite(p.cy)) return {};
  if (p.mode != DabMode::erase && !fits(source.size(), sourceWidth, sourceHeight)) return {};
  const double dx = std::isfinite(p.dx) ? p.dx : 0.0, dy = std::isfinite(p.dy) ? p.dy : 0.0;

  // Radius of the fully applied core. Hardness is a percentage, capped at 0.99, so `r - solid`
  // below never reaches zero. With r = 10 and hardness 50, solid is 5, and a pixel at distance 7.5
  // gets m = 2.5 / 5 = 0.5.
  const double solid = std::min(0.99, std::clamp(std::isfinite(p.hardness) ? p.hardness : 0.0, 0.0, 100.0) / 100.0) * r;
  // Pixels whose centres lie within the dab's square.
  auto first = [](double v, int size) { return static_cast<int>(std::clamp(std::ceil(v - 0.5), 0.0, double(size))); };
  // For cx = 3.2 and r = 1, first gives ceil(1.7) = 2 and last gives floor(3.7) = 3. A dab wholly
  // off the image leaves last below first, so no row or column is visited.
  auto last = [](double v, int size) { return static_cast<int>(std::clamp(std::floor(v - 0.5), -1.0, size - 1.0)); };
  const int x0 = first(p.cx - r, width), x1 = last(p.cx + r, width);
  const int y0 = first(p.cy - r, height), y1 = last(p.cy + r, height);

  // The bounds start inverted, so cx1 staying below zero means no pixel changed.
  int cx0 = width, cx1 = -1, cy0 = height, cy1 = -1;
  for (int y = y0; y <= y1; ++y) {
    const double ey = y + 0.5 - p.cy;
    for (int x = x0; x <= x1; ++x) {
      const double ex = x + 0.5 - p.cx;
      const double rho = std::sqrt(ex * ex + ey * ey);
      // The rim itself is excluded, since m would be zero there.
      if (rho >= r) continue;
      const double m = rho <= solid ? 1.0 : (r - rho) / (r - solid);
      std::uint8_t* d = work.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      const std::uint8_t before[4] = {d[0], d[1], d[2], d[3]};
      if (p.mode == DabMode::erase) {
        d[3] = toByte(d[3] * (1.0 - m));
      } else {
        // Clone reads the source pixel under the offset pixel centre; restore reads the same
        // coordinates from the source.
        const double sx = p.mode == DabMode::clone ? std::floor(x + 0.5 + dx) : x;
        const double sy = p.mode == DabMode::clone ? std::floor(y + 0.5 + dy) : y;
        // Pixels whose sample falls outside the source are left untouched.
        if (sx < 0 || sy < 0 || sx >= sourceWidth || sy >= sourceHeight) continue;
        const std::uint8_t* s =
            source.data() + (static_cast<std::size_t>(sy) * sourceWidth + static_cast<std::size_t>(sx)) * 4;
        if (p.mode == DabMode::clone)
          over(d, s, m);
        else
          blend(d, s, m);
      }
      // A pixel whose bytes rounded back to their old values does not widen the returned
      // rectangle.
      if (std::equal(before, before + 4, d)) continue;
      cx0 = std::min(cx0, x);
      cx1 = std::max(cx1, x);
      cy0 = std::min(cy0, y);
      // Rows are visited in increasing order, so the current row is always the lowest changed so
      // far.
      cy1 = y;
    }
  }
  if (cx1 < 0) return {};
  return {cx0, cy0, cx1 - cx0 + 1, cy1 - cy0 + 1, false};
}

}  // namespace trazalia::image
