// The DXF reader: entities one by one against their exact geometry (arcs and
// ellipses against the true curve, splines against de Boor's evaluation),
// blocks and arrays, layers and colours, units, bad input (cut short,
// binary, not DXF, too many points, endless arrays) and hostile files (numbers
// out of range, recursive and exploding blocks, curves that ask for endless
// work).
#include <trazalia/cut/cut.h>
#include <trazalia/dxf/dxf.h>

#include "dxf/dxf_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace trazalia::dxf;
namespace detail = trazalia::dxf::detail;

namespace {

constexpr double kPi = std::numbers::pi;

// ------------------------------------------------------------ DXF writing

// Group pairs as a DXF writer puts them: code line, value line.
struct Groups {
  std::string text;
  Groups& g(int code, const std::string& value) {
    text += std::to_string(code) + "\n" + value + "\n";
    return *this;
  }
  Groups& g(int code, double value) {
    std::ostringstream s;
    s.precision(17);
    s << value;
    return g(code, s.str());
  }
  Groups& g(int code, int value) { return g(code, std::to_string(value)); }
  Groups& point(int code, double x, double y, double z = 0) { return g(code, x).g(code + 10, y).g(code + 20, z); }
};

struct LayerDef {
  std::string name;
  int aci = 7;
  int flags = 0;
  long trueColor = -1;
};

// A whole file: header, layer table, blocks, entities.
std::string file(const std::string& entities, const std::string& blocks = "", int insunits = -1,
                 const std::vector<LayerDef>& layers = {}) {
  Groups f;
  f.g(999, "trazalia test").g(0, "SECTION").g(2, "HEADER").g(9, "$ACADVER").g(1, "AC1015");
  if (insunits >= 0) f.g(9, "$INSUNITS").g(70, insunits);
  f.g(0, "ENDSEC");
  f.g(0, "SECTION").g(2, "TABLES").g(0, "TABLE").g(2, "LAYER").g(70, static_cast<int>(layers.size() + 1));
  f.g(0, "LAYER").g(2, "0").g(70, 0).g(62, 7).g(6, "CONTINUOUS");
  for (const LayerDef& l : layers) {
    f.g(0, "LAYER").g(2, l.name).g(70, l.flags).g(62, l.aci).g(6, "CONTINUOUS");
    if (l.trueColor >= 0) f.g(420, static_cast<int>(l.trueColor));
  }
  f.g(0, "ENDTAB").g(0, "ENDSEC");
  f.g(0, "SECTION").g(2, "BLOCKS");
  f.text += blocks;
  f.g(0, "ENDSEC");
  f.g(0, "SECTION").g(2, "ENTITIES");
  f.text += entities;
  f.g(0, "ENDSEC").g(0, "EOF");
  return f.text;
}

Drawing readText(const std::string& text, const Options& o = {}) {
  return read(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), o);
}

// ------------------------------------------------------- reading results

struct Seg {
  std::uint8_t verb;
  detail::P2 p0, c1, c2, p3;  // lines use p0 and p3
};

struct PathView {
  std::vector<Seg> segs;
  bool closed;
  std::uint32_t rgb;
  std::uint32_t layer;
  detail::P2 start;
};

std::vector<PathView> paths(const Drawing& d) {
  std::vector<PathView> out;
  std::size_t pt = 0, vb = 0;
  auto P = [&](std::size_t i) { return detail::P2{d.xy[2 * i], d.xy[2 * i + 1]}; };
  for (std::size_t i = 0; i < d.pathCount(); ++i) {
    PathView v{{}, d.closed[i] != 0, d.rgb[i], d.layer[i], P(pt)};
    detail::P2 cur = P(pt++);
    for (std::uint32_t k = 0; k < d.verbCount[i]; ++k) {
      if (d.verbs[vb++] == kLine) {
        v.segs.push_back({kLine, cur, cur, P(pt), P(pt)});
        cur = P(pt++);
      } else {
        v.segs.push_back({kCubic, cur, P(pt), P(pt + 1), P(pt + 2)});
        cur = P(pt + 2);
        pt += 3;
      }
    }
    out.push_back(std::move(v));
  }
  EXPECT_EQ(pt, d.pointCount());
  EXPECT_EQ(vb, d.verbs.size());
  return out;
}

detail::P2 at(const Seg& s, double t) {
  if (s.verb == kLine) return s.p0 + t * (s.p3 - s.p0);
  double u = 1 - t;
  return u * u * u * s.p0 + 3 * u * u * t * s.c1 + 3 * u * t * t * s.c2 + t * t * t * s.p3;
}

// Every path point sampled densely (n per segment, ends included).
std::vector<detail::P2> samples(const PathView& p, int n = 64) {
  std::vector<detail::P2> out{p.start};
  for (const Seg& s : p.segs)
    for (int i = 1; i <= n; ++i) out.push_back(at(s, static_cast<double>(i) / n));
  return out;
}

double dist(detail::P2 a, detail::P2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

bool near(detail::P2 a, detail::P2 b, double tol = 1e-9) { return dist(a, b) <= tol; }

// ------------------------------------------------------ independent B-spline

// Cox–de Boor basis sum: an evaluation that shares no code with the reader.
detail::P2 deBoorSum(const std::vector<detail::P2>& ctrl, const std::vector<double>& U, int p, double t,
                     const std::vector<double>& w = {}) {
  std::size_t n = ctrl.size();
  // Degree-0 basis on the span holding t (the last non-empty one at the end).
  std::vector<double> N(U.size() - 1, 0.0);
  std::size_t span = static_cast<std::size_t>(p);
  for (std::size_t i = static_cast<std::size_t>(p); i < n; ++i)
    if (U[i] <= t && U[i] < U[i + 1]) span = i;
  N[span] = 1;
  for (int d = 1; d <= p; ++d) {
    std::vector<double> M(U.size() - 1 - static_cast<std::size_t>(d), 0.0);
    for (std::size_t i = 0; i < M.size(); ++i) {
      double a = U[i + d] - U[i], b = U[i + d + 1] - U[i + 1];
      M[i] = (a > 0 ? (t - U[i]) / a * N[i] : 0) + (b > 0 ? (U[i + d + 1] - t) / b * N[i + 1] : 0);
    }
    N = M;
  }
  double x = 0, y = 0, wsum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double wi = w.empty() ? 1 : w[i];
    x += N[i] * wi * ctrl[i].x;
    y += N[i] * wi * ctrl[i].y;
    wsum += N[i] * wi;
  }
  return {x / wsum, y / wsum};
}

std::string splineEntity(int degree, const std::vector<detail::P2>& ctrl, const std::vector<double>& knots,
                         const std::vector<double>& weights = {}, int flags = 8) {
  Groups g;
  g.g(0, "SPLINE").g(8, "0").g(210, 0.0).g(220, 0.0).g(230, 1.0).g(70, flags | (weights.empty() ? 0 : 4));
  g.g(71, degree).g(72, static_cast<int>(knots.size())).g(73, static_cast<int>(ctrl.size())).g(74, 0);
  for (double k : knots) g.g(40, k);
  for (double w : weights) g.g(41, w);
  for (const auto& c : ctrl) g.point(10, c.x, c.y);
  return g.text;
}

}  // namespace

// ------------------------------------------------------------------ tables

TEST(DxfColours, StandardPalette) {
  EXPECT_EQ(aciToRgb(1), 0xFF0000u);
  EXPECT_EQ(aciToRgb(3), 0x00FF00u);
  EXPECT_EQ(aciToRgb(5), 0x0000FFu);
  EXPECT_EQ(aciToRgb(7), 0x000000u);  // white on screen, black on paper
  EXPECT_EQ(aciToRgb(8), 0x808080u);
  EXPECT_EQ(aciToRgb(10), 0xFF0000u);
  EXPECT_EQ(aciToRgb(11), 0xFF7F7Fu);
  EXPECT_EQ(aciToRgb(12), 0xCC0000u);
  EXPECT_EQ(aciToRgb(15), 0x994C4Cu);
  EXPECT_EQ(aciToRgb(30), 0xFF7F00u);
  EXPECT_EQ(aciToRgb(141), 0x7FDFFFu);
  EXPECT_EQ(aciToRgb(143), 0x66B2CCu);
  EXPECT_EQ(aciToRgb(144), 0x007299u);
  EXPECT_EQ(aciToRgb(149), 0x26424Cu);
  EXPECT_EQ(aciToRgb(183), 0x7F66CCu);
  EXPECT_EQ(aciToRgb(249), 0x4C262Fu);
  EXPECT_EQ(aciToRgb(250), 0x333333u);
  EXPECT_EQ(aciToRgb(251), 0x5B5B5Bu);
  EXPECT_EQ(aciToRgb(254), 0xD6D6D6u);
  EXPECT_EQ(aciToRgb(255), 0xFFFFFFu);
  EXPECT_EQ(aciToRgb(0), 0u);
  EXPECT_EQ(aciToRgb(256), 0u);
}

TEST(DxfUnits, InsunitsToMillimetres) {
  EXPECT_DOUBLE_EQ(millimetresPerUnit(0), 1);
  EXPECT_DOUBLE_EQ(millimetresPerUnit(1), 25.4);
  EXPECT_DOUBLE_EQ(millimetresPerUnit(2), 304.8);
  EXPECT_DOUBLE_EQ(millimetresPerUnit(4), 1);
  EXPECT_DOUBLE_EQ(millimetresPerUnit(5), 10);
  EXPECT_DOUBLE_EQ(millimetresPerUnit(6), 1000);
  EXPECT_DOUBLE_EQ(millimetresPerUnit(13), 0.001);
  EXPECT_DOUBLE_EQ(millimetresPerUnit(99), 1);
  // The same line in each unit arrives at its size in millimetres, Y down.
  for (auto [units, mm] : std::vector<std::pair<int, double>>{{-1, 1}, {0, 1}, {1, 25.4}, {4, 1}, {5, 10}, {6, 1000}}) {
    Groups e;
    e.g(0, "LINE").g(8, "0").point(10, 1, 2).point(11, 3, -4);
    Drawing d = readText(file(e.text, "", units));
    ASSERT_TRUE(d.error.empty()) << d.error;
    ASSERT_EQ(d.pathCount(), 1u);
    EXPECT_DOUBLE_EQ(d.mmPerUnit, mm);
    EXPECT_NEAR(d.xy[0], 1 * mm, 1e-9);
    EXPECT_NEAR(d.xy[1], -2 * mm, 1e-9);
    EXPECT_NEAR(d.xy[2], 3 * mm, 1e-9);
    EXPECT_NEAR(d.xy[3], 4 * mm, 1e-9);
  }
}

// --------------------------------------------------------- entity fixtures

struct Fixture {
  const char* name;
  std::string groups;
  std::size_t paths;
  std::vector<std::uint8_t> verbs;  // of all paths together
  std::vector<bool> closed;
};

TEST(DxfEntities, Table) {
  auto G = [] { return Groups{}; };
  std::vector<Fixture> table = {
      {"line", G().g(0, "LINE").g(8, "0").point(10, 0, 0).point(11, 10, 0).text, 1, {kLine}, {false}},
      {"zero-length line", G().g(0, "LINE").g(8, "0").point(10, 5, 5).point(11, 5, 5).text, 0, {}, {}},
      {"open lwpolyline", G().g(0, "LWPOLYLINE").g(8, "0").g(90, 3).g(70, 0).g(10, 0.0).g(20, 0.0).g(10, 10.0).g(20, 0.0).g(10, 10.0).g(20, 5.0).text,
       1, {kLine, kLine}, {false}},
      {"closed lwpolyline with width", G().g(0, "LWPOLYLINE").g(8, "0").g(90, 4).g(70, 1).g(43, 2.5).g(10, 0.0).g(20, 0.0).g(10, 10.0).g(20, 0.0).g(10, 10.0).g(20, 5.0).g(10, 0.0).g(20, 5.0).text,
       1, {kLine, kLine, kLine}, {true}},
      {"closed lwpolyline repeating its start", G().g(0, "LWPOLYLINE").g(8, "0").g(90, 4).g(70, 0).g(10, 0.0).g(20, 0.0).g(10, 10.0).g(20, 0.0).g(10, 10.0).g(20, 5.0).g(10, 0.0).g(20, 0.0).text,
       1, {kLine, kLine}, {true}},
      // Radii up to 1.8 mm take one Bézier per quarter turn within 0.0005 mm.
      {"bulge semicircle", G().g(0, "LWPOLYLINE").g(8, "0").g(90, 2).g(70, 0).g(10, 0.0).g(20, 0.0).g(42, 1.0).g(10, 2.0).g(20, 0.0).text,
       1, {kCubic, kCubic}, {false}},
      {"circle", G().g(0, "CIRCLE").g(8, "0").point(10, 5, 5).g(40, 1.0).text, 1, {kCubic, kCubic, kCubic, kCubic}, {true}},
      {"arc quarter", G().g(0, "ARC").g(8, "0").point(10, 0, 0).g(40, 1.0).g(50, 0.0).g(51, 90.0).text, 1, {kCubic}, {false}},
      {"arc 0 to 360", G().g(0, "ARC").g(8, "0").point(10, 0, 0).g(40, 1.0).g(50, 0.0).g(51, 360.0).text, 1, {kCubic, kCubic, kCubic, kCubic}, {true}},
      {"arc of equal angles", G().g(0, "ARC").g(8, "0").point(10, 0, 0).g(40, 1.0).g(50, 30.0).g(51, 30.0).text, 0, {}, {}},
      {"ellipse full", G().g(0, "ELLIPSE").g(8, "0").point(10, 0, 0).point(11, 1.5, 0).g(40, 0.5).g(41, 0.0).g(42, 2 * kPi).text,
       1, {kCubic, kCubic, kCubic, kCubic}, {true}},
      {"2D polyline", G().g(0, "POLYLINE").g(8, "0").g(66, 1).point(10, 0, 0).g(70, 1).g(0, "VERTEX").g(8, "0").point(10, 0, 0)
                          .g(0, "VERTEX").g(8, "0").point(10, 2, 0).g(42, 1.0).g(0, "VERTEX").g(8, "0").point(10, 2, 2).g(0, "SEQEND").text,
       1, {kLine, kCubic, kCubic}, {true}},  // the closing line is implied
      {"3D polyline", G().g(0, "POLYLINE").g(8, "0").g(66, 1).point(10, 0, 0).g(70, 8).g(0, "VERTEX").g(8, "0").point(10, 0, 0, 5).g(70, 32)
                          .g(0, "VERTEX").g(8, "0").point(10, 4, 0, 9).g(70, 32).g(0, "SEQEND").text,
       1, {kLine}, {false}},
      {"polyface", G().g(0, "POLYLINE").g(8, "0").g(66, 1).point(10, 0, 0).g(70, 64).g(0, "VERTEX").g(8, "0").point(10, 0, 0).g(70, 192).g(0, "SEQEND").text,
       0, {}, {}},
      {"degree-1 spline", splineEntity(1, {{0, 0}, {1, 1}, {2, 0}}, {0, 0, 1, 2, 2}), 1, {kLine, kLine}, {false}},
      {"text", G().g(0, "TEXT").g(8, "0").point(10, 0, 0).g(40, 2.0).g(1, "Hola").text, 0, {}, {}},
  };
  for (const Fixture& f : table) {
    SCOPED_TRACE(f.name);
    Drawing d = readText(file(f.groups));
    ASSERT_TRUE(d.error.empty()) << d.error;
    EXPECT_FALSE(d.incomplete);
    EXPECT_EQ(d.pathCount(), f.paths);
    EXPECT_EQ(d.verbs, f.verbs);
    ASSERT_EQ(d.closed.size(), f.closed.size());
    for (std::size_t i = 0; i < f.closed.size(); ++i) EXPECT_EQ(d.closed[i] != 0, f.closed[i]);
  }
}

TEST(DxfEntities, LineAndPolylineCoordinates) {
  Groups e;
  e.g(0, "LWPOLYLINE").g(8, "0").g(90, 3).g(70, 0).g(38, 7.0);
  e.g(10, 1.5).g(20, 2.5).g(10, -3.0).g(20, 4.0).g(10, 0.0).g(20, -1.0);
  Drawing d = readText(file(e.text));
  ASSERT_EQ(d.pointCount(), 3u);
  std::vector<double> want{1.5, -2.5, -3, -4, 0, 1};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(d.xy[i], want[i]);
}

// A bulge's arc: the cubic pieces stay on the circle through both ends with
// the included angle 4·atan(bulge), on the side the sign says.
TEST(DxfEntities, BulgesAreArcs) {
  for (double bulge : {1.0, -1.0, 0.5, -0.25, 2.0, 0.01, 10.0}) {
    SCOPED_TRACE(bulge);
    Groups e;
    e.g(0, "LWPOLYLINE").g(8, "0").g(90, 2).g(70, 0).g(10, 10.0).g(20, 20.0).g(42, bulge).g(10, 40.0).g(20, 20.0);
    Drawing d = readText(file(e.text));
    auto ps = paths(d);
    ASSERT_EQ(ps.size(), 1u);
    double theta = 4 * std::atan(bulge);
    double chord = 30, r = chord / 2 / std::sin(std::fabs(theta) / 2);
    // Centre in DXF coordinates, then flipped to page coordinates.
    double f = (1 - bulge * bulge) / (4 * bulge);
    detail::P2 c{25 - f * 0, -(20 + f * 30)};
    EXPECT_TRUE(near(ps[0].start, {10, -20}));
    EXPECT_TRUE(near(ps[0].segs.back().p3, {40, -20}));
    // Sagitta side: a positive bulge (counter-clockwise in DXF) passes below the chord there.
    detail::P2 mid = at(ps[0].segs[ps[0].segs.size() / 2], ps[0].segs.size() % 2 ? 0.5 : 0.0);
    double sagitta = bulge * chord / 2;
    EXPECT_NEAR(mid.y, sagitta - 20, 1e-3);
    for (const auto& q : samples(ps[0])) EXPECT_NEAR(dist(q, c), r, 0.0005);
  }
}

// Arcs and circles: the Béziers stay within 0.0005 mm of the true circle at
// every radius (the reader's stated bound; 0.001 mm is the promise).
TEST(DxfEntities, CircleBeziersWithinTolerance) {
  for (double r : {0.05, 1.0, 25.0, 300.0, 2500.0, 60000.0}) {
    Groups e;
    e.g(0, "CIRCLE").g(8, "0").point(10, 3, 4).g(40, r);
    e.g(0, "ARC").g(8, "0").point(10, 3, 4).g(40, r).g(50, 350.0).g(51, 10.0);
    Drawing d = readText(file(e.text));
    auto ps = paths(d);
    ASSERT_EQ(ps.size(), 2u);
    double worst = 0;
    for (const auto& p : ps)
      for (const auto& q : samples(p, 200)) worst = std::max(worst, std::fabs(dist(q, {3, -4}) - r));
    EXPECT_LE(worst, 0.0005) << "r = " << r;
    // The arc runs 20° counter-clockwise through angle 0: on the page, from 350° to 10° mirrored.
    EXPECT_TRUE(near(ps[1].start, {3 + r * std::cos(-10 * kPi / 180), -4 + r * std::sin(10 * kPi / 180)}, 1e-6 * r));
    EXPECT_TRUE(near(ps[1].segs.back().p3, {3 + r * std::cos(10 * kPi / 180), -4 - r * std::sin(10 * kPi / 180)}, 1e-6 * r));
  }
  // The bound itself: one quarter-turn Bézier of a unit circle errs by 2.725e-4.
  EXPECT_EQ(detail::arcPieces(kPi / 2, 1.0, 2.8e-4), 1);
  EXPECT_EQ(detail::arcPieces(kPi / 2, 1.0, 2.6e-4), 2);
}

// Elliptic arcs, rotated and partial, in both extrusion senses: every sampled
// point on the ellipse, the ends where the parameters put them.
TEST(DxfEntities, EllipseArcs) {
  struct Case {
    double mx, my, ratio, t0, t1, nz;
  };
  for (const Case& c : std::vector<Case>{{40, 0, 0.5, 0, 2 * kPi, 1},
                                          {30, 30, 0.25, 0.3, 2.1, 1},
                                          {0, -50, 0.9, 5.5, 1.0, 1},
                                          {20, 10, 0.6, 1.0, 4.0, -1},
                                          {1000, 400, 0.1, 0.0, kPi, 1}}) {
    SCOPED_TRACE(c.t0);
    Groups e;
    e.g(0, "ELLIPSE").g(8, "0").point(10, 100, 50).point(11, c.mx, c.my).g(210, 0.0).g(220, 0.0).g(230, c.nz);
    e.g(40, c.ratio).g(41, c.t0).g(42, c.t1);
    Drawing d = readText(file(e.text));
    auto ps = paths(d);
    ASSERT_EQ(ps.size(), 1u);
    // The ellipse in DXF coordinates: centre + cos t·M + sin t·m, m = ratio·(N × M).
    detail::Vec3 M{c.mx, c.my, 0}, N{0, 0, c.nz};
    detail::Vec3 m = c.ratio * detail::cross(N, M);
    auto exact = [&](double t) {
      return detail::P2{100 + std::cos(t) * M.x + std::sin(t) * m.x, -(50 + std::cos(t) * M.y + std::sin(t) * m.y)};
    };
    double span = c.t1 > c.t0 ? c.t1 - c.t0 : c.t1 + 2 * kPi - c.t0;
    EXPECT_TRUE(near(ps[0].start, exact(c.t0), 1e-9));
    EXPECT_TRUE(near(ps[0].segs.back().p3, exact(c.t0 + span), 1e-9));
    // Distance to the ellipse: a point C + a·M + b·m lies within σ·|√(a² + b²) − 1|
    // of it (σ the largest stretch of [M m]), at the parameter atan2(b, a).
    detail::P2 Mp{M.x, -M.y}, mp{m.x, -m.y};
    double det = Mp.x * mp.y - Mp.y * mp.x, sigma = detail::spectralNorm(Mp, mp);
    double worst = 0;
    for (const auto& q : samples(ps[0], 40)) {
      double dx = q.x - 100, dy = q.y + 50;
      double a = (dx * mp.y - dy * mp.x) / det, b = (Mp.x * dy - Mp.y * dx) / det;
      worst = std::max(worst, sigma * std::fabs(std::hypot(a, b) - 1));
      double t = std::atan2(b, a) - c.t0;
      t -= 2 * kPi * std::floor(t / (2 * kPi));
      if (t > 2 * kPi - 1e-9) t = 0;
      EXPECT_LE(t, span + 1e-9);  // within the arc
    }
    EXPECT_LE(worst, 0.0005);
  }
}

// Extrusion (0, 0, −1) mirrors X: a circle at (10, 0) lies at x = −10.
TEST(DxfEntities, ExtrusionMirrorsX) {
  Groups e;
  e.g(0, "CIRCLE").g(8, "0").point(10, 10, 5).g(40, 1.0).g(210, 0.0).g(220, 0.0).g(230, -1.0);
  e.g(0, "LWPOLYLINE").g(8, "0").g(90, 2).g(70, 0).g(10, 1.0).g(20, 1.0).g(10, 3.0).g(20, 2.0).g(210, 0.0).g(220, 0.0).g(230, -1.0);
  Drawing d = readText(file(e.text));
  auto ps = paths(d);
  ASSERT_EQ(ps.size(), 2u);
  for (const auto& q : samples(ps[0])) EXPECT_NEAR(dist(q, {-10, -5}), 1, 0.0005);
  EXPECT_TRUE(near(ps[1].start, {-1, -1}));
  EXPECT_TRUE(near(ps[1].segs[0].p3, {-3, -2}));
}

// ----------------------------------------------------------------- splines

// Non-rational B-splines of degree 1 to 3, clamped and unclamped, uniform
// and not: each Bézier piece equals the spline on its knot span (checked
// against a Cox–de Boor sum at many parameters).
TEST(DxfSplines, BezierPiecesMatchDeBoor) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(-100, 100), gap(0.1, 3);
  for (int degree = 1; degree <= 3; ++degree) {
    for (int trial = 0; trial < 40; ++trial) {
      int n = degree + 1 + static_cast<int>(rng() % 9);
      std::vector<detail::P2> ctrl;
      for (int i = 0; i < n; ++i) ctrl.push_back({coord(rng), coord(rng)});
      // Clamped (ends repeated degree + 1 times) or not; uniform or not;
      // sometimes with a repeated interior knot.
      bool clamped = trial % 2 == 0, uniform = trial % 4 == 1;
      int repeat = trial % 5 == 3 && degree > 1 ? degree + 1 + (n - degree) / 2 : -1;  // a double knot keeps C¹ (degree 1 would break)
      std::vector<double> knots{0};
      for (int i = 1; i < n + degree + 1; ++i) {
        bool flat = (clamped && (i <= degree || i > n)) || i == repeat;
        knots.push_back(knots.back() + (flat ? 0 : uniform ? 1.0 : gap(rng)));
      }
      Drawing d = readText(file(splineEntity(degree, ctrl, knots)));
      ASSERT_TRUE(d.error.empty()) << d.error;
      auto ps = paths(d);
      ASSERT_EQ(ps.size(), 1u) << degree << "/" << trial;
      // Page coordinates flip Y: compare with the flipped spline.
      std::vector<detail::P2> flipped;
      for (auto c : ctrl) flipped.push_back({c.x, -c.y});
      std::size_t seg = 0;
      for (std::size_t i = static_cast<std::size_t>(degree); i < static_cast<std::size_t>(n); ++i) {
        if (!(knots[i] < knots[i + 1])) continue;
        ASSERT_LT(seg, ps[0].segs.size());
        const Seg& s = ps[0].segs[seg++];
        EXPECT_EQ(s.verb, degree == 1 ? kLine : kCubic);
        for (int j = 0; j <= 50; ++j) {
          double u = j / 50.0, t = knots[i] + u * (knots[i + 1] - knots[i]);
          detail::P2 want = deBoorSum(flipped, knots, degree, t);
          EXPECT_LE(dist(at(s, u), want), 1e-9) << "degree " << degree << " span " << i << " u " << u;
        }
      }
      EXPECT_EQ(seg, ps[0].segs.size());
    }
  }
}

// A rational quadratic (a NURBS circle) and a degree-5 spline are flattened
// within 0.01 mm of the true curve.
TEST(DxfSplines, RationalAndHighDegreeFlattened) {
  double w = std::sqrt(0.5), r = 80;
  std::vector<detail::P2> ctrl{{r, 0}, {r, r}, {0, r}, {-r, r}, {-r, 0}, {-r, -r}, {0, -r}, {r, -r}, {r, 0}};
  std::vector<double> weights{1, w, 1, w, 1, w, 1, w, 1};
  std::vector<double> knots{0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4};
  Drawing d = readText(file(splineEntity(2, ctrl, knots, weights)));
  auto ps = paths(d);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_TRUE(ps[0].closed);
  for (const Seg& s : ps[0].segs) EXPECT_EQ(s.verb, kLine);
  for (const auto& q : samples(ps[0], 8)) EXPECT_NEAR(dist(q, {0, 0}), r, 0.01);
  // The chord middles too: the flattening error is measured between points.
  for (const Seg& s : ps[0].segs) EXPECT_NEAR(dist(at(s, 0.5), {0, 0}), r, 0.01);

  std::vector<detail::P2> c5{{0, 0}, {10, 40}, {30, -20}, {50, 60}, {70, -10}, {90, 30}, {120, 0}};
  std::vector<double> k5{0, 0, 0, 0, 0, 0, 1, 2, 2, 2, 2, 2, 2};
  Drawing d5 = readText(file(splineEntity(5, c5, k5)));
  auto p5 = paths(d5);
  ASSERT_EQ(p5.size(), 1u);
  std::vector<detail::P2> flipped;
  for (auto c : c5) flipped.push_back({c.x, -c.y});
  std::vector<detail::P2> exact;
  for (int i = 0; i <= 20000; ++i) exact.push_back(deBoorSum(flipped, k5, 5, 2.0 * i / 20000));
  for (const auto& q : samples(p5[0], 4)) {
    double best = 1e300;
    for (const auto& e : exact) best = std::min(best, dist(q, e));
    EXPECT_LE(best, 0.01);
  }
}

// A spline given by fit points only passes through every fit point, leaves
// along the given start tangent and ends along the end tangent.
TEST(DxfSplines, FitPointsInterpolated) {
  std::vector<detail::Vec3> fit{{0, 0, 0}, {20, 15, 0}, {45, -5, 0}, {60, 30, 0}, {90, 10, 0}, {100, 40, 0}};
  for (bool tangents : {false, true}) {
    SCOPED_TRACE(tangents);
    Groups g;
    g.g(0, "SPLINE").g(8, "0").g(70, 8).g(71, 3).g(72, 0).g(73, 0).g(74, static_cast<int>(fit.size()));
    if (tangents) g.point(12, 1, 0).point(13, 0, 1);
    for (const auto& f : fit) g.point(11, f.x, f.y);
    Drawing d = readText(file(g.text));
    ASSERT_TRUE(d.error.empty());
    EXPECT_EQ(d.interpolatedSplines, 1u);
    auto ps = paths(d);
    ASSERT_EQ(ps.size(), 1u);
    auto pts = samples(ps[0], 400);
    for (const auto& f : fit) {
      double best = 1e300;
      for (const auto& q : pts) best = std::min(best, dist(q, {f.x, -f.y}));
      EXPECT_LE(best, 0.01) << f.x;
    }
    EXPECT_TRUE(near(ps[0].start, {0, 0}));
    EXPECT_TRUE(near(ps[0].segs.back().p3, {100, -40}, 1e-9));
    if (tangents) {
      const Seg& a = ps[0].segs.front();
      const Seg& b = ps[0].segs.back();
      EXPECT_NEAR(a.c1.y - a.p0.y, 0, 1e-9);  // leaves along +X
      EXPECT_GT(a.c1.x - a.p0.x, 0);
      EXPECT_NEAR(b.p3.x - b.c2.x, 0, 1e-9);  // arrives along +Y (−Y on the page)
      EXPECT_LT(b.p3.y - b.c2.y, 0);
    }
  }
}

// ------------------------------------------------------------------ blocks

// A block (a line and a circle, base point (5, 5)) inserted with mirror,
// rotation and a 3 × 2 array: every copy where the transformation puts it.
TEST(DxfBlocks, InsertArraysRotationMirror) {
  Groups blk;
  blk.g(0, "BLOCK").g(8, "0").g(2, "Marca").g(70, 0).point(10, 5, 5).g(3, "Marca");
  blk.g(0, "LINE").g(8, "0").point(10, 5, 5).point(11, 15, 5);
  blk.g(0, "CIRCLE").g(8, "0").point(10, 5, 10).g(40, 2.0);
  blk.g(0, "ENDBLK").g(8, "0");
  double sx = -2, sy = 1.5, rotDeg = 30, colSp = 40, rowSp = 25;
  Groups ins;
  ins.g(0, "INSERT").g(8, "0").g(2, "MARCA").point(10, 100, 200).g(41, sx).g(42, sy).g(43, 1.0).g(50, rotDeg);
  ins.g(70, 3).g(71, 2).g(44, colSp).g(45, rowSp);
  Drawing d = readText(file(ins.text, blk.text));
  ASSERT_TRUE(d.error.empty()) << d.error;
  auto ps = paths(d);
  ASSERT_EQ(ps.size(), 12u);
  double a = rotDeg * kPi / 180, ca = std::cos(a), sa = std::sin(a);
  auto place = [&](double x, double y, int col, int row) {
    double lx = (x - 5) * sx, ly = (y - 5) * sy;
    double ox = col * colSp, oy = row * rowSp;
    double X = 100 + ca * (lx + ox) - sa * (ly + oy), Y = 200 + sa * (lx + ox) + ca * (ly + oy);
    return detail::P2{X, -Y};
  };
  std::size_t i = 0;
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 3; ++col) {
      SCOPED_TRACE(std::to_string(row) + "," + std::to_string(col));
      const auto& line = ps[i++];
      EXPECT_TRUE(near(line.start, place(5, 5, col, row), 1e-9));
      EXPECT_TRUE(near(line.segs[0].p3, place(15, 5, col, row), 1e-9));
      const auto& circle = ps[i++];
      // The circle becomes an ellipse with semi-axes 4 and 3 (mirror and
      // scale): every point satisfies its equation in the block frame.
      for (const auto& q : samples(circle, 30)) {
        double X = q.x - 100, Y = -q.y - 200;
        double bx = ca * X + sa * Y - col * colSp, by = -sa * X + ca * Y - row * rowSp;
        double u = bx / sx, v = by / sy + 5;  // block coordinates minus base
        EXPECT_NEAR(std::hypot(u, v - 10), 2.0, 0.0005 / 1.5);
      }
    }
}

// Nested blocks with BYBLOCK colours and layer "0" taking the INSERT's layer;
// a block that inserts itself, and one nested too deep, are refused and counted.
TEST(DxfBlocks, NestingColoursAndCycles) {
  Groups blk;
  blk.g(0, "BLOCK").g(8, "0").g(2, "INNER").g(70, 0).point(10, 0, 0);
  blk.g(0, "LINE").g(8, "0").g(62, 0).point(10, 0, 0).point(11, 1, 0);      // BYBLOCK, layer 0
  blk.g(0, "LINE").g(8, "Fija").g(62, 256).point(10, 0, 1).point(11, 1, 1);  // BYLAYER on its own layer
  blk.g(0, "ENDBLK");
  blk.g(0, "BLOCK").g(8, "0").g(2, "OUTER").g(70, 0).point(10, 0, 0);
  blk.g(0, "INSERT").g(8, "0").g(62, 0).g(2, "INNER").point(10, 10, 0);
  blk.g(0, "ENDBLK");
  blk.g(0, "BLOCK").g(8, "0").g(2, "LOOP").g(70, 0).point(10, 0, 0);
  blk.g(0, "LINE").g(8, "0").point(10, 0, 0).point(11, 2, 2);
  blk.g(0, "INSERT").g(8, "0").g(2, "LOOP").point(10, 5, 0);
  blk.g(0, "ENDBLK");
  Groups ents;
  ents.g(0, "INSERT").g(8, "Rojo").g(62, 3).g(2, "OUTER").point(10, 100, 0);
  ents.g(0, "INSERT").g(8, "0").g(2, "LOOP").point(10, 0, 50);
  Drawing d = readText(file(ents.text, blk.text, -1, {{"Rojo", 1}, {"Fija", 5}}));
  ASSERT_TRUE(d.error.empty()) << d.error;
  auto ps = paths(d);
  ASSERT_EQ(ps.size(), 3u);
  // BYBLOCK through two levels: the outer INSERT's green.
  EXPECT_EQ(ps[0].rgb, 0x00FF00u);
  EXPECT_EQ(d.layers[ps[0].layer].name, "Rojo");
  EXPECT_TRUE(near(ps[0].start, {110, 0}));
  EXPECT_EQ(ps[1].rgb, 0x0000FFu);
  EXPECT_EQ(d.layers[ps[1].layer].name, "Fija");
  // The loop draws its line once; the self-insert is counted.
  EXPECT_TRUE(near(ps[2].start, {0, -50}));
  ASSERT_EQ(d.skipped.size(), 1u);
  EXPECT_EQ(d.skipped[0].kind, kSkipRecursiveBlock);
  EXPECT_EQ(d.skipped[0].count, 1u);

  // A chain deeper than the limit stops there.
  Groups chain;
  for (int i = 0; i < 30; ++i) {
    chain.g(0, "BLOCK").g(8, "0").g(2, "B" + std::to_string(i)).g(70, 0).point(10, 0, 0);
    chain.g(0, "LINE").g(8, "0").point(10, 0, i).point(11, 1, i);
    if (i + 1 < 30) chain.g(0, "INSERT").g(8, "0").g(2, "B" + std::to_string(i + 1)).point(10, 0, 0);
    chain.g(0, "ENDBLK");
  }
  Groups top;
  top.g(0, "INSERT").g(8, "0").g(2, "B0").point(10, 0, 0);
  Drawing deep = readText(file(top.text, chain.text));
  EXPECT_EQ(deep.pathCount(), 16u);
  ASSERT_EQ(deep.skipped.size(), 1u);
  EXPECT_EQ(deep.skipped[0].kind, kSkipNestedTooDeep);
}

// ------------------------------------------------------- layers and colours

TEST(DxfLayers, ColoursVisibilityAndGrouping) {
  Groups e;
  e.g(0, "LINE").g(8, "Corte").point(10, 0, 0).point(11, 1, 0);               // BYLAYER: red
  e.g(0, "LINE").g(8, "corte").g(62, 5).point(10, 0, 1).point(11, 1, 1);      // ACI 5, same layer (names ignore case)
  e.g(0, "LINE").g(8, "Corte").g(420, 0x123456).point(10, 0, 2).point(11, 1, 2);  // true colour
  e.g(0, "LINE").g(8, "Congelada").point(10, 0, 3).point(11, 1, 3);
  e.g(0, "LINE").g(8, "Apagada").point(10, 0, 4).point(11, 1, 4);
  e.g(0, "CIRCLE").g(8, "Apagada").point(10, 0, 4).g(40, 1.0);
  e.g(0, "LINE").g(8, "Verdadera").point(10, 0, 5).point(11, 1, 5);
  e.g(0, "LINE").g(8, "SinTabla").point(10, 0, 6).point(11, 1, 6);
  e.g(0, "LINE").g(8, "Corte").g(60, 1).point(10, 0, 7).point(11, 1, 7);      // invisible
  e.g(0, "HATCH").g(8, "Corte").g(10, 0.0).g(20, 0.0);
  e.g(0, "TEXT").g(8, "Corte").point(10, 0, 0).g(1, "a");
  e.g(0, "TEXT").g(8, "Corte").point(10, 0, 0).g(1, "b");
  e.g(0, "MTEXT").g(8, "Congelada").point(10, 0, 0).g(1, "c");
  Drawing d = readText(file(e.text, "", -1,
                            {{"Corte", 1}, {"Congelada", 3, 1}, {"Apagada", -4}, {"Verdadera", 2, 0, 0xABCDEF}}));
  ASSERT_TRUE(d.error.empty());
  auto ps = paths(d);
  ASSERT_EQ(ps.size(), 5u);
  EXPECT_EQ(ps[0].rgb, 0xFF0000u);
  EXPECT_EQ(ps[1].rgb, 0x0000FFu);
  EXPECT_EQ(ps[2].rgb, 0x123456u);
  EXPECT_EQ(ps[3].rgb, 0xABCDEFu);
  EXPECT_EQ(ps[4].rgb, 0x000000u);
  ASSERT_EQ(d.layers.size(), 3u);
  EXPECT_EQ(d.layers[0].name, "Corte");
  EXPECT_EQ(d.layers[0].rgb, 0xFF0000u);
  EXPECT_EQ(d.layers[1].name, "Verdadera");
  EXPECT_EQ(d.layers[2].name, "SinTabla");
  EXPECT_EQ(ps[1].layer, 0u);
  EXPECT_EQ(d.hiddenEntities, 5u);
  ASSERT_EQ(d.skipped.size(), 2u);
  EXPECT_EQ(d.skipped[0].kind, "TEXT");
  EXPECT_EQ(d.skipped[0].count, 2u);
  EXPECT_EQ(d.skipped[1].kind, "HATCH");
}

TEST(DxfLayers, NamesDecoded) {
  // R2000 writes Windows-1252; "\U+" escapes stand for other characters.
  std::string e = Groups{}.g(0, "LINE").g(8, "Se\xF1" "al \\U+20AC").point(10, 0, 0).point(11, 1, 0).text;
  Drawing d = readText(file(e));
  ASSERT_EQ(d.layers.size(), 1u);
  EXPECT_EQ(d.layers[0].name, "Se\xC3\xB1" "al \xE2\x82\xAC");
}

// Paper-space entities are not part of the model and are counted.
TEST(DxfLayers, PaperSpaceCounted) {
  Groups e;
  e.g(0, "LINE").g(8, "0").point(10, 0, 0).point(11, 1, 0);
  e.g(0, "LINE").g(67, 1).g(8, "0").point(10, 0, 0).point(11, 1, 0);
  e.g(0, "VIEWPORT").g(67, 1).g(8, "0").point(10, 0, 0);
  Drawing d = readText(file(e.text));
  EXPECT_EQ(d.pathCount(), 1u);
  EXPECT_EQ(d.paperSpaceEntities, 1u);
}

// -------------------------------------------------------------- bad input

TEST(DxfInput, BinaryAndNotDxf) {
  std::string bin("AutoCAD Binary DXF\r\n\x1a\0\0\0SECTION\0", 30);
  Drawing b = readText(bin);
  EXPECT_NE(b.error.find("binario"), std::string::npos) << b.error;
  EXPECT_EQ(readText("").error, "No es un archivo DXF de texto.");
  EXPECT_EQ(readText("hola\nmundo\n").error, "No es un archivo DXF de texto.");
  EXPECT_EQ(readText("0\nLINE\n8\n0\n").error, "No es un archivo DXF de texto.");
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  EXPECT_EQ(readText(png).error, "No es un archivo DXF de texto.");
  Drawing bad = readText("0\nSECTION\n2\nENTITIES\nxx\nLINE\n");
  EXPECT_NE(bad.error.find("línea 5"), std::string::npos) << bad.error;
  // One endless line is refused without holding it.
  std::string endless = "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n" + std::string(3 << 20, 'a');
  EXPECT_NE(readText(endless).error.find("demasiado larga"), std::string::npos);
}

// Cut anywhere, a file never crashes the reader: it fails with a message or
// keeps complete entities only, and says it is incomplete.
TEST(DxfInput, TruncatedAnywhere) {
  Groups e;
  e.g(0, "LINE").g(8, "0").point(10, 0, 0).point(11, 10, 0);
  e.g(0, "LWPOLYLINE").g(8, "0").g(90, 3).g(70, 1).g(10, 0.0).g(20, 0.0).g(42, 0.5).g(10, 10.0).g(20, 0.0).g(10, 10.0).g(20, 5.0);
  e.g(0, "POLYLINE").g(8, "0").g(66, 1).point(10, 0, 0).g(70, 0).g(0, "VERTEX").g(8, "0").point(10, 0, 0)
      .g(0, "VERTEX").g(8, "0").point(10, 4, 4).g(0, "SEQEND");
  e.g(0, "CIRCLE").g(8, "0").point(10, 5, 5).g(40, 2.0);
  std::string whole = file(e.text);
  Drawing full = readText(whole);
  ASSERT_EQ(full.pathCount(), 4u);
  ASSERT_FALSE(full.incomplete);
  std::size_t entities = whole.find("ENTITIES");
  for (std::size_t len = 0; len < whole.size(); ++len) {
    Drawing d = readText(whole.substr(0, len));
    if (!d.error.empty()) {
      EXPECT_EQ(d.pathCount(), 0u);
      continue;
    }
    EXPECT_LE(d.pathCount(), full.pathCount());
    // Paths kept are whole: the same as the first ones of the full file.
    for (std::size_t i = 0; i < d.pathCount(); ++i) EXPECT_EQ(d.verbCount[i], full.verbCount[i]) << len;
    if (len > entities && len + 12 < whole.size()) {
      EXPECT_TRUE(d.incomplete) << len;
    }
  }
  // Streaming in pieces of any size gives the same drawing.
  for (std::size_t piece : {1u, 2u, 7u, 64u, 4096u}) {
    Reader r;
    for (std::size_t i = 0; i < whole.size(); i += piece)
      r.feed(std::span(reinterpret_cast<const std::uint8_t*>(whole.data()) + i, std::min(piece, whole.size() - i)));
    Drawing d = r.finish();
    EXPECT_EQ(d.xy, full.xy);
    EXPECT_EQ(d.verbs, full.verbs);
  }
}

// Too many points: the reader stops as soon as the cap is passed, whether
// the points come in one polyline, in many, or from block arrays.
TEST(DxfInput, PointCap) {
  Options small;
  small.maxPoints = 1000;
  Groups one;
  one.g(0, "LWPOLYLINE").g(8, "0").g(90, 2000).g(70, 0);
  for (int i = 0; i < 2000; ++i) one.g(10, i * 1.0).g(20, 0.0);
  Drawing d1 = readText(file(one.text), small);
  EXPECT_NE(d1.error.find("demasiados puntos (más de 1.000)"), std::string::npos) << d1.error;
  EXPECT_EQ(d1.pathCount(), 0u);

  Groups many;
  for (int i = 0; i < 600; ++i) many.g(0, "LINE").g(8, "0").point(10, 0, i).point(11, 1, i);
  EXPECT_NE(readText(file(many.text), small).error.find("demasiados puntos"), std::string::npos);

  Groups blk;
  blk.g(0, "BLOCK").g(8, "0").g(2, "P").g(70, 0).point(10, 0, 0).g(0, "LINE").g(8, "0").point(10, 0, 0).point(11, 1, 0).g(0, "ENDBLK");
  Groups arr;
  arr.g(0, "INSERT").g(8, "0").g(2, "P").point(10, 0, 0).g(70, 30000).g(71, 30000).g(44, 2.0).g(45, 2.0);
  EXPECT_NE(readText(file(arr.text, blk.text), small).error.find("demasiados puntos"), std::string::npos);

  // An array of a text-only block draws nothing but still ends.
  Groups tb;
  tb.g(0, "BLOCK").g(8, "0").g(2, "T").g(70, 0).point(10, 0, 0).g(0, "TEXT").g(8, "0").point(10, 0, 0).g(1, "x").g(0, "ENDBLK");
  Groups tarr;
  tarr.g(0, "INSERT").g(8, "0").g(2, "T").point(10, 0, 0).g(70, 100000).g(71, 100000).g(44, 2.0).g(45, 2.0);
  Options visits;
  visits.maxEntityVisits = 100000;
  EXPECT_NE(readText(file(tarr.text, tb.text), visits).error.find("repite bloques"), std::string::npos);
}

// The default cap with a generated file of ten million vertices, streamed in
// 1 MB pieces as the browser does: reading stops soon after two million and
// the file is never held whole.
TEST(DxfInput, TenMillionVerticesStopEarly) {
  Reader r;
  std::string head = "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n8\n0\n90\n10000000\n70\n0\n";
  bool going = r.feed(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
  // One megabyte of varied vertices, fed again and again.
  std::string chunk;
  std::size_t perChunk = 0;
  while (chunk.size() < (1 << 20)) {
    chunk += "10\n" + std::to_string(perChunk % 1000) + ".25\n20\n" + std::to_string(perChunk / 1000) + ".5\n";
    ++perChunk;
  }
  std::size_t vertices = 0;
  while (going && vertices < 10'000'000) {
    going = r.feed(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()));
    vertices += perChunk;
  }
  Drawing d = r.finish();
  EXPECT_FALSE(going);
  EXPECT_LT(vertices, 2'100'000u);
  EXPECT_NE(d.error.find("demasiados puntos (más de 2.000.000)"), std::string::npos) << d.error;
  EXPECT_TRUE(d.xy.empty());
}

// ---------------------------------------------------------- hostile files

namespace {

// Processor time of f, in seconds: a busy machine (tests run two at a time)
// does not make it longer.
double secondsFor(const std::function<void()>& f) {
  std::clock_t t0 = std::clock();
  f();
  return static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
}

// The result keeps its promises: packed arrays that agree with each other,
// every coordinate finite and within kMaxOutputMm, finite bounds that hold
// every point on the paths (starts, line ends, cubic ends).
void expectSound(const Drawing& d) {
  std::size_t segments = 0, points = d.pathCount();
  for (std::uint32_t n : d.verbCount) segments += n;
  ASSERT_EQ(segments, d.verbs.size());
  for (std::uint8_t v : d.verbs) points += v == kLine ? 1 : 3;
  ASSERT_EQ(points, d.pointCount());
  ASSERT_EQ(d.closed.size(), d.pathCount());
  ASSERT_EQ(d.rgb.size(), d.pathCount());
  ASSERT_EQ(d.layer.size(), d.pathCount());
  for (std::uint32_t l : d.layer) ASSERT_LT(l, d.layers.size());
  for (double v : d.xy) ASSERT_LE(std::fabs(v), kMaxOutputMm);
  const Bounds& b = d.bounds;
  for (double v : {b.minX, b.minY, b.maxX, b.maxY}) ASSERT_LE(std::fabs(v), kMaxOutputMm);
  auto inside = [&](detail::P2 p) {
    return p.x >= b.minX && p.x <= b.maxX && p.y >= b.minY && p.y <= b.maxY;
  };
  for (const PathView& p : paths(d)) {
    EXPECT_TRUE(inside(p.start));
    for (const Seg& s : p.segs) EXPECT_TRUE(inside(s.p3));
  }
  for (const Skipped& s : d.skipped) EXPECT_GT(s.count, 0u) << s.kind;
}

Groups line(double x0, double y0, double x1, double y1) {
  return Groups{}.g(0, "LINE").g(8, "0").point(10, x0, y0).point(11, x1, y1);
}

// A block definition with base point (0, 0).
std::string blockDef(const std::string& name, const std::string& body) {
  return Groups{}.g(0, "BLOCK").g(8, "0").g(2, name).g(70, 0).point(10, 0, 0).text + body +
         Groups{}.g(0, "ENDBLK").text;
}

std::string insertOf(const std::string& name, double x = 0, double y = 0) {
  return Groups{}.g(0, "INSERT").g(8, "0").g(2, name).point(10, x, y).text;
}

// 50 blocks, each inserting the next twice: 2⁵⁰ lines once expanded.
std::string doublingChain(bool deepestFirst) {
  std::vector<std::string> defs;
  for (int i = 0; i < 50; ++i) {
    std::string body = line(0, 0, 1, 0).text;
    if (i + 1 < 50) body += insertOf("D" + std::to_string(i + 1), 0, 1) + insertOf("D" + std::to_string(i + 1), 0, 2);
    defs.push_back(blockDef("D" + std::to_string(i), body));
  }
  std::string all;
  for (int i = 0; i < 50; ++i) all += defs[static_cast<std::size_t>(deepestFirst ? 49 - i : i)];
  return file(insertOf("D0"), all);
}

// A rational cubic of ten control points, zig-zagging over `size` units.
std::string zigzagSpline(double size, const std::vector<double>& weights = {1, 0.5, 1, 0.5, 1, 0.5, 1, 0.5, 1, 0.5}) {
  std::vector<detail::P2> ctrl;
  for (int i = 0; i < 10; ++i) ctrl.push_back({i * size / 10, i % 2 ? size : 0.0});
  return splineEntity(3, ctrl, {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7}, weights);
}

// A spline of nctrl control points as given, however broken.
std::string rawSpline(int degree, std::size_t nctrl, const std::vector<double>& knots,
                      const std::vector<double>& weights = {}) {
  std::vector<detail::P2> ctrl;
  for (std::size_t i = 0; i < nctrl; ++i) ctrl.push_back({10.0 * static_cast<double>(i), i % 2 ? 10.0 : 0.0});
  return splineEntity(degree, ctrl, knots, weights);
}

struct Hostile {
  const char* name;
  std::string text;  // a whole file
  std::size_t paths;
  std::map<std::string, std::size_t> skipped;  // exactly these kinds and counts
  std::string error;                           // part of the message; empty: no error
  std::function<void(const Drawing&)> more = nullptr;
};

}  // namespace

// Hostile files: each is read in well under a second, drops exactly what is
// bad (whole entities, counted by reason) and keeps what is good, or stops
// with its Spanish message; every number that comes out is finite.
TEST(DxfHostile, Table) {
  auto G = [] { return Groups{}; };
  const std::string good = line(0, 0, 10, 0).text;
  std::vector<Hostile> table;
  table.push_back({"weights far apart",
                   file(good + zigzagSpline(100, {1e308, 1e-308, 1e308, 1e-308, 1e308, 1e-308, 1e308, 1e-308, 1e308, 1e-308}) +
                       zigzagSpline(100, {1, 1e-13, 1, 1, 1, 1, 1, 1, 1, 1}) +
                       zigzagSpline(100, {1, 1e-12, 1, 1, 1, 1, 1, 1, 1, 1}) +
                       // Equal weights, however large, make no rational curve.
                       zigzagSpline(1e19, std::vector<double>(10, 1e300))),
                   3,
                   {{kSkipDamagedCurve, 2}}});
  table.push_back({"coordinates of 1e308",
                   file(good + line(1e308, 0, 0, 0).text + line(0, 0, -1e308, 5).text + line(1e21, 0, 0, 0).text +
                       G().g(0, "LINE").g(8, "0").g(10, "1e400").g(20, 0.0).point(11, 1, 1).text +
                       G().g(0, "LINE").g(8, "0").g(10, "nan").g(20, 0.0).point(11, 1, 1).text +
                       G().g(0, "LWPOLYLINE").g(8, "0").g(90, 2).g(70, 0).g(10, 0.0).g(20, 0.0).g(10, -1e308).g(20, 1.0).text +
                       G().g(0, "POLYLINE").g(8, "0").g(66, 1).point(10, 0, 0).g(70, 0).g(0, "VERTEX").g(8, "0")
                           .point(10, 0, 0).g(0, "VERTEX").g(8, "0").point(10, 1e308, 0).g(0, "SEQEND").text +
                       G().g(0, "CIRCLE").g(8, "0").point(10, 0, 1e308).g(40, 1.0).text +
                       G().g(0, "SPLINE").g(8, "0").g(71, 3).point(11, 0, 0).point(11, 1e308, 1).point(11, 2, 0).text),
                   1,
                   {{kSkipDamagedEntity, 7}, {kSkipDamagedCurve, 2}}});
  table.push_back({"parsecs",
                   file(line(0, 0, 100, 0).text + line(0, 1, 1e11, 1).text, "", 20),
                   1,
                   {{kSkipDamagedEntity, 1}},  // 3·10³⁰ mm: past the output range
                   "",
                   [](const Drawing& d) {
                     EXPECT_EQ(d.insunits, 20);
                     EXPECT_NEAR(d.bounds.maxX, 100 * 3.0856775814913673e19, 1e8);
                     EXPECT_EQ(d.bounds.minX, 0);
                   }});
  table.push_back({"block inserting itself",
                   file(insertOf("LOOP"), blockDef("LOOP", line(0, 0, 1, 1).text + insertOf("LOOP", 5, 0))),
                   1,
                   {{kSkipRecursiveBlock, 1}}});
  table.push_back({"two blocks inserting each other",
                   file(insertOf("A") + insertOf("B", 0, 50),
                        blockDef("A", line(0, 0, 1, 0).text + insertOf("B", 0, 10)) +
                            blockDef("B", line(0, 0, 0, 1).text + insertOf("A", 10, 0))),
                   2,
                   {{kSkipRecursiveBlock, 2}}});
  table.push_back({"a cycle below an array",
                   file(insertOf("TOP"),
                        blockDef("TOP", G().g(0, "INSERT").g(8, "0").g(2, "A").point(10, 0, 0).g(70, 100).g(71, 100)
                                            .g(44, 5.0).g(45, 5.0).text) +
                            blockDef("A", line(0, 0, 1, 0).text + insertOf("B")) +
                            blockDef("B", line(0, 0, 0, 1).text + insertOf("A"))),
                   10000,
                   {{kSkipRecursiveBlock, 10000}}});
  table.push_back({"50 doubling blocks, deepest defined first", doublingChain(true), 0, {},
                   "demasiados puntos (más de 2.000.000)"});
  table.push_back({"50 doubling blocks, shallowest defined first", doublingChain(false), 0, {},
                   "demasiados puntos (más de 2.000.000)"});
  table.push_back({"text-only block in a huge array",
                   file(G().g(0, "INSERT").g(8, "0").g(2, "T").point(10, 0, 0).g(70, 3000).g(71, 3000).g(44, 2.0).g(45, 2.0).text,
                        blockDef("T", G().g(0, "TEXT").g(8, "0").point(10, 0, 0).g(1, "x").text)),
                   0, {}, "repite bloques"});
  table.push_back({"missing blocks",
                   file(insertOf("NADA") + insertOf("HAS"), blockDef("HAS", good + insertOf("TAMPOCO"))),
                   1,
                   {{kSkipMissingBlock, 2}}});
  table.push_back({"broken splines",
                   file(good + rawSpline(0, 4, {0, 1, 2, 3, 4}) + rawSpline(16, 20, std::vector<double>(37, 0.0)) +
                       rawSpline(3, 3, {0, 0, 0, 0, 1, 1, 1}) + rawSpline(3, 5, {0, 0, 0, 0, 2, 1, 1, 1, 1}) +
                       rawSpline(3, 5, {0, 0, 0, 1, 1, 1}) + rawSpline(3, 4, {0, 0, 0, 0, 0, 0, 0, 0}) +
                       rawSpline(3, 4, {0, 0, 0, 0, 1, 1, 1, 1}, {1, -1, 1, 1}) +
                       G().g(0, "SPLINE").g(8, "0").g(71, 3).point(11, 5, 5).text +
                       G().g(0, "SPLINE").g(8, "0").g(71, 3).g(40, "nan").point(10, 0, 0).point(10, 1, 1).text),
                   1,
                   {{kSkipDamagedCurve, 9}}});
  table.push_back({"bad INSERT numbers",
                   file(G().g(0, "INSERT").g(8, "0").g(2, "P").point(10, 0, 0).g(41, 0.0).text +
                            G().g(0, "INSERT").g(8, "0").g(2, "P").point(10, 0, 0).g(42, "nan").text +
                            G().g(0, "INSERT").g(8, "0").g(2, "P").point(10, 0, 0).g(41, 1e300).text +
                            G().g(0, "INSERT").g(8, "0").g(2, "P").point(10, 0, 0).g(43, 1e300).text +
                            G().g(0, "INSERT").g(8, "0").g(2, "P").point(10, 0, 0).g(50, 1e300).text +
                            G().g(0, "INSERT").g(8, "0").g(2, "P").point(10, 0, 0).g(70, 2).g(44, 1e300).text +
                            G().g(0, "INSERT").g(8, "0").g(2, "P").point(10, 0, 0).g(210, "inf").g(230, 1.0).text +
                            G().g(0, "INSERT").g(8, "0").g(2, "P").point(10, 0, 0).g(43, 0.0).text +
                            G().g(0, "INSERT").g(8, "0").g(2, "FAR").point(10, 0, 0).text,
                        blockDef("P", good) +
                            G().g(0, "BLOCK").g(8, "0").g(2, "FAR").g(70, 0).point(10, 1e300, 0).text + good +
                            G().g(0, "ENDBLK").text),
                   1,  // a zero Z scale only flattens what Z is dropped from
                   {{kSkipDamagedEntity, 8}}});
  table.push_back({"bulges out of range",
                   file(good +
                       G().g(0, "LWPOLYLINE").g(8, "0").g(90, 2).g(70, 0).g(10, 0.0).g(20, 0.0).g(42, 1e300).g(10, 1.0).g(20, 0.0).text +
                       G().g(0, "LWPOLYLINE").g(8, "0").g(90, 2).g(70, 0).g(10, 0.0).g(20, 0.0).g(42, "nan").g(10, 1.0).g(20, 0.0).text +
                       G().g(0, "POLYLINE").g(8, "0").g(66, 1).point(10, 0, 0).g(70, 0).g(0, "VERTEX").g(8, "0")
                           .point(10, 0, 0).g(42, 1e7).g(0, "VERTEX").g(8, "0").point(10, 1, 0).g(0, "SEQEND").text +
                       // A bulge within range whose arc (radius 2.5·10³¹ mm) leaves the output range.
                       G().g(0, "LWPOLYLINE").g(8, "0").g(90, 2).g(70, 0).g(10, 0.0).g(20, 0.0).g(42, 1e6).g(10, 1e20).g(20, 0.0).text,
                        "", 7),  // kilometres
                   1,
                   {{kSkipDamagedCurve, 4}}});
  table.push_back({"bad circles, arcs and ellipses",
                   file(good + G().g(0, "ELLIPSE").g(8, "0").point(10, 0, 0).point(11, 1, 0).g(40, "nan").text +
                       G().g(0, "ELLIPSE").g(8, "0").point(10, 0, 0).point(11, 1, 0).g(40, 1e300).text +
                       G().g(0, "ELLIPSE").g(8, "0").point(10, 0, 0).point(11, 1, 0).g(40, 0.5).g(41, 1e300).text +
                       G().g(0, "ELLIPSE").g(8, "0").point(10, 0, 0).point(11, 0, 0).g(40, 0.5).text +
                       G().g(0, "ARC").g(8, "0").point(10, 0, 0).g(40, -1.0).g(50, 0.0).g(51, 90.0).text +
                       G().g(0, "ARC").g(8, "0").point(10, 0, 0).g(40, 1.0).g(50, "nan").g(51, 90.0).text +
                       G().g(0, "CIRCLE").g(8, "0").point(10, 0, 0).g(40, 0.0).text +
                       G().g(0, "CIRCLE").g(8, "0").point(10, 0, 0).g(40, 1e300).text +
                       G().g(0, "CIRCLE").g(8, "0").point(10, 0, 0).g(40, 1.0).g(210, "nan").g(230, 1.0).text),
                   1,
                   {{kSkipDamagedCurve, 9}}});
  table.push_back({"a circle of 1e20 mm",
                   file(G().g(0, "CIRCLE").g(8, "0").point(10, 0, 0).g(40, 1e20).text),
                   1,
                   {},
                   "",
                   [](const Drawing& d) {
                     // Pieces stop at kMaxArcPiecesPerTurn, however fine the tolerance asks.
                     EXPECT_LE(d.pointCount(), 3u * detail::kMaxArcPiecesPerTurn + 1);
                     EXPECT_NEAR(d.bounds.maxX, 1e20, 1e6);
                   }});
  std::string deep;
  for (int i = 0; i < 3; ++i)
    deep += blockDef("S" + std::to_string(i), G().g(0, "INSERT").g(8, "0").g(2, "S" + std::to_string(i + 1))
                                                    .point(10, 0, 0).g(41, 1e12).g(42, 1e12).text);
  deep += blockDef("S3", line(0, 0, 1, 0).text + line(0, 0, 1e-20, 0).text);
  table.push_back({"scales multiplying past the output range", file(insertOf("S0"), deep), 1,
                   {{kSkipDamagedEntity, 1}}});
  // At the caps: the most work each cap lets through still takes well under a second.
  table.push_back({"two million points of arrayed lines",
                   file(G().g(0, "INSERT").g(8, "0").g(2, "L").point(10, 0, 0).g(70, 1000).g(71, 999).g(44, 2.0).g(45, 2.0).text,
                        blockDef("L", line(0, 0, 1, 0).text)),
                   999000,
                   {}});
  table.push_back({"arrayed text up to the visit cap",
                   file(G().g(0, "INSERT").g(8, "0").g(2, "T").point(10, 0, 0).g(70, 1580).g(71, 1580).g(44, 2.0).g(45, 2.0).text,
                        blockDef("T", G().g(0, "TEXT").g(8, "0").point(10, 0, 0).g(1, "x").text)),
                   0,
                   {{"TEXT", 1580u * 1580u}}});
  table.push_back({"arrayed circles of the finest pieces",
                   file(G().g(0, "INSERT").g(8, "0").g(2, "C").point(10, 0, 0).g(70, 160).g(44, 1.0).g(45, 1.0).text,
                        blockDef("C", G().g(0, "CIRCLE").g(8, "0").point(10, 0, 0).g(40, 1e19).text)),
                   160,
                   {}});
  // Work that draws nothing counts too: 3,000 frame vertices a copy.
  Groups frame;
  frame.g(0, "POLYLINE").g(8, "0").g(66, 1).point(10, 0, 0).g(70, 4);
  for (int i = 0; i < 3000; ++i) frame.g(0, "VERTEX").g(8, "0").point(10, i, 0).g(70, 16);
  frame.g(0, "SEQEND");
  table.push_back({"arrayed polyline of frame vertices only",
                   file(G().g(0, "INSERT").g(8, "0").g(2, "F").point(10, 0, 0).g(70, 1000).g(71, 1000).g(44, 2.0).g(45, 2.0).text,
                        blockDef("F", frame.text)),
                   0, {}, "demasiados puntos"});
  table.push_back({"a curve too big to flatten", file(good + zigzagSpline(1e19)), 1, {{kSkipDamagedCurve, 1}}});
  std::string huge;
  for (int i = 0; i < 20; ++i) huge += zigzagSpline(1e19);
  table.push_back({"many curves too big to flatten", file(good + huge), 0, {},
                   "El DXF tiene curvas que piden demasiados cálculos; no se ha importado."});

  for (Hostile& h : table) {
    SCOPED_TRACE(h.name);
    Drawing d;
    double took = secondsFor([&] { d = readText(h.text); });
    EXPECT_LT(took, 1.0);
    if (h.error.empty()) {
      ASSERT_EQ(d.error, "");
    } else {
      EXPECT_NE(d.error.find(h.error), std::string::npos) << d.error;
      EXPECT_EQ(d.pointCount(), 0u);
    }
    EXPECT_EQ(d.pathCount(), h.paths);
    std::map<std::string, std::size_t> skipped;
    for (const Skipped& s : d.skipped) skipped[s.kind] = s.count;
    EXPECT_EQ(skipped, h.skipped);
    expectSound(d);
    if (h.more) h.more(d);
  }
}

// The curve work caps count every step, points kept or not: a NURBS circle
// that needs a few thousand steps is drawn by default, dropped as damaged
// under a per-curve cap below its need, and stops the reading under a
// whole-file cap below it.
TEST(DxfHostile, CurveWorkCaps) {
  double w = std::sqrt(0.5), r = 80;
  std::vector<detail::P2> ctrl{{r, 0}, {r, r}, {0, r}, {-r, r}, {-r, 0}, {-r, -r}, {0, -r}, {r, -r}, {r, 0}};
  std::string text = file(line(0, 0, 1, 0).text +
                          splineEntity(2, ctrl, {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4}, {1, w, 1, w, 1, w, 1, w, 1}));
  Drawing whole = readText(text);
  ASSERT_EQ(whole.error, "");
  EXPECT_EQ(whole.pathCount(), 2u);
  EXPECT_TRUE(whole.skipped.empty());

  Options perCurve;
  perCurve.maxCurveSteps = 100;
  Drawing dropped = readText(text, perCurve);
  ASSERT_EQ(dropped.error, "");
  EXPECT_EQ(dropped.pathCount(), 1u);
  ASSERT_EQ(dropped.skipped.size(), 1u);
  EXPECT_EQ(dropped.skipped[0].kind, kSkipDamagedCurve);

  Options total;
  total.maxTotalCurveSteps = 100;
  EXPECT_EQ(readText(text, total).error, "El DXF tiene curvas que piden demasiados cálculos; no se ha importado.");
}

// The bounds are those of the curves, not of their control points: a
// rotated ellipse's box matches the true curve's extremes (sampled densely)
// and is smaller than its control points' box; nothing drawn gives zeros.
TEST(DxfHostile, BoundsOfTheCurves) {
  Groups e;
  e.g(0, "ELLIPSE").g(8, "0").point(10, 100, 50).point(11, 30, 30).g(40, 0.4).g(41, 0.0).g(42, 2 * kPi);
  Drawing d = readText(file(e.text));
  ASSERT_EQ(d.pathCount(), 1u);
  detail::Vec3 M{30, 30, 0}, m = 0.4 * detail::cross({0, 0, 1}, M);
  double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
  for (int i = 0; i < 200000; ++i) {
    double t = 2 * kPi * i / 200000;
    double x = 100 + std::cos(t) * M.x + std::sin(t) * m.x, y = -(50 + std::cos(t) * M.y + std::sin(t) * m.y);
    lo[0] = std::min(lo[0], x), hi[0] = std::max(hi[0], x), lo[1] = std::min(lo[1], y), hi[1] = std::max(hi[1], y);
  }
  EXPECT_NEAR(d.bounds.minX, lo[0], 0.001);
  EXPECT_NEAR(d.bounds.maxX, hi[0], 0.001);
  EXPECT_NEAR(d.bounds.minY, lo[1], 0.001);
  EXPECT_NEAR(d.bounds.maxY, hi[1], 0.001);
  double cmin = 1e300, cmax = -1e300;
  for (std::size_t i = 0; i < d.xy.size(); i += 2) cmin = std::min(cmin, d.xy[i]), cmax = std::max(cmax, d.xy[i]);
  EXPECT_LT(cmin, d.bounds.minX - 0.1);  // the control points stand outside
  EXPECT_GT(cmax, d.bounds.maxX + 0.1);

  Drawing none = readText(file(Groups{}.g(0, "TEXT").g(8, "0").point(10, 5, 5).g(1, "a").text));
  EXPECT_EQ(none.bounds.minX, 0);
  EXPECT_EQ(none.bounds.maxX, 0);
  EXPECT_EQ(none.bounds.minY, 0);
  EXPECT_EQ(none.bounds.maxY, 0);
}

// Just under the point cap, a file of 1,999,000 vertices is read whole and
// quickly, streamed in 1 MB pieces as the browser does.
TEST(DxfHostile, JustUnderThePointCap) {
  std::string text = "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n8\n0\n90\n1999000\n70\n0\n";
  for (int i = 0; i < 1'999'000; ++i)
    text += "10\n" + std::to_string(i % 1000) + ".25\n20\n" + std::to_string(i / 1000) + ".5\n";
  text += "0\nENDSEC\n0\nEOF\n";
  Drawing d;
  double took = secondsFor([&] {
    Reader r;
    for (std::size_t i = 0; i < text.size(); i += 1 << 20)
      r.feed(std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + i, std::min<std::size_t>(1 << 20, text.size() - i)));
    d = r.finish();
  });
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.pointCount(), 1'999'000u);
  EXPECT_EQ(d.pathCount(), 1u);
  EXPECT_LT(took, 1.0);
  EXPECT_EQ(d.bounds.minX, 0.25);
  EXPECT_EQ(d.bounds.maxX, 999.25);
  EXPECT_EQ(d.bounds.minY, -1998.5);
  EXPECT_EQ(d.bounds.maxY, -0.5);
}

// ------------------------------------------------------ our own DXF files

// The cutter DXF writer's files read back to the same paths (Y up in the
// file, down on the page; closed paths closed; colours by nearest ACI).
TEST(DxfRoundTrip, CutWriterReadsBack) {
  using trazalia::cut::CutPath;
  std::vector<CutPath> in{
      {{{10, 10}, {60, 10}, {60, 40}, {10, 40}}, true, "#ff0000"},
      {{{0, 0}, {12.3456, 7.8912}, {20.5, -3.25}}, false, "#0000ff"},
      {{{100, 100}, {101, 100}}, false, "#000000"},
  };
  for (bool byColour : {true, false}) {
    std::string text = trazalia::cut::writeDxf(in, byColour);
    Drawing d = readText(text);
    ASSERT_TRUE(d.error.empty()) << d.error;
    EXPECT_FALSE(d.incomplete);
    auto ps = paths(d);
    ASSERT_EQ(ps.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      EXPECT_EQ(ps[i].closed, in[i].closed);
      ASSERT_EQ(ps[i].segs.size() + 1, in[i].pts.size());
      EXPECT_TRUE(near(ps[i].start, {in[i].pts[0].x, -in[i].pts[0].y}));
      for (std::size_t k = 0; k < ps[i].segs.size(); ++k) {
        EXPECT_EQ(ps[i].segs[k].verb, kLine);
        EXPECT_TRUE(near(ps[i].segs[k].p3, {in[i].pts[k + 1].x, -in[i].pts[k + 1].y}));
      }
    }
    if (byColour) {
      EXPECT_EQ(ps[0].rgb, 0xFF0000u);
      EXPECT_EQ(ps[1].rgb, 0x0000FFu);
      EXPECT_EQ(ps[2].rgb, 0x000000u);
      EXPECT_EQ(d.layers[ps[0].layer].name, "COLOR_FF0000");
    } else {
      EXPECT_EQ(d.layers.size(), 1u);
      EXPECT_EQ(d.layers[0].name, "CORTE");
    }
  }
}
