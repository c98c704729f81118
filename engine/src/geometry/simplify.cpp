// Node reduction of paths: reading the command list, flattening each contour
// on the page, sharing the tolerance out, and choosing between the fitted
// and the original contour.
//
// Everything is done in page coordinates: the points are mapped through the
// path's transform, reduced with the tolerance in page units, and mapped
// back through the inverse transform. Bezier curves map to Bezier curves
// under affine maps, so this keeps the tolerance exact on the page for any
// scale, non-uniform scale or skew, which a single scale factor cannot.
//
// The tolerance is a budget that three errors share, so that the old and
// the new outline stay within it of each other on the page:
//   - flattening: the polyline of samples stands for the old outline; its
//     distance to the curves is bounded from the control points;
//   - rounding: written numbers move each control point by up to
//     0.0005 * sqrt(2) path units, which the transform stretches by at most
//     its largest singular value, and a Bezier curve moves no more than its
//     control points do;
//   - fitting: what is left, checked against the polyline (simplify_fit.cpp).
// A contour whose budget is nearly gone (a path drawn hugely enlarged, a
// curve too long for its 400 samples) is written back as it was.
#include "simplify_internal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace trazalia::geometry {

using namespace detail;

namespace {

const char* const kBadCoords = "El trazado tiene coordenadas no válidas.";
const char* const kBadCommands = "El trazado tiene órdenes no válidas.";
const char* const kBadTransform = "La transformación del trazado no se puede invertir.";
const char* const kBadTolerance = "La tolerancia de reducción no es válida.";

constexpr double kMaxCoord = 1e9;       // larger input coordinates are taken as corrupt
constexpr double kMaxPageCoord = 1e12;  // beyond this the page has no room for a tolerance in doubles
constexpr double kClosingGap = 1e-6;    // a closing point this near the first one is the first one
constexpr int kMinSamples = 2, kMaxSamples = 400;

struct Work {
  std::vector<Command> cmds;
  std::vector<ContourSpan> contours;
  std::vector<Point> pts;
  std::vector<Seg> segs;
  std::vector<std::size_t> corners;
  CornerWork cornerWork;
  FitWork fit;
};

// Numbers a verb takes, or -1 for a letter that is not a verb.
int arity(char v) {
  switch (v) {
    case 'M':
    case 'L':
      return 2;
    case 'C':
      return 6;
    case 'Q':
      return 4;
    case 'Z':
    case 'z':
      return 0;
    default:
      return -1;
  }
}

Point apply(const Affine& m, Point p) { return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f}; }

// Reads the verbs into commands and contours and counts the nodes. Returns
// an error text, or nullptr.
const char* parse(const PathIn& in, Work& w, std::size_t& nodes) {
  w.cmds.clear();
  w.contours.clear();
  nodes = 0;
  std::size_t at = 0;
  for (char v : in.verbs) {
    const int k = arity(v);
    if (k < 0) return kBadCommands;
    if (v == 'z') v = 'Z';
    if (in.coords.size() - at < static_cast<std::size_t>(k)) return kBadCommands;
    w.cmds.push_back({v, at});
    at += static_cast<std::size_t>(k);
    if (v != 'Z') ++nodes;
  }
  if (at != in.coords.size()) return kBadCommands;

  bool open = false, haveStart = false;
  Point lastStart;
  for (std::size_t i = 0; i < w.cmds.size(); ++i) {
    const Command& c = w.cmds[i];
    if (c.verb == 'M') {
      if (open) w.contours.back().end = i;
      lastStart = {in.coords[c.at], in.coords[c.at + 1]};
      haveStart = true;
      w.contours.push_back({lastStart, i + 1, i + 1, false});
      open = true;
    } else if (c.verb == 'Z') {
      if (open) {
        w.contours.back().end = i;
        w.contours.back().closed = true;
        open = false;
      }  // a Z with nothing open closes nothing
    } else if (!open) {
      // Drawing right after a Z goes on from the closed contour's start.
      if (!haveStart) return kBadCommands;
      w.contours.push_back({lastStart, i, i, false});
      open = true;
    }
  }
  if (open) w.contours.back().end = w.cmds.size();
  return nullptr;
}

void push(std::vector<Point>& pts, Point p) {
  if (dist2(p, pts.back()) > 1e-18) pts.push_back(p);  // repeated points carry no shape
}

// Flattens one contour into page points and returns the bound of the
// polyline's distance from the curves; `maxAbs` grows to the largest page
// coordinate met.
double flatten(const PathIn& in, const Work& wk, const ContourSpan& c, double tol, std::vector<Point>& pts,
               double& maxAbs) {
  const Affine& m = in.toPage;
  auto page = [&](double x, double y) {
    Point p = apply(m, {x, y});
    maxAbs = std::max({maxAbs, std::abs(p.x), std::abs(p.y)});
    return p;
  };
  const double step = std::max(tol / 2, 0.001);
  double err = 0;
  pts.clear();
  Point cur = page(c.start.x, c.start.y);
  pts.push_back(cur);
  for (std::size_t i = c.begin; i < c.end; ++i) {
    const double* v = in.coords.data() + wk.cmds[i].at;
    Cubic cu;
    if (wk.cmds[i].verb == 'L') {
      cur = page(v[0], v[1]);
      push(pts, cur);
      continue;
    }
    if (wk.cmds[i].verb == 'C') {
      cu = {cur, page(v[0], v[1]), page(v[2], v[3]), page(v[4], v[5])};
    } else {  // Q, raised to the cubic of the same shape
      const Point q = page(v[0], v[1]), end = page(v[2], v[3]);
      cu = {cur, cur + (q - cur) * (2.0 / 3), end + (q - end) * (2.0 / 3), end};
    }
    cur = cu.p3;
    // Straight when both handles lie on the chord, between its ends.
    const Point chord = cu.p3 - cu.p0;
    const double l2 = norm2(chord);
    auto onChord = [&](Point h) {
      const Point r = h - cu.p0;
      const double cr = cross(r, chord), dt = dot(r, chord);
      return cr * cr <= 1e-18 * l2 * l2 && dt >= 0 && dt <= l2;
    };
    if (l2 > 0 && onChord(cu.c1) && onChord(cu.c2)) {
      push(pts, cu.p3);
      continue;
    }
    // Samples at even parameters: one per half tolerance of length, and
    // enough for the polyline to stay within a sixteenth of the tolerance
    // where the curve bends hard, between 2 and 400.
    const double m2 = secondDifference(cu);
    const double len = (std::sqrt(l2) + dist(cu.p0, cu.c1) + dist(cu.c1, cu.c2) + dist(cu.c2, cu.p3)) / 2;
    double n = std::max(std::ceil(len / step), std::ceil(std::sqrt(0.75 * m2 / (tol / 16))));
    if (!(n >= kMinSamples)) n = kMinSamples;
    if (n > kMaxSamples) n = kMaxSamples;
    err = std::max(err, 0.75 * m2 / (n * n));
    const int count = static_cast<int>(n);
    for (int k = 1; k < count; ++k) push(pts, cubicAt(cu, k / n));
    push(pts, cu.p3);
  }
  if (c.closed && pts.size() > 1 && dist(pts.back(), pts.front()) <= kClosingGap) pts.pop_back();
  return err;
}

// A fitted contour that has lost its shape: a closed one without curves and
// fewer than two segments (a point or a line traced back and forth), or an
// open one shrunk to a point.
bool degenerate(const std::vector<Seg>& segs, Point start, bool closed) {
  for (const Seg& s : segs)
    if (!s.line) return false;
  if (closed) return segs.size() - (segs.empty() ? 0 : 1) < 2;
  return segs.size() == 1 && dist2(segs[0].p, start) == 0;
}

PathOut simplifyOne(const PathIn& in, const SimplifyOptions& opt, double angle, Work& w) {
  PathOut r;
  std::size_t nodes = 0;
  if (const char* e = parse(in, w, nodes)) {
    r.error = e;
    for (char v : in.verbs) r.before += (v != 'Z' && v != 'z');
    r.after = r.before;
    return r;
  }
  r.before = r.after = nodes;
  for (double v : in.coords)
    if (!(std::abs(v) <= kMaxCoord)) {
      r.error = kBadCoords;
      return r;
    }
  if (nodes == 0) return r;
  const double tol = opt.tolerance;
  if (!(tol > 0 && std::isfinite(tol))) {
    r.error = kBadTolerance;
    return r;
  }
  const Affine& m = in.toPage;
  const double det = m.a * m.d - m.b * m.c;
  const Affine inv{m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det,
                   (m.b * m.e - m.a * m.f) / det};
  bool finite = std::isfinite(det) && det != 0;
  for (double v : {m.a, m.b, m.c, m.d, m.e, m.f, inv.a, inv.b, inv.c, inv.d, inv.e, inv.f})
    finite = finite && std::isfinite(v);
  if (!finite) {
    r.error = kBadTransform;
    return r;
  }
  // Largest stretch of the transform (its largest singular value).
  const double s2 = m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d;
  const double stretch = std::sqrt((s2 + std::sqrt(std::max(0.0, s2 * s2 - 4 * det * det))) / 2);
  const double roundErr = 0.0005 * std::numbers::sqrt2 * stretch * (1 + 1e-9);

  std::string text;
  std::size_t newNodes = 0;
  for (const ContourSpan& c : w.contours) {
    double maxAbs = 0;
    const double flatErr = flatten(in, w, c, tol, w.pts, maxAbs);
    if (!(maxAbs <= kMaxPageCoord)) {
      r.error = kBadCoords;
      return r;
    }
    // What is left for the fit, less the closing point that may have been
    // dropped and a margin far above the rounding of double arithmetic at
    // these coordinates.
    const double d = tol - flatErr - roundErr - kClosingGap - 1e-9 * (1 + maxAbs);
    const std::size_t mark = text.size();
    bool fitted = false;
    if (w.pts.size() >= 3 && d > 0.05 * tol) {
      w.corners.clear();
      if (opt.keepCorners) detail::findCorners(w.pts, c.closed, std::max(4 * tol, 0.001), angle, w.cornerWork, w.corners);
      Point start;
      fitContour(w.pts, c.closed, w.corners, d, w.fit, start, w.segs);
      if (!degenerate(w.segs, start, c.closed) && writeFitted(text, inv, start, w.segs, c.closed)) {
        fitted = true;
        newNodes += 1 + w.segs.size() - (c.closed && w.segs.back().line ? 1 : 0);
      } else {
        text.resize(mark);
      }
    }
    if (!fitted) {
      if (!writeOriginal(text, in.coords, w.cmds, c)) {
        r.error = kBadCoords;
        return r;
      }
      newNodes += 1 + (c.end - c.begin);
    }
  }
  if (newNodes < nodes) {
    r.data = std::move(text);
    r.after = newNodes;
  }
  return r;
}

}  // namespace

std::size_t coordCount(std::string_view verbs) {
  std::size_t n = 0;
  for (char v : verbs) n += static_cast<std::size_t>(std::max(0, arity(v)));
  return n;
}

std::vector<PathOut> simplifyPaths(std::span<const PathIn> paths, const SimplifyOptions& options) {
  const double angle = std::isfinite(options.cornerAngle) ? std::clamp(options.cornerAngle, 0.0, 180.0) : 40.0;
  Work w;
  std::vector<PathOut> out;
  out.reserve(paths.size());
  for (const PathIn& p : paths) out.push_back(simplifyOne(p, options, angle, w));
  return out;
}

}  // namespace trazalia::geometry
