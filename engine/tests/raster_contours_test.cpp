// Raster contours: the distance transform against brute force, the traced
// geometry of small fixtures (grown and shrunk squares, rings, saddles,
// vanishing strokes, dropped dots), the safety of smooth curves at sharp
// concave corners, the output format, and a full-size raster built to break
// recursive flood fills and contour followers.
#include <trazalia/geometry/raster_contours.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

using namespace trazalia::geometry;

namespace {

// ----------------------------------------------------------------- fixtures

struct Raster {
  int w, h;
  std::vector<std::uint8_t> a;
  Raster(int width, int height) : w(width), h(height), a(static_cast<std::size_t>(width) * height, 0) {}
  // Sets the pixels [x0, x1) × [y0, y1) to `value`.
  Raster& rect(int x0, int y0, int x1, int y1, std::uint8_t value = 255) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) a[static_cast<std::size_t>(y) * w + x] = value;
    return *this;
  }
  Raster& pixel(int x, int y, std::uint8_t value = 255) { return rect(x, y, x + 1, y + 1, value); }
};

RasterContourResult trace(const Raster& r, RasterContourOptions o) { return traceRasterContours(r.a, r.w, r.h, o); }

RasterContourOptions polygonAt(std::vector<double> distances) {
  RasterContourOptions o;
  o.distances = std::move(distances);
  o.smooth = false;
  return o;
}

struct P {
  double x, y;
};

struct Segment {
  char verb;           // 'L' or 'C'
  std::vector<P> pts;  // C: both controls, then the end point; L: the end point
};

struct Contour {
  P start;
  std::vector<Segment> segs;
  std::vector<P> vertices() const {
    std::vector<P> v{start};
    for (const auto& s : segs) v.push_back(s.pts.back());
    return v;
  }
};

// Reads outline data, checking the format on the way: single spaces, verbs
// M, L, C and Z with the right count of numbers, every number with exactly
// three decimals and never "-0.000".
std::vector<Contour> parse(const std::string& d) {
  static const std::regex number(R"(-?[0-9]+\.[0-9]{3})");
  std::vector<std::string> tokens;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= d.size(); ++i)
    if (i == d.size() || d[i] == ' ') {
      EXPECT_GT(i, from) << "empty token (double space) at " << i;
      tokens.push_back(d.substr(from, i - from));
      from = i + 1;
    }
  std::vector<Contour> out;
  bool open = false;
  std::size_t i = 0;
  auto num = [&]() {
    if (i >= tokens.size()) {
      ADD_FAILURE() << "outline data ends in the middle of a command";
      return 0.0;
    }
    const std::string& t = tokens[i++];
    EXPECT_TRUE(std::regex_match(t, number)) << "bad number " << t;
    EXPECT_NE(t, "-0.000");
    return std::stod(t);
  };
  auto point = [&]() {
    const double x = num();
    return P{x, num()};
  };
  while (i < tokens.size()) {
    const std::string t = tokens[i++];
    if (t == "M") {
      EXPECT_FALSE(open) << "M before Z";
      out.push_back({point(), {}});
      open = true;
    } else if (t == "L" || t == "C") {
      EXPECT_TRUE(open);
      if (!open) return out;
      Segment s{t[0], {}};
      for (int k = t == "C" ? 3 : 1; k > 0; --k) s.pts.push_back(point());
      out.back().segs.push_back(s);
    } else if (t == "Z") {
      EXPECT_TRUE(open);
      open = false;
    } else {
      ADD_FAILURE() << "unexpected token " << t;
      return out;
    }
  }
  EXPECT_FALSE(open) << "contour not closed";
  return out;
}

double signedArea(const std::vector<P>& v) {
  double s = 0;
  for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) s += v[j].x * v[i].y - v[i].x * v[j].y;
  return s / 2;
}

double segmentDistance(P p, P a, P b) {
  const double ex = b.x - a.x, ey = b.y - a.y, l2 = ex * ex + ey * ey;
  const double t = l2 > 0 ? std::clamp(((p.x - a.x) * ex + (p.y - a.y) * ey) / l2, 0.0, 1.0) : 0;
  return std::hypot(p.x - a.x - t * ex, p.y - a.y - t * ey);
}

// -------------------------------------------------------- distance transform

std::vector<float> bruteForce(const std::vector<std::uint8_t>& f, int w, int h) {
  std::vector<float> out(f.size(), 1e20f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      long best = -1;
      for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u)
          if (f[static_cast<std::size_t>(v) * w + u]) {
            const long d = static_cast<long>(u - x) * (u - x) + static_cast<long>(v - y) * (v - y);
            if (best < 0 || d < best) best = d;
          }
      if (best >= 0) out[static_cast<std::size_t>(y) * w + x] = static_cast<float>(best);
    }
  return out;
}

TEST(RasterDistance, EqualsBruteForceOnRandomMasks) {
  struct Case {
    int w, h;
    double density;
  };
  const Case cases[] = {
      {64, 64, 0.0},  {64, 64, 0.001}, {64, 64, 0.01}, {64, 64, 0.1}, {64, 64, 0.5},
      {64, 64, 0.95}, {64, 64, 1.0},   {37, 64, 0.02}, {64, 5, 0.05}, {1, 64, 0.1},
  };
  std::mt19937 rng(2024);
  for (const Case& c : cases) {
    for (int round = 0; round < 3; ++round) {
      std::bernoulli_distribution on(c.density);
      std::vector<std::uint8_t> f(static_cast<std::size_t>(c.w) * c.h);
      for (auto& b : f) b = on(rng) ? static_cast<std::uint8_t>(1 + rng() % 255) : 0;
      const auto got = squaredDistance(f, c.w, c.h);
      const auto want = bruteForce(f, c.w, c.h);
      ASSERT_EQ(got.size(), want.size());
      const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
      EXPECT_TRUE(diff.first == got.end())
          << c.w << "x" << c.h << " density " << c.density << ": pixel " << (diff.first - got.begin()) << " is "
          << *diff.first << ", brute force " << *diff.second;
    }
  }
}

TEST(RasterDistance, RefusesSizesThatDoNotFit) {
  const std::vector<std::uint8_t> f(10, 1);
  EXPECT_TRUE(squaredDistance(f, 4, 3).empty());
  EXPECT_TRUE(squaredDistance(f, 0, 10).empty());
  EXPECT_EQ(squaredDistance(f, 5, 2).size(), 10u);
  std::vector<float> out(9, -1);
  EXPECT_FALSE(squaredDistance(f, 5, 2, out));  // the buffer is too small
  EXPECT_EQ(out, std::vector<float>(9, -1));
}

// ------------------------------------------------------------------ contours

// A 20 × 20 square at [20, 40)² traced at a distance: one contour whose
// extent moves by the distance on every side (raster = (page - left) × scale);
// grown corners are rounded at about the distance from the square's corner.
TEST(RasterContour, SquareMovesByTheDistanceAndRoundsGrownCorners) {
  struct Case {
    double distance, lo, hi;
  };
  const Case cases[] = {{0, 20, 40}, {0.3, 20, 40}, {6, 14, 46}, {-3, 23, 37}};
  Raster r(60, 60);
  r.rect(20, 20, 40, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    auto o = polygonAt({c.distance});
    o.left = 100;
    o.top = -50;
    o.scale = 2;
    const auto res = trace(r, o);
    ASSERT_EQ(res.paths.size(), 1u);
    const auto contours = parse(res.paths[0]);
    ASSERT_EQ(contours.size(), 1u);
    std::vector<P> v = contours[0].vertices();
    for (P& p : v) p = {(p.x - 100) * 2, (p.y + 50) * 2};
    double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
    for (P p : v) {
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    EXPECT_NEAR(x0, c.lo, 0.01);
    EXPECT_NEAR(y0, c.lo, 0.01);
    EXPECT_NEAR(x1, c.hi, 0.01);
    EXPECT_NEAR(y1, c.hi, 0.01);
    if (c.distance > 1) {
      const P corners[] = {{20, 20}, {40, 20}, {40, 40}, {20, 40}};
      for (P q : corners) {
        const P box{q.x < 30 ? c.lo : c.hi, q.y < 30 ? c.lo : c.hi};
        int near = 0;
        for (P p : v) {
          // Points beyond the square's corner (outside both of its sides) lie on the arc.
          const bool beyond = (q.x < 30 ? p.x < q.x : p.x > q.x) && (q.y < 30 ? p.y < q.y : p.y > q.y);
          if (!beyond) continue;
          ++near;
          EXPECT_NEAR(std::hypot(p.x - q.x, p.y - q.y), c.distance, 1.0) << p.x << "," << p.y;
        }
        EXPECT_GE(near, 2) << "corner " << q.x << "," << q.y << " is not rounded";
        for (P p : v) EXPECT_GT(std::hypot(p.x - box.x, p.y - box.y), 1.5) << "a sharp corner at " << box.x;
      }
    }
  }
}

TEST(RasterContour, RingGivesOuterAndHoleInOppositeDirections) {
  Raster r(50, 50);
  r.rect(10, 10, 40, 40).rect(20, 20, 30, 30, 0);
  for (double distance : {0.0, 2.0, -2.0}) {
    SCOPED_TRACE(distance);
    const auto res = trace(r, polygonAt({distance}));
    ASSERT_EQ(res.paths.size(), 1u);
    const auto contours = parse(res.paths[0]);
    ASSERT_EQ(contours.size(), 2u);
    const double a0 = signedArea(contours[0].vertices()), a1 = signedArea(contours[1].vertices());
    EXPECT_LT(a0 * a1, 0) << "outer and hole run the same way";
    const double outer = std::max(std::abs(a0), std::abs(a1)), hole = std::min(std::abs(a0), std::abs(a1));
    EXPECT_NEAR(outer, (30 + 2 * distance) * (30 + 2 * distance), 0.1 * 900);
    EXPECT_NEAR(hole, (10 - 2 * distance) * (10 - 2 * distance), 0.2 * 100);
  }
}

// Filling holes floods the outside through 4-neighbours only: a hole whose
// only way out is a diagonal gap is filled, a hole with an opening is not.
TEST(RasterContour, OuterOnlyFillsEnclosedHoles) {
  struct Case {
    const char* name;
    Raster raster;
    int contoursKept, contoursFilled;  // without and with filling
    double areaKept, areaFilled;       // total absolute area of the contours
  };
  Raster ring(50, 50), diagonal(30, 30), notched(50, 50);
  ring.rect(10, 10, 40, 40).rect(20, 20, 30, 30, 0);
  // One-pixel wall around [10, 20)² whose corner pixel is missing: the hole
  // touches the outside only at a corner.
  diagonal.rect(10, 10, 20, 20).rect(11, 11, 19, 19, 0).pixel(10, 10, 0);
  // The ring with a corridor from the hole to the outside.
  notched.rect(10, 10, 40, 40).rect(20, 20, 30, 30, 0).rect(24, 10, 26, 20, 0);
  const Case cases[] = {
      {"ring", ring, 2, 1, 900 + 100, 900},
      {"diagonal gap", diagonal, 1, 1, 35, 99},
      {"opening", notched, 1, 1, 900 - 100 - 20, 900 - 100 - 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = polygonAt({0});
    o.tolerance = 0.1;  // keep the traced outline almost as it is: the areas tell what was filled
    const auto without = parse(trace(c.raster, o).paths.at(0));
    o.outerOnly = true;
    const auto with = parse(trace(c.raster, o).paths.at(0));
    EXPECT_EQ(without.size(), static_cast<std::size_t>(c.contoursKept));
    EXPECT_EQ(with.size(), static_cast<std::size_t>(c.contoursFilled));
    auto total = [](const std::vector<Contour>& cs) {
      double s = 0;
      for (const auto& k : cs) s += std::abs(signedArea(k.vertices()));
      return s;
    };
    EXPECT_NEAR(total(without), c.areaKept, 0.05 * c.areaKept);
    EXPECT_NEAR(total(with), c.areaFilled, 0.05 * c.areaFilled);
  }
}

// Pixels touching only at a corner (both diagonal saddles) are separate
// contours, each around its own pixel.
TEST(RasterContour, PixelsTouchingAtACornerGiveTwoContours) {
  const int diagonals[2][4] = {{1, 1, 2, 2}, {2, 1, 1, 2}};
  for (const auto& d : diagonals) {
    Raster r(4, 4);
    r.pixel(d[0], d[1]).pixel(d[2], d[3]);
    const auto res = trace(r, polygonAt({0}));
    ASSERT_EQ(res.paths.size(), 1u);
    const auto contours = parse(res.paths[0]);
    ASSERT_EQ(contours.size(), 2u);
    for (const auto& c : contours) {
      EXPECT_EQ(c.vertices().size(), 4u);
      EXPECT_NEAR(std::abs(signedArea(c.vertices())), 0.5, 1e-9);
    }
  }
}

// A vertical stroke four pixels wide: shrinking by one pixel keeps a
// two-pixel core, by two or more nothing. The first distance leaving nothing
// sets `vanished`; a later one ends the list early.
TEST(RasterContour, VanishingDistances) {
  struct Case {
    std::vector<double> distances;
    std::size_t paths;
    bool vanished;
  };
  Raster stroke(30, 50);
  stroke.rect(10, 5, 14, 45);
  const Case cases[] = {
      {{-5}, 0, true},
      {{-1, -2, -3}, 1, false},
      {{-1, -1.5, -2, 4}, 2, false},
      {{3, 0, -1, -2.5}, 3, false},
      {{0.4, -0.4}, 2, false},
  };
  for (const Case& c : cases) {
    const auto res = trace(stroke, polygonAt(c.distances));
    EXPECT_EQ(res.paths.size(), c.paths) << c.distances.front();
    EXPECT_EQ(res.vanished, c.vanished) << c.distances.front();
  }
  // Nothing above the threshold: alpha equal to it is outside.
  Raster faint(20, 20);
  faint.rect(5, 5, 15, 15, 100);
  auto o = polygonAt({3});
  EXPECT_TRUE(trace(faint, o).vanished);
  o.threshold = 99;
  EXPECT_EQ(trace(faint, o).paths.size(), 1u);
  EXPECT_TRUE(traceRasterContours({}, 0, 0, o).vanished);
}

// The area filter applies to every contour, holes included: a 20 × 20 square
// (area 400) with a one-pixel hole (0.5) and a 2 × 2 dot beside it (3.5).
TEST(RasterContour, AreaFilterDropsSmallContoursAndHoles) {
  Raster r(40, 30);
  r.rect(5, 5, 25, 25).pixel(12, 12, 0).rect(30, 10, 32, 12);
  const std::pair<double, std::size_t> cases[] = {{0, 3}, {0.4, 3}, {1, 2}, {3.5, 2}, {3.6, 1}, {399, 1}, {400, 0}};
  for (auto [minArea, count] : cases) {
    auto o = polygonAt({0});
    o.minArea = minArea;
    const auto res = trace(r, o);
    EXPECT_EQ(res.paths.empty() ? 0 : parse(res.paths[0]).size(), count) << minArea;
    EXPECT_EQ(res.vanished, count == 0);
  }
}

// One call over many distances gives what separate calls give: the shared
// transforms and buffers carry nothing from one distance to the next.
TEST(RasterContour, DistancesInOneCallMatchSeparateCalls) {
  Raster r(80, 60);
  r.rect(10, 10, 50, 45).rect(20, 20, 30, 30, 0).rect(55, 15, 70, 50).rect(60, 25, 64, 30, 0).pixel(75, 5);
  for (bool outerOnly : {false, true}) {
    RasterContourOptions o;
    o.distances = {3, -2, 0, 7.5, -1, 2};
    o.outerOnly = outerOnly;
    o.tolerance = 0.8;
    const auto all = trace(r, o);
    ASSERT_EQ(all.paths.size(), o.distances.size());
    for (std::size_t i = 0; i < o.distances.size(); ++i) {
      RasterContourOptions one = o;
      one.distances = {o.distances[i]};
      const auto single = trace(r, one);
      ASSERT_EQ(single.paths.size(), 1u);
      EXPECT_EQ(single.paths[0], all.paths[i]) << "distance " << o.distances[i] << " outerOnly " << outerOnly;
    }
  }
}

// An L shape grown, kept and shrunk: the smooth outline passes through the
// same points as the polygon, and every cubic stays within tolerance + 1
// raster pixel of its side of the polygon, also at the concave corner where
// two long sides meet at a right angle.
TEST(RasterContour, SmoothCurvesStayNearThePolygon) {
  Raster r(240, 240);
  r.rect(30, 20, 70, 190).rect(30, 150, 200, 190);
  struct Case {
    double distance, tolerance;
    bool curved;  // the outline has turns gentle enough to be curved
  };
  const Case cases[] = {{0, 0.6, false}, {15, 0.6, true}, {15, 2.5, true}, {-8, 0.6, true}, {25, 1.2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "distance " << c.distance << " tolerance " << c.tolerance);
    RasterContourOptions o;
    o.distances = {c.distance};
    o.tolerance = c.tolerance;
    o.left = -5;
    o.top = 7;
    o.scale = 3;
    const auto smooth = parse(trace(r, o).paths.at(0));
    o.smooth = false;
    const auto polygon = parse(trace(r, o).paths.at(0));
    ASSERT_EQ(smooth.size(), polygon.size());
    int curves = 0;
    for (std::size_t k = 0; k < smooth.size(); ++k) {
      const auto corners = polygon[k].vertices();
      auto through = smooth[k].vertices();
      ASSERT_EQ(through.size(), corners.size() + 1);  // the last segment returns to the start
      for (std::size_t i = 0; i < through.size(); ++i) {
        EXPECT_DOUBLE_EQ(through[i].x, corners[i % corners.size()].x);
        EXPECT_DOUBLE_EQ(through[i].y, corners[i % corners.size()].y);
      }
      P from = smooth[k].start;
      for (std::size_t i = 0; i < smooth[k].segs.size(); ++i) {
        const Segment& s = smooth[k].segs[i];
        const P to = s.pts.back();
        if (s.verb == 'C') {
          ++curves;
          double worst = 0;
          for (int step = 1; step < 64; ++step) {
            const double t = step / 64.0, u = 1 - t;
            const P q{u * u * u * from.x + 3 * u * u * t * s.pts[0].x + 3 * u * t * t * s.pts[1].x + t * t * t * to.x,
                      u * u * u * from.y + 3 * u * u * t * s.pts[0].y + 3 * u * t * t * s.pts[1].y + t * t * t * to.y};
            worst = std::max(worst, segmentDistance(q, from, to) * o.scale);
          }
          EXPECT_LE(worst, c.tolerance + 1) << "side " << i << " from " << from.x << "," << from.y;
        }
        from = to;
      }
    }
    EXPECT_EQ(curves > 0, c.curved) << curves << " curves";
  }
}

// Numbers: exactly three decimals, rounded, never "-0.000". A single pixel at
// the origin gives the four midpoints (0, 0.5), (0.5, 0), (1, 0.5), (0.5, 1).
TEST(RasterContour, WritesThreeDecimals) {
  struct Case {
    double left, top, scale;
    const char* want;
  };
  const Case cases[] = {
      {0, 0, 1, "M 0.000 0.500 L 0.500 0.000 L 1.000 0.500 L 0.500 1.000 Z"},
      {-0.0004, 2.5, 2, "M 0.000 2.750 L 0.250 2.500 L 0.500 2.750 L 0.250 3.000 Z"},
      {-12.0006, -0.75, 0.5, "M -12.001 0.250 L -11.001 -0.750 L -10.001 0.250 L -11.001 1.250 Z"},
  };
  Raster r(3, 3);
  r.pixel(0, 0);
  for (const Case& c : cases) {
    auto o = polygonAt({0});
    o.left = c.left;
    o.top = c.top;
    o.scale = c.scale;
    EXPECT_EQ(trace(r, o).paths.at(0), c.want);
  }
  // Smooth, on a disc (no sharp turns): a curve from every point to the next, then Z.
  Raster disc(40, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      if (std::hypot(x + 0.5 - 20, y + 0.5 - 20) < 12) disc.pixel(x, y);
  RasterContourOptions o;
  o.distances = {0};
  const auto d = trace(disc, o).paths.at(0);
  EXPECT_TRUE(std::regex_match(d, std::regex(R"(M( -?\d+\.\d{3}){2}( C( -?\d+\.\d{3}){6}){8,} Z)"))) << d;
}

// A 3000 × 3000 square spiral: a wall two pixels thick around one winding
// corridor open to the outside. Flooding the corridor or following the wall
// pixel by pixel with recursion would need millions of nested calls.
TEST(RasterContour, FullSizeSpiralDoesNotRecurse) {
  constexpr int kSide = 3000, kPitch = 24;
  Raster r(kSide, kSide);
  const int dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
  int x = 2, y = 2, dir = 0, len = kSide - 6;
  for (int seg = 1; len > 2; ++seg) {
    for (int i = 0; i < len; ++i, x += dx[dir], y += dy[dir]) r.rect(x, y, x + 2, y + 2);
    dir = (dir + 1) % 4;
    if (seg >= 3 && seg % 2 == 1) len -= kPitch;
  }
  RasterContourOptions o;
  o.distances = {0, -0.7, 3};
  o.outerOnly = true;
  o.tolerance = 1.5;
  const auto res = trace(r, o);
  ASSERT_EQ(res.paths.size(), 3u);
  for (const auto& p : res.paths) EXPECT_EQ(std::count(p.begin(), p.end(), 'M'), 1) << "the wall is one contour";
}

}  // namespace
