// Curve kernels of the DXF reader: affine maps, the path sink, elliptic arcs
// as cubic Béziers, B-splines as Béziers by blossoming (knot insertion) or
// flattened, and the interpolation of fit-point splines.
#include "dxf_internal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace trazalia::dxf::detail {

// ------------------------------------------------------------------ maps

Affine compose(const Affine& o, const Affine& i) {
  Affine r;
  for (int row = 0; row < 3; ++row) {
    const double* a = &o.m[static_cast<std::size_t>(row) * 4];
    for (int col = 0; col < 4; ++col) {
      double v = a[0] * i.m[static_cast<std::size_t>(col)] + a[1] * i.m[static_cast<std::size_t>(4 + col)] +
                 a[2] * i.m[static_cast<std::size_t>(8 + col)];
      if (col == 3) v += a[3];
      r.m[static_cast<std::size_t>(row * 4 + col)] = v;
    }
  }
  return r;
}

Affine ocsToWcs(Vec3 n) {
  double len = length(n);
  if (!(len > 1e-12) || !std::isfinite(len)) return {};
  n = (1 / len) * n;
  if (n.x == 0 && n.y == 0 && n.z > 0) return {};
  Vec3 ax = (std::fabs(n.x) < 1.0 / 64 && std::fabs(n.y) < 1.0 / 64) ? cross({0, 1, 0}, n) : cross({0, 0, 1}, n);
  ax = (1 / length(ax)) * ax;
  Vec3 ay = cross(n, ax);
  ay = (1 / length(ay)) * ay;
  Affine r;
  r.m = {ax.x, ay.x, n.x, 0, ax.y, ay.y, n.y, 0, ax.z, ay.z, n.z, 0};
  return r;
}

Affine translation(Vec3 t) {
  Affine r;
  r.m[3] = t.x;
  r.m[7] = t.y;
  r.m[11] = t.z;
  return r;
}

Affine rotateScale(double radians, Vec3 s) {
  double c = std::cos(radians), si = std::sin(radians);
  Affine r;
  r.m = {c * s.x, -si * s.y, 0, 0, si * s.x, c * s.y, 0, 0, 0, 0, s.z, 0};
  return r;
}

OutMap outMap(double k, const Affine& xf) {
  const auto& m = xf.m;
  OutMap o;
  o.a = k * m[0];
  o.b = k * m[1];
  o.c = k * m[2];
  o.d = k * m[3];
  o.e = -k * m[4];
  o.f = -k * m[5];
  o.g = -k * m[6];
  o.h = -k * m[7];
  return o;
}

double OutMap::stretch() const { return spectralNorm({a, e}, {b, f}); }

double spectralNorm(P2 u, P2 v) {
  // Largest singular value of [u v]: the square root of the largest eigenvalue of MᵀM.
  double p = u.x * u.x + u.y * u.y, q = u.x * v.x + u.y * v.y, r = v.x * v.x + v.y * v.y;
  double mean = (p + r) / 2, dev = std::sqrt(std::max(0.0, (p - r) * (p - r) / 4 + q * q));
  return std::sqrt(std::max(0.0, mean + dev));
}

// ------------------------------------------------------------------ sink

namespace {
constexpr double kSame = 1e-9;  // mm: points closer than this on both axes are one point
bool same(P2 a, P2 b) { return std::fabs(a.x - b.x) <= kSame && std::fabs(a.y - b.y) <= kSame; }
}  // namespace

bool PathSink::usable(P2 p) {
  // False for NaN too.
  if (std::fabs(p.x) <= kMaxOutputMm && std::fabs(p.y) <= kMaxOutputMm) return true;
  damaged_ = true;
  return false;
}

bool PathSink::room(std::size_t points) {
  if (overflow_) return false;
  if (d_.xy.size() / 2 + points > max_) {
    overflow_ = true;
    return false;
  }
  return true;
}

void PathSink::begin(P2 p) {
  abandon();  // an unfinished path is dropped
  damaged_ = false;
  if (!room(1)) return;
  xy0_ = d_.xy.size();
  verb0_ = d_.verbs.size();
  cur_ = start_ = p;
  open_ = true;
  if (!usable(p)) return;
  d_.xy.push_back(p.x);
  d_.xy.push_back(p.y);
}

void PathSink::abandon() {
  if (open_) {
    d_.xy.resize(std::min(d_.xy.size(), xy0_));
    d_.verbs.resize(std::min(d_.verbs.size(), verb0_));
  }
  open_ = false;
}

void PathSink::lineTo(P2 p) {
  if (!open_ || damaged_ || !usable(p) || same(p, cur_) || !room(1)) return;
  d_.xy.push_back(p.x);
  d_.xy.push_back(p.y);
  d_.verbs.push_back(kLine);
  cur_ = p;
}

void PathSink::cubicTo(P2 c1, P2 c2, P2 p) {
  if (!open_ || damaged_ || !usable(c1) || !usable(c2) || !usable(p)) return;
  if (same(p, cur_) && same(c1, cur_) && same(c2, cur_)) return;
  if (!room(3)) return;
  for (P2 q : {c1, c2, p}) {
    d_.xy.push_back(q.x);
    d_.xy.push_back(q.y);
  }
  d_.verbs.push_back(kCubic);
  cur_ = p;
}

PathEnd PathSink::end(bool closed, std::uint32_t rgb, std::uint32_t layer) {
  if (!open_) return damaged_ ? PathEnd::Damaged : PathEnd::Empty;
  std::size_t n = d_.verbs.size() - verb0_;
  if (overflow_ || damaged_ || n == 0) {
    abandon();
    return damaged_ ? PathEnd::Damaged : PathEnd::Empty;
  }
  open_ = false;
  if (same(cur_, start_) ||
      (std::fabs(cur_.x - start_.x) <= 1e-7 && std::fabs(cur_.y - start_.y) <= 1e-7)) {
    closed = true;
    if (d_.verbs.back() == kLine && n >= 3) {  // the closing line is implied
      d_.verbs.pop_back();
      d_.xy.resize(d_.xy.size() - 2);
      --n;
    }
  }
  d_.verbCount.push_back(static_cast<std::uint32_t>(n));
  d_.closed.push_back(closed ? 1 : 0);
  d_.rgb.push_back(rgb);
  d_.layer.push_back(layer);
  return PathEnd::Kept;
}

namespace {

// Widens [lo, hi] (which holds p0 and p3) to the cubic Bézier p0…p3 in one
// coordinate: its extremes are where the derivative, a quadratic, vanishes.
void cubicExtent(double p0, double p1, double p2, double p3, double& lo, double& hi) {
  if (p1 >= lo && p1 <= hi && p2 >= lo && p2 <= hi) return;  // the hull is inside
  double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
  double cmin = std::min(std::min(p0, p1), std::min(p2, p3)), cmax = std::max(std::max(p0, p1), std::max(p2, p3));
  auto take = [&](double t) {
    if (!(t > 0 && t < 1)) return;
    double u = 1 - t;
    double v = u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
    v = std::clamp(v, cmin, cmax);  // rounding never carries it past the control points
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  };
  double scale = std::max(std::fabs(a), std::max(std::fabs(b), std::fabs(c)));
  if (!(scale > 0)) return;
  if (std::fabs(a) <= 1e-12 * scale) {
    if (b != 0) take(-c / b);
    return;
  }
  double disc = b * b - 4 * a * c;
  if (disc < 0) return;
  double q = -0.5 * (b + std::copysign(std::sqrt(disc), b));
  take(q / a);
  if (q != 0) take(c / q);
}

}  // namespace

Bounds pathBounds(const Drawing& d) {
  if (d.xy.empty()) return {};
  Bounds r{d.xy[0], d.xy[1], d.xy[0], d.xy[1]};
  auto add = [&](double x, double y) {
    r.minX = std::min(r.minX, x);
    r.maxX = std::max(r.maxX, x);
    r.minY = std::min(r.minY, y);
    r.maxY = std::max(r.maxY, y);
  };
  std::size_t pt = 0, vb = 0;
  for (std::uint32_t count : d.verbCount) {
    double x = d.xy[2 * pt], y = d.xy[2 * pt + 1];
    add(x, y);
    ++pt;
    for (std::uint32_t k = 0; k < count; ++k) {
      if (d.verbs[vb++] == kLine) {
        x = d.xy[2 * pt];
        y = d.xy[2 * pt + 1];
        add(x, y);
        ++pt;
        continue;
      }
      const double* q = &d.xy[2 * pt];
      add(q[4], q[5]);
      cubicExtent(x, q[0], q[2], q[4], r.minX, r.maxX);
      cubicExtent(y, q[1], q[3], q[5], r.minY, r.maxY);
      x = q[4];
      y = q[5];
      pt += 3;
    }
  }
  // A flipped zero is −0: the box reads 0.
  r.minX += 0.0;
  r.minY += 0.0;
  r.maxX += 0.0;
  r.maxY += 0.0;
  return r;
}

// ------------------------------------------------------------------ arcs

int arcPieces(double sweep, double radius, double tol) {
  constexpr double kQuarter = std::numbers::pi / 2;
  // Largest radial error of the usual cubic (handles 4/3·tan(φ/4) of the
  // radius) for a unit circle: 2.725e-4 at a quarter turn, shrinking as φ⁶.
  constexpr double kQuarterError = 2.75e-4;
  constexpr double kFinest = 2 * std::numbers::pi / kMaxArcPiecesPerTurn;
  if (!(sweep > 0) || !std::isfinite(sweep)) return 0;
  double phi = kQuarter;
  if (radius > 0 && tol > 0 && std::isfinite(radius))
    phi = std::min(kQuarter, kQuarter * std::pow(tol / (radius * kQuarterError), 1.0 / 6));
  // Huge radii would ask for millions of pieces, each one step and three points.
  phi = std::max(phi, kFinest);
  double n = std::ceil(sweep / phi - 1e-9);
  return static_cast<int>(std::clamp(n, 1.0, 1e6));
}

void ellipseArc(PathSink& sink, CurveWork& work, P2 c, P2 u, P2 v, double t0, double t1, double tol,
                const P2* end) {
  double sweep = t1 - t0;
  int n = arcPieces(std::fabs(sweep), spectralNorm(u, v), tol);
  auto at = [&](double t) { return c + std::cos(t) * u + std::sin(t) * v; };
  auto tangent = [&](double t) { return (-std::sin(t)) * u + std::cos(t) * v; };
  for (int i = 0; i < n && !sink.done() && work.step(1); ++i) {
    double a = t0 + sweep * i / n, b = i + 1 == n ? t1 : t0 + sweep * (i + 1) / n;
    double k = 4.0 / 3.0 * std::tan((b - a) / 4);
    P2 p0 = at(a), p3 = (i + 1 == n && end) ? *end : at(b);
    sink.cubicTo(p0 + k * tangent(a), at(b) - k * tangent(b), p3);
  }
}

// --------------------------------------------------------------- splines

namespace {

struct H {  // a homogeneous point
  double x, y, w;
};

// Span index i (degree ≤ i < n) with knots[i] ≤ t < knots[i+1]; the last
// non-empty span for t at the end of the domain.
std::size_t findSpan(const BSpline& s, double t) {
  std::size_t p = static_cast<std::size_t>(s.degree), n = s.ctrl.size();
  const auto& U = s.knots;
  if (t >= U[n]) {
    std::size_t i = n - 1;
    while (i > p && !(U[i] < U[i + 1])) --i;
    return i;
  }
  if (t <= U[p]) {
    std::size_t i = p;
    while (i + 1 < n && !(U[i] < U[i + 1])) ++i;
    return i;
  }
  auto it = std::upper_bound(U.begin() + static_cast<std::ptrdiff_t>(p), U.begin() + static_cast<std::ptrdiff_t>(n + 1), t);
  return static_cast<std::size_t>(it - U.begin()) - 1;
}

// The blossom of span i at the degree arguments `args` (de Boor's recursion
// with one argument per level), in homogeneous coordinates.
H blossom(const BSpline& s, std::size_t i, const double* args) {
  std::size_t p = static_cast<std::size_t>(s.degree);
  const auto& U = s.knots;
  H d[16];
  for (std::size_t j = 0; j <= p; ++j) {
    const P2& q = s.ctrl[i - p + j];
    double w = s.weights.empty() ? 1.0 : s.weights[i - p + j];
    d[j] = {q.x * w, q.y * w, w};
  }
  for (std::size_t r = 1; r <= p; ++r) {
    double t = args[r - 1];
    for (std::size_t j = p; j >= r; --j) {
      std::size_t k = i - p + j;  // control index of d[j]
      double den = U[k + p + 1 - r] - U[k];
      double a = den > 0 ? (t - U[k]) / den : 0;
      d[j] = {(1 - a) * d[j - 1].x + a * d[j].x, (1 - a) * d[j - 1].y + a * d[j].y, (1 - a) * d[j - 1].w + a * d[j].w};
    }
  }
  return d[p];
}

P2 point(H h) { return {h.x / h.w, h.y / h.w}; }

// Squared distance from p to the segment ab.
double squaredDistanceToSegment(P2 p, P2 a, P2 b) {
  P2 ab = b - a, ap = p - a;
  double len2 = ab.x * ab.x + ab.y * ab.y;
  double t = len2 > 0 ? std::clamp((ap.x * ab.x + ap.y * ab.y) / len2, 0.0, 1.0) : 0.0;
  P2 d = p - (a + t * ab);
  return d.x * d.x + d.y * d.y;
}

// Adaptive flattening, one knot span at a time. The span becomes a rational
// Bézier curve (its points are blossoms of the span), evaluated by de
// Casteljau's algorithm: no divisions but the last. A piece of the span is
// flat when its middle and its quarter points lie within the tolerance of its
// chord (checked from depth 2 on, so that an S-shaped span is never taken for
// its chord). The quarter points are the middles of the two halves, so each
// piece evaluates two points. Every evaluation is steps of `work`; the
// flattening stops when it runs out (the caller then drops the curve).
class Flattener {
 public:
  Flattener(PathSink& sink, CurveWork& work, const BSpline& s, double tol)
      : sink_(sink), work_(work), s_(s), p_(static_cast<std::size_t>(s.degree)), tol2_(tol * tol),
        cost_(evaluationSteps(s.degree)) {}
  // Takes knot span i (non-empty) as the current piece of curve.
  void prepare(std::size_t i) {
    ok_ = ok_ && work_.step(cost_ * (p_ + 1));
    const auto& U = s_.knots;
    for (std::size_t k = 0; k <= p_; ++k) {
      double args[16];
      for (std::size_t j = 0; j < p_; ++j) args[j] = j < p_ - k ? U[i] : U[i + 1];
      bez_[k] = blossom(s_, i, args);
    }
  }
  P2 first() const { return point(bez_[0]); }
  void flatten() {
    P2 pa = point(bez_[0]), pb = point(bez_[p_]);
    run(0, pa, 0.5, at(0.5), 1, pb, 0);
  }
  bool ok() const { return ok_; }

 private:
  P2 at(double u) {
    ok_ = ok_ && work_.step(cost_);
    H d[16];
    std::copy(bez_, bez_ + p_ + 1, d);
    double v = 1 - u;
    for (std::size_t r = 1; r <= p_; ++r)
      for (std::size_t j = 0; j + r <= p_; ++j)
        d[j] = {v * d[j].x + u * d[j + 1].x, v * d[j].y + u * d[j + 1].y, v * d[j].w + u * d[j + 1].w};
    return point(d[0]);
  }
  void run(double a, P2 pa, double m, P2 pm, double b, P2 pb, int depth) {
    if (!ok_ || sink_.done()) return;
    if (depth >= 40) {  // a 2⁻⁴⁰ piece of a span: flat whatever it looks like
      sink_.lineTo(pb);
      return;
    }
    double q1 = (a + m) / 2, q3 = (m + b) / 2;
    P2 p1 = at(q1), p3 = at(q3);
    if (depth >= 2 && squaredDistanceToSegment(pm, pa, pb) <= tol2_ && squaredDistanceToSegment(p1, pa, pb) <= tol2_ &&
        squaredDistanceToSegment(p3, pa, pb) <= tol2_) {
      sink_.lineTo(pb);
      return;
    }
    run(a, pa, q1, p1, m, pm, depth + 1);
    run(m, pm, q3, p3, b, pb, depth + 1);
  }
  PathSink& sink_;
  CurveWork& work_;
  const BSpline& s_;
  std::size_t p_;
  double tol2_;
  std::uint64_t cost_;
  H bez_[16];
  bool ok_ = true;
};

}  // namespace

bool validSpline(const BSpline& s) {
  if (s.degree < 1 || s.degree > 15) return false;
  std::size_t p = static_cast<std::size_t>(s.degree), n = s.ctrl.size();
  if (n < p + 1 || s.knots.size() != n + p + 1) return false;
  if (!s.weights.empty()) {
    if (s.weights.size() != n) return false;
    double lo = HUGE_VAL, hi = 0;
    for (double w : s.weights) {
      if (!(w > 0) || !std::isfinite(w)) return false;
      lo = std::min(lo, w);
      hi = std::max(hi, w);
    }
    if (!(hi <= lo * kMaxWeightRatio)) return false;
  }
  for (std::size_t i = 0; i < s.knots.size(); ++i) {
    if (!std::isfinite(s.knots[i])) return false;
    if (i && s.knots[i] < s.knots[i - 1]) return false;
  }
  for (const P2& q : s.ctrl)
    if (!(std::fabs(q.x) <= kMaxOutputMm) || !(std::fabs(q.y) <= kMaxOutputMm)) return false;
  return s.knots[p] < s.knots[n];
}

std::uint64_t evaluationSteps(int degree) {
  auto p = static_cast<std::uint64_t>(std::clamp(degree, 1, 15));
  return 1 + p * (p + 1) / 120;
}

P2 evaluate(const BSpline& s, double t) {
  std::size_t i = findSpan(s, t);
  double args[16] = {};
  for (int k = 0; k < s.degree; ++k) args[k] = t;
  return point(blossom(s, i, args));
}

bool appendSpline(PathSink& sink, CurveWork& work, const BSpline& input, double tol) {
  if (!validSpline(input)) return false;
  const BSpline* sp = &input;
  bool rational = false;
  for (double w : input.weights)
    if (w != input.weights.front()) rational = true;
  // Weights scaled so that the largest is 1 (equal ones dropped): the
  // homogeneous coordinates stay within the control points' range whatever
  // the file's weights.
  BSpline scaled;
  if (!input.weights.empty()) {
    scaled = input;
    if (rational) {
      double hi = *std::max_element(scaled.weights.begin(), scaled.weights.end());
      for (double& w : scaled.weights) w /= hi;
    } else {
      scaled.weights.clear();
    }
    sp = &scaled;
  }
  const BSpline& s = *sp;
  std::size_t p = static_cast<std::size_t>(s.degree), n = s.ctrl.size();
  const auto& U = s.knots;
  bool first = true;
  if (!rational && p <= 3) {
    for (std::size_t i = p; i < n && !sink.done(); ++i) {
      if (!(U[i] < U[i + 1])) continue;
      if (!work.step(p + 1)) return false;
      // Bézier points of the span: the blossom at (a…a, b…b).
      P2 b[4];
      for (std::size_t k = 0; k <= p; ++k) {
        double args[3];
        for (std::size_t j = 0; j < p; ++j) args[j] = j < p - k ? U[i] : U[i + 1];
        b[k] = point(blossom(s, i, args));
      }
      if (first) sink.begin(b[0]);
      // A knot repeated degree + 1 times breaks the curve: the gap is bridged.
      if (!first) sink.lineTo(b[0]);
      first = false;
      if (p == 1) {
        sink.lineTo(b[1]);
      } else if (p == 2) {
        sink.cubicTo(b[0] + (2.0 / 3) * (b[1] - b[0]), b[2] + (2.0 / 3) * (b[1] - b[2]), b[2]);
      } else {
        sink.cubicTo(b[1], b[2], b[3]);
      }
    }
    return true;
  }
  Flattener f(sink, work, s, tol);
  for (std::size_t i = p; i < n && !sink.done() && f.ok(); ++i) {
    if (!(U[i] < U[i + 1])) continue;
    f.prepare(i);
    if (first) sink.begin(f.first());
    first = false;
    f.flatten();
  }
  return f.ok();
}

// ------------------------------------------------------- fit-point splines

namespace {

// Values of the degree-3 basis functions nonzero at t (span i): N[i-3..i].
void basis(const std::vector<double>& U, std::size_t i, double t, double N[4]) {
  double left[4], right[4];
  N[0] = 1;
  for (int j = 1; j <= 3; ++j) {
    left[j] = t - U[i + 1 - static_cast<std::size_t>(j)];
    right[j] = U[i + static_cast<std::size_t>(j)] - t;
    double saved = 0;
    for (int r = 0; r < j; ++r) {
      double den = right[r + 1] + left[j - r];
      double tmp = den != 0 ? N[r] / den : 0;
      N[r] = saved + right[r + 1] * tmp;
      saved = left[j - r] * tmp;
    }
    N[j] = saved;
  }
}

// Tangent directions at every fit point from five neighbouring points
// (Akima's estimate, as CAD programs use for splines without end tangents).
std::vector<Vec3> fivePointTangents(const std::vector<Vec3>& pts) {
  std::size_t n = pts.size();
  // q[k+1] holds q_k for k = -1 … n+1.
  std::vector<Vec3> q(n + 3);
  for (std::size_t k = 1; k < n; ++k) q[k + 1] = pts[k] - pts[k - 1];
  q[1] = 2.0 * q[2] - q[3];                 // q_0
  q[n + 1] = 2.0 * q[n] - q[n - 1];         // q_n
  q[n + 2] = 2.0 * q[n + 1] - q[n];         // q_{n+1}
  q[0] = 2.0 * q[1] - q[2];                 // q_{-1}
  std::vector<Vec3> t(n);
  for (std::size_t k = 0; k < n; ++k) {
    double v1 = length(cross(q[k], q[k + 1])), v2 = length(cross(q[k + 2], q[k + 3]));
    double alpha = v1 + v2 > 0 ? v1 / (v1 + v2) : 0.5;
    t[k] = (1 - alpha) * q[k + 1] + alpha * q[k + 2];
  }
  return t;
}

bool unit(Vec3& v) {
  double len = length(v);
  if (!(len > 0) || !std::isfinite(len)) return false;
  v = (1 / len) * v;
  return true;
}

}  // namespace

Spline3 interpolateFitPoints(std::vector<Vec3> fit, const Vec3* startTangent, const Vec3* endTangent,
                             CurveWork& work) {
  // Consecutive repeated points carry no information and would make two equal parameters.
  std::vector<Vec3> pts;
  for (const Vec3& p : fit) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    if (pts.empty() || length(p - pts.back()) > 1e-12) pts.push_back(p);
  }
  Spline3 out;
  if (pts.size() < 2 || !work.step(pts.size())) return out;
  std::size_t n = pts.size() - 1;  // fit points 0…n
  std::vector<double> t(n + 1, 0);
  double total = 0;
  for (std::size_t k = 1; k <= n; ++k) t[k] = total += length(pts[k] - pts[k - 1]);
  for (double& v : t) v /= total;
  t[n] = 1;

  Vec3 d0, d1;
  bool given = startTangent && endTangent;
  if (given) {
    d0 = *startTangent;
    d1 = *endTangent;
    given = unit(d0) && unit(d1);
  }
  if (!given) {
    if (pts.size() < 3) return out;
    auto est = fivePointTangents(pts);
    d0 = est.front();
    d1 = est.back();
    if (!unit(d0) || !unit(d1)) return out;
  }
  d0 = total * d0;
  d1 = total * d1;

  // Natural knots for end derivatives: t_1 … t_{n−1} inside, clamped ends.
  std::size_t N = n + 3;  // control points
  std::vector<double> U(4, 0.0);
  for (std::size_t k = 1; k < n; ++k) U.push_back(t[k]);
  U.insert(U.end(), 4, 1.0);

  // Rows: interpolation at t_0, start derivative, t_1 … t_{n−1}, end derivative, t_n.
  struct Row {
    std::size_t lo;
    double a[4];
    Vec3 rhs;
  };
  std::vector<Row> rows;
  rows.reserve(N);
  auto interp = [&](std::size_t k) {
    double tk = t[k];
    std::size_t i = 3;
    if (tk >= 1) {
      i = N - 1;
    } else {
      while (i + 1 < U.size() && U[i + 1] <= tk) ++i;
    }
    Row r{i - 3, {}, pts[k]};
    basis(U, i, tk, r.a);
    rows.push_back(r);
  };
  interp(0);
  rows.push_back(Row{0, {-1, 1, 0, 0}, (U[4] / 3) * d0});
  for (std::size_t k = 1; k < n; ++k) interp(k);
  rows.push_back(Row{N - 2, {-1, 1, 0, 0}, ((1 - U[N - 1]) / 3) * d1});
  interp(n);

  // Banded elimination without pivoting (the interpolation matrix is totally
  // positive; the derivative rows only couple neighbours).
  std::size_t width = 0;
  for (std::size_t r = 0; r < N; ++r) width = std::max(width, r > rows[r].lo ? r - rows[r].lo : rows[r].lo - r);
  std::size_t W = 2 * width + 5;
  std::vector<double> A(N * W, 0.0);  // row r holds columns r−width−2 … r+width+2
  auto cell = [&](std::size_t r, std::size_t c) -> double& { return A[r * W + (c + width + 2 - r)]; };
  auto inBand = [&](std::size_t r, std::size_t c) { return c + width + 2 >= r && c <= r + width + 2; };
  std::vector<Vec3> b(N);
  for (std::size_t r = 0; r < N; ++r) {
    for (std::size_t j = 0; j < 4; ++j) {
      std::size_t c = rows[r].lo + j;
      if (c < N && rows[r].a[j] != 0) {
        if (!inBand(r, c)) return out;
        cell(r, c) = rows[r].a[j];
      }
    }
    b[r] = rows[r].rhs;
  }
  for (std::size_t k = 0; k < N; ++k) {
    double piv = cell(k, k);
    if (!(std::fabs(piv) > 1e-14)) return out;
    for (std::size_t r = k + 1; r < N && r <= k + width + 2; ++r) {
      if (!inBand(r, k)) break;
      double f = cell(r, k) / piv;
      if (f == 0) continue;
      for (std::size_t c = k; c < N && c <= k + width + 2; ++c)
        if (inBand(r, c)) cell(r, c) -= f * cell(k, c);
      b[r] = b[r] - f * b[k];
    }
  }
  std::vector<Vec3> x(N);
  for (std::size_t k = N; k-- > 0;) {
    Vec3 s = b[k];
    for (std::size_t c = k + 1; c < N && c <= k + width + 2; ++c) s = s - cell(k, c) * x[c];
    x[k] = (1 / cell(k, k)) * s;
  }
  for (const Vec3& p : x)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return out;
  out.ctrl = std::move(x);
  out.knots = std::move(U);
  return out;
}

std::string groupedThousands(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

}  // namespace trazalia::dxf::detail
