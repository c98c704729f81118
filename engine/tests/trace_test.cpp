// The bitmap tracer on small rasters whose outlines are known.
#include <trazalia/trace/trace.h>

#include "trace/trace_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace trazalia::trace;

namespace {

struct Raster {
  int w, h;
  std::vector<std::uint8_t> px;
  Raster(int width, int height, Rgba fill = {255, 255, 255, 255}) : w(width), h(height), px(static_cast<std::size_t>(width) * height * 4) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) set(x, y, fill);
  }
  void set(int x, int y, Rgba c) {
    std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
  }
  void fill(int x0, int y0, int x1, int y1, Rgba c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) set(x, y, c);
  }
  void where(const std::function<bool(double, double)>& inside, Rgba c) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (inside(x + 0.5, y + 0.5)) set(x, y, c);
  }
};

struct Node {
  char cmd;
  double x, y, cx = 0, cy = 0;
};
struct PathOut {
  Rgba fill;
  std::vector<std::vector<Node>> subpaths;
};

std::vector<PathOut> paths(const std::string& svg) {
  std::vector<PathOut> out;
  static const std::regex re(R"re(<path[^>]*fill="rgb\((\d+),(\d+),(\d+)\)"[^>]*d="([^"]*)")re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator(); ++it) {
    PathOut p;
    p.fill = {static_cast<std::uint8_t>(std::stoi((*it)[1])), static_cast<std::uint8_t>(std::stoi((*it)[2])),
              static_cast<std::uint8_t>(std::stoi((*it)[3])), 255};
    std::istringstream d((*it)[4].str());
    std::string tok;
    while (d >> tok) {
      if (tok == "Z") continue;
      Node n{tok[0], 0, 0};
      if (tok == "Q") d >> n.cx >> n.cy;
      d >> n.x >> n.y;
      if (tok == "M") p.subpaths.emplace_back();
      p.subpaths.back().push_back(n);
    }
    out.push_back(std::move(p));
  }
  return out;
}

Options flat(std::vector<Rgba> pal = {}) {
  Options o;
  o.pal = std::move(pal);
  o.pathomit = 0;
  o.roundcoords = 2;
  o.viewbox = true;
  return o;
}

const Rgba kBlack{0, 0, 0, 255}, kWhite{255, 255, 255, 255}, kRed{220, 20, 30, 255};

}  // namespace

TEST(Trace, ASquareKeepsItsCornersAndTheBackgroundGetsAHole) {
  Raster r(20, 20);
  r.fill(5, 5, 15, 15, kBlack);
  const Result res = trace(r.px, r.w, r.h, flat({kBlack, kWhite}));
  ASSERT_TRUE(res.error.empty());
  EXPECT_NE(res.svg.find("viewBox=\"0 0 20 20\""), std::string::npos);
  auto ps = paths(res.svg);
  ASSERT_EQ(ps.size(), 2u);  // palette order: black, then white
  EXPECT_EQ(ps[0].fill, kBlack);
  ASSERT_EQ(ps[0].subpaths.size(), 1u);
  // Four straight sides meeting at the pixel corners.
  std::vector<std::pair<double, double>> corners;
  for (const Node& n : ps[0].subpaths[0]) {
    EXPECT_NE(n.cmd, 'Q');
    corners.emplace_back(n.x, n.y);
  }
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  EXPECT_EQ(corners, (std::vector<std::pair<double, double>>{{5, 5}, {5, 15}, {15, 5}, {15, 15}}));
  EXPECT_EQ(ps[1].fill, kWhite);
  EXPECT_EQ(ps[1].subpaths.size(), 2u);  // the page with the square's hole
  EXPECT_EQ(res.paths, 2);
}

TEST(Trace, HolesGoToTheTightestOutlineOfTheirColour) {
  // A black ring holding a white disc holding a black dot: black paths are
  // the ring (with its hole) and the dot; white paths are the outside (with
  // the ring's hole) and the disc (with the dot's hole).
  Raster r(60, 60);
  auto d = [](double x, double y) { return std::hypot(x - 30, y - 30); };
  r.where([&](double x, double y) { return d(x, y) < 25 && d(x, y) >= 15; }, kBlack);
  r.where([&](double x, double y) { return d(x, y) < 5; }, kBlack);
  auto ps = paths(trace(r.px, r.w, r.h, flat({kBlack, kWhite})).svg);
  ASSERT_EQ(ps.size(), 4u);
  std::vector<std::size_t> subpaths;
  for (const auto& p : ps) subpaths.push_back(p.subpaths.size());
  EXPECT_EQ(subpaths, (std::vector<std::size_t>{2, 1, 2, 2}));
  EXPECT_EQ(ps[0].fill, kBlack);
  EXPECT_EQ(ps[2].fill, kWhite);
}

TEST(Trace, PixelsTouchingAtACornerStayApartAndShortOutlinesAreOmitted) {
  Raster r(14, 14);
  r.set(3, 3, kBlack);
  r.set(4, 4, kBlack);
  Options o = flat({kBlack, kWhite});
  auto ps = paths(trace(r.px, r.w, r.h, o).svg);
  EXPECT_EQ(ps[0].fill, kBlack);
  EXPECT_EQ(std::count_if(ps.begin(), ps.end(), [](const PathOut& p) { return p.fill == kBlack; }), 2);
  // A one-pixel island keeps an area at any tolerance: at least three
  // pieces, not a segment back to its start.
  for (double tol : {0.5, 1.0, 2.0}) {
    o.ltres = o.qtres = tol;
    for (const PathOut& p : paths(trace(r.px, r.w, r.h, o).svg)) {
      if (!(p.fill == kBlack)) continue;
      ASSERT_EQ(p.subpaths.size(), 1u);
      EXPECT_GE(p.subpaths[0].size(), 4u) << tol;  // the move and three pieces
      double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
      for (const Node& n : p.subpaths[0]) x0 = std::min(x0, n.x), x1 = std::max(x1, n.x), y0 = std::min(y0, n.y), y1 = std::max(y1, n.y);
      EXPECT_GT(x1 - x0, 0.4) << tol;
      EXPECT_GT(y1 - y0, 0.4) << tol;
    }
  }
  o.ltres = o.qtres = 1;
  // The line filter drops such specks, and keeps a shape of any real size.
  r.fill(7, 7, 12, 12, kBlack);
  o.linefilter = true;
  ps = paths(trace(r.px, r.w, r.h, o).svg);
  ASSERT_EQ(std::count_if(ps.begin(), ps.end(), [](const PathOut& p) { return p.fill == kBlack; }), 1);
  o.linefilter = false;
  ps = paths(trace(r.px, r.w, r.h, o).svg);
  EXPECT_EQ(std::count_if(ps.begin(), ps.end(), [](const PathOut& p) { return p.fill == kBlack; }), 3);
  r.fill(7, 7, 12, 12, kWhite);
  o.pathomit = 8;  // each pixel's outline has four points
  ps = paths(trace(r.px, r.w, r.h, o).svg);
  EXPECT_EQ(std::count_if(ps.begin(), ps.end(), [](const PathOut& p) { return p.fill == kBlack; }), 0);
}

TEST(Trace, AFixedPaletteIsKeptExactlyAndItsLengthWins) {
  Raster r(50, 10);
  const std::vector<Rgba> greys = {{0, 0, 0, 255}, {64, 64, 64, 255}, {128, 128, 128, 255}, {191, 191, 191, 255}, {255, 255, 255, 255}};
  for (int i = 0; i < 5; ++i) r.fill(i * 10, 0, i * 10 + 10, 10, greys[i]);
  // Slightly off greys still go to the nearest level, written exactly.
  r.set(12, 5, {66, 63, 65, 255});
  Options o = flat(greys);
  o.numberofcolors = 2;
  auto ps = paths(trace(r.px, r.w, r.h, o).svg);
  ASSERT_EQ(ps.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(ps[i].fill, greys[i]) << i;
}

TEST(Trace, SampledPaletteKeepsARareColour) {
  // Mostly white and black with an anti-aliased edge (greys of every level,
  // far more pixels than the mark), and one small dark blue mark: three
  // colours must be white, black and the blue, not a grey.
  Raster r(200, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) {
      const double d = std::hypot(x + 0.5 - 90, y + 0.5 - 100) - 60;  // signed distance to the disc's edge
      const auto v = static_cast<std::uint8_t>(std::clamp(127.5 + d * 90, 0.0, 255.0));
      r.set(x, y, {v, v, v, 255});
    }
  const Rgba navy{20, 30, 110, 255};
  r.fill(170, 20, 176, 26, navy);
  Options o = flat();
  o.numberofcolors = 3;
  auto ps = paths(trace(r.px, r.w, r.h, o).svg);
  std::vector<Rgba> fills;
  for (const auto& p : ps)
    if (std::find(fills.begin(), fills.end(), p.fill) == fills.end()) fills.push_back(p.fill);
  EXPECT_EQ(fills.size(), 3u);
  EXPECT_NE(std::find(fills.begin(), fills.end(), navy), fills.end());
  // The other two are the flat black and white (a blend pixel or two may move them a level).
  auto near = [&](int v) {
    return std::any_of(fills.begin(), fills.end(), [&](const Rgba& c) {
      return std::abs(c.r - v) <= 2 && std::abs(c.g - v) <= 2 && std::abs(c.b - v) <= 2;
    });
  };
  EXPECT_TRUE(near(0));
  EXPECT_TRUE(near(255));
}

TEST(Trace, CurvesStayWithinTheToleranceOfADisc) {
  Raster r(120, 120);
  const double R = 40;
  r.where([&](double x, double y) { return std::hypot(x - 60, y - 60) < R; }, kBlack);
  for (double tol : {0.5, 1.0, 2.0}) {
    Options o = flat({kBlack, kWhite});
    o.ltres = o.qtres = tol;
    auto ps = paths(trace(r.px, r.w, r.h, o).svg);
    ASSERT_FALSE(ps.empty());
    const auto& disc = ps[0].subpaths.at(0);
    // Sample every piece; the pixel outline lies within half a pixel of the
    // true circle, the fit within the tolerance of the outline.
    double worst = 0;
    Node prev = disc.back();
    for (const Node& n : disc) {
      for (int k = 0; k <= 10; ++k) {
        const double t = k / 10.0, s = 1 - t;
        double x, y;
        if (n.cmd == 'Q') {
          x = s * s * prev.x + 2 * s * t * n.cx + t * t * n.x;
          y = s * s * prev.y + 2 * s * t * n.cy + t * t * n.y;
        } else {
          x = s * prev.x + t * n.x;
          y = s * prev.y + t * n.y;
        }
        worst = std::max(worst, std::abs(std::hypot(x - 60, y - 60) - R));
      }
      prev = n;
    }
    EXPECT_LT(worst, tol + 0.75) << tol;
    EXPECT_LT(disc.size(), 60u) << tol;  // far fewer nodes than the 226 boundary points
  }
}

TEST(Trace, OutputIsTheSameEveryTimeAndHonoursScaleAndRounding) {
  Raster r(64, 48);
  r.where([](double x, double y) { return std::hypot(x - 30, y - 20) < 14; }, kRed);
  r.fill(40, 30, 60, 44, kBlack);
  Options o = flat();
  o.numberofcolors = 4;
  o.blurradius = 2;
  o.linefilter = true;
  const Result a = trace(r.px, r.w, r.h, o), b = trace(r.px, r.w, r.h, o);
  EXPECT_EQ(a.svg, b.svg);
  o.scale = 2;
  o.roundcoords = 0;
  o.desc = true;
  o.strokewidth = 0;
  const std::string s = trace(r.px, r.w, r.h, o).svg;
  EXPECT_NE(s.find("width=\"128\" height=\"96\" viewBox=\"0 0 128 96\""), std::string::npos);
  EXPECT_NE(s.find("desc=\"capa 0 trazado 0\""), std::string::npos);
  EXPECT_NE(s.find("stroke-width=\"0\""), std::string::npos);
  // Whole numbers only in the path data.
  const std::regex data(R"re( d="([^"]*)")re");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), data); it != std::sregex_iterator(); ++it)
    EXPECT_EQ((*it)[1].str().find('.'), std::string::npos);
}

TEST(Trace, BadInputGivesAMessage) {
  std::vector<std::uint8_t> px(4 * 4 * 4 - 1, 0);
  EXPECT_EQ(trace(px, 4, 4, {}).error, "La imagen no tiene píxeles que trazar.");
  EXPECT_EQ(trace({}, 0, 0, {}).error, "La imagen no tiene píxeles que trazar.");
  Options o;
  o.pal.assign(257, kBlack);
  std::vector<std::uint8_t> one(4, 255);
  EXPECT_FALSE(trace(one, 1, 1, o).error.empty());
  // A single pixel traces (its outline is short, so nothing is written).
  const Result single = trace(one, 1, 1, {});
  EXPECT_TRUE(single.error.empty());
  EXPECT_EQ(single.paths, 0);
}

TEST(Trace, PastTheMostPathsNothingIsWrittenButTheyAreCounted) {
  // Twelve separate black squares on white: thirteen paths (the white
  // background is one outline with twelve holes).
  Raster r(100, 40);
  for (int i = 0; i < 12; ++i) r.fill(2 + i * 8, 10, 7 + i * 8, 20, kBlack);
  Options o = flat();
  o.pal = {{0, 0, 0, 255}, {255, 255, 255, 255}};
  const Result all = trace(r.px, r.w, r.h, o);
  ASSERT_EQ(all.paths, 13);
  ASSERT_FALSE(all.tooMany);
  for (const auto& [limit, over] : std::vector<std::pair<int, bool>>{{1, true}, {12, true}, {13, false}, {1000, false}}) {
    o.maxpaths = limit;
    const Result r2 = trace(r.px, r.w, r.h, o);
    EXPECT_EQ(r2.tooMany, over) << limit;
    EXPECT_EQ(r2.paths, 13) << limit;
    EXPECT_TRUE(r2.error.empty());
    // Within the limit the document is the unlimited one; past it, none.
    EXPECT_EQ(r2.svg, over ? std::string() : all.svg) << limit;
  }
}

// The stages themselves, against the plain computation they speed up.
TEST(TraceStages, NearestPaletteEntryAndBlurAgreeWithThePlainComputation) {
  std::uint32_t s = 2024;
  auto next = [&] {
    s = s * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(s >> 24);
  };
  // Palettes with repeated reds and repeated colours (ties go to the lower
  // entry), opaque and translucent, and pixels of every kind, including the
  // palette's own colours.
  for (std::size_t size : {2u, 7u, 64u, 256u}) {
    std::vector<Rgba> pal(size);
    for (std::size_t k = 0; k < size; ++k)
      pal[k] = {static_cast<std::uint8_t>(next() & 0xF0), next(), next(), static_cast<std::uint8_t>(k % 2 ? 255 : next() | 0x80)};
    pal.back() = pal.front();
    std::vector<std::uint8_t> px;
    for (int i = 0; i < 20000; ++i) {
      // Opaque pixels (most of them, as in a raster flattened on white) and translucent ones.
      const Rgba c = i % 5 == 0 ? pal[static_cast<std::size_t>(i) % size]
                                : Rgba{next(), next(), next(), i % 5 == 1 ? next() : std::uint8_t{255}};
      px.insert(px.end(), {c.r, c.g, c.b, c.a});
    }
    const std::vector<std::uint8_t> index = detail::indexPixels(px, pal);
    for (std::size_t i = 0; i < index.size(); ++i) {
      std::size_t best = 0;
      int bestD = 1 << 30;
      for (std::size_t k = 0; k < size; ++k) {
        const int dr = pal[k].r - px[i * 4], dg = pal[k].g - px[i * 4 + 1], db = pal[k].b - px[i * 4 + 2],
                  da = pal[k].a - px[i * 4 + 3];
        const int d = dr * dr + dg * dg + db * db + da * da;
        if (d < bestD) bestD = d, best = k;
      }
      ASSERT_EQ(index[i], best) << "palette of " << size << ", pixel " << i;
    }
  }
  // The blur against a direct Gaussian in doubles (edges repeat the border
  // pixel): within one level everywhere, flat areas untouched.
  for (const auto& [w, h, radius] : std::vector<std::tuple<int, int, int>>{{37, 23, 1}, {3, 40, 5}, {1, 1, 2}, {50, 2, 3}}) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (auto& v : px) v = next();
    const std::vector<std::uint8_t> out = detail::selectiveBlur(px, w, h, radius, 1e9);
    const double sigma = radius / 2.0;
    std::vector<double> g(radius + 1);
    double total = 0;
    for (int j = 0; j <= radius; ++j) total += (j ? 2 : 1) * (g[j] = std::exp(-(j * j) / (2 * sigma * sigma)));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) {
          double v = 0;
          for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
              const int xx = std::clamp(x + dx, 0, w - 1), yy = std::clamp(y + dy, 0, h - 1);
              v += g[std::abs(dx)] * g[std::abs(dy)] / (total * total) * px[(static_cast<std::size_t>(yy) * w + xx) * 4 + c];
            }
          ASSERT_NEAR(out[(static_cast<std::size_t>(y) * w + x) * 4 + c], v, 1.0) << w << "×" << h << " r" << radius;
        }
    const std::vector<std::uint8_t> flat(static_cast<std::size_t>(w) * h * 4, 77);
    EXPECT_EQ(detail::selectiveBlur(flat, w, h, radius, 0), flat);
  }
}
