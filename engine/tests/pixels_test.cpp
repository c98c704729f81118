// Pixel kernels of the image panel, on small fixtures and against
// straightforward reference computations (a float Gaussian blur, a pixel by
// pixel flood).
#include <trazalia/image/pixels.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace trazalia::image;

namespace {

struct Image {
  int w, h;
  std::vector<std::uint8_t> px;

  Image(int width, int height, std::array<std::uint8_t, 4> fill = {0, 0, 0, 0})
      : w(width), h(height), px(static_cast<std::size_t>(width) * height * 4) {
    for (std::size_t i = 0; i < px.size(); i += 4) std::copy(fill.begin(), fill.end(), px.begin() + i);
  }
  std::uint8_t* at(int x, int y) { return px.data() + (static_cast<std::size_t>(y) * w + x) * 4; }
  void set(int x, int y, std::array<std::uint8_t, 4> v) { std::copy(v.begin(), v.end(), at(x, y)); }
  std::array<std::uint8_t, 4> get(int x, int y) {
    const std::uint8_t* p = at(x, y);
    return {p[0], p[1], p[2], p[3]};
  }
  std::uint8_t alpha(int x, int y) { return at(x, y)[3]; }
};

using Px = std::array<std::uint8_t, 4>;

}  // namespace

// ---------------------------------------------------------------------------
// Matte

TEST(PixelMatte, HardnessZeroPassesTheMaskAndHundredStretchesItsMiddle) {
  const std::vector<std::uint8_t> mask = {0, 51, 127, 200, 255, 114, 141};
  auto run = [&](double hardness) {
    Image img(7, 1, {10, 20, 30, 200});
    EXPECT_TRUE(matteToAlpha(img.px, mask, hardness));
    for (int x = 0; x < 7; ++x) {
      const Px p = img.get(x, 0);
      EXPECT_EQ(p[0], 10);  // colour untouched
      EXPECT_EQ(p[1], 20);
      EXPECT_EQ(p[2], 30);
    }
    return img;
  };
  Image soft = run(0);
  for (int x = 0; x < 7; ++x) EXPECT_EQ(soft.alpha(x, 0), std::lround(200.0 * mask[x] / 255)) << x;

  Image hard = run(100);
  // 127 / 255 = 0.498: (0.498 − 0.45) / 0.1 ≈ 48 % of the alpha.
  EXPECT_NEAR(hard.alpha(2, 0), 0.4804 * 200, 1);
  EXPECT_EQ(hard.alpha(0, 0), 0);
  EXPECT_EQ(hard.alpha(5, 0), 0);    // 114 / 255 < 0.45
  EXPECT_EQ(hard.alpha(6, 0), 200);  // 141 / 255 > 0.55
  EXPECT_EQ(hard.alpha(4, 0), 200);

  Image wrong(7, 1, {1, 2, 3, 4});
  EXPECT_FALSE(matteToAlpha(wrong.px, std::vector<std::uint8_t>(6, 0), 0));
  EXPECT_EQ(wrong.get(0, 0), (Px{1, 2, 3, 4}));
}

// ---------------------------------------------------------------------------
// Removal by colour

TEST(PixelRemoveColor, ToleranceZeroRemovesTheKeyAndFadesUpToDistanceEight) {
  // Distances 0, 2, 4, 6, 8, 12 along red from the key (100, 150, 200).
  const int dist[] = {0, 2, 4, 6, 8, 12};
  Image img(6, 1);
  for (int x = 0; x < 6; ++x) img.set(x, 0, {static_cast<std::uint8_t>(100 + dist[x]), 150, 200, 255});
  ASSERT_TRUE(removeColor(img.px, img.w, img.h, {100, 150, 200}, 0, false));
  for (int x = 0; x < 6; ++x)
    EXPECT_EQ(img.alpha(x, 0), std::lround(255 * std::min(1.0, dist[x] / 8.0))) << "distance " << dist[x];
  EXPECT_EQ(img.get(0, 0)[0], 100);  // colour untouched
}

TEST(PixelRemoveColor, FromEdgesKeepsAnEnclosedKeyAreaButPassesThroughTransparentGaps) {
  // 9 × 9 white background; a black frame from (2,2) to (6,6) encloses a
  // white 3 × 3 area.
  const Px white = {255, 255, 255, 255}, black = {0, 0, 0, 255};
  auto framed = [&] {
    Image img(9, 9, white);
    for (int i = 2; i <= 6; ++i) {
      img.set(i, 2, black);
      img.set(i, 6, black);
      img.set(2, i, black);
      img.set(6, i, black);
    }
    return img;
  };
  Image edges = framed();
  ASSERT_TRUE(removeColor(edges.px, 9, 9, {255, 255, 255}, 10, true));
  EXPECT_EQ(edges.alpha(0, 0), 0);
  EXPECT_EQ(edges.alpha(1, 5), 0);
  EXPECT_EQ(edges.alpha(2, 2), 255);  // the frame
  EXPECT_EQ(edges.alpha(4, 4), 255);  // enclosed white stays

  Image everywhere = framed();
  ASSERT_TRUE(removeColor(everywhere.px, 9, 9, {255, 255, 255}, 10, false));
  EXPECT_EQ(everywhere.alpha(4, 4), 0);
  EXPECT_EQ(everywhere.alpha(2, 2), 255);

  // A gap in the frame that is already transparent (hiding black) connects
  // the inside to the background; the gap itself keeps its bytes.
  Image gap = framed();
  gap.set(4, 2, {0, 0, 0, 0});
  ASSERT_TRUE(removeColor(gap.px, 9, 9, {255, 255, 255}, 10, true));
  EXPECT_EQ(gap.alpha(4, 4), 0);
  EXPECT_EQ(gap.get(4, 2), (Px{0, 0, 0, 0}));
  EXPECT_EQ(gap.alpha(3, 2), 255);
}

namespace {

// The removal from the edges as a pixel by pixel flood: border seeds, a
// stack, visited flags on first try; transparent pixels always pass the
// flood on and are never changed.
void floodReference(Image& img, Rgb key, double tolerance) {
  const double u = tolerance / 100 * 200, f = std::max(8.0, 0.35 * u);
  auto d = [&](int i) {
    const std::uint8_t* p = img.px.data() + i * 4;
    return std::sqrt(double((p[0] - key.r) * (p[0] - key.r) + (p[1] - key.g) * (p[1] - key.g) +
                            (p[2] - key.b) * (p[2] - key.b)));
  };
  auto clear = [&](int i) { return img.px[i * 4 + 3] == 0; };
  std::vector<bool> visited(img.w * img.h);
  std::vector<int> stack;
  auto tryPush = [&](int x, int y) {
    const int i = y * img.w + x;
    if (visited[i]) return;
    visited[i] = true;
    if (clear(i) || d(i) <= u + f) stack.push_back(i);
  };
  for (int x = 0; x < img.w; ++x) tryPush(x, 0), tryPush(x, img.h - 1);
  for (int y = 0; y < img.h; ++y) tryPush(0, y), tryPush(img.w - 1, y);
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    if (!clear(i)) {
      const double di = d(i);
      const double factor = di <= u ? 0 : di >= u + f ? 1 : (di - u) / f;
      img.px[i * 4 + 3] = static_cast<std::uint8_t>(img.px[i * 4 + 3] * factor + 0.5);
      if (di > u) continue;
    }
    const int x = i % img.w, y = i / img.w;
    if (x > 0) tryPush(x - 1, y);
    if (x + 1 < img.w) tryPush(x + 1, y);
    if (y > 0) tryPush(x, y - 1);
    if (y + 1 < img.h) tryPush(x, y + 1);
  }
}

}  // namespace

TEST(PixelRemoveColor, FromEdgesMatchesAPixelByPixelFlood) {
  // Random mazes of key, near-key, feather-band and motif colours with
  // transparent holes, at several tolerances.
  std::mt19937 rng(7);
  const Rgb key = {40, 180, 90};
  const Px palette[] = {{40, 180, 90, 255}, {52, 180, 90, 255}, {40, 200, 100, 255},
                        {200, 30, 30, 255}, {40, 180, 90, 0},   {200, 30, 30, 0}, {45, 185, 95, 128}};
  for (double tolerance : {0.0, 5.0, 10.0, 25.0}) {
    for (int round = 0; round < 20; ++round) {
      Image img(13 + round % 5, 11 + round % 3);
      for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) img.set(x, y, palette[rng() % 7]);
      Image expected = img;
      floodReference(expected, key, tolerance);
      ASSERT_TRUE(removeColor(img.px, img.w, img.h, key, tolerance, true));
      ASSERT_EQ(img.px, expected.px) << "tolerance " << tolerance << " round " << round;
    }
  }
}

// ---------------------------------------------------------------------------
// Auto levels and temperature

TEST(PixelAutoLevels, StretchesAnEvenSpreadAndIgnoresTransparentPixels) {
  // Red evenly over 50…200, plus as many transparent pixels at 0 and 255
  // that must not widen the range.
  Image img(151, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 151; ++x)
      img.set(x, y, y < 4 ? Px{static_cast<std::uint8_t>(50 + x), 90, 10, 255}
                          : Px{static_cast<std::uint8_t>(y % 2 ? 0 : 255), 0, 255, 0});
  ASSERT_TRUE(autoLevels(img.px));
  EXPECT_EQ(img.get(0, 0)[0], 0);
  EXPECT_EQ(img.get(150, 0)[0], 255);
  EXPECT_NEAR(img.get(75, 2)[0], 127.5, 1);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(img.alpha(10, y), y < 4 ? 255 : 0);

  Image clear(4, 4, {30, 60, 90, 0});
  const auto before = clear.px;
  ASSERT_TRUE(autoLevels(clear.px));
  EXPECT_EQ(clear.px, before);
}

TEST(PixelTemperature, ShiftsRedAndBlueOppositeWaysAndClamps) {
  struct Case {
    double t;
    Px in, out;
  };
  const Case cases[] = {
      {100, {100, 50, 100, 77}, {135, 50, 65, 77}},
      {100, {240, 50, 20, 77}, {255, 50, 0, 77}},
      {-20, {100, 50, 100, 77}, {93, 50, 107, 77}},
      {0, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    Image img(1, 1, c.in);
    ASSERT_TRUE(temperature(img.px, c.t));
    EXPECT_EQ(img.get(0, 0), c.out) << "t = " << c.t;
  }
}

// ---------------------------------------------------------------------------
// Unsharp mask

namespace {

// Gaussian blur (σ = radius, to 3σ, edges repeated) in doubles, then the
// unsharp rule. Pixels whose difference lies within `margin` of the
// threshold are reported in `ambiguous`: rounding may fall either way there.
Image unsharpReference(Image img, double amount, double radius, std::vector<bool>& ambiguous) {
  const int k = static_cast<int>(std::ceil(3 * radius));
  std::vector<double> wt(2 * k + 1);
  double sum = 0;
  for (int j = -k; j <= k; ++j) sum += wt[j + k] = std::exp(-(j * j) / (2 * radius * radius));
  for (double& v : wt) v /= sum;
  std::vector<double> tmp(img.px.size()), blur(img.px.size());
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x)
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int j = -k; j <= k; ++j) s += wt[j + k] * img.at(std::clamp(x + j, 0, img.w - 1), y)[c];
        tmp[(y * img.w + x) * 4 + c] = s;
      }
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x)
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int j = -k; j <= k; ++j) s += wt[j + k] * tmp[(std::clamp(y + j, 0, img.h - 1) * img.w + x) * 4 + c];
        blur[(y * img.w + x) * 4 + c] = s;
      }
  ambiguous.assign(img.px.size(), false);
  for (std::size_t i = 0; i < img.px.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = img.px[i] - blur[i];
    ambiguous[i] = std::abs(std::abs(d) - 2) < 0.1;
    if (std::abs(d) > 2)
      img.px[i] = static_cast<std::uint8_t>(std::clamp(std::round(img.px[i] + d * amount), 0.0, 255.0));
  }
  return img;
}

}  // namespace

TEST(PixelAdjust, EachAdjustmentOnKnownColours) {
  // A row of colours, the last one transparent-ish: alpha must never change.
  const std::vector<Px> row = {{0, 0, 0, 255}, {255, 255, 255, 255}, {200, 60, 20, 255}, {30, 140, 230, 90}, {128, 128, 128, 0}};
  auto run = [&](Adjustments a) {
    Image img(static_cast<int>(row.size()), 1);
    for (std::size_t x = 0; x < row.size(); ++x) img.set(static_cast<int>(x), 0, row[x]);
    EXPECT_TRUE(adjust(img.px, img.w, img.h, a));
    for (std::size_t x = 0; x < row.size(); ++x) EXPECT_EQ(img.alpha(static_cast<int>(x), 0), row[x][3]);
    return img;
  };
  auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); };

  Image same = run({});
  EXPECT_EQ(same.px, run({}).px);
  for (std::size_t x = 0; x < row.size(); ++x) EXPECT_EQ(same.get(static_cast<int>(x), 0), row[x]);

  Image dark = run({.brightness = -100});
  for (std::size_t x = 0; x < row.size(); ++x) EXPECT_EQ(dark.get(static_cast<int>(x), 0), (Px{0, 0, 0, row[x][3]}));

  Image flat = run({.contrast = -100});
  for (std::size_t x = 0; x < row.size(); ++x) EXPECT_EQ(flat.get(static_cast<int>(x), 0), (Px{128, 128, 128, row[x][3]}));

  // No saturation leaves the luminance 0.213 R + 0.715 G + 0.072 B in every channel.
  Image grey = run({.saturation = -100});
  for (std::size_t x = 0; x < row.size(); ++x) {
    const int y = byte(0.213 * row[x][0] + 0.715 * row[x][1] + 0.072 * row[x][2]);
    const Px p = grey.get(static_cast<int>(x), 0);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], y, 1) << x;
  }

  // Brightness +50 then contrast +20, channel by channel, each step clamped.
  Image lit = run({.brightness = 50, .contrast = 20});
  for (std::size_t x = 0; x < row.size(); ++x)
    for (int c = 0; c < 3; ++c) {
      const double v = std::clamp(row[x][c] / 255.0 * 1.5, 0.0, 1.0);
      EXPECT_NEAR(lit.get(static_cast<int>(x), 0)[c], byte(((v - 0.5) * 1.2 + 0.5) * 255), 1) << x;
    }

  // A half turn of hue keeps greys and sends a warm colour towards blue.
  Image turned = run({.hue = 180});
  EXPECT_EQ(turned.get(1, 0), (Px{255, 255, 255, 255}));
  EXPECT_LT(turned.get(2, 0)[0], turned.get(2, 0)[2]);

  // Temperature and sharpening alone are the kernels of the same names.
  Image warm = run({.temperature = 60});
  Image expected(static_cast<int>(row.size()), 1);
  for (std::size_t x = 0; x < row.size(); ++x) expected.set(static_cast<int>(x), 0, row[x]);
  temperature(expected.px, 60);
  EXPECT_EQ(warm.px, expected.px);
}

TEST(PixelAdjust, SharpeningJoinsTheColourPassAndBadSizesAreRefused) {
  Image edge(12, 12, {40, 40, 40, 255});
  for (int y = 0; y < 12; ++y)
    for (int x = 6; x < 12; ++x) edge.set(x, y, {200, 180, 160, 255});
  Image alone = edge;
  ASSERT_TRUE(unsharpMask(alone.px, 12, 12, 0.9, 1.2));
  Image joined = edge;
  ASSERT_TRUE(adjust(joined.px, 12, 12, {.sharpen = 0.9, .radius = 1.2}));
  EXPECT_EQ(joined.px, alone.px);
  std::vector<std::uint8_t> short_(12 * 12 * 4 - 4);
  EXPECT_FALSE(adjust(short_, 12, 12, {.brightness = 10}));
}

TEST(PixelUnsharpMask, MatchesAFloatBlurOnSmallImages) {
  struct Case {
    int w, h;
    double amount, radius;
  };
  // Includes images narrower and shorter than the kernel.
  const Case cases[] = {
      {23, 17, 0.6, 1.0}, {23, 17, 1.44, 1.2}, {31, 9, 0.8, 2.5}, {5, 40, 1.0, 2.5}, {3, 2, 2.0, 1.2},
  };
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    Image img(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        // Smooth gradient with noise and a few hard steps.
        const int base = (x * 7 + y * 3) % 200 + ((x / 4 + y / 5) % 2 ? 40 : 0);
        img.set(x, y, {static_cast<std::uint8_t>(std::min(255, base + int(rng() % 9))),
                       static_cast<std::uint8_t>(rng() % 256), static_cast<std::uint8_t>(255 - base),
                       static_cast<std::uint8_t>(rng() % 256)});
      }
    std::vector<bool> ambiguous;
    const Image expected = unsharpReference(img, c.amount, c.radius, ambiguous);
    ASSERT_TRUE(unsharpMask(img.px, c.w, c.h, c.amount, c.radius));
    int compared = 0;
    for (std::size_t i = 0; i < img.px.size(); ++i) {
      if (i % 4 == 3) {
        ASSERT_EQ(img.px[i], expected.px[i]) << "alpha changed at byte " << i;
        continue;
      }
      if (ambiguous[i]) continue;
      ++compared;
      ASSERT_NEAR(img.px[i], expected.px[i], 1) << c.w << "x" << c.h << " r=" << c.radius << " byte " << i;
    }
    EXPECT_GT(compared, static_cast<int>(img.px.size() / 2));
  }
}

TEST(PixelUnsharpMask, LeavesFlatAreasAloneAndSteepensAnEdge) {
  // Left half 100, right half 150, alpha varying: the flat parts far from
  // the edge and every alpha stay, the edge gets an undershoot and overshoot.
  Image img(40, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 40; ++x) {
      const std::uint8_t v = x < 20 ? 100 : 150;
      img.set(x, y, {v, v, v, static_cast<std::uint8_t>(x * 6)});
    }
  const std::vector<std::uint8_t> before = img.px;
  ASSERT_TRUE(unsharpMask(img.px, 40, 6, 1.0, 1.2));
  for (int y = 0; y < 6; ++y) {
    EXPECT_EQ(img.get(5, y)[0], 100);
    EXPECT_EQ(img.get(34, y)[0], 150);
    EXPECT_LT(img.get(19, y)[0], 100);
    EXPECT_GT(img.get(20, y)[2], 150);
  }
  for (std::size_t i = 3; i < before.size(); i += 4) ASSERT_EQ(img.px[i], before[i]);
}

// ---------------------------------------------------------------------------
// Border colour, crop bounds, bleeding

TEST(PixelDominantBorderColour, SkipsTransparentPixelsAndPrefersTheColourMetFirst) {
  const Px a = {200, 100, 50, 255}, b = {10, 250, 130, 255};
  // 3 × 3: samples in order (0,0) (0,2) (2,0) (2,2), then (0,0) (2,0) (0,2)
  // (2,2): A B B A A B B A, four each; B reaches four first, A was met first.
  Image tie(3, 3, {0, 0, 0, 255});
  tie.set(0, 0, a);
  tie.set(0, 2, b);
  tie.set(2, 0, b);
  tie.set(2, 2, a);
  BorderColour r = dominantBorderColour(tie.px, 3, 3);
  ASSERT_TRUE(r.found);
  // 200 ≫ 3 = 25 → 204, 100 ≫ 3 = 12 → 100, 50 ≫ 3 = 6 → 52.
  EXPECT_EQ(r.colour.r, 204);
  EXPECT_EQ(r.colour.g, 100);
  EXPECT_EQ(r.colour.b, 52);

  // A border that is mostly transparent (hiding white) with a few visible
  // pixels of B.
  Image cutout(20, 10, {255, 255, 255, 0});
  cutout.set(4, 0, b);
  cutout.set(19, 6, b);
  cutout.set(5, 5, a);  // inside: never sampled
  r = dominantBorderColour(cutout.px, 20, 10);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.colour.r, (10 >> 3) * 8 + 4);
  EXPECT_EQ(r.colour.g, (250 >> 3) * 8 + 4);
  EXPECT_EQ(r.colour.b, (130 >> 3) * 8 + 4);

  Image clear(6, 6, {1, 2, 3, 0});
  EXPECT_FALSE(dominantBorderColour(clear.px, 6, 6).found);

  // Edge strips whose sizes do not match the image find nothing.
  const std::vector<std::uint8_t> rows(4 * 2 * 4 - 4, 255), columns(3 * 2 * 4, 255);
  EXPECT_FALSE(dominantEdgeColour(rows, columns, 4, 3).found);
}

TEST(PixelCropBounds, SmallestRectangleAboveTheThreshold) {
  Image img(40, 30);
  PixelRect r = cropBounds(img.px, 40, 30);
  EXPECT_TRUE(r.empty);

  img.set(10, 20, {0, 0, 0, 255});
  img.set(30, 5, {0, 0, 0, 8});  // at the threshold: empty
  r = cropBounds(img.px, 40, 30);
  EXPECT_FALSE(r.empty);
  EXPECT_EQ((std::array{r.x, r.y, r.w, r.h}), (std::array{10, 20, 1, 1}));

  img.set(30, 5, {0, 0, 0, 9});
  img.set(2, 25, {0, 0, 0, 9});
  r = cropBounds(img.px, 40, 30);
  EXPECT_EQ((std::array{r.x, r.y, r.w, r.h}), (std::array{2, 5, 29, 21}));
}

TEST(PixelBleed, TransparentPixelsTakeTheNearestEdgeColourAndKeepTheirAlpha) {
  Image img(12, 9);  // transparent black
  img.set(1, 1, {255, 0, 0, 255});
  img.set(10, 7, {0, 0, 255, 200});
  img.set(6, 3, {9, 9, 9, 5});  // nearly invisible: takes a colour too
  const Image before = img;
  ASSERT_TRUE(bleedIntoTransparent(img.px, 12, 9));
  const std::pair<int, int> nearRed[] = {{0, 0}, {3, 0}, {0, 4}, {4, 3}};
  const std::pair<int, int> nearBlue[] = {{11, 8}, {7, 8}, {11, 4}, {8, 6}};
  for (auto [x, y] : nearRed) EXPECT_EQ(img.get(x, y), (Px{255, 0, 0, 0})) << x << "," << y;
  for (auto [x, y] : nearBlue) EXPECT_EQ(img.get(x, y), (Px{0, 0, 255, 0})) << x << "," << y;
  EXPECT_EQ(img.get(6, 3)[3], 5);
  EXPECT_NE(img.get(6, 3)[0], 9);
  EXPECT_EQ(img.get(1, 1), (Px{255, 0, 0, 255}));
  EXPECT_EQ(img.get(10, 7), (Px{0, 0, 255, 200}));
  for (std::size_t i = 3; i < img.px.size(); i += 4) ASSERT_EQ(img.px[i], before.px[i]);

  Image clear(5, 5, {7, 7, 7, 0});
  ASSERT_TRUE(bleedIntoTransparent(clear.px, 5, 5));
  EXPECT_EQ(clear.get(2, 2), (Px{7, 7, 7, 0}));
}

// ---------------------------------------------------------------------------
// Brush dabs

namespace {

// The dab strength at a pixel centre, as the brush defines it.
double strength(int x, int y, double cx, double cy, double r, double hardness) {
  const double rho = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
  const double s = std::min(0.99, hardness / 100) * r;
  return rho <= s ? 1 : rho >= r ? 0 : (r - rho) / (r - s);
}

}  // namespace

TEST(PixelDab, EraseFadesAlphaWithTheFalloffAndReportsWhatChanged) {
  Image img(21, 21, {30, 60, 90, 255});
  DabParams p;
  p.cx = 10.5, p.cy = 10.5, p.radius = 6, p.hardness = 50, p.mode = DabMode::erase;
  const PixelRect r = dab(img.px, 21, 21, p);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x) {
      const double m = strength(x, y, 10.5, 10.5, 6, 50);
      ASSERT_EQ(img.alpha(x, y), std::lround(255 * (1 - m))) << x << "," << y;
      ASSERT_EQ(img.get(x, y)[0], 30);
    }
  EXPECT_EQ(img.alpha(10, 10), 0);
  EXPECT_FALSE(r.empty);
  // Pixel centres strictly inside radius 6 around 10.5: columns 5…15.
  EXPECT_EQ((std::array{r.x, r.y, r.w, r.h}), (std::array{5, 5, 11, 11}));
}

TEST(PixelDab, CloneCompositesTheOffsetSourceAndPaintsNothingOutsideIt) {
  Image work(16, 16, {0, 0, 200, 255});
  Image src(16, 16, {0, 0, 0, 0});
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      src.set(x, y, {static_cast<std::uint8_t>(x * 10), static_cast<std::uint8_t>(y * 10), 0, 255});
  src.set(9, 9, {250, 250, 0, 102});  // 40 % opaque
  DabParams p;
  p.cx = 5, p.cy = 5, p.radius = 3, p.hardness = 100, p.mode = DabMode::clone, p.dx = 4, p.dy = 4;
  ASSERT_FALSE(dab(work.px, 16, 16, p, src.px, 16, 16).empty);
  // Hard core: the source pixel four along and four down.
  EXPECT_EQ(work.get(4, 4), (Px{80, 80, 0, 255}));
  EXPECT_EQ(work.get(6, 3), (Px{100, 70, 0, 255}));
  // A 40 % source pixel over opaque blue.
  EXPECT_EQ(work.get(5, 5), (Px{100, 100, 120, 255}));
  // Outside the dab: untouched.
  EXPECT_EQ(work.get(5, 9), (Px{0, 0, 200, 255}));

  // Offsets that land outside the source leave the work alone there.
  Image edge(16, 16, {0, 0, 200, 255});
  p.cx = 14, p.cy = 8, p.dx = 3, p.dy = 0;
  const PixelRect r = dab(edge.px, 16, 16, p, src.px, 16, 16);
  EXPECT_EQ(edge.get(12, 7), (Px{150, 70, 0, 255}));  // reads source (15, 7)
  EXPECT_EQ(edge.get(13, 7), (Px{0, 0, 200, 255}));   // source (16, 7) does not exist
  EXPECT_EQ(edge.get(15, 8), (Px{0, 0, 200, 255}));
  EXPECT_EQ(r.x + r.w, 13);

  p.dx = 40;
  const auto before = edge.px;
  EXPECT_TRUE(dab(edge.px, 16, 16, p, src.px, 16, 16).empty);
  EXPECT_EQ(edge.px, before);
}

TEST(PixelDab, RestoreMixesPremultipliedWithoutAHaloAtTheSoftEdge) {
  const Px red = {255, 0, 0, 255}, blue = {0, 0, 255, 255};
  DabParams p;
  p.cx = 10.5, p.cy = 10.5, p.radius = 8, p.hardness = 0, p.mode = DabMode::restore;

  Image work(20, 20, red), original(20, 20, blue);
  ASSERT_FALSE(dab(work.px, 20, 20, p, original.px, 20, 20).empty);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const double m = strength(x, y, 10.5, 10.5, 8, 0);
      ASSERT_EQ(work.get(x, y), (Px{static_cast<std::uint8_t>(std::lround(255 * (1 - m))), 0,
                                    static_cast<std::uint8_t>(std::lround(255 * m)), 255}))
          << x << "," << y;
    }

  // The usual two steps, removing coverage and then drawing the original
  // over it, leave the soft edge partly see-through.
  Image twoStep(20, 20, red);
  DabParams erase = p, draw = p;
  erase.mode = DabMode::erase;
  draw.mode = DabMode::clone;
  dab(twoStep.px, 20, 20, erase);
  dab(twoStep.px, 20, 20, draw, original.px, 20, 20);
  EXPECT_EQ(twoStep.alpha(10, 10), 255);
  EXPECT_NEAR(twoStep.alpha(14, 10), 191, 1);  // m = 0.5: 1 − m(1 − m) = 0.75
  EXPECT_EQ(work.alpha(14, 10), 255);

  // Partly transparent on both sides: D·(1 − m) + O·m premultiplied.
  Image w1(20, 20, {200, 100, 0, 100}), o1(20, 20, {0, 50, 250, 200});
  dab(w1.px, 20, 20, p, o1.px, 20, 20);
  const double m = strength(14, 10, 10.5, 10.5, 8, 0);  // 0.5
  const double a = 100 * (1 - m) + 200 * m;
  EXPECT_EQ(w1.alpha(14, 10), std::lround(a));
  EXPECT_EQ(w1.get(14, 10)[0], std::lround(200 * 100 * (1 - m) / a));
  EXPECT_EQ(w1.get(14, 10)[1], std::lround((100 * 100 * (1 - m) + 50 * 200 * m) / a));
  EXPECT_EQ(w1.get(14, 10)[2], std::lround(250 * 200 * m / a));
}

TEST(PixelDab, ReportsAnEmptyRectangleWhenNothingChanged) {
  Image clear(10, 10, {1, 2, 3, 0});
  DabParams p;
  p.cx = 5, p.cy = 5, p.radius = 4, p.mode = DabMode::erase;
  EXPECT_TRUE(dab(clear.px, 10, 10, p).empty);  // nothing left to erase

  Image opaque(10, 10, {1, 2, 3, 255});
  p.cx = -20;  // off the image
  EXPECT_TRUE(dab(opaque.px, 10, 10, p).empty);

  p.cx = 5, p.mode = DabMode::restore;  // restore over identical pixels
  EXPECT_TRUE(dab(opaque.px, 10, 10, p, opaque.px, 10, 10).empty);
  EXPECT_TRUE(dab(opaque.px, 10, 10, p).empty);  // no source at all
}
