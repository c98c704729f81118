// Perspective warp: homographies checked by mapping points and against
// NumPy's solve of the same system; the CPU warp against a double-precision
// reference written here (inverse mapping, premultiplied bilinear).
#include <trazalia/image/warp.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace trazalia::image;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Point {
  double x, y;
};

Point apply(const Matrix3& m, double x, double y) {
  const double w = m[6] * x + m[7] * y + m[8];
  return {(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w};
}

// A rectangle's corners each pushed by up to `jitter` of its size: the
// quads a perspective edit makes.
Quad jitteredRectangle(std::mt19937& rng, double ox, double oy, double w, double h, double jitter) {
  std::uniform_real_distribution<double> d(-jitter, jitter);
  const std::array<Point, 4> corners = {Point{ox, oy}, {ox + w, oy}, {ox + w, oy + h}, {ox, oy + h}};
  Quad q;
  for (int k = 0; k < 4; ++k) {
    q[k * 2] = corners[k].x + d(rng) * w;
    q[k * 2 + 1] = corners[k].y + d(rng) * h;
  }
  return q;
}

double quadSize(const Quad& q) {
  const auto [minX, maxX] = std::minmax({q[0], q[2], q[4], q[6]});
  const auto [minY, maxY] = std::minmax({q[1], q[3], q[5], q[7]});
  return std::max(maxX - minX, maxY - minY);
}

struct Output {
  int status;
  std::string text;
};

Output run(const std::string& cmd) {
  Output r{-1, {}};
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.text.append(buf.data(), n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A picture whose border is fully transparent ((0, 0, 0, 0), as a canvas
// holds it) around random colours with random alpha, many semi-transparent.
Bytes randomPicture(std::mt19937& rng, int w, int h, int border) {
  Bytes px(static_cast<std::size_t>(w) * h * 4, 0);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int y = border; y < h - border; ++y)
    for (int x = border; x < w - border; ++x) {
      std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      const int a = byte(rng) < 96 ? 255 : byte(rng);
      for (int c = 0; c < 3; ++c) p[c] = a ? static_cast<std::uint8_t>(byte(rng)) : 0;
      p[3] = static_cast<std::uint8_t>(a);
    }
  return px;
}

// The warp computed independently in doubles: the whole matrix applied at
// each pixel centre, the four taps found by floor and clamped at the edge,
// premultiplied colour blended and divided back.
Bytes referenceWarp(const Bytes& src, int w, int h, const Matrix3& m, int outW, int outH, int* behindHorizon) {
  Bytes out(static_cast<std::size_t>(outW) * outH * 4, 0);
  for (int y = 0; y < outH; ++y)
    for (int x = 0; x < outW; ++x) {
      const double X = x + 0.5, Y = y + 0.5;
      const double qw = m[6] * X + m[7] * Y + m[8];
      const double u = (m[0] * X + m[1] * Y + m[2]) / qw, v = (m[3] * X + m[4] * Y + m[5]) / qw;
      const bool inside = u >= 0 && u <= 1 && v >= 0 && v <= 1;
      if (qw <= 0 && inside) ++*behindHorizon;
      if (qw <= 0 || !inside) continue;
      const double sx = std::clamp(u * w - 0.5, 0.0, w - 1.0), sy = std::clamp(v * h - 0.5, 0.0, h - 1.0);
      const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
      const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
      const double fx = sx - x0, fy = sy - y0;
      const std::array<std::pair<const std::uint8_t*, double>, 4> taps = {
          std::pair{&src[(static_cast<std::size_t>(y0) * w + x0) * 4], (1 - fx) * (1 - fy)},
          {&src[(static_cast<std::size_t>(y0) * w + x1) * 4], fx * (1 - fy)},
          {&src[(static_cast<std::size_t>(y1) * w + x0) * 4], (1 - fx) * fy},
          {&src[(static_cast<std::size_t>(y1) * w + x1) * 4], fx * fy}};
      double premultiplied[3] = {0, 0, 0}, alpha = 0;
      for (const auto& [p, weight] : taps) {
        const double a = p[3] / 255.0;
        alpha += weight * a;
        for (int c = 0; c < 3; ++c) premultiplied[c] += weight * a * p[c];
      }
      std::uint8_t* o = &out[(static_cast<std::size_t>(y) * outW + x) * 4];
      if (std::lround(alpha * 255) == 0) continue;
      for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(std::lround(premultiplied[c] / alpha));
      o[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  return out;
}

Bytes warp(const Bytes& src, int w, int h, const Matrix3& m, int outW, int outH) {
  Bytes out(static_cast<std::size_t>(outW) * outH * 4, 77);
  EXPECT_TRUE(warpRows(src, w, h, m, outW, outH, 0, outH, out));
  return out;
}

// The matrix taking output pixels to the source's unit square for a quad
// given in output pixels.
Matrix3 outputToUnit(const Quad& quad) {
  const auto h = unitSquareToQuad(quad);
  EXPECT_TRUE(h.has_value());
  const auto m = invert(h.value_or(Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_TRUE(m.has_value());
  return m.value_or(Matrix3{});
}

}  // namespace

// ---------------------------------------------------------------------------
// Homography

TEST(WarpHomography, MapsTheUnitCornersToTheQuadsCorners) {
  struct Case {
    const char* name;
    Quad quad;
  };
  const Case cases[] = {
      {"rectangle", {10, 20, 110, 20, 110, 70, 10, 70}},
      {"strong perspective", {0, 0, 1000, 300, 1000, 700, 0, 1000}},
      {"rotated parallelogram", {50, 0, 100, 50, 50, 100, 0, 50}},
      {"counter-clockwise corners", {0, 0, 0, 100, 100, 100, 100, 0}},
      {"trapezoid far from the origin",
       {1e6, 1e6, 1e6 + 3000, 1e6 + 40, 1e6 + 2800, 1e6 + 2000, 1e6 + 150, 1e6 + 1900}},
      {"a thousandth of a pixel", {0, 0, 1e-3, 1e-4, 0.9e-3, 1.1e-3, -1e-4, 0.8e-3}},
      {"a photo at 16000 px", {-4000, 1200, 20000, -800, 17000, 15000, 300, 13000}},
  };
  const std::array<Point, 4> unit = {Point{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = unitSquareToQuad(c.quad);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ((*m)[8], 1.0);
    const double tolerance = 1e-12 * (quadSize(c.quad) + std::abs(c.quad[0]) + std::abs(c.quad[1]));
    for (int k = 0; k < 4; ++k) {
      const Point p = apply(*m, unit[k].x, unit[k].y);
      EXPECT_NEAR(p.x, c.quad[k * 2], tolerance) << "corner " << k;
      EXPECT_NEAR(p.y, c.quad[k * 2 + 1], tolerance) << "corner " << k;
    }
  }
}

TEST(WarpHomography, ParallelogramsTakeTheAffineFrameAndMeetThePerspectiveSolutionAtItsEdge) {
  const Quad parallelogram = {10, 5, 130, 25, 150, 105, 30, 85};
  const auto affine = unitSquareToQuad(parallelogram);
  ASSERT_TRUE(affine.has_value());
  EXPECT_EQ(*affine, (Matrix3{120, 20, 10, 20, 80, 5, 0, 0, 1}));

  // Moving one corner by 2e-9 leaves the shortcut; the projective solution
  // there must be the same map to within rounding.
  Quad nudged = parallelogram;
  nudged[4] += 2e-9;
  const auto projective = unitSquareToQuad(nudged);
  ASSERT_TRUE(projective.has_value());
  EXPECT_NE((*projective)[6], 0.0);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR((*projective)[k], (*affine)[k], 1e-8) << k;
}

TEST(WarpHomography, InverseTimesMatrixIsTheIdentityAndProductsCompose) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> any(-50, 50);
  for (int i = 0; i < 200; ++i) {
    // Homographies of perspective quads at several scales, and arbitrary
    // well-conditioned matrices.
    Matrix3 m;
    if (i % 2 == 0) {
      const double scale = std::pow(10.0, i % 7 - 2);
      const Quad quad = jitteredRectangle(rng, any(rng) * scale, any(rng) * scale, 40 * scale, 30 * scale, 0.3);
      const auto h = unitSquareToQuad(quad);
      ASSERT_TRUE(h.has_value());
      m = *h;
    } else {
      for (double& v : m) v = any(rng);
    }
    const auto inv = invert(m);
    ASSERT_TRUE(inv.has_value()) << i;
    const Matrix3 product = multiply(*inv, m);
    // Row r of inv · m against the identity, relative to the sizes involved.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double scale = 0;
        for (int k = 0; k < 3; ++k) scale += std::abs((*inv)[r * 3 + k] * m[k * 3 + c]);
        EXPECT_NEAR(product[r * 3 + c], r == c ? 1.0 : 0.0, 1e-12 * std::max(scale, 1.0)) << i << " " << r << c;
      }
    // multiply(a, b) applies b first.
    Matrix3 other;
    for (double& v : other) v = any(rng);
    other[8] = 200;  // keeps w away from 0 at the point below
    const Point direct = apply(m, apply(other, 0.3, -0.7).x, apply(other, 0.3, -0.7).y);
    const Point composed = apply(multiply(m, other), 0.3, -0.7);
    EXPECT_NEAR(composed.x, direct.x, 1e-9 * (1 + std::abs(direct.x)));
    EXPECT_NEAR(composed.y, direct.y, 1e-9 * (1 + std::abs(direct.y)));
  }
}

TEST(WarpHomography, DegenerateOrNonFiniteInputFails) {
  struct QuadCase {
    const char* name;
    Quad quad;
  };
  const QuadCase quads[] = {
      {"one point", {5, 5, 5, 5, 5, 5, 5, 5}},
      {"corners 1, 2 and 3 on a line", {0, 0, 10, 0, 5, 5, 0, 10}},
      {"all on a line (parallelogram)", {0, 0, 10, 10, 30, 30, 20, 20}},
      {"NaN", {0, 0, 10, 0, 10, kNaN, 0, 10}},
      {"infinity", {0, 0, kInf, 0, 10, 10, 0, 10}},
      {"overflowing entries", {0, 0, 1e308, 1, 1.7e308, 1e308, -1e308, 1e308}},
  };
  for (const QuadCase& c : quads) EXPECT_FALSE(unitSquareToQuad(c.quad).has_value()) << c.name;

  struct MatrixCase {
    const char* name;
    Matrix3 m;
  };
  const MatrixCase matrices[] = {
      {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"third row the sum of the others", {1, 2, 3, 4, 5, 6, 5, 7, 9}},
      // Rows 1 : 3 : 7 as decimals, each rounded on its own.
      {"dependent up to rounding", {0.1, 0.7, 1.3, 0.3, 2.1, 3.9, 0.7, 4.9, 9.1}},
      {"dependent at a large scale", {1e8, 3e8, 7e8, 2e8, 6e8, 14e8 * (1 + 1e-15), 1, 2, 3}},
      {"determinant 1e-21", {1e-7, 0, 0, 0, 1e-7, 0, 0, 0, 1e-7}},
      {"NaN", {1, 0, 0, 0, kNaN, 0, 0, 0, 1}},
      {"infinity", {1, 0, 0, 0, 1, 0, 0, kInf, 1}},
  };
  for (const MatrixCase& c : matrices) EXPECT_FALSE(invert(c.m).has_value()) << c.name;

  // Tiny and huge but well-formed maps still invert.
  const auto tiny = invert({1e-6, 0, 100, 0, 1e-6, 100, 0, 0, 1});
  ASSERT_TRUE(tiny.has_value());
  EXPECT_NEAR((*tiny)[0], 1e6, 1e-4);
  EXPECT_NEAR((*tiny)[2], -1e8, 1e-2);
  const auto huge = invert({1e9, 2e8, 5e9, -3e8, 1e9, 7e9, 1e-3, 2e-3, 1});
  ASSERT_TRUE(huge.has_value());
}

TEST(WarpHomography, AgreesWithNumpysSolveOfTheCornerEquations) {
  // Perspective quads at scales from a pixel to a 20,000 px wall, some far
  // from the origin, and parallelograms (the affine shortcut).
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<Quad> quads;
  for (double scale : {1.0, 37.0, 1000.0, 20000.0})
    for (int i = 0; i < 25; ++i) {
      const double offset = i % 3 == 0 ? 50 * scale : 0;
      quads.push_back(jitteredRectangle(rng, offset * unit(rng), offset * unit(rng), scale * (0.5 + unit(rng)),
                                        scale * (0.5 + unit(rng)), 0.3));
    }
  quads.push_back({10, 5, 130, 25, 150, 105, 30, 85});
  quads.push_back({-300, 700, 900, 100, 1800, 1000, 600, 1600});

  std::string tmpl = (fs::temp_directory_path() / "trazalia-warp-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  {
    std::ofstream f(dir / "quads.txt");
    f.precision(17);
    for (const Quad& q : quads) {
      for (double v : q) f << v << ' ';
      f << '\n';
    }
  }
  // Per quad the 8 × 8 system a u + b v + c − g u X − h v X = X (and the same
  // for Y) at the unit corners, solved by least squares with h33 = 1. The
  // corners are first moved to their centroid and scaled to unit size (the
  // usual conditioning of this system: unscaled, a 20,000 px quad far from
  // the origin leaves NumPy's solution only about 1e-9 exact), and the
  // solution is scaled back.
  const std::string script =
      "import sys, numpy as np\n"
      "for line in open(sys.argv[1]):\n"
      "    q = np.array([float(t) for t in line.split()]).reshape(4, 2)\n"
      "    c = q.mean(axis=0); s = np.abs(q - c).max(); n = (q - c) / s\n"
      "    rows, rhs = [], []\n"
      "    for (u, v), (X, Y) in zip([(0, 0), (1, 0), (1, 1), (0, 1)], n):\n"
      "        rows.append([u, v, 1, 0, 0, 0, -u * X, -v * X]); rhs.append(X)\n"
      "        rows.append([0, 0, 0, u, v, 1, -u * Y, -v * Y]); rhs.append(Y)\n"
      "    h = np.append(np.linalg.lstsq(np.array(rows), np.array(rhs), rcond=None)[0], 1.0).reshape(3, 3)\n"
      "    h = np.array([[s, 0, c[0]], [0, s, c[1]], [0, 0, 1]]) @ h\n"
      "    print(' '.join(repr(float(x)) for x in (h / h[2, 2]).ravel()))\n";
  {
    std::ofstream(dir / "dlt.py") << script;
  }
  const Output o = run("/usr/bin/python3 '" + (dir / "dlt.py").string() + "' '" + (dir / "quads.txt").string() + "'");
  fs::remove_all(dir);
  ASSERT_EQ(o.status, 0) << o.text;

  std::istringstream lines(o.text);
  for (std::size_t i = 0; i < quads.size(); ++i) {
    SCOPED_TRACE(i);
    Matrix3 expected;
    for (double& v : expected) ASSERT_TRUE(lines >> v);
    const auto m = unitSquareToQuad(quads[i]);
    ASSERT_TRUE(m.has_value());
    // Each row relative to its largest entry: a, b, c and d, e, f are
    // lengths, g, h and 1 plain numbers.
    for (int r = 0; r < 3; ++r) {
      const double scale =
          std::max({std::abs(expected[r * 3]), std::abs(expected[r * 3 + 1]), std::abs(expected[r * 3 + 2])});
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR((*m)[r * 3 + c], expected[r * 3 + c], 1e-9 * scale) << "entry " << r * 3 + c;
    }
  }
}

TEST(WarpQuad, OnlyStrictlyConvexFiniteQuadsAreValid) {
  struct Case {
    const char* name;
    Quad quad;
    bool valid;
  };
  const Case cases[] = {
      {"rectangle, clockwise on screen", {0, 0, 100, 0, 100, 50, 0, 50}, true},
      {"rectangle, counter-clockwise", {0, 0, 0, 50, 100, 50, 100, 0}, true},
      {"perspective trapezoid", {20, 0, 80, 10, 100, 90, 0, 100}, true},
      {"a sliver of 1e-4 px", {0, 0, 100, 0, 100, 1e-4, 0, 1e-4}, true},
      {"crossed bow-tie", {0, 0, 100, 0, 0, 100, 100, 100}, false},
      {"crossed the other way", {0, 0, 0, 100, 100, 0, 100, 100}, false},
      {"concave dart", {0, 0, 50, 30, 100, 0, 50, 100}, false},
      {"three corners on a line", {0, 0, 50, 0, 100, 0, 50, 80}, false},
      {"repeated corner", {0, 0, 100, 0, 100, 0, 0, 100}, false},
      {"all one point", {3, 3, 3, 3, 3, 3, 3, 3}, false},
      {"NaN", {0, 0, 100, 0, 100, kNaN, 0, 100}, false},
      {"infinity", {0, 0, 100, 0, 100, 100, -kInf, 100}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(validQuad(c.quad), c.valid) << c.name;
}

// ---------------------------------------------------------------------------
// CPU warp

TEST(WarpImage, MatchesADoublePrecisionReference) {
  struct Case {
    const char* name;
    int srcW, srcH, outW, outH;
    bool projective;  // a random perspective quad, or a map that crosses the horizon
    unsigned seed;
  };
  const Case cases[] = {
      {"enlarged into a perspective quad", 23, 17, 96, 80, true, 1},
      {"shrunk into a perspective quad", 120, 90, 61, 47, true, 2},
      {"one-pixel-wide source", 1, 9, 40, 40, true, 3},
      {"one-pixel-high source", 9, 1, 40, 40, true, 4},
      {"part of the output behind the horizon", 31, 29, 80, 80, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(c.seed);
    const int border = std::min(c.srcW, c.srcH) > 4 ? 2 : 0;
    const Bytes src = randomPicture(rng, c.srcW, c.srcH, border);
    Matrix3 m;
    if (c.projective) {
      m = outputToUnit(jitteredRectangle(rng, c.outW * 0.15, c.outH * 0.15, c.outW * 0.7, c.outH * 0.7, 0.2));
    } else {
      // u = (X − 40) / 80w, v = (Y − 40) / 80w with w = (X + Y − 80) / 40:
      // above and left of the line X + Y = 80, w < 0 while u and v land
      // inside 0…1 — a mirrored ghost of the picture unless w is checked.
      m = {1 / 80.0, 0, -0.5, 0, 1 / 80.0, -0.5, 1 / 40.0, 1 / 40.0, -2};
    }
    int behind = 0;
    const Bytes expected = referenceWarp(src, c.srcW, c.srcH, m, c.outW, c.outH, &behind);
    if (!c.projective) EXPECT_GT(behind, 200);
    const Bytes got = warp(src, c.srcW, c.srcH, m, c.outW, c.outH);
    int compared = 0, semi = 0, worst = 0;
    for (std::size_t i = 0; i < got.size(); i += 4) {
      const int ga = got[i + 3], ea = expected[i + 3];
      ASSERT_LE(std::abs(ga - ea), 1) << "pixel " << i / 4;
      if (ga == 0 || ea == 0) {
        // Transparent comes out as (0, 0, 0, 0).
        if (ga == 0) EXPECT_EQ(got[i] | got[i + 1] | got[i + 2], 0) << "pixel " << i / 4;
        continue;
      }
      ++compared;
      semi += ga < 255;
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(got[i + k] - expected[i + k]));
    }
    EXPECT_LE(worst, 1);
    EXPECT_GT(compared, 300);
    EXPECT_GT(semi, 100);
  }
}

TEST(WarpImage, AnOpaqueWhiteSquareOnTransparencyKeepsWhiteEdges) {
  // A straight-alpha blend would pull the colour under the transparent
  // pixels into the edge: grey (or green) where the square fades out.
  for (const std::array<std::uint8_t, 4> clear : {std::array<std::uint8_t, 4>{0, 0, 0, 0}, {0, 255, 0, 0}}) {
    const int w = 16, h = 16;
    Bytes src(w * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool square = x >= 4 && x < 12 && y >= 4 && y < 12;
        const std::array<std::uint8_t, 4> px = square ? std::array<std::uint8_t, 4>{255, 255, 255, 255} : clear;
        std::copy(px.begin(), px.end(), src.begin() + (y * w + x) * 4);
      }
    std::mt19937 rng(11);
    const Bytes out = warp(src, w, h, outputToUnit(jitteredRectangle(rng, 10, 10, 100, 100, 0.2)), 120, 120);
    int semi = 0;
    for (std::size_t i = 0; i < out.size(); i += 4) {
      if (out[i + 3] == 0) continue;
      semi += out[i + 3] < 255;
      ASSERT_EQ(out[i], 255) << "pixel " << i / 4 << " alpha " << int(out[i + 3]);
      ASSERT_EQ(out[i + 1], 255) << "pixel " << i / 4;
      ASSERT_EQ(out[i + 2], 255) << "pixel " << i / 4;
    }
    EXPECT_GT(semi, 50);
  }
}

TEST(WarpImage, ThePicturesOwnFrameGivesItsPixelsBack) {
  // Every colour under every alpha from 1 to 255 (256 × 255 pixels), where
  // a premultiplied 8-bit copy would lose most colours of low alpha; then
  // random pictures of awkward sizes.
  struct Case {
    const char* name;
    int w, h;
    Bytes px;
  };
  std::vector<Case> cases;
  Bytes all(256 * 255 * 4);
  for (int a = 1; a <= 255; ++a)
    for (int c = 0; c < 256; ++c) {
      std::uint8_t* p = &all[((a - 1) * 256 + c) * 4];
      p[0] = static_cast<std::uint8_t>(c);
      p[1] = static_cast<std::uint8_t>(255 - c);
      p[2] = static_cast<std::uint8_t>(c * 37);
      p[3] = static_cast<std::uint8_t>(a);
    }
  cases.push_back({"every colour under every alpha", 256, 255, all});
  std::mt19937 rng(99);
  for (auto [w, h] : {std::pair{1, 1}, {1, 13}, {13, 1}, {3, 7}, {641, 479}})
    cases.push_back({"random", w, h, randomPicture(rng, w, h, std::min(w, h) > 4 ? 1 : 0)});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.w) + " × " + std::to_string(c.h));
    const double w = c.w, h = c.h;
    const Bytes out = warp(c.px, c.w, c.h, outputToUnit({0, 0, w, 0, w, h, 0, h}), c.w, c.h);
    std::size_t differ = 0, first = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
      if (out[i] != c.px[i] && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << "first at pixel " << first / 4 << " channel " << first % 4 << ": " << int(out[first])
                          << " for " << int(c.px[first]);
  }
}

TEST(WarpImage, BandsOfAnySizeGiveTheSameRowsAsOneBand) {
  std::mt19937 rng(5);
  const int w = 50, h = 40, outW = 73, outH = 64;
  const Bytes src = randomPicture(rng, w, h, 3);
  const Matrix3 m = outputToUnit(jitteredRectangle(rng, 5, 5, 60, 55, 0.25));

  Warper warper;
  const auto buffer = warper.source(w, h);
  ASSERT_EQ(buffer.size(), src.size());
  std::copy(src.begin(), src.end(), buffer.begin());
  warper.prepare();
  const auto whole = warper.render(m, outW, outH, 0, outH);
  ASSERT_EQ(whole.size(), static_cast<std::size_t>(outW) * outH * 4);
  const Bytes one(whole.begin(), whole.end());
  EXPECT_EQ(one, warp(src, w, h, m, outW, outH));

  // Bands of 1, 5, 17 and the rest, then of 7 (the band buffer shrinks and
  // grows between them).
  for (const std::vector<int>& sizes : {std::vector<int>{1, 5, 17, 41}, std::vector<int>(10, 7)}) {
    Bytes joined;
    for (int y0 = 0, i = 0; y0 < outH; y0 += sizes[i++]) {
      const int y1 = std::min(outH, y0 + sizes[i]);
      const auto band = warper.render(m, outW, outH, y0, y1);
      ASSERT_EQ(band.size(), static_cast<std::size_t>(outW) * (y1 - y0) * 4);
      joined.insert(joined.end(), band.begin(), band.end());
    }
    EXPECT_EQ(joined, one);
  }
}

TEST(WarpImage, WhatDoesNotFitIsRefused) {
  const Matrix3 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Bytes src(4 * 3 * 4, 200), band(4 * 2 * 4, 7);
  const Bytes untouched = band;
  struct Case {
    const char* name;
    int w, h, outW, outH, y0, y1;
    Matrix3 m;
  };
  const Case cases[] = {
      {"source smaller than its buffer", 4, 2, 4, 2, 0, 2, identity},
      {"empty band", 4, 3, 4, 2, 1, 1, identity},
      {"band past the last row", 4, 3, 4, 2, 1, 3, identity},
      {"negative first row", 4, 3, 4, 3, -1, 1, identity},
      {"band buffer of another size", 4, 3, 5, 2, 0, 2, identity},
      {"output wider than 16000", 4, 3, 16001, 2, 0, 2, identity},
      {"matrix with NaN", 4, 3, 4, 2, 0, 2, {1, 0, 0, 0, 1, 0, 0, 0, kNaN}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(warpRows(src, c.w, c.h, c.m, c.outW, c.outH, c.y0, c.y1, band)) << c.name;
    EXPECT_EQ(band, untouched) << c.name;
  }

  Warper warper;
  EXPECT_TRUE(warper.render(identity, 4, 4, 0, 4).empty()) << "no source";
  EXPECT_TRUE(warper.source(0, 5).empty());
  EXPECT_TRUE(warper.source(5, -1).empty());
  EXPECT_TRUE(warper.source(10001, 10000).empty()) << "over 100 million pixels";
  ASSERT_EQ(warper.source(4, 3).size(), 48u);
  EXPECT_TRUE(warper.render(identity, 4, 4, 0, 4).empty()) << "not prepared";
  warper.prepare();
  EXPECT_EQ(warper.render(identity, 4, 4, 0, 4).size(), 64u);
  EXPECT_TRUE(warper.render(identity, 16001, 4, 0, 4).empty());
  EXPECT_TRUE(warper.render(identity, 4, 16001, 0, 4).empty());
  EXPECT_TRUE(warper.render(identity, 4, 4, 2, 5).empty());
  EXPECT_EQ(warper.render(identity, 16000, 16000, 15999, 16000).size(), 16000u * 4);
  warper.release();
  EXPECT_TRUE(warper.render(identity, 4, 4, 0, 4).empty()) << "released";
  EXPECT_EQ(warper.width(), 0);
}
