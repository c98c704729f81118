// Node reduction: exact results on small fixtures (a traced square, circles,
// minimal paths), corner detection, number writing, bad input, and a property
// test over a generated corpus: the old and the new outline, densely sampled
// on the page, are never farther apart than the tolerance, and the node
// count never rises.
#include <trazalia/geometry/simplify.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

using namespace trazalia::geometry;

namespace {

constexpr double kPxPerMm = 96.0 / 25.4;
constexpr double kTau = 2 * std::numbers::pi;

// ----------------------------------------------------------------- fixtures

// Reads "M 1 2 L 3 4 C ... Z" (letters and numbers separated by spaces).
PathIn parseData(const std::string& d, Affine m = {}) {
  PathIn p;
  p.toPage = m;
  std::istringstream in(d);
  std::string tok;
  while (in >> tok) {
    if (std::isalpha(static_cast<unsigned char>(tok[0])))
      p.verbs += tok;
    else
      p.coords.push_back(std::stod(tok));
  }
  return p;
}

void addPoint(PathIn& p, char verb, double x, double y) {
  p.verbs += verb;
  p.coords.push_back(x);
  p.coords.push_back(y);
}

PathIn polygon(const std::vector<Point>& pts, bool closed = true, Affine m = {}) {
  PathIn p;
  p.toPage = m;
  for (std::size_t i = 0; i < pts.size(); ++i) addPoint(p, i ? 'L' : 'M', pts[i].x, pts[i].y);
  if (closed) p.verbs += 'Z';
  return p;
}

// A closed outline through `vertices`, with a point every `step` along each
// edge, moved off the edge by up to `noise`; the vertices themselves stay
// exact. The outline starts `startAt` points into the first edge.
std::vector<Point> tracedPolygon(const std::vector<Point>& vertices, double step, double noise, std::mt19937& rng,
                                 std::size_t startAt = 0) {
  std::uniform_real_distribution<double> jitter(-noise, noise);
  std::vector<Point> pts;
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    const Point a = vertices[v], b = vertices[(v + 1) % vertices.size()];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    const int n = std::max(1, static_cast<int>(std::round(len / step)));
    const double nx = -(b.y - a.y) / len, ny = (b.x - a.x) / len;
    for (int k = 0; k < n; ++k) {
      const double t = static_cast<double>(k) / n, e = k ? jitter(rng) : 0;
      pts.push_back({a.x + (b.x - a.x) * t + nx * e, a.y + (b.y - a.y) * t + ny * e});
    }
  }
  std::rotate(pts.begin(), pts.begin() + static_cast<std::ptrdiff_t>(startAt % pts.size()), pts.end());
  return pts;
}

// A smooth closed blob of `segments` cubic segments with a `lobes`-lobe wobble.
PathIn blob(double cx, double cy, double radius, int segments, int lobes, double wobble, double phase, Affine m = {}) {
  auto at = [&](int k) {
    const double t = kTau * k / segments;
    const double r = radius * (1 + wobble * std::sin(lobes * t + phase));
    const double dr = radius * wobble * lobes * std::cos(lobes * t + phase);
    const double c = std::cos(t), s = std::sin(t);
    return std::pair<Point, Point>{{cx + r * c, cy + r * s}, {dr * c - r * s, dr * s + r * c}};
  };
  const double h = kTau / segments / 3;
  PathIn p;
  p.toPage = m;
  addPoint(p, 'M', at(0).first.x, at(0).first.y);
  for (int k = 0; k < segments; ++k) {
    auto [a, da] = at(k);
    auto [b, db] = at(k + 1);
    p.verbs += 'C';
    p.coords.insert(p.coords.end(), {a.x + da.x * h, a.y + da.y * h, b.x - db.x * h, b.y - db.y * h, b.x, b.y});
  }
  p.verbs += 'Z';
  return p;
}

// A circle as four cubic quarters, starting at its rightmost point.
PathIn circle4(double cx, double cy, double r) {
  const double k = 0.5522847498 * r;
  PathIn p;
  addPoint(p, 'M', cx + r, cy);
  const double quarters[4][6] = {{cx + r, cy + k, cx + k, cy + r, cx, cy + r},
                                 {cx - k, cy + r, cx - r, cy + k, cx - r, cy},
                                 {cx - r, cy - k, cx - k, cy - r, cx, cy - r},
                                 {cx + k, cy - r, cx + r, cy - k, cx + r, cy}};
  for (const auto& q : quarters) {
    p.verbs += 'C';
    p.coords.insert(p.coords.end(), std::begin(q), std::end(q));
  }
  p.verbs += 'Z';
  return p;
}

// ------------------------------------------------- outlines and distances

Point apply(const Affine& m, Point p) { return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f}; }

// The outline on the page as polylines, closed ones ending at their start,
// with curves sampled finely enough to stay within `eps` of the curve
// (second-difference bound) and points no farther than `spacing` apart.
std::vector<std::vector<Point>> pageOutline(const PathIn& p, double spacing, double eps) {
  std::vector<std::vector<Point>> out;
  std::size_t at = 0;
  Point cur{}, start{};
  auto page = [&](std::size_t i) { return apply(p.toPage, {p.coords[i], p.coords[i + 1]}); };
  auto lineTo = [&](Point b) {
    const Point a = out.back().back();
    const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(b.x - a.x, b.y - a.y) / spacing)));
    for (int k = 1; k <= n; ++k) out.back().push_back({a.x + (b.x - a.x) * k / n, a.y + (b.y - a.y) * k / n});
  };
  for (char v : p.verbs) {
    if (v == 'M') {
      cur = start = page(at);
      out.push_back({cur});
      at += 2;
    } else if (v == 'L') {
      cur = page(at);
      lineTo(cur);
      at += 2;
    } else if (v == 'C' || v == 'Q') {
      Point c1, c2, e;
      if (v == 'C') {
        c1 = page(at), c2 = page(at + 2), e = page(at + 4);
        at += 6;
      } else {
        const Point q = page(at);
        e = page(at + 2);
        c1 = {cur.x + (q.x - cur.x) * 2 / 3, cur.y + (q.y - cur.y) * 2 / 3};
        c2 = {e.x + (q.x - e.x) * 2 / 3, e.y + (q.y - e.y) * 2 / 3};
        at += 4;
      }
      const Point p0 = cur;
      const double m = std::max(std::hypot(p0.x - 2 * c1.x + c2.x, p0.y - 2 * c1.y + c2.y),
                                std::hypot(c1.x - 2 * c2.x + e.x, c1.y - 2 * c2.y + e.y));
      const double len = std::hypot(c1.x - p0.x, c1.y - p0.y) + std::hypot(c2.x - c1.x, c2.y - c1.y) +
                         std::hypot(e.x - c2.x, e.y - c2.y);
      const int n = std::max({1, static_cast<int>(std::ceil(std::sqrt(0.75 * m / eps))),
                              static_cast<int>(std::ceil(len / spacing))});
      for (int k = 1; k <= n; ++k) {
        const double t = static_cast<double>(k) / n, s = 1 - t;
        out.back().push_back({s * s * s * p0.x + 3 * s * s * t * c1.x + 3 * s * t * t * c2.x + t * t * t * e.x,
                              s * s * s * p0.y + 3 * s * s * t * c1.y + 3 * s * t * t * c2.y + t * t * t * e.y});
      }
      cur = e;
    } else if (v == 'Z' || v == 'z') {
      lineTo(start);
      cur = start;
    }
  }
  return out;
}

double segDist2(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
  double t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = p.x - a.x - dx * t, ey = p.y - a.y - dy * t;
  return ex * ex + ey * ey;
}

// Greatest distance from the points of `a` to the segments of `b`, found
// through a grid of cells of size `cap`; distances beyond `cap` count as 2 cap.
double directed(const std::vector<std::vector<Point>>& a, const std::vector<std::vector<Point>>& b, double cap) {
  std::unordered_map<std::uint64_t, std::vector<std::pair<Point, Point>>> grid;
  auto cell = [&](double v) { return static_cast<std::int64_t>(std::floor(v / cap)); };
  auto key = [](std::int64_t x, std::int64_t y) {
    return (static_cast<std::uint64_t>(x) << 32) ^ static_cast<std::uint64_t>(y & 0xffffffff);
  };
  for (const auto& pl : b)
    for (std::size_t i = 0; i + 1 < pl.size(); ++i) {
      const Point p = pl[i], q = pl[i + 1];
      const std::int64_t x0 = cell(std::min(p.x, q.x) - cap), x1 = cell(std::max(p.x, q.x) + cap);
      const std::int64_t y0 = cell(std::min(p.y, q.y) - cap), y1 = cell(std::max(p.y, q.y) + cap);
      for (std::int64_t x = x0; x <= x1; ++x)
        for (std::int64_t y = y0; y <= y1; ++y)
          if (segDist2({(x + 0.5) * cap, (y + 0.5) * cap}, p, q) <= 1.75 * 1.75 * cap * cap) grid[key(x, y)].push_back({p, q});
    }
  double worst = 0;
  for (const auto& pl : a)
    for (Point p : pl) {
      double best = 4 * cap * cap;
      auto it = grid.find(key(cell(p.x), cell(p.y)));
      if (it != grid.end())
        for (const auto& [s, e] : it->second) best = std::min(best, segDist2(p, s, e));
      worst = std::max(worst, best);
    }
  return std::sqrt(worst);
}

// Hausdorff distance on the page between the input outline and the reduced
// one (the input itself when unchanged). The measuring side is sampled every
// tol/100, the measured side is flattened to within tol/2000 of its curves,
// which makes the figure accurate to 0.5 %.
double hausdorff(const PathIn& in, const PathOut& out, double tol) {
  const PathIn after = out.data.empty() ? in : parseData(out.data, in.toPage);
  const double fine = tol / 2000, dense = tol / 100, any = std::numeric_limits<double>::infinity();
  return std::max(directed(pageOutline(in, dense, fine), pageOutline(after, any, fine), 2 * tol),
                  directed(pageOutline(after, dense, fine), pageOutline(in, any, fine), 2 * tol));
}

std::size_t nodeCount(const std::string& data) {
  std::size_t n = 0;
  for (char c : data) n += (c == 'M' || c == 'L' || c == 'C');
  return n;
}

PathOut simplifyOne(const PathIn& p, double tol, bool keepCorners = true, double angle = 40) {
  SimplifyOptions o;
  o.tolerance = tol;
  o.keepCorners = keepCorners;
  o.cornerAngle = angle;
  return simplifyPaths(std::span<const PathIn>(&p, 1), o)[0];
}

// The checks every result must pass: counts consistent with the data, never
// more nodes, no error, and the page tolerance held.
void expectValid(const PathIn& in, const PathOut& out, double tol, const std::string& what) {
  EXPECT_EQ(out.error, "") << what;
  EXPECT_LE(out.after, out.before) << what;
  if (!out.data.empty()) {
    EXPECT_LT(out.after, out.before) << what;
    EXPECT_EQ(nodeCount(out.data), out.after) << what;
    // Numbers: at most three decimals, no trailing zeros, never "-0".
    std::istringstream tokens(out.data);
    std::string tok;
    while (tokens >> tok) {
      if (std::isalpha(static_cast<unsigned char>(tok[0]))) continue;
      const auto dot = tok.find('.');
      const bool ok = tok != "-0" && (dot == std::string::npos || (tok.size() - dot - 1 <= 3 && tok.back() != '0'));
      EXPECT_TRUE(ok) << what << ": number " << tok;
    }
  } else {
    EXPECT_EQ(out.after, out.before) << what;
  }
  EXPECT_LE(hausdorff(in, out, tol), tol * 1.005) << what;
}

// ---------------------------------------------------------- traced square

TEST(SimplifyTracedSquare, BecomesFourStraightSegmentsWithExactCorners) {
  struct Case {
    const char* name;
    double noise;
    std::size_t startAt;
    Affine m;
  };
  const Case cases[] = {
      {"clean", 0, 0, {}},
      {"noisy", 0.1, 0, {}},
      {"noisy, starting mid-side", 0.1, 37, {}},
      {"half size on the page", 0.1, 0, {0.5, 0, 0, 0.5, 10, 20}},
      {"stretched and skewed", 0.05, 150, {1.5, 0, 0.4, 0.8, -3, 7}},
  };
  const double tol = 0.2 * kPxPerMm;
  const std::vector<Point> corners{{10, 10}, {110, 10}, {110, 110}, {10, 110}};
  for (const Case& c : cases) {
    std::mt19937 rng(3);
    const auto pts = tracedPolygon(corners, 1, c.noise, rng, c.startAt);
    ASSERT_EQ(pts.size(), 400u);
    const PathIn in = polygon(pts, true, c.m);
    const PathOut out = simplifyOne(in, tol);
    const PathIn got = parseData(out.data);
    EXPECT_EQ(got.verbs, "MLLLZ") << c.name << ": " << out.data;
    EXPECT_EQ(out.before, 400u);
    EXPECT_EQ(out.after, 4u);
    std::set<std::pair<double, double>> want, have;
    for (Point p : corners) want.insert({p.x, p.y});
    for (std::size_t i = 0; i + 1 < got.coords.size(); i += 2) have.insert({got.coords[i], got.coords[i + 1]});
    EXPECT_EQ(have, want) << c.name << ": " << out.data;
    expectValid(in, out, tol, c.name);
  }
}

TEST(SimplifyTracedSquare, WithoutCornersStaysWithinTolerance) {
  std::mt19937 rng(5);
  const double tol = 0.2 * kPxPerMm;
  const PathIn in = polygon(tracedPolygon({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, 1, 0.05, rng));
  const PathOut out = simplifyOne(in, tol, false);
  EXPECT_LT(out.after, 40u) << out.data;
  EXPECT_NE(out.data.find('C'), std::string::npos) << "corners are rounded by curves: " << out.data;
  expectValid(in, out, tol, "square without corners");
}

// ------------------------------------------------------------------ circles

TEST(SimplifyCircle, FitsWholeOrInTwoHalves) {
  struct Case {
    const char* name;
    PathIn in;
  };
  std::vector<Point> ring;
  for (int i = 0; i < 720; ++i) ring.push_back({50 + 20 * std::cos(kTau * i / 720), 50 + 20 * std::sin(kTau * i / 720)});
  const Case cases[] = {
      {"four cubic quarters", circle4(30, 30, 10)},
      {"dense polygon", polygon(ring)},
      {"dense polygon, drawn 1.5 times larger on the page", polygon(ring, true, {1.5, 0, 0, 1.5, 0, 0})},
  };
  const double tol = 0.2 * kPxPerMm;
  for (const Case& c : cases) {
    const PathOut out = simplifyOne(c.in, tol);
    const PathIn got = parseData(out.data);
    EXPECT_TRUE(got.verbs == "MCZ" || got.verbs == "MCCZ") << c.name << ": " << out.data;
    expectValid(c.in, out, tol, c.name);
  }
}

TEST(SimplifyMinimal, AlreadyMinimalPathsAreLeftAlone) {
  const double tol = 0.2 * kPxPerMm;
  const PathIn cases[] = {
      parseData("M 0 0 L 80 0 L 80 50 L 0 50 Z"),
      circle4(200, 200, 100),
      parseData("M 0 0 L 10 0"),
      parseData("M 0 0 C 10 20 30 20 40 0"),
  };
  for (const PathIn& in : cases) {
    const PathOut out = simplifyOne(in, tol);
    EXPECT_EQ(out.data, "") << in.verbs;
    EXPECT_EQ(out.error, "") << in.verbs;
    EXPECT_EQ(out.before, out.after) << in.verbs;
  }
}

TEST(SimplifyContours, EachContourIsReducedOnItsOwnAndShortOnesAreKept) {
  // A dense ring; a contour drawn on after its Z without a new M (so it
  // starts at the ring's start) made of a line and quadratic arcs; a
  // two-point stroke.
  std::mt19937 rng(9);
  PathIn in = polygon(tracedPolygon({{0, 0}, {60, 0}, {60, 40}, {0, 40}}, 0.5, 0, rng));
  addPoint(in, 'L', 10, 60);
  for (int k = 1; k <= 16; ++k) {  // a circle of 16 quadratic arcs through (10, 60)
    const double a0 = kTau * (k - 1) / 16 - kTau / 4, a1 = kTau * k / 16 - kTau / 4, rc = 20 / std::cos(kTau / 64);
    in.verbs += 'Q';
    in.coords.insert(in.coords.end(), {10 + rc * std::cos((a0 + a1) / 2), 80 + rc * std::sin((a0 + a1) / 2),
                                       10 + 20 * std::cos(a1), 80 + 20 * std::sin(a1)});
  }
  in.verbs += 'Z';
  addPoint(in, 'M', 100.25, 7);
  addPoint(in, 'L', 130.5, 7);
  const double tol = 0.2 * kPxPerMm;
  const PathOut out = simplifyOne(in, tol);
  EXPECT_EQ(out.data.substr(0, 30), "M 0 0 L 60 0 L 60 40 L 0 40 Z ") << out.data;
  EXPECT_EQ(out.data.substr(out.data.size() - 20), "M 100.25 7 L 130.5 7") << out.data;
  EXPECT_NE(out.data.find(" Z M 0 0 L 10 60 C "), std::string::npos) << "implicit start written out: " << out.data;
  expectValid(in, out, tol, "several contours");
}

// --------------------------------------------------------------- corpus

struct CorpusCase {
  std::string name;
  PathIn in;
};

std::vector<CorpusCase> corpus() {
  const Affine transforms[] = {
      {0.5, 0, 0, 0.5, 3, 4}, {1, 0, 0, 1, 0, 0}, {3, 0, 0, 3, -50, 20}, {1, 0, 0, 4, 0, 0}, {1, 0, 0.7, 1, 5, 5},
  };
  const char* names[] = {"x0.5", "x1", "x3", "1x4", "skew"};
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u01(0, 1);
  std::vector<CorpusCase> out;
  for (int t = 0; t < 5; ++t) {
    const Affine m = transforms[t];
    const std::string tn = names[t];
    for (int i = 0; i < 2; ++i) {
      // Smooth blob of cubics.
      out.push_back({"blob " + tn,
                     blob(40, 40, 8 + 30 * u01(rng), 12 + static_cast<int>(40 * u01(rng)), 2 + i * 3,
                          0.1 + 0.25 * u01(rng), kTau * u01(rng), m)});
      // Wavy open curve: a sine of varying amplitude as short cubic pieces.
      {
        PathIn p;
        p.toPage = m;
        const double amp = 2 + 15 * u01(rng), freq = 0.05 + 0.2 * u01(rng);
        auto y = [&](double x) { return 20 + amp * std::sin(freq * x) * (1 + 0.3 * std::sin(0.02 * x)); };
        auto dy = [&](double x) {
          const double h = 1e-4;
          return (y(x + h) - y(x - h)) / (2 * h);
        };
        addPoint(p, 'M', 0, y(0));
        for (double x = 0; x < 150; x += 2) {
          p.verbs += 'C';
          p.coords.insert(p.coords.end(), {x + 2.0 / 3, y(x) + dy(x) * 2 / 3, x + 4.0 / 3, y(x + 2) - dy(x + 2) * 2 / 3,
                                           x + 2, y(x + 2)});
        }
        out.push_back({"wave " + tn, p});
      }
      // Star polygon with corners, traced densely with noise.
      {
        std::vector<Point> v;
        const int spikes = 4 + i * 3;
        for (int k = 0; k < 2 * spikes; ++k) {
          const double r = (k % 2 ? 12 : 30) * (0.8 + 0.4 * u01(rng)), a = kTau * k / (2 * spikes);
          v.push_back({40 + r * std::cos(a), 40 + r * std::sin(a)});
        }
        out.push_back({"star " + tn, polygon(tracedPolygon(v, 0.4, 0.08, rng, 3), true, m)});
      }
      // Traced-like outline: a pixel staircase around a wobbly disc (points
      // of the disc snapped to whole pixels and joined by axis-aligned steps).
      {
        std::vector<Point> v;
        const double r0 = 15 + 15 * u01(rng), ph = kTau * u01(rng);
        for (int k = 0; k < 2000; ++k) {
          const double a = kTau * k / 2000, r = r0 * (1 + 0.15 * std::sin(3 * a + ph));
          const Point q{std::round(40 + r * std::cos(a)), std::round(40 + r * std::sin(a))};
          if (!v.empty() && q.x == v.back().x && q.y == v.back().y) continue;
          if (!v.empty() && q.x != v.back().x && q.y != v.back().y) v.push_back({q.x, v.back().y});
          v.push_back(q);
        }
        while (v.size() > 1 && v.back().x == v.front().x && v.back().y == v.front().y) v.pop_back();
        if (v.back().x != v.front().x && v.back().y != v.front().y) v.push_back({v.front().x, v.back().y});
        out.push_back({"staircase " + tn, polygon(v, true, m)});
      }
    }
  }
  return out;
}

TEST(SimplifyProperty, OutlineStaysWithinToleranceAndNodesNeverRise) {
  const auto cases = corpus();
  std::size_t before = 0, after = 0;
  for (double mm : {0.05, 0.2, 1.0}) {
    const double tol = mm * kPxPerMm;
    for (bool corners : {true, false}) {
      for (const auto& c : cases) {
        const PathOut out = simplifyOne(c.in, tol, corners);
        expectValid(c.in, out, tol, c.name + " at " + std::to_string(mm) + " mm" + (corners ? "" : ", no corners"));
        before += out.before;
        after += out.after;
      }
    }
  }
  EXPECT_LT(after * 4, before) << "the corpus should shrink to well under a quarter of its nodes";
}

TEST(SimplifyProperty, RoundingToThreeDecimalsIsPartOfTheBudget) {
  // Drawn 60 times larger on the page, rounding the ends of this stroke to
  // three decimals moves them by 0.024 px away from its middle point, which
  // lies 0.18 px off the chord: a straight segment from end to end would
  // then stray farther than 0.05 mm (0.189 px).
  const double tol = 0.05 * kPxPerMm;
  const PathIn stroke = parseData("M 0 0.0004 L 1 0.0034 L 2 0.0004");
  for (const Affine& m : {Affine{60, 0, 0, 60, 0, 0}, Affine{0, 60, -60, 0, 3, 3}}) {
    PathIn in = stroke;
    in.toPage = m;
    expectValid(in, simplifyOne(in, tol), tol, "stroke drawn 60 times larger");
  }
}

// ------------------------------------------------------------------- corners

TEST(SimplifyCorners, FindsTheSharpestPointOfEachTurn) {
  // A closed outline symmetric about the x axis whose left tip is cut flat
  // between the last point (0, -0.5) and the first (0, 0.5): both are
  // equally sharp, and only the first survives.
  std::vector<Point> tip;
  for (int k = 0; k <= 10; ++k) tip.push_back({static_cast<double>(k), 0.5 + 0.5 * k});
  for (int k = 1; k < 11; ++k) tip.push_back({10, 5.5 - k});
  for (int k = 10; k >= 0; --k) tip.push_back({static_cast<double>(k), -0.5 - 0.5 * k});
  const std::size_t top = 10, bottom = 21;
  ASSERT_EQ(tip[top].y, 5.5);
  ASSERT_EQ(tip[bottom].y, -5.5);

  std::vector<Point> square;
  for (int side = 0; side < 4; ++side)
    for (int k = 0; k < 10; ++k) {
      const double t = k;
      const Point s[] = {{t, 0}, {10, t}, {10 - t, 10}, {0, 10 - t}};
      square.push_back(s[side]);
    }
  std::vector<Point> bend;  // open: along x, then up at 30 degrees off its course
  for (int k = 0; k <= 10; ++k) bend.push_back({static_cast<double>(k), 0});
  for (int k = 1; k <= 10; ++k) bend.push_back({10 + k * std::cos(kTau / 12), k * std::sin(kTau / 12)});
  std::vector<Point> round;
  for (int k = 0; k < 100; ++k) round.push_back({20 * std::cos(kTau * k / 100), 20 * std::sin(kTau * k / 100)});

  struct Case {
    const char* name;
    std::vector<Point> pts;
    bool closed;
    double radius, angle;
    std::vector<std::size_t> want;
  };
  const Case cases[] = {
      {"flat tip tie across the closing point", tip, true, 2, 40, {0, top, bottom}},
      {"square", square, true, 3, 40, {0, 10, 20, 30}},
      {"square, wider neighbourhood", square, true, 4.5, 40, {0, 10, 20, 30}},
      {"square seen as open: its ends are never corners", square, false, 3, 40, {10, 20, 30}},
      {"30 degree bend under a 40 degree limit", bend, false, 3, 40, {}},
      {"30 degree bend under a 20 degree limit", bend, false, 3, 20, {10}},
      {"circle", round, true, 3, 40, {}},
      {"three points", {{0, 0}, {10, 0}, {10, 10}}, true, 1, 40, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(findCorners(c.pts, c.closed, c.radius, c.angle), c.want) << c.name;
}

TEST(SimplifyCorners, CornerAngleDecidesWhatStaysSharp) {
  // A traced hexagon turns by 60 degrees at each vertex: kept under a 40
  // degree limit, smoothed over under 70.
  std::mt19937 rng(1);
  std::vector<Point> hex;
  for (int k = 0; k < 6; ++k) hex.push_back({50 + 40 * std::cos(kTau * k / 6), 50 + 40 * std::sin(kTau * k / 6)});
  const PathIn in = polygon(tracedPolygon(hex, 0.5, 0, rng));
  const double tol = 0.2 * kPxPerMm;
  const PathOut sharp = simplifyOne(in, tol, true, 40);
  EXPECT_EQ(parseData(sharp.data).verbs, "MLLLLLZ") << sharp.data;
  const PathOut smooth = simplifyOne(in, tol, true, 70);
  EXPECT_NE(smooth.data.find('C'), std::string::npos) << smooth.data;
  expectValid(in, smooth, tol, "hexagon at 70 degrees");
}

// ------------------------------------------------------------------- output

TEST(SimplifyWriting, NumbersHaveThreeDecimalsAndNoNegativeZero) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},       {-0.0, "0"},        {0.0004, "0"},         {-0.0004, "0"},        {1.5, "1.5"},
      {-2.25, "-2.25"}, {0.1 + 0.2, "0.3"}, {1234.5678, "1234.568"}, {-0.0006, "-0.001"}, {1e9, "1000000000"},
      {12.0001, "12"},  {7.0405, "7.041"}, {-99.999, "-99.999"},
  };
  for (auto [v, want] : cases) EXPECT_EQ(num3(v), want) << v;
}

// --------------------------------------------------------------- bad input

TEST(SimplifyBadInput, LeavesThePathAsItWas) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::string coords = "El trazado tiene coordenadas no válidas.";
  const std::string commands = "El trazado tiene órdenes no válidas.";
  const std::string transform = "La transformación del trazado no se puede invertir.";
  std::vector<Point> ring;
  for (int i = 0; i < 200; ++i) ring.push_back({30 * std::cos(kTau * i / 200), 30 * std::sin(kTau * i / 200)});
  auto withRing = [&](Affine m) { return polygon(ring, true, m); };
  auto withValue = [&](double v) {
    PathIn p = withRing({});
    p.coords[77] = v;
    return p;
  };
  struct Case {
    const char* name;
    PathIn in;
    std::string error;
    std::size_t nodes;
  };
  const Case cases[] = {
      {"NaN", withValue(nan), coords, 200},
      {"infinity", withValue(-inf), coords, 200},
      {"1e300", withValue(1e300), coords, 200},
      {"beyond 1e9", withValue(2e9), coords, 200},
      {"empty", PathIn{}, "", 0},
      {"Z only", parseData("Z"), "", 0},
      {"a lone M", parseData("M 3 4"), "", 1},
      {"a lone M closed", parseData("M 3 4 Z"), "", 1},
      {"zero transform", withRing({0, 0, 0, 0, 0, 0}), transform, 200},
      {"flattening transform", withRing({1, 2, 2, 4, 0, 0}), transform, 200},
      {"NaN in the transform", withRing({1, 0, 0, 1, nan, 0}), transform, 200},
      {"huge transform", withRing({1e300, 0, 0, 1e300, 0, 0}), transform, 200},
      {"transform throwing points off the page", withRing({1e11, 0, 0, 1e11, 0, 0}), coords, 200},
      {"missing numbers", parseData("M 0 0 L 1"), commands, 2},
      {"extra numbers", parseData("M 0 0 L 1 1 5"), commands, 2},
      {"unknown letter", parseData("M 0 0 A 1 1 0 0 0 5 5"), commands, 2},
      {"drawing before any M", parseData("L 1 1 L 2 2"), commands, 2},
  };
  const double tol = 0.2 * kPxPerMm;
  for (const Case& c : cases) {
    const PathOut out = simplifyOne(c.in, tol);
    EXPECT_EQ(out.data, "") << c.name;
    EXPECT_EQ(out.error, c.error) << c.name;
    EXPECT_EQ(out.before, c.nodes) << c.name;
    EXPECT_EQ(out.after, c.nodes) << c.name;
  }
  // Bad options leave every path alone and say why.
  for (double t : {0.0, -1.0, nan}) {
    const PathOut out = simplifyOne(withRing({}), t);
    EXPECT_EQ(out.data, "");
    EXPECT_NE(out.error, "");
  }
}

TEST(SimplifyBadInput, LongPathsFinishWithoutExhaustingTheStack) {
  // 100,000 nodes each: a noisy traced outline, an open spiral of tiny
  // cubics, and a zigzag too rough for any curve (nothing to reduce).
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> noise(-0.2, 0.2);
  std::vector<Point> outline, zigzag;
  for (int i = 0; i < 100000; ++i) {
    const double t = kTau * i / 100000, r = 3000 * (1 + 0.2 * std::sin(9 * t)) + noise(rng);
    outline.push_back({r * std::cos(t), r * std::sin(t)});
    zigzag.push_back({i * 0.3, (i % 2) * 5.0});
  }
  PathIn spiral;
  addPoint(spiral, 'M', 0, 0);
  double a = 1;
  for (int i = 1; i < 100000; ++i) {  // r = 2a: about 1 px per segment, 50 turns 12.6 px apart
    const double r = 2 * a, da = 1 / r, r0 = 2 * (a - da);
    spiral.verbs += 'C';
    spiral.coords.insert(spiral.coords.end(), {r0 * std::cos(a - da * 2 / 3), r0 * std::sin(a - da * 2 / 3),
                                               r * std::cos(a - da / 3), r * std::sin(a - da / 3), r * std::cos(a),
                                               r * std::sin(a)});
    a += 1 / (2 * a);
  }
  const std::pair<PathIn, std::size_t> cases[] = {
      {polygon(outline), 2000}, {spiral, 1000}, {polygon(zigzag, false), 100000}};
  const double tol = 0.2 * kPxPerMm;
  for (const auto& [in, atMost] : cases) {
    const PathOut out = simplifyOne(in, tol);
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.before, 100000u);
    EXPECT_LE(out.after, atMost);
    if (!out.data.empty()) EXPECT_EQ(nodeCount(out.data), out.after);
  }
}

}  // namespace
