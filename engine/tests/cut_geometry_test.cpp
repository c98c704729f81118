// Flattening of path data and page elements into cut paths, the cut frame,
// and the cutting order.
#include <trazalia/cut/cut.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

using namespace trazalia::cut;

namespace {

// Pixels per millimetre at 96 per inch and 25.4 mm per inch. Element attributes are given in
// pixels and the cut paths come back in millimetres, so 96 px reads back as 25.4 mm.
constexpr double kPxPerMm = 96.0 / 25.4;

// Builds a point list from brace pairs, so each expected polyline fits on one line.
std::vector<Point> P(std::initializer_list<std::pair<double, double>> l) {
  std::vector<Point> v;
  for (auto [x, y] : l) v.push_back({x, y});
  return v;
}

// The size check is an ASSERT, so a size mismatch ends the helper before the loop can index past
// the end of either list. The default tolerance suits exact arithmetic; callers loosen it for
// flattened curves.
void expectPointsNear(const std::vector<Point>& got, const std::vector<Point>& want, double eps = 1e-9) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, eps) << "point " << i;
    EXPECT_NEAR(got[i].y, want[i].y, eps) << "point " << i;
  }
}

// A page element with only its tag set. Each test then fills in just the attributes, stroke, fill
// or matrix it needs.
PageElement element(std::string tag) {
  PageElement e;
  e.attrs.tag = std::move(tag);
  return e;
}

// std::to_charsconv without a format writes the shortest text that parses back to the same double.
// Parsing that text gives exactly mm * kPxPerMm, so results in millimetres can be compared at
// 1e-9. The 32-byte buffer holds any such text, and the string runs from buf to the returned end
// pointer.
std::string px(double mm) {  // exact text of the pixel value
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, mm * kPxPerMm).ptr);
}

// Corners start at (x0, y0), so that corner is the start point the cut-order tests measure
// distances from.
CutPath square(double x0, double y0, double side, bool closed = true) {
  return CutPath{P({{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}}), closed, "#000000"};
}

// Projects p onto the segment's line and clamps the parameter to [0, 1], so the nearest point
// never lies past either end. A zero-length segment uses a itself. Example: p = (5, 5), a = (0,
// 0), b = (10, 0) gives t = 0.5 and a distance of 5.
double distToSegment(Point p, Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double l2 = dx * dx + dy * dy;
  double t = l2 == 0 ? 0 : std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l2, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Takes the minimum over consecutive segments. A polyline with fewer than two points has no
// segments and gives infinity.
double distToPolyline(Point p, const std::vector<Point>& pl) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < pl.size(); ++i) best = std::min(best, distToSegment(p, pl[i - 1], pl[i]));
  return best;
}

}  // namespace

TEST(PathData, NumberGrammarAndCommands) {
  struct Case {
    const char* d;
    std::vector<std::vector<Point>> polys;
    std::vector<bool> closed;
  };
  // "M1.5.5" reads as 1.5 and .5, because a second dot starts a new number. A sign also starts
  // one, as in "-1-2". Pairs after a move are implicit line-tos, relative after "m": (1,1) then
  // (3,3). After Z the current point returns to the subpath start, so "L20 20" opens a new
  // polyline from (0,0). Numbers straight after z are dropped. A half-read segment is discarded,
  // and an out-of-range number ends the path while keeping the points already read.
  const std::vector<Case> cases = {
      {"M1.5.5 L-1-2", {P({{1.5, 0.5}, {-1, -2}})}, {false}},
      {"M1e1,2E-1 l+1.5e+1 -.5", {P({{10, 0.2}, {25, -0.3}})}, {false}},
      {"M0 0 H10 V5 h-3 v-1", {P({{0, 0}, {10, 0}, {10, 5}, {7, 5}, {7, 4}})}, {false}},
      {"m1 1 2 2 l1 0", {P({{1, 1}, {3, 3}, {4, 3}})}, {false}},
      {"M0 0 L10 0 L10 10 Z L20 20", {P({{0, 0}, {10, 0}, {10, 10}}), P({{0, 0}, {20, 20}})}, {true, false}},
      {"M0 0 L5 5 M10 10 L11 11", {P({{0, 0}, {5, 5}}), P({{10, 10}, {11, 11}})}, {false, false}},
      {"M0 0 L5 0 L5 5 z 7 7 L1 1", {P({{0, 0}, {5, 0}, {5, 5}}), P({{0, 0}, {1, 1}})}, {true, false}},
      {"1 2 M3 4 L5 6", {P({{3, 4}, {5, 6}})}, {false}},   // numbers before any command are skipped
      {"M 3 4 ## L 5 6 garbage", {P({{3, 4}, {5, 6}})}, {false}},  // other characters are skipped
      {"M1 1 M2 2 M3 3", {}, {}},                                  // lone moves emit nothing
      {"M0 0 L1 1 L2", {P({{0, 0}, {1, 1}})}, {false}},            // unterminated segment
      {"M0 0 L1 M5 5 L6 6", {P({{5, 5}, {6, 6}})}, {false}},       // segment cut short by a command
      {"M0 0 L1 1 L1e400 5 L9 9", {P({{0, 0}, {1, 1}})}, {false}}, // out-of-range number ends the path
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    // These inputs hold only straight segments, so the tolerance does not change the result.
    auto polys = pathDataToPolylines(c.d, 0.1);
    // An ASSERT here keeps the loop from indexing c.polys or c.closed past their ends when the
    // counts differ.
    ASSERT_EQ(polys.size(), c.polys.size());
    for (std::size_t i = 0; i < polys.size(); ++i) {
      expectPointsNear(polys[i].pts, c.polys[i]);
      EXPECT_EQ(polys[i].closed, c.closed[i]);
    }
  }
}

TEST(PathData, RelativeFormsAndReflectionsMatchTheirAbsoluteForms) {
  // In the first pair, S reflects the previous cubic's second control (10,10) about its end
  // (10,0), giving (10,-10). In the third pair, T reflects the control (5,10) about (10,0), giving
  // (15,-10). A quadratic raised to a cubic puts its controls two thirds of the way from each end
  // towards the quadratic control, giving (10/3, 20/3) and (20/3, 20/3). In the last pair, S
  // follows a line, so its first control is the current point.
  const std::vector<std::pair<const char*, const char*>> same = {
      {"M0 0 C0 10 10 10 10 0 S20 -10 20 0", "M0 0 C0 10 10 10 10 0 C10 -10 20 -10 20 0"},
      {"M0 0 S5 10 10 0", "M0 0 C0 0 5 10 10 0"},  // no earlier cubic: first control is the current point
      {"M0 0 Q5 10 10 0 T20 0", "M0 0 Q5 10 10 0 Q15 -10 20 0"},
      {"M0 0 T10 0", "M0 0 Q0 0 10 0"},
      {"M0 0 Q5 10 10 0", "M0 0 C3.3333333333333335 6.666666666666667 6.666666666666667 6.666666666666667 10 0"},
      {"M1 1 c0 10 10 10 10 0 s10 -10 10 0", "M1 1 C1 11 11 11 11 1 S21 -9 21 1"},
      {"M1 1 q5 10 10 0 t10 0", "M1 1 Q6 11 11 1 T21 1"},
      {"M1 1 a5 5 0 0 1 10 0", "M1 1 A5 5 0 0 1 11 1"},
      {"M0 0 L5 5 C5 5 6 6 7 7 L1 0 S 2 2 3 3", "M0 0 L5 5 C5 5 6 6 7 7 L1 0 C1 0 2 2 3 3"},
  };
  for (auto [a, b] : same) {
    SCOPED_TRACE(a);
    // Both forms are flattened with the same tolerance, so equal curves must subdivide
    // identically. That is why the points can be compared at 1e-9.
    auto pa = pathDataToPolylines(a, 0.01);
    auto pb = pathDataToPolylines(b, 0.01);
    ASSERT_EQ(pa.size(), pb.size());
    for (std::size_t i = 0; i < pa.size(); ++i) expectPointsNear(pa[i].pts, pb[i].pts, 1e-9);
  }
}

TEST(PathData, CurvesStayWithinToleranceAndEndExactly) {
  // The fixed seed makes every run draw the same 120 curves.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> u(-100, 100);
  for (double tol : {0.5, 0.05, 0.005}) {
    for (int k = 0; k < 40; ++k) {
      double c[8];
      std::string d = "M";
      for (int i = 0; i < 8; ++i) {
        c[i] = u(rng);
        // The first pair is the move target; " C" follows it, so the next three pairs are the two
        // controls and the end.
        d += std::to_string(static_cast<int>(c[i])) + (i == 1 ? " C" : " ");
      }
      bool quad = k % 4 == 0;  // quadratics go through the same flattening once raised
      // The quadratic reuses c[2], c[3] as its control and c[6], c[7] as its end, matching the
      // terms of the evaluator below.
      if (quad) d = "M" + std::to_string(int(c[0])) + " " + std::to_string(int(c[1])) + " Q" +
                    std::to_string(int(c[2])) + " " + std::to_string(int(c[3])) + " " + std::to_string(int(c[6])) +
                    " " + std::to_string(int(c[7]));
      auto polys = pathDataToPolylines(d, tol);
      ASSERT_EQ(polys.size(), 1u);
      const auto& pl = polys[0].pts;
      // Samples the exact Bezier at 401 parameter values. Each sample must lie within the
      // tolerance of the polyline, with a tiny slack for rounding.
      for (int i = 0; i <= 400; ++i) {
        double t = i / 400.0, s = 1 - t;
        auto at = [&](int o) {
          if (quad) return s * s * c[o] + 2 * s * t * c[2 + o] + t * t * c[6 + o];
          return s * s * s * c[o] + 3 * s * s * t * c[2 + o] + 3 * s * t * t * c[4 + o] + t * t * t * c[6 + o];
        };
        EXPECT_LE(distToPolyline({at(0), at(1)}, pl), tol * 1.0001 + 1e-9) << d << " t=" << t;
      }
      // End points are copied exactly, not computed from the flattening, so equality holds here.
      EXPECT_EQ(pl.front(), (Point{c[0], c[1]}));
      EXPECT_EQ(pl.back(), (Point{c[6], c[7]}));
      // The point count stays bounded for every random curve and tolerance.
      EXPECT_LE(pl.size(), 32769u);
    }
  }
}

TEST(PathData, CurveFoldedOntoItsChordIsStillSubdivided) {
  // Control points on the chord line but far past its ends: a flat but
  // overshooting curve must not collapse into its chord.
  auto polys = pathDataToPolylines("M0 0 C100 0 -90 0 10 0", 0.1);
  ASSERT_EQ(polys.size(), 1u);
  // Both extremes start at 0, which lies on the curve because it is the start point.
  double maxX = 0, minX = 0;
  for (auto& p : polys[0].pts) {
    maxX = std::max(maxX, p.x);
    minX = std::min(minX, p.x);
  }
  // x(t) from the controls 0, 100, -90, 10 peaks near 29.8 at t = 0.2 and bottoms near -19.8 at t
  // = 0.8. A flattening that kept only the chord would stay within [0, 10].
  EXPECT_GT(maxX, 25);
  EXPECT_LT(minX, -15);
}

TEST(PathData, Arcs) {
  // Half circle of radius 10 from (0,0) to (20,0), sweep 1: through y < 0 (y down).
  auto top = pathDataToPolylines("M0 0 A10 10 0 0 1 20 0", 0.01);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].pts.back(), (Point{20, 0}));
  // Every vertex lies on the circle of centre (10,0) within 1e-9. Only the chords between vertices
  // deviate, within the tolerance.
  for (auto& p : top[0].pts) EXPECT_NEAR(std::hypot(p.x - 10, p.y), 10, 1e-9);
  // The middle vertex is near the top of the half circle, at y = -10, because y grows downwards.
  EXPECT_LT(top[0].pts[top[0].pts.size() / 2].y, -9.9);
  auto bottom = pathDataToPolylines("M0 0 A10 10 0 0 0 20 0", 0.01);
  EXPECT_GT(bottom[0].pts[bottom[0].pts.size() / 2].y, 9.9);

  // Radii too small for the end points are scaled up to a half ellipse.
  auto scaled = pathDataToPolylines("M0 0 A1 1 0 0 1 20 0", 0.01);
  for (auto& p : scaled[0].pts) EXPECT_NEAR(std::hypot(p.x - 10, p.y), 10, 1e-9);

  // Zero radius is a straight segment; a zero-length arc appends its end only.
  auto flat = pathDataToPolylines("M0 0 A0 5 0 0 1 20 0", 0.01);
  expectPointsNear(flat[0].pts, P({{0, 0}, {20, 0}}));
  auto same = pathDataToPolylines("M0 0 L1 0 A5 5 0 0 1 1 0", 0.01);
  // The arc ends where it starts, so (1,0) appears twice; no arc points come between the two
  // copies.
  expectPointsNear(same[0].pts, P({{0, 0}, {1, 0}, {1, 0}}));

  // Segment count: at least 2, at most 720 however fine the tolerance.
  auto coarse = pathDataToPolylines("M0 0 A10 10 0 0 1 20 0", 1000);
  // A tolerance of 1000 still gives the minimum of 2 segments, so the path has 3 points.
  EXPECT_EQ(coarse[0].pts.size(), 3u);
  // A large arc ending 0.001 from its start is almost a full circle. Even with tolerance 1e-12 it
  // gets 720 segments, so the path has 721 points.
  auto fine = pathDataToPolylines("M0 0 A10 10 0 1 1 0 0.001", 1e-12);
  EXPECT_EQ(fine[0].pts.size(), 721u);
  EXPECT_EQ(fine[0].pts.back(), (Point{0, 0.001}));

  // Rotated ellipse, large arc: the polyline runs over more than half of the
  // ellipse (perimeter of a 20 x 10 ellipse is about 96.9).
  auto rot = pathDataToPolylines("M0 0 A20 10 30 1 0 10 10", 0.01);
  ASSERT_EQ(rot.size(), 1u);
  double length = 0;
  for (std::size_t i = 1; i < rot[0].pts.size(); ++i)
    length += std::hypot(rot[0].pts[i].x - rot[0].pts[i - 1].x, rot[0].pts[i].y - rot[0].pts[i - 1].y);
  EXPECT_GT(length, 48.5);
  EXPECT_EQ(rot[0].pts.back(), (Point{10, 10}));
}

TEST(PathData, BadInputNeitherCrashesNorHangs) {
  const std::vector<std::string> inputs = {
      "M", "M1", "C1 2 3", "A 1 1 0 1 1", "Zzzz 1 2 3", "NaN NaN L NaN", "M nan inf L inf -inf",
      "M0 0 L1e308 1e308 C-1e308 1e308 1e308 -1e308 1e308 1e308",
      "M0 0 A1e308 1e308 0 1 1 1e308 -1e308", "M0 0 A1e-308 1e-308 0 1 1 1 1",
      "M0 0 C0 0 0 0 0 0", "M5 5 Q5 5 5 5 T5 5", "M0 0 A5 5 1e400 0 1 10 0",
      "\x01\xff\xfe M 1 1 \x80 L 2 2", "....----eeee++++", "M1e-400 0 L1 1",
      std::string(100000, '-'), std::string(100000, 'z'),
  };
  for (const auto& d : inputs) {
    // Zero, negative and NaN tolerances must neither hang nor blow up. Only a bound on the total
    // point count is required.
    for (double tol : {0.1, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
      auto polys = pathDataToPolylines(d, tol);
      std::size_t total = 0;
      for (auto& p : polys) total += p.pts.size();
      EXPECT_LE(total, 200000u) << d.substr(0, 60);
    }
  }
  // A million points parse in one linear pass.
  std::string big = "M0 0";
  big.reserve(12'000'000);
  // i % 1000 and i / 1000 lay the points on a 1000-wide grid, so every point is distinct. The move
  // plus 999,999 line-tos give exactly a million points.
  for (int i = 1; i < 1'000'000; ++i) big += " L" + std::to_string(i % 1000) + " " + std::to_string(i / 1000);
  auto polys = pathDataToPolylines(big, 0.1);
  ASSERT_EQ(polys.size(), 1u);
  EXPECT_EQ(polys[0].pts.size(), 1'000'000u);

  // Elements built from hostile path data only ever yield finite, valid paths.
  PageElement e = element("path");
  // Huge coordinates overflow in differences and curve terms. The element conversion must still
  // return only paths of at least two finite points.
  e.attrs.d = "M0 0 L1e308 1e308 L-1e308 5 L10 10 C1e308 0 0 1e308 20 20";
  for (const CutPath& p : elementsToCutPaths(std::span(&e, 1), 0.05)) {
    EXPECT_GE(p.pts.size(), 2u);
    for (auto& q : p.pts) EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y));
  }
}

TEST(ElementPathData, Shapes) {
  ElementAttrs r{.tag = "rect", .x = "1", .y = "2", .width = "10", .height = "4"};
  // H11 is x + width and V6 is y + height.
  EXPECT_EQ(elementPathData(r).value(), "M1 2 H11 V6 H1 Z");
  r.rx = "3";  // ry takes rx, then both are limited to half the size
  auto rounded = pathDataToPolylines(elementPathData(r).value(), 0.01);
  ASSERT_EQ(rounded.size(), 1u);
  EXPECT_TRUE(rounded[0].closed);
  // rx stays 3, within half the width, so the top edge starts at x + rx = 4.
  EXPECT_EQ(rounded[0].pts.front(), (Point{4, 2}));
  for (auto& p : rounded[0].pts) {
    EXPECT_GE(p.x, 1 - 1e-9);
    EXPECT_LE(p.x, 11 + 1e-9);
    EXPECT_GE(p.y, 2 - 1e-9);
    EXPECT_LE(p.y, 6 + 1e-9);
  }
  ElementAttrs onlyRy{.tag = "rect", .width = "10", .height = "10", .ry = "2"};
  // With only ry given, rx takes 2 as well, so the top edge runs from 2 to 10 - 2 = 8.
  EXPECT_EQ(elementPathData(onlyRy).value().substr(0, 9), "M2 0 L8 0");

  // The unreadable y1 counts as 0. Note the trailing space in the expected text.
  EXPECT_EQ(elementPathData({.tag = "line", .x1 = "1", .y1 = "junk", .x2 = "3.5", .y2 = "4"}).value(), "M1 0 L3.5 4 ");
  // The points text is trimmed and copied after M unchanged; polygon adds Z.
  EXPECT_EQ(elementPathData({.tag = "polyline", .points = "  1,2 3,4  "}).value(), "M1,2 3,4");
  EXPECT_EQ(elementPathData({.tag = "polygon", .points = "1,2 3,4 5,0"}).value(), "M1,2 3,4 5,0 Z");
  // Blank points, a text element and a path with no d all yield no path data.
  EXPECT_FALSE(elementPathData({.tag = "polygon", .points = "   "}).has_value());
  EXPECT_FALSE(elementPathData({.tag = "text"}).has_value());
  EXPECT_FALSE(elementPathData({.tag = "path"}).has_value());
  // Two large arcs of radii 4 by 2 go from cx - rx = 6 to cx + rx = 14 and back.
  EXPECT_EQ(elementPathData({.tag = "ellipse", .rx = "4", .ry = "2", .cx = "10", .cy = "5"}).value(),
            "M6 5 A4 2 0 1 0 14 5 A4 2 0 1 0 6 5 Z");
}

TEST(ElementPathData, ColourNormalisation) {
  // Alpha is dropped and a short hex code has each digit doubled. A channel over 255 clamps to ff.
  // A fractional channel, a url or an empty value becomes black.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"rgb(255, 128, 0)", "#ff8000"}, {"rgba(1, 2, 3, 0.5)", "#010203"}, {"rgb(0,0,0)", "#000000"},
      {"#00FF00", "#00ff00"},          {"#abc", "#aabbcc"},               {"url(#grad)", "#000000"},
      {"rgb(1.5, 2, 3)", "#000000"},   {"rgb(300, 0, 0)", "#ff0000"},    {"", "#000000"},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(normalizeColor(in), out) << in;
}

TEST(ElementsToCutPaths, CirclesFlattenToTheExpectedPointCounts) {
  // These counts agree with chords whose sagitta stays within 0.05 mm. For r = 10, a chord may
  // span 2·acos(0.995) ≈ 0.2 rad, so each half circle takes ceil(π/0.2) = 16 chords, giving 32
  // points once the closing repeat is dropped. For r = 1, the span is 0.635 rad, giving 5 chords
  // per half and 10 points.
  for (auto [rMm, count] : {std::pair{10.0, 32u}, std::pair{1.0, 10u}}) {
    PageElement c = element("circle");
    c.attrs.cx = px(50);
    c.attrs.cy = px(40);
    c.attrs.r = px(rMm);
    c.stroke = "rgb(255, 0, 0)";
    auto paths = elementsToCutPaths(std::span(&c, 1), 0.05);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_TRUE(paths[0].closed);
    EXPECT_EQ(paths[0].pts.size(), count);
    EXPECT_EQ(paths[0].color, "#ff0000");
    for (auto& p : paths[0].pts) EXPECT_NEAR(std::hypot(p.x - 50, p.y - 40), rMm, 1e-6);
  }
}

TEST(ElementsToCutPaths, TransformsToleranceAndCleanUp) {
  // A 5 px circle scaled ten times flattens like a 50 px circle: the tolerance
  // holds after the transform.
  PageElement small = element("circle");
  small.attrs.r = "5";
  // The matrix is [a b c d e f]: scale 10, then move by (100, 50). The big circle's matrix only
  // moves it, so both circles end up the same size in the same place.
  std::copy_n(std::array<double, 6>{10, 0, 0, 10, 100, 50}.data(), 6, small.matrix);
  PageElement big = element("circle");
  big.attrs.r = "50";
  std::copy_n(std::array<double, 6>{1, 0, 0, 1, 100, 50}.data(), 6, big.matrix);
  auto a = elementsToCutPaths(std::span(&small, 1), 0.05);
  auto b = elementsToCutPaths(std::span(&big, 1), 0.05);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  // Identical points show the tolerance is measured after the transform, not on the 5 px source.
  expectPointsNear(a[0].pts, b[0].pts, 1e-9);

  // Rect: one closed path of four points from its own corner, in mm.
  PageElement r = element("rect");
  r.attrs.x = px(10);
  r.attrs.y = px(20);
  r.attrs.width = px(30);
  r.attrs.height = px(5);
  r.fill = "rgb(0, 0, 255)";
  // With the stroke set to none, the colour comes from the fill.
  r.stroke = "none";
  auto rp = elementsToCutPaths(std::span(&r, 1), 0.05);
  ASSERT_EQ(rp.size(), 1u);
  EXPECT_TRUE(rp[0].closed);
  expectPointsNear(rp[0].pts, P({{10, 20}, {40, 20}, {40, 25}, {10, 25}}), 1e-9);
  EXPECT_EQ(rp[0].color, "#0000ff");

  // Polyline ending where it started closes without the repeated point; zero
  // length segments vanish; a shape shrunk to a point gives nothing; rotation
  // and translation apply as [a b c d e f].
  PageElement pl = element("polyline");
  // The repeated 96,0 is a zero-length segment. The last point lies 0.00001 px from the start, so
  // the path closes and that point is dropped.
  pl.attrs.points = "0,0 96,0 96,0 96,96 0,0.00001";
  PageElement dot = element("circle");
  dot.attrs.r = "0";
  PageElement rot = element("line");
  rot.attrs.x2 = "96";
  // (x, y) maps to (a·x + c·y + e, b·x + d·y + f) = (96 − y, x). The line from (0,0) to (96,0)
  // becomes (96,0) to (96,96) px, which is (25.4,0) to (25.4,25.4) mm.
  std::copy_n(std::array<double, 6>{0, 1, -1, 0, 96, 0}.data(), 6, rot.matrix);
  std::vector<PageElement> els{pl, dot, rot};
  auto out = elementsToCutPaths(els, 0.05);
  // The zero-radius circle contributes nothing, which leaves the polyline and the line.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].closed);
  expectPointsNear(out[0].pts, P({{0, 0}, {25.4, 0}, {25.4, 25.4}}), 1e-9);
  EXPECT_FALSE(out[1].closed);
  expectPointsNear(out[1].pts, P({{25.4, 0}, {25.4, 25.4}}), 1e-9);
  // Neither a stroke nor a fill is set, so the path takes the default black.
  EXPECT_EQ(out[1].color, "#000000");

  // A singular matrix keeps scale 1 for the tolerance and flattens the shape
  // onto a line.
  PageElement flat = element("rect");
  flat.attrs.width = "10";
  flat.attrs.height = "10";
  // Every y maps to 0, so the 10 by 10 square collapses onto one segment of two points.
  std::copy_n(std::array<double, 6>{1, 0, 0, 0, 0, 0}.data(), 6, flat.matrix);
  auto fp = elementsToCutPaths(std::span(&flat, 1), 0.05);
  ASSERT_EQ(fp.size(), 1u);
  EXPECT_EQ(fp[0].pts.size(), 2u);
}

TEST(CutFrame, OriginsAndDirections) {
  const double H = 100;
  std::vector<CutPath> paths{CutPath{P({{0, 0}, {30, 10}}), false, "#000000"}};
  struct Case {
    std::optional<MarkOrigin> marks;
    std::vector<Point> want;
  };
  // The mark sits at 10 mm by 20 mm, given in pixels.
  double mx = 10 * kPxPerMm, my = 20 * kPxPerMm;
  // With no mark, y becomes H − y, so (30,10) becomes (30,90). With "tl", the mark is subtracted:
  // (0,0) becomes (-10,-20). With "br", both axes flip around the mark: (30,10) becomes (10 − 30,
  // 20 − 10) = (-20,10).
  const std::vector<Case> cases = {
      {std::nullopt, P({{0, 100}, {30, 90}})},  // page top-left lands at (0, height)
      {MarkOrigin{mx, my, "tl"}, P({{-10, -20}, {20, -10}})},
      {MarkOrigin{mx, my, "tr"}, P({{10, -20}, {-20, -10}})},  // x grows to the left, y downwards
      {MarkOrigin{mx, my, "br"}, P({{10, 20}, {-20, 10}})},
      {MarkOrigin{mx, my, "bl"}, P({{-10, 20}, {20, 10}})},
      {MarkOrigin{mx, my, ""}, P({{-10, 20}, {20, 10}})},  // missing corner is bottom-left
  };
  for (const Case& c : cases) {
    // Each case works on a fresh copy, because mapToCutFrame rewrites the points in place.
    auto p = paths;
    mapToCutFrame(p, cutFrame(c.marks, H));
    expectPointsNear(p[0].pts, c.want, 1e-9);
  }
  // The batch call maps into the frame it is given.
  PageElement l = element("line");
  l.attrs.x2 = px(30);
  l.attrs.y2 = px(10);
  auto mapped = elementsToCutPaths(std::span(&l, 1), 0.05, cutFrame(std::nullopt, H));
  expectPointsNear(mapped[0].pts, P({{0, 100}, {30, 90}}), 1e-9);
}

TEST(CutOrder, NestedSquaresInnermostFirstThenNearest) {
  // Two nested squares and a separate square: the inner one first, then the
  // nearer of the other two to the inner square's start point.
  std::vector<CutPath> paths{square(0, 0, 100), square(200, 0, 10), square(40, 40, 10)};
  EXPECT_EQ(cutOrder(paths), (std::vector<std::uint32_t>{2, 0, 1}));
  std::vector<CutPath> far{square(0, 0, 100), square(45, 45, 10), square(60, 60, 10)};
  // Both small squares sit inside the big one at the same depth. From the origin, (45,45) is
  // nearer than (60,60), and the enclosing square comes last.
  EXPECT_EQ(cutOrder(far), (std::vector<std::uint32_t>{1, 2, 0}));
  auto ordered = orderCutPaths(paths);
  EXPECT_EQ(ordered[0].pts.front(), (Point{40, 40}));

  // Identical boxes do not enclose each other; open paths move the position
  // to their last point; ties go to the earlier path.
  std::vector<CutPath> twins{square(0, 0, 10), square(0, 0, 10)};
  EXPECT_EQ(cutOrder(twins), (std::vector<std::uint32_t>{0, 1}));
  std::vector<CutPath> open{CutPath{P({{1, 0}, {50, 0}}), false, "#000000"},
                            CutPath{P({{5, 0}, {6, 0}}), false, "#000000"},
                            CutPath{P({{48, 0}, {49, 0}}), false, "#000000"}};
  // Starting at the origin, (1,0) is nearest, so path 0 goes first. That open path leaves the
  // position at (50,0), where (48,0) is nearer than (5,0).
  EXPECT_EQ(cutOrder(open), (std::vector<std::uint32_t>{0, 2, 1}));
  EXPECT_TRUE(cutOrder({}).empty());
}

TEST(CutOrder, MatchesTheLiteralRuleOnRandomLayouts) {
  // A path's depth is the number of other boxes that contain its box and have a strictly larger
  // area. Levels are cut deepest first. Within a level, the nearest start point from the current
  // position is taken, beginning at the origin. The strict < gives ties to the lower index.
  auto literal = [](const std::vector<CutPath>& paths) {
    std::size_t n = paths.size();
    std::vector<Bounds> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = cutBounds(std::span(&paths[i], 1));
    auto area = [&](std::size_t i) { return (b[i].x1 - b[i].x0) * (b[i].y1 - b[i].y0); };
    std::vector<int> depth(n, 0);
    int maxD = 0;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t a = 0; a < n; ++a)
        if (a != i && b[a].x0 <= b[i].x0 && b[a].y0 <= b[i].y0 && b[a].x1 >= b[i].x1 && b[a].y1 >= b[i].y1 &&
            area(a) > area(i))
          ++depth[i];
      maxD = std::max(maxD, depth[i]);
    }
    std::vector<std::uint32_t> order;
    Point pos{0, 0};
    for (int d = maxD; d >= 0; --d) {
      std::vector<std::uint32_t> rem;
      for (std::uint32_t i = 0; i < n; ++i)
        if (depth[i] == d) rem.push_back(i);
      while (!rem.empty()) {
        std::size_t best = 0;
        double bd = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < rem.size(); ++k) {
          Point s = paths[rem[k]].pts.front();
          double d2 = (s.x - pos.x) * (s.x - pos.x) + (s.y - pos.y) * (s.y - pos.y);
          if (d2 < bd) {
            bd = d2;
            best = k;
          }
        }
        auto id = rem[best];
        rem.erase(rem.begin() + static_cast<long>(best));
        order.push_back(id);
        // A closed path ends where it started; an open one ends at its last point.
        pos = paths[id].closed ? paths[id].pts.front() : paths[id].pts.back();
      }
    }
    return order;
  };
  std::mt19937 rng(42);
  for (int round = 0; round < 60; ++round) {
    std::uniform_int_distribution<int> count(1, round < 30 ? 40 : 700);
    // In every third round, coordinates lie in [-5, 5], so boxes coincide and distances tie often.
    std::uniform_int_distribution<int> coord(round % 3 == 0 ? -5 : -300, round % 3 == 0 ? 5 : 300);  // many ties
    // Widths and heights may be 0, which gives zero-area boxes that cannot enclose anything.
    std::uniform_int_distribution<int> size(0, round % 2 ? 8 : 200);
    std::vector<CutPath> paths;
    int n = count(rng);
    for (int i = 0; i < n; ++i) {
      double x = coord(rng), y = coord(rng), w = size(rng), h = size(rng);
      CutPath p;
      p.closed = rng() % 3 != 0;
      // Each path is either a four-corner box or a two-point diagonal starting at its far corner,
      // so the start and end points differ.
      p.pts = rng() % 2 ? P({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}) : P({{x + w, y + h}, {x, y}});
      paths.push_back(p);
    }
    ASSERT_EQ(cutOrder(paths), literal(paths)) << "round " << round;
  }
}

TEST(CutBounds, SmallestAndLargest) {
  std::vector<CutPath> paths{square(-5, 2, 3), CutPath{P({{10, -1}, {0, 0}}), false, "#000000"}};
  // Bounds are x0, y0, x1, y1. The square spans x -5 to -2 and y 2 to 5, and the line adds x up to
  // 10 and y down to -1.
  EXPECT_EQ(cutBounds(paths), (Bounds{-5, -1, 10, 5}));
  EXPECT_EQ(cutBounds({}), (Bounds{0, 0, 0, 0}));
}
