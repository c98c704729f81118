// Corner detection on a flattened contour.
//
// The turn at a point is judged between the points one neighbourhood radius
// away on either side rather than its immediate neighbours, so that the
// noise of a traced outline (small steps at pixel scale) does not count as
// corners while a real corner, seen from a distance, still turns sharply.
//
// Finding "the first point at least r away" walks point by point, but every
// point whose distance along the outline is under r is also closer than r in
// a straight line, so the walk can start at the first point that is r away
// along the outline. That point only moves forwards as the centre point
// does, so it is tracked with a second index, and the walk usually checks a
// single point.
#include "simplify_internal.h"

#include <numbers>

namespace trazalia::geometry {

using namespace detail;

namespace detail {

void findCorners(std::span<const Point> pts, bool closed, double radius, double angleDeg, CornerWork& w,
                 std::vector<std::size_t>& corners) {
  corners.clear();
  const std::size_t n = pts.size();
  if (n < 4) return;
  const double r2 = radius * radius;
  const double skip = radius * (1 - 1e-9);  // shorter along the outline: surely closer than radius
  const double cosLimit = std::cos(angleDeg * std::numbers::pi / 180);
  const std::ptrdiff_t sn = static_cast<std::ptrdiff_t>(n);

  // Distance along the outline to each point; for a closed contour the
  // indices run on round the loop (k + n is point k, one perimeter further).
  std::vector<double>& along = w.along;
  const std::size_t span = closed ? 3 * n : n;
  along.resize(span);
  along[0] = 0;
  for (std::size_t k = 1; k < n; ++k) along[k] = along[k - 1] + dist(pts[k - 1], pts[k]);
  if (closed) {
    const double perimeter = along[n - 1] + dist(pts[n - 1], pts[0]);
    for (std::size_t k = n; k < span; ++k) along[k] = along[k - n] + perimeter;
  }
  auto at = [&](std::ptrdiff_t v) {  // v in [0, 3n)
    return pts[static_cast<std::size_t>(v >= 2 * sn ? v - 2 * sn : (v >= sn ? v - sn : v))];
  };

  // Sharpness 1 - cos of each candidate; -1 marks a point that is not one.
  std::vector<double>& sharp = w.sharp;
  sharp.assign(n, -1);
  const std::ptrdiff_t from = closed ? 0 : 1, to = closed ? sn : sn - 1;
  // Unwrapped indices: the centre is i + n (closed) or i (open); `back` is
  // the last index at least `radius` behind it along the outline (or the
  // farthest one when none is), `ahead` the first one at least `radius`
  // ahead (or the farthest one).
  const std::ptrdiff_t base = closed ? sn : 0;
  std::ptrdiff_t back = closed ? base + from - (sn - 1) : 0, ahead = base + from;
  for (std::ptrdiff_t i = from; i < to; ++i) {
    const std::ptrdiff_t c = base + i;
    const Point p = pts[static_cast<std::size_t>(i)];
    // Backwards: the first point at least `radius` away, else the farthest
    // reachable (the start of an open contour, a full turn of a closed one).
    const std::ptrdiff_t backLimit = closed ? c - (sn - 1) : 0;
    while (back + 1 < c && along[static_cast<std::size_t>(c)] - along[static_cast<std::size_t>(back + 1)] >= skip)
      ++back;
    // Every point after `back` is under `radius` away along the outline,
    // hence in a straight line; the walk starts at `back`. (`skip` keeps
    // rounding in the sums from ever skipping a point at exactly `radius`.)
    std::ptrdiff_t j = std::max(back, backLimit);
    while (j > backLimit && dist2(at(j), p) < r2) --j;
    const Point a = at(j);
    // Forwards likewise.
    const std::ptrdiff_t aheadLimit = closed ? c + (sn - 1) : sn - 1;
    if (ahead < c + 1) ahead = c + 1;
    while (ahead < aheadLimit && along[static_cast<std::size_t>(ahead)] - along[static_cast<std::size_t>(c)] < skip)
      ++ahead;
    // Every point before `ahead` is under `radius` away along the outline,
    // hence in a straight line; the walk starts at `ahead`.
    j = std::min(ahead, aheadLimit);
    while (j < aheadLimit && dist2(at(j), p) < r2) ++j;
    const Point b = at(j);

    const Point u = p - a, v = b - p;
    const double lu = norm(u), lv = norm(v);
    if (!(lu >= 1e-9 && lv >= 1e-9)) continue;
    const double cs = dot(u, v) / (lu * lv);
    if (cs < cosLimit) sharp[static_cast<std::size_t>(i)] = 1 - cs;
  }

  // Non-maximum suppression: a candidate gives way to a sharper point within
  // the radius ahead of it (or an equally sharp one with a smaller index,
  // which only happens across the closing point) or behind it.
  for (std::size_t i = static_cast<std::size_t>(from); i < static_cast<std::size_t>(to); ++i) {
    if (sharp[i] < 0) continue;
    const Point p = pts[i];
    bool survives = true;
    std::size_t j = i;
    for (std::size_t steps = 0; survives && steps + 1 < n; ++steps) {
      if (!closed && j == n - 1) break;
      j = j + 1 == n ? 0 : j + 1;
      if (dist2(pts[j], p) > r2) break;
      if (sharp[j] > sharp[i] || (sharp[j] == sharp[i] && j < i)) survives = false;
    }
    j = i;
    for (std::size_t steps = 0; survives && steps + 1 < n; ++steps) {
      if (!closed && j == 0) break;
      j = j == 0 ? n - 1 : j - 1;
      if (dist2(pts[j], p) > r2) break;
      if (sharp[j] > sharp[i]) survives = false;
    }
    if (survives) corners.push_back(i);
  }
}

}  // namespace detail

std::vector<std::size_t> findCorners(std::span<const Point> pts, bool closed, double radius, double angleDeg) {
  CornerWork w;
  std::vector<std::size_t> corners;
  detail::findCorners(pts, closed, radius, angleDeg, w, corners);
  return corners;
}

}  // namespace trazalia::geometry
