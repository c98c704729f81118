// Simplification stage: a closed contour is split at the point farthest from
// its first point, and each half is reduced by Ramer–Douglas–Peucker (a point
// stays when its distance to the infinite line through the current chord is
// strictly greater than the tolerance, the worst point first). The halves are
// worked with an explicit stack of chords, never by recursion: traced contours
// of large rasters have hundreds of thousands of points.
#include "raster_internal.h"

#include <cmath>

namespace trazalia::geometry::raster {

void simplifyClosed(std::vector<Pt>& pts, double tolerance, SimplifyBuffers& buffers) {
  const std::size_t n = pts.size();
  if (n < 8) return;

  // 1. The point farthest from the first (the first such point on ties).
  std::size_t far = 0;
  double best = -1;
  for (std::size_t i = 1; i < n; ++i) {
    const double dx = pts[i].x - pts[0].x, dy = pts[i].y - pts[0].y;
    const double d = dx * dx + dy * dy;
    if (d > best) {
      best = d;
      far = i;
    }
  }

  // 2. Both halves, first → farthest and farthest → back to the first (index
  // n stands for the first point again).
  auto at = [&](std::size_t i) -> const Pt& { return pts[i == n ? 0 : i]; };
  std::vector<std::uint8_t>& keep = buffers.keep;
  keep.assign(n + 1, 0);
  keep[0] = keep[far] = keep[n] = 1;
  std::vector<std::uint32_t>& stack = buffers.stack;
  stack.clear();
  stack.insert(stack.end(), {0u, static_cast<std::uint32_t>(far), static_cast<std::uint32_t>(far),
                             static_cast<std::uint32_t>(n)});
  while (!stack.empty()) {
    const std::size_t b = stack.back();
    stack.pop_back();
    const std::size_t a = stack.back();
    stack.pop_back();
    if (b - a < 2) continue;
    const Pt& pa = at(a);
    const Pt& pb = at(b);
    const double cx = pb.x - pa.x, cy = pb.y - pa.y;
    const double len = std::sqrt(cx * cx + cy * cy);
    std::size_t worst = a;
    double worstD = -1;
    for (std::size_t i = a + 1; i < b; ++i) {
      const Pt& p = at(i);
      // |cross| / len is the distance to the chord's line; a chord of no
      // length falls back to the distance to its point.
      const double d = len > 0 ? std::abs(cx * (p.y - pa.y) - cy * (p.x - pa.x))
                               : std::sqrt((p.x - pa.x) * (p.x - pa.x) + (p.y - pa.y) * (p.y - pa.y));
      if (d > worstD) {
        worstD = d;
        worst = i;
      }
    }
    const double limit = len > 0 ? tolerance * len : tolerance;
    if (worstD > limit) {
      keep[worst] = 1;
      stack.insert(stack.end(), {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(worst),
                                 static_cast<std::uint32_t>(worst), static_cast<std::uint32_t>(b)});
    }
  }

  // 3. First half without its last point, then the second half without its
  // last point: the kept points in order, the closing copy left out.
  std::vector<Pt>& out = buffers.out;
  out.clear();
  for (std::size_t i = 0; i < n; ++i)
    if (keep[i]) out.push_back(pts[i]);
  pts.swap(out);
}

}  // namespace trazalia::geometry::raster
