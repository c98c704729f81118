// Fit stage: a closed contour of boundary midpoints becomes straight lines
// and quadratic curves. Square corners of axis-aligned shapes, which
// marching squares cuts by half a pixel, are put back first and stay fixed
// nodes; then each piece grows greedily from its start, as a line while every point lies within
// `ltres` of it, and further as a quadratic curve while every point lies
// within `qtres` of the curve (control point by least squares over
// chord-length parameters).
#include "trace_internal.h"

#include <algorithm>
#include <cmath>

namespace trazalia::trace::detail {

namespace {

constexpr std::size_t kLongestPiece = 600;  // points one piece may span (bounds the greedy search)

struct Node {
  Pt p;
  bool fixed = false;
};

bool axisStep(Pt a, Pt b, int& dir) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  if (std::abs(std::abs(dx) - 1) < 1e-9 && std::abs(dy) < 1e-9) {
    dir = dx > 0 ? 0 : 2;
    return true;
  }
  if (std::abs(std::abs(dy) - 1) < 1e-9 && std::abs(dx) < 1e-9) {
    dir = dy > 0 ? 1 : 3;
    return true;
  }
  return false;
}

// The contour with square corners restored: a half-pixel diagonal between
// two straight runs (two steps at least each) at right angles becomes the
// corner point.
std::vector<Node> withCorners(const std::vector<Pt>& p, bool enhance) {
  const std::size_t n = p.size();
  std::vector<Node> out;
  out.reserve(n + 8);
  auto at = [&](std::size_t i) { return p[i % n]; };
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back({p[i], false});
    if (!enhance || n < 6) continue;
    int d0, d1, d2, d3;
    const Pt a = at(i), b = at(i + 1);
    if (std::abs(std::abs(b.x - a.x) - 0.5) > 1e-9 || std::abs(std::abs(b.y - a.y) - 0.5) > 1e-9) continue;
    if (!axisStep(at(i + n - 2), at(i + n - 1), d0) || !axisStep(at(i + n - 1), a, d1) || d0 != d1) continue;
    if (!axisStep(b, at(i + 2), d2) || !axisStep(at(i + 2), at(i + 3), d3) || d2 != d3) continue;
    if ((d1 & 1) == (d2 & 1)) continue;  // not at right angles
    const Pt corner = (d1 & 1) == 0 ? Pt{b.x, a.y} : Pt{a.x, b.y};
    out.push_back({corner, true});
  }
  return out;
}

double segmentDistance2(Pt p, Pt a, Pt b) {
  const double abx = b.x - a.x, aby = b.y - a.y, apx = p.x - a.x, apy = p.y - a.y;
  const double l2 = abx * abx + aby * aby;
  double t = l2 > 0 ? (apx * abx + apy * aby) / l2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double dx = apx - abx * t, dy = apy - aby * t;
  return dx * dx + dy * dy;
}

bool lineFits(const std::vector<Pt>& q, std::size_t i, std::size_t j, double tol2) {
  for (std::size_t k = i + 1; k < j; ++k)
    if (segmentDistance2(q[k], q[i], q[j]) > tol2) return false;
  return true;
}

// The quadratic from q[i] to q[j] nearest the points between, when every one
// of them lies within the tolerance of its place on the curve.
// `t` is scratch space for the chord-length parameters.
bool curveFits(const std::vector<Pt>& q, std::size_t i, std::size_t j, double tol2, Pt& control, std::vector<double>& t) {
  t.assign(j - i + 1, 0.0);
  for (std::size_t k = i + 1; k <= j; ++k) {
    const double dx = q[k].x - q[k - 1].x, dy = q[k].y - q[k - 1].y;
    t[k - i] = t[k - i - 1] + std::sqrt(dx * dx + dy * dy);
  }
  const double total = t.back();
  if (!(total > 0)) return false;
  double num_x = 0, num_y = 0, den = 0;
  const Pt a = q[i], b = q[j];
  for (std::size_t k = i + 1; k < j; ++k) {
    const double u = t[k - i] / total, s = 1 - u, w = 2 * u * s;
    num_x += w * (q[k].x - s * s * a.x - u * u * b.x);
    num_y += w * (q[k].y - s * s * a.y - u * u * b.y);
    den += w * w;
  }
  if (!(den > 0)) return false;
  control = {num_x / den, num_y / den};
  for (std::size_t k = i + 1; k < j; ++k) {
    const double u = t[k - i] / total, s = 1 - u;
    const double x = s * s * a.x + 2 * u * s * control.x + u * u * b.x;
    const double y = s * s * a.y + 2 * u * s * control.y + u * u * b.y;
    if ((x - q[k].x) * (x - q[k].x) + (y - q[k].y) * (y - q[k].y) > tol2) return false;
  }
  return true;
}

// Pieces over q[0] … q[m] (q[m] is the run's end).
void fitRun(const std::vector<Pt>& q, const Options& o, std::vector<Segment>& out) {
  const std::size_t m = q.size() - 1;
  const double lt2 = o.ltres * o.ltres, qt2 = o.qtres * o.qtres;
  std::vector<double> scratch;
  std::size_t i = 0;
  while (i < m) {
    const std::size_t limit = std::min(m, i + kLongestPiece);
    std::size_t lineEnd = i + 1;
    while (lineEnd < limit && lineFits(q, i, lineEnd + 1, lt2)) ++lineEnd;
    std::size_t curveEnd = lineEnd;
    Pt control, tried;
    while (curveEnd < limit && curveFits(q, i, curveEnd + 1, qt2, tried, scratch)) {
      ++curveEnd;
      control = tried;
    }
    if (curveEnd > lineEnd) {
      out.push_back({true, control, q[curveEnd]});
      i = curveEnd;
    } else {
      out.push_back({false, {}, q[lineEnd]});
      i = lineEnd;
    }
  }
}

// The closed path through the nodes from `start`, one run from each break to the next.
Fitted fitBetween(const std::vector<Node>& nodes, const std::vector<bool>& cut, std::size_t start, const Options& options) {
  const std::size_t n = nodes.size();
  Fitted f;
  f.start = nodes[start].p;
  std::vector<Pt> run{nodes[start].p};
  for (std::size_t k = 1; k <= n; ++k) {
    const std::size_t i = (start + k) % n;
    run.push_back(nodes[i].p);
    if (cut[i] || k == n) {
      fitRun(run, options, f.segments);
      run.assign(1, nodes[i].p);
    }
  }
  return f;
}

}  // namespace

Fitted fitClosed(const std::vector<Pt>& pts, const Options& options) {
  const std::vector<Node> nodes = withCorners(pts, options.rightangleenhance);
  const std::size_t n = nodes.size();
  // Runs go from one fixed node to the next; without any, one run from the
  // first point round to itself.
  std::vector<bool> cut(n, false);
  std::size_t start = n;
  for (std::size_t i = 0; i < n; ++i)
    if (nodes[i].fixed) {
      cut[i] = true;
      if (start == n) start = i;
    }
  if (start == n) start = 0;
  Fitted f = fitBetween(nodes, cut, start, options);
  // An outline fitted with fewer than three pieces has closed up into a
  // line or a point (a one-pixel island becomes one segment back to its
  // start): it is fitted again with breaks a third of the way round.
  if (f.segments.size() < 3 && n >= 3) {
    cut[start] = cut[(start + n / 3) % n] = cut[(start + (2 * n) / 3) % n] = true;
    f = fitBetween(nodes, cut, start, options);
    f.closedUp = true;
  }
  return f;
}

}  // namespace trazalia::trace::detail
