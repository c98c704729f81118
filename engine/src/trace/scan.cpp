// Scan stage: the contours of one colour's mask by marching squares (the
// engine's raster contour follower, whose saddles keep pixels that touch
// only at a corner apart), short ones dropped, and each hole given to the
// tightest outline of the same colour around it.
#include "trace_internal.h"

#include "../geometry/raster_internal.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace trazalia::trace::detail {

namespace {

double signedArea(const std::vector<Pt>& p) {
  double a = 0;
  for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) a += (p[j].x * p[i].y - p[i].x * p[j].y);
  return a / 2;
}

struct Bounds {
  double x0, y0, x1, y1;
};

Bounds boundsOf(const std::vector<Pt>& p) {
  Bounds b{p[0].x, p[0].y, p[0].x, p[0].y};
  for (const Pt& q : p) {
    b.x0 = std::min(b.x0, q.x);
    b.y0 = std::min(b.y0, q.y);
    b.x1 = std::max(b.x1, q.x);
    b.y1 = std::max(b.y1, q.y);
  }
  return b;
}

// Even-odd ray test.
bool contains(const std::vector<Pt>& poly, Pt p) {
  bool in = false;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Pt& a = poly[i];
    const Pt& b = poly[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

}  // namespace

std::vector<Outline> scanLayer(const std::vector<std::uint8_t>& padded, int pw, int ph, int left, int top,
                               int pathomit) {
  namespace raster = trazalia::geometry::raster;
  std::vector<std::vector<Pt>> contours;
  raster::TraceBuffers buffers;
  // Doubled padded-grid coordinates to raster coordinates: padded pixel i is
  // raster pixel i − 1, whose centre lies at i − 0.5.
  raster::traceContours(padded.data(), pw, ph, buffers, [&](std::span<const raster::GridPt> chain) {
    if (static_cast<int>(chain.size()) < std::max(pathomit, 3)) return;
    std::vector<Pt> pts(chain.size());
    for (std::size_t i = 0; i < chain.size(); ++i)
      pts[i] = {chain[i].x / 2.0 - 0.5 + left, chain[i].y / 2.0 - 0.5 + top};
    contours.push_back(std::move(pts));
  });
  if (contours.empty()) return {};

  // The contour of largest area is always an outline (every hole lies inside
  // one), so its winding tells outlines from holes.
  std::vector<double> area(contours.size());
  std::size_t largest = 0;
  for (std::size_t i = 0; i < contours.size(); ++i) {
    area[i] = signedArea(contours[i]);
    if (std::abs(area[i]) > std::abs(area[largest])) largest = i;
  }
  const bool outerPositive = area[largest] > 0;

  std::vector<Outline> outlines;
  std::vector<std::size_t> outerOf;  // contour → outline
  std::vector<std::size_t> holeIds;
  for (std::size_t i = 0; i < contours.size(); ++i) {
    if ((area[i] > 0) == outerPositive) {
      outerOf.push_back(i);
      outlines.push_back({std::move(contours[i]), {}});
    } else {
      holeIds.push_back(i);
    }
  }
  if (holeIds.empty()) return outlines;

  // Holes go to the smallest outline around them (bounding boxes first).
  std::vector<Bounds> ob(outlines.size());
  std::vector<double> oa(outlines.size());
  for (std::size_t k = 0; k < outlines.size(); ++k) {
    ob[k] = boundsOf(outlines[k].outer);
    oa[k] = std::abs(area[outerOf[k]]);
  }
  std::vector<std::size_t> bySize(outlines.size());
  std::iota(bySize.begin(), bySize.end(), std::size_t{0});
  std::stable_sort(bySize.begin(), bySize.end(), [&](std::size_t a, std::size_t b) { return oa[a] < oa[b]; });
  for (std::size_t h : holeIds) {
    std::vector<Pt>& hole = contours[h];
    const Bounds hb = boundsOf(hole);
    for (std::size_t k : bySize) {
      const Bounds& b = ob[k];
      if (oa[k] < std::abs(area[h]) || hb.x0 < b.x0 || hb.y0 < b.y0 || hb.x1 > b.x1 || hb.y1 > b.y1) continue;
      if (!contains(outlines[k].outer, hole[0])) continue;
      outlines[k].holes.push_back(std::move(hole));
      break;
    }
  }
  return outlines;
}

}  // namespace trazalia::trace::detail
