// Fitting runs of flattened points with lines and cubic Bezier segments.
//
// A run becomes one straight segment when every point lies within the
// budget of its chord. Otherwise its points are thinned and fitted with
// cubics, each curve kept only when it passes the distance check against the
// unthinned points; a range whose curve comes near but fails the check is
// fitted again at half and then a quarter of the budget before it is split.
// Stretches that no curve covers (ranges down to two thinned points) are
// reduced by Ramer-Douglas-Peucker and joined by straight segments.
//
// The cubic fitter is the classic least-squares scheme: chord-length
// parameters, the two handle lengths solved from the normal equations with
// the end tangent directions fixed, Newton steps that move each parameter to
// the nearest point of the curve, and a split at the worst point (with the
// tangent there taken from its neighbours) when the curve stays too far
// away. The splitting runs on an explicit stack, so long inputs cannot
// overflow the call stack.
#include "simplify_internal.h"

#include <algorithm>
#include <cmath>

namespace trazalia::geometry::detail {

namespace {

constexpr double kThinning = 0.3;         // of the budget: points closer than this to the last kept one are dropped
constexpr std::size_t kLargeRange = 256;  // above this many points a split stays in the middle of the range

// ------------------------------------------------------------------ helpers

bool allNearChord(std::span<const Point> p, double d) {
  const double d2 = d * d;
  const Point a = p.front(), b = p.back();
  for (std::size_t i = 1; i + 1 < p.size(); ++i)
    if (segDist2(p[i], a, b) > d2) return false;
  return true;
}

// Keeps the first and the last point, and a point in between only when it is
// at least `gap` from the last point kept.
void thin(std::span<const Point> p, double gap, FitWork& w) {
  w.thin.clear();
  w.thinIdx.clear();
  const double g2 = gap * gap;
  w.thin.push_back(p[0]);
  w.thinIdx.push_back(0);
  for (std::size_t i = 1; i + 1 < p.size(); ++i)
    if (dist2(p[i], w.thin.back()) >= g2) {
      w.thin.push_back(p[i]);
      w.thinIdx.push_back(i);
    }
  w.thin.push_back(p.back());
  w.thinIdx.push_back(p.size() - 1);
}

// Direction of travel at p[i]: from the first point at least `reach` behind
// to the first point at least `reach` ahead (wrapping round when closed,
// stopping at the ends when open).
Point tangentAt(std::span<const Point> p, std::size_t i, bool closed, double reach) {
  const std::size_t n = p.size();
  const double r2 = reach * reach;
  std::size_t a = i, b = i;
  for (std::size_t s = 0; s + 1 < n; ++s) {
    if (!closed && a == 0) break;
    a = a == 0 ? n - 1 : a - 1;
    if (dist2(p[a], p[i]) >= r2) break;
  }
  for (std::size_t s = 0; s + 1 < n; ++s) {
    if (!closed && b == n - 1) break;
    b = b + 1 == n ? 0 : b + 1;
    if (dist2(p[b], p[i]) >= r2) break;
  }
  return unit(p[b] - p[a], unit(p[b] - p[i], unit(p[i] - p[a])));
}

// Tangent pointing into the run from its first point, from the first point
// at least `reach` away.
Point endTangent(std::span<const Point> p, double reach) {
  const double r2 = reach * reach;
  std::size_t k = 1;
  while (k + 1 < p.size() && dist2(p[k], p[0]) < r2) ++k;
  return unit(p[k] - p[0], unit(p.back() - p.front()));
}

// ----------------------------------------------------------- cubic fitting

void chordParams(std::span<const Point> q, std::size_t first, std::size_t last, std::vector<double>& u) {
  const std::size_t n = last - first + 1;
  u.resize(n);
  u[0] = 0;
  for (std::size_t i = 1; i < n; ++i) u[i] = u[i - 1] + dist(q[first + i], q[first + i - 1]);
  const double total = u[n - 1];
  if (total > 0) {
    for (std::size_t i = 1; i < n; ++i) u[i] /= total;
  } else {
    for (std::size_t i = 1; i < n; ++i) u[i] = static_cast<double>(i) / static_cast<double>(n - 1);
  }
  u[n - 1] = 1;
}

// Least-squares handle lengths along the given tangents; when the system is
// degenerate or gives a handle pointing backwards, both handles take a third
// of the chord.
Cubic generate(std::span<const Point> q, std::size_t first, std::size_t last, const std::vector<double>& u, Point t1,
               Point t2) {
  const Point p0 = q[first], p3 = q[last];
  double c11 = 0, c12 = 0, c22 = 0, x1 = 0, x2 = 0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    const double t = u[i], s = 1 - t;
    const double b0 = s * s * s, b1 = 3 * s * s * t, b2 = 3 * s * t * t, b3 = t * t * t;
    const Point a1 = t1 * b1, a2 = t2 * b2;
    c11 += dot(a1, a1);
    c12 += dot(a1, a2);
    c22 += dot(a2, a2);
    const Point rest = q[first + i] - (p0 * (b0 + b1) + p3 * (b2 + b3));
    x1 += dot(a1, rest);
    x2 += dot(a2, rest);
  }
  const double chord = dist(p0, p3);
  double alpha1 = -1, alpha2 = -1;
  const double det = c11 * c22 - c12 * c12;
  if (std::abs(det) > 1e-12 * c11 * c22) {
    alpha1 = (x1 * c22 - x2 * c12) / det;
    alpha2 = (c11 * x2 - c12 * x1) / det;
  }
  const double eps = 1e-6 * chord;
  if (!(alpha1 > eps && alpha2 > eps) || !std::isfinite(alpha1) || !std::isfinite(alpha2)) alpha1 = alpha2 = chord / 3;
  return {p0, p0 + t1 * alpha1, p3 + t2 * alpha2, p3};
}

// Largest distance between a point and the curve at its parameter (an upper
// bound of its distance to the curve) and where it occurs.
double maxError(std::span<const Point> q, std::size_t first, const Cubic& c, const std::vector<double>& u,
                std::size_t& worst) {
  double best = 0;
  worst = first + u.size() / 2;
  for (std::size_t i = 1; i + 1 < u.size(); ++i) {
    const double e = dist2(cubicAt(c, u[i]), q[first + i]);
    if (e > best) {
      best = e;
      worst = first + i;
    }
  }
  return std::sqrt(best);
}

// One Newton step per parameter towards the nearest point of the curve.
// Returns false (leaving u as it was) when the parameters would fall out of
// order, which means the curve folds and further steps would not help.
bool reparameterize(std::span<const Point> q, std::size_t first, const Cubic& c, std::vector<double>& u,
                    std::vector<double>& next) {
  next.resize(u.size());
  next[0] = 0;
  next.back() = 1;
  const Point d1a = (c.c1 - c.p0) * 3, d1b = (c.c2 - c.c1) * 3, d1c = (c.p3 - c.c2) * 3;
  const Point d2a = (d1b - d1a) * 2, d2b = (d1c - d1b) * 2;
  for (std::size_t i = 1; i + 1 < u.size(); ++i) {
    const double t = u[i], s = 1 - t;
    const Point diff = cubicAt(c, t) - q[first + i];
    const Point d1 = d1a * (s * s) + d1b * (2 * s * t) + d1c * (t * t);
    const Point d2 = d2a * s + d2b * t;
    const double num = dot(diff, d1), den = dot(d1, d1) + dot(diff, d2);
    double v = t;
    if (std::abs(den) > 1e-300) v = t - num / den;
    if (!(v >= 0)) v = 0;
    if (v > 1) v = 1;
    if (v < next[i - 1]) return false;
    next[i] = v;
  }
  u.swap(next);
  return true;
}

Point centerTangent(std::span<const Point> q, std::size_t s) {
  // Points backwards, as the tangent at the end of the left part does.
  return unit(q[s - 1] - q[s + 1], unit(q[s - 1] - q[s], unit(q[s] - q[s + 1])));
}

// ------------------------------------------------------- the distance check
//
// A fit is accepted only when the polyline of the run and the fitted curve
// are provably within `d` of each other in both directions. Checking a few
// samples per curve against the points (or the points against the curve) is
// not enough: a curve can bulge between its samples, and a long straight
// edge of the run can pass far from the curve between its two end points.
// So each fitted curve is flattened into a polyline whose distance to the
// curve is bounded by the second-difference estimate (secondDifference), and
// the two polylines are compared edge by edge: the distance to one segment
// is convex along a straight edge, so when both ends of an edge are within
// the limit of the same segment, the whole edge is. Edges for which no
// single segment covers both ends are halved until one does. Every figure is
// an upper bound, so the check may reject a good fit but never accepts a bad
// one; the triangle inequality then bounds the distance between the old
// outline and the new one.

void segments(std::span<const Point> p, std::vector<SegData>& out) {
  out.resize(p.size() - 1);
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    const Point ab = p[i + 1] - p[i];
    const double l2 = norm2(ab);
    out[i] = {p[i], ab, l2 > 0 ? 1 / l2 : 0};
  }
}

// Index of a segment of b near p, found by walking forwards from `s` while
// the distance falls (looking two segments past a rise), or one step back
// when it does not move; a segment within `good2` (squared) is kept without
// looking further. Any segment gives an upper bound, which is all the check
// needs.
std::size_t walkNearest(Point p, std::span<const SegData> b, std::size_t s, double& d2, double good2) {
  const std::size_t start = s;
  d2 = dist2To(p, b[s]);
  if (d2 <= good2) return s;
  for (std::size_t j = s + 1, miss = 0; j < b.size() && miss < 2; ++j) {
    const double e = dist2To(p, b[j]);
    if (e < d2) {
      d2 = e;
      s = j;
      miss = 0;
    } else {
      ++miss;
    }
  }
  if (s == start && s > 0) {
    const double e = dist2To(p, b[s - 1]);
    if (e < d2) {
      d2 = e;
      --s;
    }
  }
  return s;
}

// Squared upper bound of the distance from the edge xy to the polyline b,
// given the segments sx and sy found near x and y (at squared distances dx2
// and dy2): the best single segment among them and those in between.
double edgeBound2(Point x, Point y, std::span<const SegData> b, std::size_t sx, double dx2, std::size_t sy, double dy2,
                  double limit2) {
  if (sx == sy) return std::max(dx2, dy2);
  double best = std::min(std::max(dx2, dist2To(y, b[sx])), std::max(dist2To(x, b[sy]), dy2));
  const std::size_t lo = std::min(sx, sy), hi = std::max(sx, sy);
  if (best <= limit2 || hi - lo > 8) return best;
  for (std::size_t j = lo + 1; j < hi; ++j) best = std::min(best, std::max(dist2To(x, b[j]), dist2To(y, b[j])));
  return best;
}

// Upper bound of the greatest distance from the polyline a to the polyline
// b (given by its segments; both follow the same stretch of outline in the
// same direction). Stops early, returning a value above `limit`, once the
// bound exceeds it.
double reach(std::span<const Point> a, std::span<const SegData> b, double limit, FitWork& w) {
  const double limit2 = limit * limit, good2 = limit2 / 4;  // within half the limit is good enough
  double worst = 0, dx2 = 0;
  std::size_t sx = walkNearest(a[0], b, 0, dx2, good2);
  worst = dx2;
  for (std::size_t i = 0; i + 1 < a.size() && worst <= limit2; ++i) {
    double dy2 = 0;
    const std::size_t sy = walkNearest(a[i + 1], b, sx, dy2, good2);
    double e = edgeBound2(a[i], a[i + 1], b, sx, dx2, sy, dy2, limit2);
    if (e > limit2) {
      // Halve the edge until each piece is covered by one segment.
      e = 0;
      w.edges.clear();
      w.edges.push_back({a[i], a[i + 1], 0});
      while (!w.edges.empty() && e <= limit2) {
        const FitWork::Edge pc = w.edges.back();
        w.edges.pop_back();
        double d0 = 0, d1 = 0;
        const std::size_t s0 = walkNearest(pc.a, b, sx, d0, good2);
        const std::size_t s1 = walkNearest(pc.b, b, s0, d1, good2);
        const double pe = edgeBound2(pc.a, pc.b, b, s0, d0, s1, d1, limit2);
        if (pe <= limit2) continue;
        if (pc.depth >= 8) {
          // Distance to a set changes no faster than position along the piece.
          const double lip = std::sqrt(std::max(d0, d1)) + dist(pc.a, pc.b) / 2;
          e = std::max(e, std::min(pe, lip * lip));
          continue;
        }
        const Point mid = (pc.a + pc.b) * 0.5;
        w.edges.push_back({mid, pc.b, pc.depth + 1});
        w.edges.push_back({pc.a, mid, pc.depth + 1});
      }
    }
    worst = std::max(worst, e);
    sx = sy;
    dx2 = dy2;
  }
  return std::sqrt(worst);
}

// Whether the cubic and the run's polyline p (which it replaces; same end
// points; pseg its segments) lie within d of each other.
bool curveWithin(const Cubic& c, std::span<const Point> p, std::span<const SegData> pseg, double d, FitWork& w) {
  const double m2 = secondDifference(c);
  const double len = (dist(c.p0, c.p3) + dist(c.p0, c.c1) + dist(c.c1, c.c2) + dist(c.c2, c.p3)) / 2;
  double m = std::max(std::ceil(std::sqrt(0.75 * m2 / (d / 32))), std::ceil(len / d));
  if (!(m >= 1)) m = 1;
  if (m > 4096) m = 4096;
  const std::size_t steps = static_cast<std::size_t>(m);
  const double flatErr = 0.75 * m2 / (m * m);
  const double limit = d - flatErr;
  if (!(limit > 0)) return false;
  w.flat.resize(steps + 1);
  w.flat[0] = c.p0;
  for (std::size_t k = 1; k < steps; ++k) w.flat[k] = cubicAt(c, static_cast<double>(k) / m);
  w.flat[steps] = c.p3;
  segments(w.flat, w.fseg);
  return reach(p, w.fseg, limit, w) <= limit && reach(w.flat, pseg, limit, w) <= limit;
}

// Ramer-Douglas-Peucker with an explicit stack: a point is kept when it lies
// strictly farther than d from the segment between the current ends. Every
// point between two kept points then lies within d of their segment, and so
// does the polyline through them (convexity), while every point of the
// segment lies within d of that polyline (it runs from one end to the other,
// never farther than d from the segment).
void rdp(std::span<const Point> p, double d, FitWork& w, std::vector<Seg>& out) {
  const std::size_t n = p.size();
  const double d2 = d * d;
  w.keep.assign(n, 0);
  w.keep[0] = w.keep[n - 1] = 1;
  w.spans.clear();
  w.spans.push_back({0, n - 1});
  while (!w.spans.empty()) {
    auto [i, j] = w.spans.back();
    w.spans.pop_back();
    double best = d2;
    std::size_t at = 0;
    for (std::size_t k = i + 1; k < j; ++k) {
      const double e = segDist2(p[k], p[i], p[j]);
      if (e > best) {
        best = e;
        at = k;
      }
    }
    if (at) {
      // Keeping any extra point is safe; in a long range keep one away from
      // the ends so that inputs such as a long zigzag cost n log n, not n^2.
      if (j - i > kLargeRange) at = std::clamp(at, i + (j - i) / 4, j - (j - i) / 4);
      w.keep[at] = 1;
      w.spans.push_back({at, j});
      w.spans.push_back({i, at});
    }
  }
  for (std::size_t k = 1; k < n; ++k)
    if (w.keep[k]) out.push_back({p[k], p[k], p[k], true});
}

void appendLine(std::vector<Seg>& out, Point p) { out.push_back({p, p, p, true}); }

// The run being fitted: its unthinned points with their segments, and the
// budget.
struct RunView {
  std::span<const Point> p;
  std::span<const SegData> pseg;
  double d;
};

// Whether the cubic fitted over the thinned range [i0, i1] and the part of
// the run it replaces lie within the budget of each other.
bool accept(const Cubic& c, std::size_t i0, std::size_t i1, const RunView& run, FitWork& w) {
  const std::size_t a = w.thinIdx[i0], b = w.thinIdx[i1];
  return curveWithin(c, run.p.subspan(a, b - a + 1), run.pseg.subspan(a, b - a), run.d, w);
}

// Fits the thinned points with cubics. A curve is kept when its points lie
// within the fitting tolerance at their parameters and it passes the
// distance check against the unthinned run. Otherwise Newton steps improve
// the parameters while the curve is near (and the check gets the last word,
// as distances at the parameters only bound the true distances from above);
// a range whose curve came near but failed the check is fitted again at the
// next tolerance (the budget, half of it, a quarter of it); any other range
// is split at its worst point. t1 points into the curve from the first
// point, t2 from the last point back into it. Ranges of two thinned points
// that fail are marked for straight segments.
void fitCubics(std::span<const Point> q, Point t1, Point t2, const RunView& run, FitWork& w) {
  static constexpr double kShares[] = {1.0, 0.5, 0.25};
  w.fitted.clear();
  w.stack.clear();
  w.stack.push_back({0, q.size() - 1, t1, t2, 0});
  while (!w.stack.empty()) {
    const FitWork::Range r = w.stack.back();
    w.stack.pop_back();
    const double tol = run.d * kShares[r.level];
    const std::size_t n = r.last - r.first + 1;
    if (n == 2) {
      const double third = dist(q[r.first], q[r.last]) / 3;
      const Cubic c{q[r.first], q[r.first] + r.t1 * third, q[r.last] + r.t2 * third, q[r.last]};
      w.fitted.push_back({c, r.first, r.last, accept(c, r.first, r.last, run, w)});
      continue;
    }
    chordParams(q, r.first, r.last, w.u);
    Cubic c = generate(q, r.first, r.last, w.u, r.t1, r.t2);
    std::size_t split = 0;
    double err = maxError(q, r.first, c, w.u, split);
    bool near = err <= tol;
    bool ok = near && accept(c, r.first, r.last, run, w);
    if (!ok && err <= 4 * tol) {
      for (int it = 0; it < 4 && !ok; ++it) {
        if (!reparameterize(q, r.first, c, w.u, w.u2)) break;
        c = generate(q, r.first, r.last, w.u, r.t1, r.t2);
        err = maxError(q, r.first, c, w.u, split);
        near = near || err <= tol;
        ok = err <= tol && accept(c, r.first, r.last, run, w);
      }
      // On noisy points the distances at the parameters can stay high while
      // the curve is close enough.
      if (!ok && !near) ok = accept(c, r.first, r.last, run, w);
    }
    if (ok) {
      w.fitted.push_back({c, r.first, r.last, true});
      continue;
    }
    if (near && r.level < 2) {
      w.stack.push_back({r.first, r.last, r.t1, r.t2, r.level + 1});
      continue;
    }
    // Split at the worst point. In a long range keep the split in its middle
    // half: such a range is far from one curve anyway, and halving bounds
    // the depth of the splitting at log(n) levels of n points each.
    std::size_t lo = r.first + 1, hi = r.last - 1;
    if (n > kLargeRange) {
      lo = r.first + n / 4;
      hi = r.last - n / 4;
    }
    split = std::clamp(split, lo, hi);
    const Point tc = centerTangent(q, split);
    w.stack.push_back({split, r.last, -tc, r.t2, r.level});
    w.stack.push_back({r.first, split, r.t1, tc, r.level});
  }
}

// Fits the thinned run and appends the result: the curves that passed, and
// straight segments (Ramer-Douglas-Peucker on the unthinned points) where
// neighbouring pieces did not.
void fitThinned(std::span<const Point> p, Point t1, Point t2, double d, FitWork& w, std::vector<Seg>& out) {
  segments(p, w.pseg);
  fitCubics(w.thin, t1, t2, {p, w.pseg, d}, w);
  std::size_t from = 0;
  bool failing = false;
  for (const auto& f : w.fitted) {
    if (f.ok && failing) {
      rdp(p.subspan(from, w.thinIdx[f.i0] - from + 1), d, w, out);
      failing = false;
    }
    if (f.ok) {
      out.push_back({f.c.c1, f.c.c2, f.c.p3, false});
    } else if (!failing) {
      failing = true;
      from = w.thinIdx[f.i0];
    }
  }
  if (failing) rdp(p.subspan(from), d, w, out);
}

// The whole closed contour as one run from its first point round to it
// again, smooth across that point; accepted only when it needs no straight
// segments.
bool fitClosedWhole(std::span<const Point> p, Point t0, double d, FitWork& w, std::vector<Seg>& out) {
  segments(p, w.pseg);
  fitCubics(w.thin, t0, -t0, {p, w.pseg, d}, w);
  for (const auto& f : w.fitted)
    if (!f.ok) return false;
  for (const auto& f : w.fitted) out.push_back({f.c.c1, f.c.c2, f.c.p3, false});
  return true;
}

// An open run (first and last points kept). t1/t2 when given are the
// tangents at the ends (t1 into the run, t2 from the last point back into it).
void fitRun(std::span<const Point> p, const Point* t1, const Point* t2, double d, FitWork& w, std::vector<Seg>& out) {
  if (p.size() <= 2 || allNearChord(p, d)) {
    appendLine(out, p.back());
    return;
  }
  thin(p, kThinning * d, w);
  const Point a = t1 ? *t1 : endTangent(w.thin, d);
  Point b;
  if (t2) {
    b = *t2;
  } else {
    std::vector<Point>& rev = w.flat;  // free at this point
    rev.assign(w.thin.rbegin(), w.thin.rend());
    b = endTangent(rev, d);
  }
  fitThinned(p, a, b, d, w, out);
}

}  // namespace

void fitContour(std::span<const Point> pts, bool closed, std::span<const std::size_t> corners, double d, FitWork& w,
                Point& start, std::vector<Seg>& out) {
  const std::size_t n = pts.size();
  out.clear();
  std::vector<Point>& run = w.run;
  if (!corners.empty()) {
    if (closed) {
      const std::size_t k = corners.size();
      start = pts[corners[0]];
      for (std::size_t c = 0; c < k; ++c) {
        const std::size_t a = corners[c], b = corners[(c + 1) % k];
        run.clear();
        if (b > a) {
          run.assign(pts.begin() + a, pts.begin() + b + 1);
        } else {  // across the closing point (a single corner goes all the way round)
          run.assign(pts.begin() + a, pts.end());
          run.insert(run.end(), pts.begin(), pts.begin() + b + 1);
        }
        fitRun(run, nullptr, nullptr, d, w, out);
      }
    } else {
      start = pts[0];
      std::size_t a = 0;
      for (std::size_t c = 0; c <= corners.size(); ++c) {
        const std::size_t b = c < corners.size() ? corners[c] : n - 1;
        fitRun(pts.subspan(a, b - a + 1), nullptr, nullptr, d, w, out);
        a = b;
      }
    }
    return;
  }
  start = pts[0];
  if (!closed) {
    fitRun(pts, nullptr, nullptr, d, w, out);
    return;
  }
  // Closed without corners: the whole contour first, smooth across its start.
  run.assign(pts.begin(), pts.end());
  run.push_back(pts[0]);
  const Point t0 = tangentAt(pts, 0, true, d);
  if (!allNearChord(run, d)) {
    thin(run, kThinning * d, w);
    if (fitClosedWhole(run, t0, d, w, out)) return;
  }
  // Otherwise two open runs split at the point farthest from the start, with
  // shared tangents at both joins so that they stay smooth.
  std::size_t far = 1;
  double best = -1;
  for (std::size_t i = 1; i < n; ++i) {
    const double e = dist2(pts[i], pts[0]);
    if (e > best) {
      best = e;
      far = i;
    }
  }
  const Point tf = tangentAt(pts, far, true, d);
  const Point back0 = -t0, backF = -tf;
  out.clear();
  fitRun(pts.subspan(0, far + 1), &t0, &backF, d, w, out);
  run.assign(pts.begin() + far, pts.end());
  run.push_back(pts[0]);
  fitRun(run, &tf, &back0, d, w, out);
}

}  // namespace trazalia::geometry::detail
