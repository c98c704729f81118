// Sign-shop cutting aids: blade compensation for drag knives, weeding frame
// and lines, and tiling of jobs wider than the media.
#include <trazalia/cut/shop.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

namespace trazalia::cut {
namespace {

// Consecutive output points closer than this on both axes are merged, which
// keeps the cut-path invariant of cut.h.
constexpr double kSamePoint = 1e-4;
// Angular step of the swivel arcs: a chord of a 2 mm radius arc then strays
// under 2 µm from the circle.
constexpr double kArcStep = 2.5 * std::numbers::pi / 180.0;

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, double s) { return {a.x * s, a.y * s}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
double norm(Point a) { return std::hypot(a.x, a.y); }
bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Appends p unless it repeats the last point within kSamePoint on both axes.
void pushPoint(std::vector<Point>& out, Point p) {
  if (!out.empty() && std::abs(out.back().x - p.x) <= kSamePoint && std::abs(out.back().y - p.y) <= kSamePoint)
    return;
  out.push_back(p);
}

// The path's finite points without repeats (and, for a closed path, without
// a last point that repeats the first).
std::vector<Point> distinctPoints(const CutPath& path) {
  std::vector<Point> v;
  v.reserve(path.pts.size());
  for (const Point& q : path.pts) {
    if (!finite(q)) continue;
    if (!v.empty() && norm(q - v.back()) <= 1e-9) continue;
    v.push_back(q);
  }
  if (path.closed)
    while (v.size() > 1 && norm(v.front() - v.back()) <= 1e-9) v.pop_back();
  return v;
}

// ------------------------------------------------------- blade compensation

// The holder's route, built segment by segment.
class HolderRoute {
 public:
  HolderRoute(double offset, double thresholdRad) : o_(offset), threshold_(thresholdRad) {}

  void to(Point p) { pushPoint(pts_, p); }

  // At corner point b, turning from direction d1 to d2 (unit vectors), the
  // holder stands at b + o·d1. A turn above the threshold swivels the blade
  // on an arc of radius o around b (the short way), which leaves the tip on
  // b; a smaller one goes straight to b + o·d2.
  void corner(Point b, Point d1, Point d2) {
    double turn = std::atan2(cross(d1, d2), dot(d1, d2));
    if (std::abs(turn) > threshold_) {
      double a1 = std::atan2(d1.y, d1.x);
      int steps = std::max(1, static_cast<int>(std::ceil(std::abs(turn) / kArcStep)));
      for (int k = 1; k < steps; ++k) {
        double a = a1 + turn * k / steps;
        to(b + Point{std::cos(a), std::sin(a)} * o_);
      }
    }
    to(b + d2 * o_);
  }

  std::vector<Point>& points() { return pts_; }

 private:
  double o_;
  double threshold_;
  std::vector<Point> pts_;
};

std::vector<Point> directions(const std::vector<Point>& v, bool closed) {
  std::size_t edges = closed ? v.size() : v.size() - 1;
  std::vector<Point> d(edges);
  for (std::size_t i = 0; i < edges; ++i) {
    Point e = v[(i + 1) % v.size()] - v[i];
    d[i] = e * (1.0 / norm(e));
  }
  return d;
}

std::vector<Point> compensateOpen(const std::vector<Point>& v, double o, double threshold) {
  auto d = directions(v, false);
  HolderRoute route(o, threshold);
  route.to(v[0] + d[0] * o);
  for (std::size_t i = 0; i < d.size(); ++i) {
    route.to(v[i + 1] + d[i] * o);
    if (i + 1 < d.size()) route.corner(v[i + 1], d[i], d[i + 1]);
  }
  return std::move(route.points());
}

std::vector<Point> compensateClosed(const std::vector<Point>& v, double o, double threshold) {
  auto d = directions(v, true);
  const std::size_t n = v.size();
  // One lap, starting and ending with the holder at the end of the last edge
  // (tip on the first point, blade along the last edge).
  HolderRoute route(o, threshold);
  route.to(v[0] + d[n - 1] * o);
  route.corner(v[0], d[n - 1], d[0]);
  for (std::size_t i = 0; i < n; ++i) {
    route.to(v[(i + 1) % n] + d[i] * o);
    if (i + 1 < n) route.corner(v[i + 1], d[i], d[i + 1]);
  }
  std::vector<Point>& lap = route.points();
  if (lap.size() < 2) return lap;
  // The closing point may have been merged with the first; make it exact.
  if (norm(lap.back() - lap.front()) > 1e-12) lap.push_back(lap.front());

  std::vector<double> at(lap.size(), 0.0);
  for (std::size_t i = 1; i < lap.size(); ++i) at[i] = at[i - 1] + norm(lap[i] - lap[i - 1]);
  const double total = at.back();
  // The lead-in runs on the outline itself before the first point: a blade
  // that lands pointing elsewhere drags onto the line within a few offsets
  // (its sideways error shrinks roughly as e^(-distance / offset)); the lap
  // then ends over the same stretch, cut again with the blade aligned.
  const double lead = std::min(total, std::max(1.0, 8.0 * o));
  const double from = total - lead;
  std::size_t j = static_cast<std::size_t>(std::upper_bound(at.begin(), at.end(), from) - at.begin());
  j = std::clamp<std::size_t>(j, 1, lap.size() - 1);
  double segLen = at[j] - at[j - 1];
  double t = segLen > 0 ? std::clamp((from - at[j - 1]) / segLen, 0.0, 1.0) : 0.0;

  std::vector<Point> out;
  out.reserve(lap.size() * 2);
  pushPoint(out, lap[j - 1] + (lap[j] - lap[j - 1]) * t);
  for (std::size_t k = j; k < lap.size(); ++k) pushPoint(out, lap[k]);
  for (std::size_t k = 1; k < lap.size(); ++k) pushPoint(out, lap[k]);
  return out;
}

// ------------------------------------------------------------------ weeding

struct Box {
  double x0, y0, x1, y1;
};

double pointSegmentDistance(Point p, Point a, Point b) {
  Point ab = b - a;
  double l2 = dot(ab, ab);
  double t = l2 > 0 ? std::clamp(dot(p - a, ab) / l2, 0.0, 1.0) : 0.0;
  return norm(p - (a + ab * t));
}

// Exact distance between two segments (0 when they cross or touch).
double segmentDistance(Point a, Point b, Point c, Point d) {
  Point r = b - a, s = d - c;
  double den = cross(r, s);
  if (den != 0) {
    double t = cross(c - a, s) / den;
    double u = cross(c - a, r) / den;
    if (t >= 0 && t <= 1 && u >= 0 && u <= 1) return 0;
  }
  return std::min({pointSegmentDistance(a, c, d), pointSegmentDistance(b, c, d), pointSegmentDistance(c, a, b),
                   pointSegmentDistance(d, a, b)});
}

// Whether segment a-b keeps at least `clearance` from every path; `bounds`
// holds each path's box, so that only paths near the segment are walked.
bool keepsClear(Point a, Point b, std::span<const CutPath> paths, const std::vector<Box>& bounds, double clearance) {
  const double x0 = std::min(a.x, b.x) - clearance, x1 = std::max(a.x, b.x) + clearance;
  const double y0 = std::min(a.y, b.y) - clearance, y1 = std::max(a.y, b.y) + clearance;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    const Box& pb = bounds[k];
    if (pb.x0 > x1 || pb.x1 < x0 || pb.y0 > y1 || pb.y1 < y0) continue;
    const CutPath& p = paths[k];
    const auto& q = p.pts;
    std::size_t m = q.size();
    if (m == 1 && pointSegmentDistance(q[0], a, b) < clearance) return false;
    std::size_t edges = m < 2 ? 0 : (p.closed ? m : m - 1);
    for (std::size_t i = 0; i < edges; ++i)
      if (segmentDistance(a, b, q[i], q[(i + 1) % m]) < clearance) return false;
  }
  return true;
}

// Vertical lines in a frame whose axes may be swapped (swap = the lines are
// horizontal): `boxes` and `frame` are given in the swapped axes, and points
// are swapped back when emitted.
void linesAcross(const std::vector<Box>& boxes, const Box& frame, bool swap, std::span<const CutPath> paths,
                 const std::vector<Box>& pathBounds, double clearance, const std::string& color,
                 std::vector<CutPath>& out) {
  if (boxes.empty()) return;
  std::vector<double> starts;
  starts.reserve(boxes.size());
  for (const Box& b : boxes) starts.push_back(b.x0);
  std::sort(starts.begin(), starts.end());
  // The middle of the gap between each box and the nearest box starting
  // after it ends.
  std::vector<double> xs;
  for (const Box& b : boxes) {
    auto it = std::upper_bound(starts.begin(), starts.end(), b.x1);
    if (it != starts.end()) xs.push_back((b.x1 + *it) / 2);
  }
  std::sort(xs.begin(), xs.end());
  constexpr double kMinLine = 1.0;
  double last = -std::numeric_limits<double>::infinity();
  auto emit = [&](double x, double ya, double yb) {
    if (std::abs(yb - ya) < kMinLine) return;
    Point a{x, ya}, b{x, yb};
    if (swap) {
      a = {ya, x};
      b = {yb, x};
    }
    if (!keepsClear(a, b, paths, pathBounds, clearance)) return;
    out.push_back(CutPath{{a, b}, false, color});
  };
  for (double x : xs) {
    if (x - last < kMinLine) continue;  // one line per gap is enough
    if (!(x > frame.x0 && x < frame.x1)) continue;
    last = x;
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const Box& b : boxes)
      if (b.x0 <= x && x <= b.x1) {
        low = std::min(low, b.y0);
        high = std::max(high, b.y1);
      }
    if (low > high) {  // nothing in the way: across the whole frame
      emit(x, frame.y0, frame.y1);
      continue;
    }
    if (low > frame.y0) emit(x, frame.y0, low);
    if (high < frame.y1) emit(x, frame.y1, high);
  }
}

// ------------------------------------------------------------------- tiling

// The parts of a path inside y0 <= y <= y1, cut exactly on the band's edges.
void clipToBand(const CutPath& path, double y0, double y1, std::vector<CutPath>& out) {
  std::vector<Point> v = distinctPoints(path);
  if (v.empty()) return;
  bool allIn = std::all_of(v.begin(), v.end(), [&](Point p) { return p.y >= y0 && p.y <= y1; });
  if (allIn) {
    if (v.size() >= 2) out.push_back(CutPath{std::move(v), path.closed, path.color});
    return;
  }
  std::vector<std::vector<Point>> pieces;
  std::vector<Point> cur;
  bool curFromStart = false;    // the current piece begins at the path's first point
  bool firstFromStart = false;  // pieces[0] begins there
  auto flush = [&] {
    if (cur.size() >= 2) {
      if (pieces.empty() && curFromStart) firstFromStart = true;
      pieces.push_back(std::move(cur));
    }
    cur.clear();
    curFromStart = false;
  };
  auto edgePoint = [](Point a, Point b, double y) {
    double t = (y - a.y) / (b.y - a.y);
    return Point{a.x + (b.x - a.x) * t, y};
  };
  std::size_t m = v.size();
  std::size_t edges = path.closed ? m : m - 1;
  bool startIn = v[0].y >= y0 && v[0].y <= y1;
  for (std::size_t i = 0; i < edges; ++i) {
    Point a = v[i], b = v[(i + 1) % m];
    bool aIn = a.y >= y0 && a.y <= y1, bIn = b.y >= y0 && b.y <= y1;
    Point pa = a, pb = b;
    if (a.y == b.y) {
      if (!aIn) {
        flush();
        continue;
      }
    } else {
      double lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
      if (hi < y0 || lo > y1) {
        flush();
        continue;
      }
      if (!aIn) pa = edgePoint(a, b, a.y < y0 ? y0 : y1);
      if (!bIn) pb = edgePoint(a, b, b.y < y0 ? y0 : y1);
    }
    if (!aIn) flush();
    if (cur.empty()) {
      if (i == 0 && aIn) curFromStart = true;
      pushPoint(cur, pa);
    }
    pushPoint(cur, pb);
    if (!bIn) flush();
  }
  // A closed path that starts inside the band: its last piece runs into its
  // first one.
  if (path.closed && startIn && firstFromStart && !cur.empty()) {
    for (std::size_t k = 1; k < pieces.front().size(); ++k) pushPoint(cur, pieces.front()[k]);
    pieces.front() = std::move(cur);
    cur.clear();
  }
  flush();
  for (auto& p : pieces)
    if (p.size() >= 2) out.push_back(CutPath{std::move(p), false, path.color});
}

std::string integerText(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

bool hasPoints(std::span<const CutPath> paths) {
  for (const CutPath& p : paths)
    for (const Point& q : p.pts)
      if (finite(q)) return true;
  return false;
}

Bounds finiteBounds(std::span<const CutPath> paths) {
  Bounds b{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
           -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (const CutPath& p : paths)
    for (const Point& q : p.pts)
      if (finite(q)) {
        b.x0 = std::min(b.x0, q.x);
        b.y0 = std::min(b.y0, q.y);
        b.x1 = std::max(b.x1, q.x);
        b.y1 = std::max(b.y1, q.y);
      }
  return b;
}

}  // namespace

ShopResult compensateBlade(std::span<const CutPath> paths, double offsetMm, double cornerAngleDeg) {
  ShopResult r;
  if (!std::isfinite(offsetMm) || offsetMm < 0 || offsetMm > kMaxBladeOffsetMm) {
    r.error = "El desplazamiento de la cuchilla debe estar entre 0 y 2 mm.";
    return r;
  }
  if (!std::isfinite(cornerAngleDeg) || cornerAngleDeg < 0 || cornerAngleDeg >= 180) {
    r.error = "El ángulo de esquina debe estar entre 0 y 180 grados.";
    return r;
  }
  r.paths.assign(paths.begin(), paths.end());
  if (offsetMm == 0) return r;
  const double threshold = cornerAngleDeg * std::numbers::pi / 180.0;
  for (CutPath& p : r.paths) {
    std::vector<Point> v = distinctPoints(p);
    if (v.size() < 2) continue;
    std::vector<Point> route = p.closed ? compensateClosed(v, offsetMm, threshold) : compensateOpen(v, offsetMm, threshold);
    if (route.size() < 2) continue;
    p.pts = std::move(route);
    p.closed = false;
  }
  return r;
}

ShopResult weedingFrame(std::span<const CutPath> paths, double marginMm) {
  ShopResult r;
  if (!hasPoints(paths)) {
    r.error = "No hay nada que pelar: el trabajo no tiene trazados.";
    return r;
  }
  if (!std::isfinite(marginMm) || marginMm < 0) {
    r.error = "El margen del marco de pelado debe ser un número de 0 mm o más.";
    return r;
  }
  Bounds b = finiteBounds(paths);
  double m = marginMm;
  std::string color = paths.front().color;
  r.paths.push_back(CutPath{{{b.x0 - m, b.y0 - m}, {b.x1 + m, b.y0 - m}, {b.x1 + m, b.y1 + m}, {b.x0 - m, b.y1 + m}},
                            true,
                            color});
  return r;
}

std::vector<CutPath> weedingLines(std::span<const CutPath> paths, const CutPath& frame, bool horizontal,
                                  bool vertical, double clearanceMm) {
  std::vector<CutPath> out;
  std::span<const CutPath> framePath(&frame, 1);
  if (!hasPoints(framePath) || !std::isfinite(clearanceMm)) return out;
  const double c = std::max(0.0, clearanceMm);
  Bounds fb = finiteBounds(framePath);
  // Each path's box as it is (for the final check, which sees non-finite
  // points as never in the way), and widened by the clearance in both axis
  // orders (for placing the lines).
  std::vector<Box> pathBounds, boxes, swapped;
  for (const CutPath& p : paths) {
    std::span<const CutPath> one(&p, 1);
    if (!hasPoints(one)) {
      pathBounds.push_back({1, 1, 0, 0});  // empty: overlaps nothing
      continue;
    }
    Bounds b = finiteBounds(one);
    pathBounds.push_back({b.x0, b.y0, b.x1, b.y1});
    boxes.push_back({b.x0 - c, b.y0 - c, b.x1 + c, b.y1 + c});
    swapped.push_back({b.y0 - c, b.x0 - c, b.y1 + c, b.x1 + c});
  }
  if (vertical) linesAcross(boxes, Box{fb.x0, fb.y0, fb.x1, fb.y1}, false, paths, pathBounds, c, frame.color, out);
  if (horizontal) linesAcross(swapped, Box{fb.y0, fb.x0, fb.y1, fb.x1}, true, paths, pathBounds, c, frame.color, out);
  return out;
}

TileResult tileJob(std::span<const CutPath> paths, double mediaWidthMm, double overlapMm, int maxTiles,
                   bool registrationLine) {
  TileResult r;
  if (!hasPoints(paths)) {
    r.error = "No hay nada que cortar.";
    return r;
  }
  if (!std::isfinite(mediaWidthMm) || mediaWidthMm <= 0) {
    r.error = "El ancho del material debe ser mayor que 0 mm.";
    return r;
  }
  if (!std::isfinite(overlapMm) || overlapMm < 0) {
    r.error = "El solape debe ser de 0 mm o más.";
    return r;
  }
  if (overlapMm >= mediaWidthMm) {
    r.error = "El solape debe ser menor que el ancho del material.";
    return r;
  }
  Bounds b = finiteBounds(paths);
  const double height = b.y1 - b.y0;
  const double step = mediaWidthMm - overlapMm;
  double count = height <= mediaWidthMm ? 1.0 : std::ceil((height - overlapMm) / step);
  // The division may round either way: settle on the fewest bands whose last
  // one, computed as the panels will compute it, reaches the job's top.
  auto lastTop = [&](double n) { return b.y0 + step * (n - 1) + mediaWidthMm; };
  if (std::isfinite(count) && count < 1e9) {
    while (count > 1 && lastTop(count - 1) >= b.y1) count -= 1;
    while (lastTop(count) < b.y1) count += 1;
  }
  if (!(count <= std::max(1, maxTiles))) {
    r.error = "El trabajo necesita " + (std::isfinite(count) ? integerText(count) : std::string("demasiados")) +
              " paneles y el máximo es " +
              integerText(std::max(1, maxTiles)) + ": usa un material más ancho o reduce el diseño.";
    return r;
  }
  const int n = static_cast<int>(count);
  const double markLeft = 15, markRight = 5;
  const double originX = b.x0 - (registrationLine ? markLeft : 0);
  r.panels.resize(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    TilePanel& panel = r.panels[static_cast<std::size_t>(k)];
    panel.y0 = b.y0 + step * k;
    panel.y1 = panel.y0 + mediaWidthMm;
    panel.offsetX = originX;
    panel.offsetY = panel.y0;
    for (const CutPath& p : paths) clipToBand(p, panel.y0, panel.y1, panel.paths);
  }
  if (registrationLine) {
    // The lines go first in their panels, so that whatever the job cuts last
    // (a weeding frame) stays last.
    std::vector<std::vector<CutPath>> lines(static_cast<std::size_t>(n));
    for (int k = 0; k + 1 < n; ++k) {
      double mid = (r.panels[static_cast<std::size_t>(k + 1)].y0 + r.panels[static_cast<std::size_t>(k)].y1) / 2;
      CutPath line{{{b.x0 - markLeft, mid}, {b.x0 - markRight, mid}}, false, paths.front().color};
      lines[static_cast<std::size_t>(k)].push_back(line);
      lines[static_cast<std::size_t>(k + 1)].push_back(line);
    }
    for (std::size_t k = 0; k < lines.size(); ++k)
      r.panels[k].paths.insert(r.panels[k].paths.begin(), lines[k].begin(), lines[k].end());
  }
  for (TilePanel& panel : r.panels)
    for (CutPath& p : panel.paths)
      for (Point& q : p.pts) q = {q.x - panel.offsetX, q.y - panel.offsetY};
  return r;
}

}  // namespace trazalia::cut
