// Sign-shop cutting aids: blade compensation checked against a simulated drag
// knife, weeding frame and lines checked geometrically, tiling checked by
// putting the panels back together.
#include <trazalia/cut/shop.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <limits>
#include <numbers>
#include <unordered_map>

using namespace trazalia::cut;

namespace {

constexpr double kPi = std::numbers::pi;

Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
double len(Point a) { return std::hypot(a.x, a.y); }

double distToSegment(Point p, Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double l2 = dx * dx + dy * dy;
  double t = l2 == 0 ? 0 : std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l2, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The path's points with its first point again at the end when it is closed.
std::vector<Point> outline(const CutPath& p) {
  std::vector<Point> v = p.pts;
  if (p.closed && !v.empty()) v.push_back(v.front());
  return v;
}

double distToPolyline(Point p, const std::vector<Point>& pl) {
  double best = std::numeric_limits<double>::infinity();
  if (pl.size() == 1) return len(sub(p, pl[0]));
  for (std::size_t i = 1; i < pl.size(); ++i) best = std::min(best, distToSegment(p, pl[i - 1], pl[i]));
  return best;
}

// Points along a polyline no further apart than `step`, vertices included.
std::vector<Point> samples(const std::vector<Point>& pl, double step) {
  std::vector<Point> out;
  if (pl.empty()) return out;
  out.push_back(pl[0]);
  for (std::size_t i = 1; i < pl.size(); ++i) {
    Point a = pl[i - 1], b = pl[i];
    int n = std::max(1, static_cast<int>(std::ceil(len(sub(b, a)) / step)));
    for (int k = 1; k <= n; ++k) out.push_back({a.x + (b.x - a.x) * k / n, a.y + (b.y - a.y) * k / n});
  }
  return out;
}

// Nearest-point queries over a dense point cloud (a knife trace).
class Cloud {
 public:
  explicit Cloud(const std::vector<Point>& pts, double cell = 0.05) : pts_(pts), cell_(cell) {
    for (std::size_t i = 0; i < pts.size(); ++i) grid_[key(ix(pts[i].x), ix(pts[i].y))].push_back(i);
  }
  double nearest(Point p, int maxRing = 400) const {
    long cx = ix(p.x), cy = ix(p.y);
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r <= maxRing; ++r) {
      for (long y = cy - r; y <= cy + r; ++y)
        for (long x = cx - r; x <= cx + r; ++x) {
          if (std::max(std::abs(x - cx), std::abs(y - cy)) != r) continue;
          auto it = grid_.find(key(x, y));
          if (it == grid_.end()) continue;
          for (auto i : it->second) best = std::min(best, len(sub(pts_[i], p)));
        }
      if (best <= r * cell_) break;
    }
    return best;
  }

 private:
  long ix(double v) const { return static_cast<long>(std::floor(v / cell_)); }
  static long long key(long x, long y) { return (static_cast<long long>(x) << 32) ^ (y & 0xffffffffLL); }
  std::vector<Point> pts_;
  double cell_;
  std::unordered_map<long long, std::vector<std::size_t>> grid_;
};

// A drag knife: the tip trails the holder at a fixed distance and swivels
// freely, so each small holder step pulls the tip straight towards the holder
// until the distance is the offset again (the pursuit curve, or tractrix, of
// the holder's route). Returns the tip's trace; `settle` receives the number
// of trace points made while the holder covered its first `settleMm`.
std::vector<Point> dragKnife(const std::vector<Point>& holder, double offset, Point tip, double settleMm = 0,
                             std::size_t* settle = nullptr) {
  constexpr double kStep = 0.001;
  std::vector<Point> trace{tip};
  double travelled = 0;
  if (settle) *settle = 1;
  for (std::size_t i = 1; i < holder.size(); ++i) {
    Point a = holder[i - 1], b = holder[i];
    double l = len(sub(b, a));
    int n = std::max(1, static_cast<int>(std::ceil(l / kStep)));
    for (int k = 1; k <= n; ++k) {
      Point h{a.x + (b.x - a.x) * k / n, a.y + (b.y - a.y) * k / n};
      Point v = sub(tip, h);
      double d = len(v);
      if (d > 0) tip = {h.x + v.x * offset / d, h.y + v.y * offset / d};
      trace.push_back(tip);
      travelled += l / n;
      if (settle && travelled <= settleMm) *settle = trace.size();
    }
  }
  return trace;
}

std::vector<Point> P(std::initializer_list<std::pair<double, double>> l) {
  std::vector<Point> v;
  for (auto [x, y] : l) v.push_back({x, y});
  return v;
}

CutPath closedPath(std::vector<Point> pts) { return CutPath{std::move(pts), true, "#000000"}; }

std::vector<Point> star(Point c, double outer, double inner, int points) {
  std::vector<Point> v;
  for (int i = 0; i < 2 * points; ++i) {
    double a = kPi / 2 + i * kPi / points, r = i % 2 ? inner : outer;
    v.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  return v;
}

std::vector<Point> regular(Point c, double r, int n, double phase = 0) {
  std::vector<Point> v;
  for (int i = 0; i < n; ++i) {
    double a = phase + 2 * kPi * i / n;
    v.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  return v;
}

std::vector<Point> reversed(std::vector<Point> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

struct BladeCase {
  const char* name;
  CutPath path;
  bool sharp;  // corners the uncompensated knife visibly rounds
};

std::vector<BladeCase> bladeCases() {
  return {
      {"square", closedPath(P({{0, 0}, {20, 0}, {20, 20}, {0, 20}})), true},
      {"square clockwise", closedPath(reversed(P({{0, 0}, {20, 0}, {20, 20}, {0, 20}}))), true},
      {"star", closedPath(star({30, 30}, 20, 8, 5)), true},
      {"L", closedPath(P({{0, 0}, {30, 0}, {30, 8}, {8, 8}, {8, 40}, {0, 40}})), true},
      {"V", closedPath(P({{0, 40}, {6, 40}, {12, 12}, {18, 40}, {24, 40}, {15, 0}, {9, 0}})), true},
      {"open zigzag", CutPath{P({{0, 0}, {10, 10}, {20, 0}, {30, 10}, {30, 25}}), false, "#000000"}, true},
      {"circle", closedPath(regular({50, 50}, 15, 72)), false},
      // A letter D as the page flattens it: two sharp corners, tangent joins
      // into a flattened half circle.
      {"D", closedPath(pathDataToPolylines("M0 0 H8 A10 10 0 0 1 8 20 H0 Z", 0.05)[0].pts), true},
  };
}

// Distances between a knife trace and the design outline.
struct Fit {
  double designToTrace = 0;  // worst design point's distance to the cut (uncut stretches, rounded corners)
  double traceToDesign = 0;  // worst cut point's distance to the design (stray cuts)
  double cornerToTrace = 0;  // the same as the first, at the design's vertices only
};

// `design` is the outline (a closed path with its first point repeated);
// the corners are its vertices but the ends of an open path.
Fit measure(const std::vector<Point>& design, bool closed, const std::vector<Point>& trace, std::size_t skipTrace = 0) {
  Fit f;
  Cloud cloud(trace);
  for (Point p : samples(design, 0.01)) f.designToTrace = std::max(f.designToTrace, cloud.nearest(p));
  for (std::size_t i = closed ? 0 : 1; i + (closed ? 0 : 1) < design.size(); ++i)
    f.cornerToTrace = std::max(f.cornerToTrace, cloud.nearest(design[i]));
  for (std::size_t i = skipTrace; i < trace.size(); i += 3)
    f.traceToDesign = std::max(f.traceToDesign, distToPolyline(trace[i], design));
  return f;
}

Point rotate(Point v, double a) { return {v.x * std::cos(a) - v.y * std::sin(a), v.x * std::sin(a) + v.y * std::cos(a)}; }

}  // namespace

// The simulated knife run over the compensated route cuts the design,
// corners included, within 0.05 mm both ways; run over the design itself it
// rounds the corners by well over 0.1 mm.
TEST(CutShopBlade, SimulatedKnifeCutsSharpCorners) {
  for (double offset : {0.25, 0.3, 0.5}) {
    for (const BladeCase& c : bladeCases()) {
      SCOPED_TRACE(std::string(c.name) + " offset " + std::to_string(offset));
      auto r = compensateBlade(std::span(&c.path, 1), offset);
      ASSERT_TRUE(r.ok()) << r.error;
      ASSERT_EQ(r.paths.size(), 1u);
      const CutPath& out = r.paths[0];
      EXPECT_FALSE(out.closed);
      EXPECT_EQ(out.color, c.path.color);
      for (std::size_t i = 1; i < out.pts.size(); ++i)
        EXPECT_TRUE(std::abs(out.pts[i].x - out.pts[i - 1].x) > 1e-4 || std::abs(out.pts[i].y - out.pts[i - 1].y) > 1e-4);

      // The blade lands aligned with the first stretch of the route.
      Point u = sub(out.pts[1], out.pts[0]);
      u = {u.x / len(u), u.y / len(u)};
      Point tip0{out.pts[0].x - u.x * offset, out.pts[0].y - u.y * offset};
      std::vector<Point> design = outline(c.path);
      Fit comp = measure(design, c.path.closed, dragKnife(out.pts, offset, tip0));
      EXPECT_LE(comp.designToTrace, 0.05);
      EXPECT_LE(comp.traceToDesign, 0.05);

      // The same knife run over the design as it is.
      std::vector<Point> plain = design;
      Point d0 = c.path.closed ? sub(plain.back(), plain[plain.size() - 2]) : sub(plain[1], plain[0]);
      d0 = {d0.x / len(d0), d0.y / len(d0)};
      Fit raw = measure(design, c.path.closed,
                        dragKnife(plain, offset, {plain[0].x - d0.x * offset, plain[0].y - d0.y * offset}));
      if (c.sharp) EXPECT_GT(raw.cornerToTrace, 0.1);
      if (offset == 0.3)
        std::cout << "[ knife    ] " << c.name << " offset 0.3: corners off by " << comp.cornerToTrace
                  << " mm compensated (whole outline " << comp.designToTrace << " / " << comp.traceToDesign
                  << "), " << raw.cornerToTrace << " mm without\n";
    }
  }
}

// Whatever way the blade points when it lands, the lead-in brings it onto the
// line before the first corner and the lap recuts the lead-in: the whole
// outline is cut (no notch at the start), and past the lead-in nothing strays.
TEST(CutShopBlade, LeadInLeavesNoNotchWhateverTheBladeLandsOn) {
  const double offset = 0.3;
  for (const BladeCase& c : bladeCases()) {
    if (!c.path.closed) continue;
    auto r = compensateBlade(std::span(&c.path, 1), offset);
    ASSERT_TRUE(r.ok());
    const auto& route = r.paths[0].pts;
    Point u = sub(route[1], route[0]);
    u = {u.x / len(u), u.y / len(u)};
    for (double landing : {90.0, -135.0, 170.0, 45.0}) {
      SCOPED_TRACE(std::string(c.name) + " landing " + std::to_string(landing));
      Point back = rotate(u, landing * kPi / 180);
      Point tip0{route[0].x - back.x * offset, route[0].y - back.y * offset};
      std::size_t settle = 0;
      auto trace = dragKnife(route, offset, tip0, std::max(1.0, 8 * offset), &settle);
      Fit f = measure(outline(c.path), true, trace, settle);
      EXPECT_LE(f.designToTrace, 0.05);
      EXPECT_LE(f.traceToDesign, 0.05);
      if (c.path.pts.size() == 10)  // the star
        std::cout << "[ knife    ] " << c.name << " landing " << landing << ": uncut " << f.designToTrace
                  << " mm, stray after the lead-in " << f.traceToDesign << " mm, stray in the lead-in "
                  << measure(outline(c.path), true, trace).traceToDesign << " mm\n";
    }
  }
}

// Curves are dense polylines turning a little at each vertex: they get no
// swivel arcs (joining the shifted edges straight leaves the tip within a few
// micrometres of them), and the knife still follows them.
TEST(CutShopBlade, CurvesPassWithoutArcs) {
  // Circles flattened as the page is, at 0.05 mm: 26, 16 and 8 degrees a vertex.
  for (double radius : {2.0, 5.0, 20.0}) {
    SCOPED_TRACE(radius);
    auto flat = pathDataToPolylines("M" + std::to_string(-radius) + " 0 A" + std::to_string(radius) + " " +
                                        std::to_string(radius) + " 0 1 0 " + std::to_string(radius) + " 0 A" +
                                        std::to_string(radius) + " " + std::to_string(radius) + " 0 1 0 " +
                                        std::to_string(-radius) + " 0 Z",
                                    0.05);
    ASSERT_EQ(flat.size(), 1u);
    CutPath circle = closedPath(flat[0].pts);
    const std::size_t n = circle.pts.size();
    auto r = compensateBlade(std::span(&circle, 1), 0.3);
    ASSERT_TRUE(r.ok());
    const auto& route = r.paths[0].pts;
    // Each edge shifted forward gives two points; the lead-in adds a few.
    EXPECT_LE(route.size(), 2 * n + 12);
    Point u = sub(route[1], route[0]);
    u = {u.x / len(u), u.y / len(u)};
    Fit f = measure(outline(circle), true, dragKnife(route, 0.3, {route[0].x - u.x * 0.3, route[0].y - u.y * 0.3}));
    EXPECT_LE(f.designToTrace, 0.05);
    EXPECT_LE(f.traceToDesign, 0.05);
    // With a threshold under the turn per vertex every vertex swivels instead.
    auto swivel = compensateBlade(std::span(&circle, 1), 0.3, 4);
    EXPECT_GT(swivel.paths[0].pts.size(), 3 * n);
  }
}

TEST(CutShopBlade, OffOrRefused) {
  std::vector<CutPath> job{closedPath(star({0, 0}, 10, 4, 5)), CutPath{P({{0, 0}, {5, 5}}), false, "#ff0000"}};
  auto off = compensateBlade(job, 0, 10);
  ASSERT_TRUE(off.ok());
  ASSERT_EQ(off.paths.size(), job.size());
  for (std::size_t i = 0; i < job.size(); ++i) {
    EXPECT_EQ(off.paths[i].pts, job[i].pts);
    EXPECT_EQ(off.paths[i].closed, job[i].closed);
    EXPECT_EQ(off.paths[i].color, job[i].color);
  }
  EXPECT_EQ(writeHpgl(off.paths, HpglProfile{}), writeHpgl(job, HpglProfile{}));

  const std::string offsetMsg = "El desplazamiento de la cuchilla debe estar entre 0 y 2 mm.";
  const std::string angleMsg = "El ángulo de esquina debe estar entre 0 y 180 grados.";
  struct Bad {
    double offset, angle;
    const std::string& msg;
  };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  for (const Bad& b : {Bad{-0.1, 10, offsetMsg}, Bad{nan, 10, offsetMsg}, Bad{inf, 10, offsetMsg},
                       Bad{2.5, 10, offsetMsg}, Bad{0.3, -1, angleMsg}, Bad{0.3, 180, angleMsg},
                       Bad{0.3, nan, angleMsg}}) {
    auto r = compensateBlade(job, b.offset, b.angle);
    EXPECT_EQ(r.error, b.msg) << b.offset << " " << b.angle;
    EXPECT_TRUE(r.paths.empty());
  }
  EXPECT_TRUE(compensateBlade(job, kMaxBladeOffsetMm, 10).ok());
}

// ------------------------------------------------------------------ weeding

namespace {

bool segmentsCross(Point a, Point b, Point c, Point d) {
  auto orient = [](Point p, Point q, Point r) {
    double v = (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
    return (v > 0) - (v < 0);
  };
  int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
  return o1 != o2 && o3 != o4;
}

double segmentGap(Point a, Point b, Point c, Point d) {
  if (segmentsCross(a, b, c, d)) return 0;
  return std::min({distToSegment(a, c, d), distToSegment(b, c, d), distToSegment(c, a, b), distToSegment(d, a, b)});
}

// Letter-like outlines and a blob logo, in a row at x from `x` and height
// from `y`.
std::vector<CutPath> lettering(double x, double y) {
  std::vector<CutPath> v;
  auto shift = [&](std::vector<Point> pts, double dx) {
    for (Point& p : pts) p = {p.x + x + dx, p.y + y};
    return pts;
  };
  // T
  v.push_back(closedPath(shift(P({{0, 40}, {0, 32}, {7, 32}, {7, 0}, {13, 0}, {13, 32}, {20, 32}, {20, 40}}), 0)));
  // O: outer ellipse and counter
  v.push_back(closedPath({}));
  for (Point p : regular({0, 0}, 1, 64)) v.back().pts.push_back({x + 36 + 10 * p.x, y + 20 + 20 * p.y});
  CutPath counter = closedPath({});
  for (Point p : regular({0, 0}, 1, 48)) counter.pts.push_back({x + 36 + 5 * p.x, y + 20 + 14 * p.y});
  v.push_back(counter);
  // L
  v.push_back(closedPath(shift(P({{0, 0}, {18, 0}, {18, 6}, {6, 6}, {6, 40}, {0, 40}}), 52)));
  // V
  v.push_back(closedPath(shift(P({{0, 40}, {6, 40}, {12, 12}, {18, 40}, {24, 40}, {15, 0}, {9, 0}}), 74)));
  // Blob logo
  CutPath blob = closedPath({});
  for (int i = 0; i < 180; ++i) {
    double a = 2 * kPi * i / 180, r = 16 + 3 * std::sin(5 * a) + 1.5 * std::cos(3 * a);
    blob.pts.push_back({x + 122 + r * std::cos(a), y + 20 + r * std::sin(a)});
  }
  v.push_back(blob);
  return v;
}

}  // namespace

TEST(CutShopWeeding, FrameHoldsEverythingAtTheMargin) {
  auto job = lettering(10, 10);
  auto r = weedingFrame(job, 5);
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.paths.size(), 1u);
  const CutPath& f = r.paths[0];
  EXPECT_TRUE(f.closed);
  ASSERT_EQ(f.pts.size(), 4u);
  Bounds fb = cutBounds(r.paths);
  // A rectangle: each side axis-parallel.
  for (std::size_t i = 0; i < 4; ++i) {
    Point a = f.pts[i], b = f.pts[(i + 1) % 4];
    EXPECT_TRUE(a.x == b.x || a.y == b.y);
  }
  double left = 1e9, right = 1e9, bottom = 1e9, top = 1e9;
  for (const CutPath& p : job)
    for (Point q : p.pts) {
      left = std::min(left, q.x - fb.x0);
      right = std::min(right, fb.x1 - q.x);
      bottom = std::min(bottom, q.y - fb.y0);
      top = std::min(top, fb.y1 - q.y);
    }
  for (double m : {left, right, bottom, top}) EXPECT_NEAR(m, 5, 1e-9);

  const std::string none = "No hay nada que pelar: el trabajo no tiene trazados.";
  const std::string margin = "El margen del marco de pelado debe ser un número de 0 mm o más.";
  EXPECT_EQ(weedingFrame({}, 5).error, none);
  EXPECT_EQ(weedingFrame(job, -1).error, margin);
  EXPECT_EQ(weedingFrame(job, std::numeric_limits<double>::quiet_NaN()).error, margin);
}

// Every line reaches the frame, stays inside it and keeps its clearance from
// every design segment; the gaps between neighbouring letters and between
// rows get lines.
TEST(CutShopWeeding, LinesReachTheFrameAndNeverTouchTheDesign) {
  struct Layout {
    const char* name;
    std::vector<CutPath> job;
    int rows;
  };
  std::vector<Layout> layouts;
  layouts.push_back({"one row", lettering(0, 0), 1});
  auto two = lettering(0, 0);
  for (CutPath& p : lettering(8, 55)) two.push_back(p);  // second row, shifted so x gaps do not line up
  layouts.push_back({"two rows", two, 2});

  const double clearance = 0.5;
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    auto frame = weedingFrame(l.job, 6);
    ASSERT_TRUE(frame.ok());
    Bounds fb = cutBounds(frame.paths);
    auto lines = weedingLines(l.job, frame.paths[0], true, true, clearance);
    ASSERT_FALSE(lines.empty());
    for (const CutPath& line : lines) {
      ASSERT_EQ(line.pts.size(), 2u);
      EXPECT_FALSE(line.closed);
      Point a = line.pts[0], b = line.pts[1];
      auto onFrame = [&](Point p) {
        return ((p.x == fb.x0 || p.x == fb.x1) && p.y >= fb.y0 && p.y <= fb.y1) ||
               ((p.y == fb.y0 || p.y == fb.y1) && p.x >= fb.x0 && p.x <= fb.x1);
      };
      EXPECT_TRUE(onFrame(a)) << a.x << "," << a.y;
      for (Point p : {a, b}) {
        EXPECT_GE(p.x, fb.x0);
        EXPECT_LE(p.x, fb.x1);
        EXPECT_GE(p.y, fb.y0);
        EXPECT_LE(p.y, fb.y1);
      }
      for (const CutPath& p : l.job) {
        auto o = outline(p);
        for (std::size_t i = 1; i < o.size(); ++i) ASSERT_GE(segmentGap(a, b, o[i - 1], o[i]), clearance - 1e-9);
      }
    }
    // Between horizontally neighbouring letters of the first row (boxes that
    // do not overlap in x), some vertical line enters the gap.
    std::vector<Bounds> boxes;
    for (std::size_t i = 0; i < lettering(0, 0).size(); ++i) boxes.push_back(cutBounds(std::span(&l.job[i], 1)));
    std::sort(boxes.begin(), boxes.end(), [](const Bounds& p, const Bounds& q) { return p.x0 < q.x0; });
    for (std::size_t i = 1; i < boxes.size(); ++i) {
      if (boxes[i].x0 <= boxes[i - 1].x1) continue;  // the counter inside the O
      bool found = std::any_of(lines.begin(), lines.end(), [&](const CutPath& line) {
        return line.pts[0].x == line.pts[1].x && line.pts[0].x > boxes[i - 1].x1 && line.pts[0].x < boxes[i].x0;
      });
      EXPECT_TRUE(found) << "gap after x " << boxes[i - 1].x1;
    }
    if (l.rows == 2) {
      // A line across the whole frame between the rows.
      bool across = std::any_of(lines.begin(), lines.end(), [&](const CutPath& line) {
        return line.pts[0].y == line.pts[1].y && line.pts[0].y > 40 && line.pts[0].y < 55 &&
               std::abs(line.pts[1].x - line.pts[0].x) == fb.x1 - fb.x0;
      });
      EXPECT_TRUE(across);
    }
  }
}

TEST(CutShopWeeding, OnlyTheAxesAsked) {
  auto job = lettering(0, 0);
  auto frame = weedingFrame(job, 6);
  auto vertical = weedingLines(job, frame.paths[0], false, true);
  auto horizontal = weedingLines(job, frame.paths[0], true, false);
  EXPECT_FALSE(vertical.empty());
  for (const CutPath& l : vertical) EXPECT_EQ(l.pts[0].x, l.pts[1].x);
  for (const CutPath& l : horizontal) EXPECT_EQ(l.pts[0].y, l.pts[1].y);
  EXPECT_TRUE(weedingLines(job, frame.paths[0], false, false).empty());
}

// ------------------------------------------------------------------- tiling

namespace {

// A job of width × height mm: a border, diagonals, a row of circles and a
// zigzag that crosses many panel edges, plus a small closed mark that fits
// in one panel.
std::vector<CutPath> bigJob(double w, double h) {
  std::vector<CutPath> v;
  v.push_back(closedPath(P({{0, 0}, {w, 0}, {w, h}, {0, h}})));
  v.push_back(CutPath{P({{0, 0}, {w, h}}), false, "#ff0000"});
  v.push_back(CutPath{P({{w, 0}, {0, h}}), false, "#ff0000"});
  for (int i = 0; i < 6; ++i) {  // along the job's long side
    Point c = w > h ? Point{w * (i + 0.5) / 6, h / 2} : Point{w / 2, h * (i + 0.5) / 6};
    v.push_back(closedPath(regular(c, std::min(w, h) / 5, 40, 0.1)));
  }
  std::vector<Point> zig;
  for (int i = 0; i <= 40; ++i) zig.push_back({w * (i % 2 ? 0.8 : 0.2), h * i / 40.0});
  v.push_back(CutPath{zig, false, "#0000ff"});
  v.push_back(closedPath(P({{10, 10}, {20, 10}, {20, 20}})));
  return v;
}

std::vector<CutPath> inJob(const TilePanel& panel) {
  std::vector<CutPath> out = panel.paths;
  for (CutPath& p : out)
    for (Point& q : p.pts) q = {q.x + panel.offsetX, q.y + panel.offsetY};
  return out;
}

double distToPaths(Point p, const std::vector<CutPath>& paths) {
  double best = std::numeric_limits<double>::infinity();
  for (const CutPath& c : paths) best = std::min(best, distToPolyline(p, outline(c)));
  return best;
}

}  // namespace

TEST(CutShopTiling, PanelsPutBackTogetherMakeTheJob) {
  struct Case {
    const char* name;
    double w, h, media, overlap;
    std::size_t panels;
  };
  // The roll feeds along X: 3000 mm along the roll fit in one pass; 3000 mm
  // across it take ceil((3000 - 20) / 580) = 6 panels.
  for (const Case& c : {Case{"long along the roll", 3000, 500, 600, 20, 1},
                        Case{"long across the roll", 500, 3000, 600, 20, 6},
                        Case{"no overlap", 500, 3000, 600, 0, 5}}) {
    SCOPED_TRACE(c.name);
    auto job = bigJob(c.w, c.h);
    auto r = tileJob(job, c.media, c.overlap);
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.panels.size(), c.panels);
    EXPECT_EQ(r.panels.front().y0, 0);
    EXPECT_GE(r.panels.back().y1, c.h);
    for (std::size_t k = 0; k < r.panels.size(); ++k) {
      const TilePanel& p = r.panels[k];
      EXPECT_DOUBLE_EQ(p.y1 - p.y0, c.media);
      if (k) EXPECT_NEAR(r.panels[k - 1].y1 - p.y0, c.overlap, 1e-9);
      // Each panel in its own frame fits on the media.
      Bounds b = cutBounds(p.paths);
      EXPECT_GE(b.x0, -1e-9);
      EXPECT_GE(b.y0, -1e-9);
      EXPECT_LE(b.y1, c.media + 1e-9);
      for (const CutPath& q : p.paths) {
        EXPECT_GE(q.pts.size(), 2u);
        for (std::size_t i = 1; i < q.pts.size(); ++i)
          EXPECT_TRUE(std::abs(q.pts[i].x - q.pts[i - 1].x) > 1e-4 || std::abs(q.pts[i].y - q.pts[i - 1].y) > 1e-4);
      }
    }
    if (c.panels == 1) {
      ASSERT_EQ(r.panels[0].paths.size(), job.size());
      for (std::size_t i = 0; i < job.size(); ++i) EXPECT_EQ(r.panels[0].paths[i].closed, job[i].closed);
    }
    std::vector<std::vector<CutPath>> back;
    for (const TilePanel& p : r.panels) back.push_back(inJob(p));
    // Nothing is invented: every piece lies on the job.
    for (const auto& panel : back)
      for (const CutPath& q : panel)
        for (Point s : samples(outline(q), 5)) ASSERT_LE(distToPaths(s, job), 1e-6);
    // Everything is cut: each point of the job lies on a piece of a panel whose band holds it.
    for (const CutPath& q : job)
      for (Point s : samples(outline(q), 2)) {
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < back.size(); ++k)
          if (s.y >= r.panels[k].y0 && s.y <= r.panels[k].y1) best = std::min(best, distToPaths(s, back[k]));
        ASSERT_LE(best, 0.05) << s.x << "," << s.y;
      }
    // A piece cut at a panel edge ends on that edge and meets its
    // continuation in the neighbouring panel.
    int cutEnds = 0;
    for (std::size_t k = 0; k < back.size(); ++k)
      for (const CutPath& q : back[k]) {
        if (q.closed) continue;
        for (Point e : {q.pts.front(), q.pts.back()}) {
          bool top = e.y == r.panels[k].y1 && k + 1 < back.size();
          bool bottom = e.y == r.panels[k].y0 && k > 0;
          if (!top && !bottom) continue;
          ++cutEnds;
          EXPECT_LE(distToPaths(e, back[top ? k + 1 : k - 1]), 0.05) << "panel " << k << " at " << e.x;
        }
      }
    if (c.panels > 1) EXPECT_GT(cutEnds, 0);
  }
}

// Just enough panels, and the last one reaches the job's top, also where the
// job ends exactly on a band's edge.
TEST(CutShopTiling, PanelCountAtTheEdges) {
  struct Case {
    double y0, height, media, overlap;
    std::size_t panels;
  };
  for (const Case& c : {Case{0, 600, 600, 20, 1}, Case{0, 600.001, 600, 20, 2}, Case{0, 1180, 600, 20, 2},
                        Case{0, 1180.001, 600, 20, 3}, Case{0.1, 0.7, 0.3, 0.1, 3}, Case{-123.4, 1000, 100, 0, 10},
                        Case{-123.4, 1000, 100, 10, 11}}) {
    SCOPED_TRACE(std::to_string(c.height) + " on " + std::to_string(c.media));
    std::vector<CutPath> job{CutPath{P({{0, c.y0}, {0, c.y0 + c.height}, {5, c.y0 + c.height}}), false, "#000000"}};
    auto r = tileJob(job, c.media, c.overlap);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.panels.size(), c.panels);
    EXPECT_GE(r.panels.back().y1, c.y0 + c.height);
    // The top stroke, on the job's very edge, is in the last panel.
    const auto& last = r.panels.back().paths;
    ASSERT_FALSE(last.empty());
    EXPECT_NEAR(last.back().pts.back().x + r.panels.back().offsetX, 5, 1e-9);
  }
}

TEST(CutShopTiling, RegistrationLinesSitInTheOverlap) {
  auto job = bigJob(500, 1500);
  auto r = tileJob(job, 600, 30, 100, true);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.panels.size(), 3u);
  for (std::size_t k = 0; k + 1 < r.panels.size(); ++k) {
    auto lower = inJob(r.panels[k]), upper = inJob(r.panels[k + 1]);
    double mid = (r.panels[k].y1 + r.panels[k + 1].y0) / 2;
    // The panel's registration lines come first: one per overlap it shares.
    std::size_t lead = k == 0 ? 0 : 1;
    ASSERT_GT(lower.size(), lead);
    const CutPath& a = lower[lead];
    ASSERT_EQ(a.pts.size(), 2u);
    EXPECT_NEAR(a.pts[0].y, mid, 1e-9);
    EXPECT_LT(a.pts[1].x, 0);  // outside the job, to its left
    bool same = std::any_of(upper.begin(), upper.end(), [&](const CutPath& q) {
      return q.pts.size() == 2 && std::abs(q.pts[0].x - a.pts[0].x) < 1e-9 && std::abs(q.pts[0].y - a.pts[0].y) < 1e-9 &&
             std::abs(q.pts[1].x - a.pts[1].x) < 1e-9 && std::abs(q.pts[1].y - a.pts[1].y) < 1e-9;
    });
    EXPECT_TRUE(same);
  }
  for (const TilePanel& p : r.panels) EXPECT_GE(cutBounds(p.paths).x0, -1e-9);
}

TEST(CutShopTiling, BadInputsAreRefused) {
  auto job = bigJob(500, 3000);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Bad {
    double media, overlap;
    int maxTiles;
    std::string msg;
    bool empty = false;
  };
  const std::string width = "El ancho del material debe ser mayor que 0 mm.";
  const std::string overlap = "El solape debe ser menor que el ancho del material.";
  const std::string negative = "El solape debe ser de 0 mm o más.";
  for (const Bad& b : {
           Bad{0, 0, 100, width},
           Bad{-600, 0, 100, width},
           Bad{nan, 0, 100, width},
           Bad{inf, 0, 100, width},
           Bad{600, 600, 100, overlap},
           Bad{600, 700, 100, overlap},
           Bad{600, -1, 100, negative},
           Bad{600, nan, 100, negative},
           Bad{600, 0, 4, "El trabajo necesita 5 paneles y el máximo es 4: usa un material más ancho o reduce el diseño."},
           Bad{0.25, 0, 10000,
               "El trabajo necesita 12000 paneles y el máximo es 10000: usa un material más ancho o reduce el diseño."},
           Bad{600, 20, 100, "No hay nada que cortar.", true},
       }) {
    auto r = b.empty ? tileJob({}, b.media, b.overlap, b.maxTiles) : tileJob(job, b.media, b.overlap, b.maxTiles);
    EXPECT_EQ(r.error, b.msg) << b.media << " " << b.overlap;
    EXPECT_TRUE(r.panels.empty());
  }
}

// Each panel written as HP-GL and read back by hp2xx draws on the media: its
// range across the roll stays within the media width (40 units per mm).
TEST(CutShopTiling, HpglOfEachPanelStaysOnTheMedia) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "trazalia-tiles-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path dir = tmpl;
  auto r = tileJob(bigJob(500, 3000), 600, 20, 100, true);
  ASSERT_TRUE(r.ok());
  HpglProfile profile;
  profile.init = "IN;";
  profile.end = "PU0,0;SP0;";
  profile.penSelect = 1;
  std::regex range(R"(Coordinate range: \((-?\d+), (-?\d+)\) \.\.\. \((-?\d+), (-?\d+)\))");
  for (std::size_t k = 0; k < r.panels.size(); ++k) {
    SCOPED_TRACE("panel " + std::to_string(k));
    fs::path file = dir / ("panel" + std::to_string(k) + ".plt");
    std::ofstream(file, std::ios::binary) << writeHpgl(r.panels[k].paths, profile);
    std::string cmd = "hp2xx -m pbm -f " + (dir / "out.pbm").string() + " " + file.string() + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::array<char, 4096> buf;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
    ASSERT_EQ(pclose(p), 0) << out;
    EXPECT_NE(out.find("HPGL command(s) ignored: 0"), std::string::npos) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, range)) << out;
    EXPECT_GE(std::stoll(m[1]), 0);
    EXPECT_GE(std::stoll(m[2]), 0);
    // The border's sides run through every band; the last band ends with the job.
    EXPECT_EQ(std::stoll(m[4]), std::llround(std::min(600.0, 3000 - r.panels[k].y0) * 40));
  }
  fs::remove_all(dir);
}
