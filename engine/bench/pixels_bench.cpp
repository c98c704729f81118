// Pixel kernels of the image panel on a 6000 × 4000 photograph (24
// megapixels, the size of a phone or camera photo): smooth colour gradients
// with per-pixel noise. Variants:
// - `photo`: fully opaque;
// - `keyed`: the photo inside a central ellipse on a near-white noisy
//   background (the removal by colour from the edges floods it);
// - `cutout`: the photo inside the ellipse with everything around it
//   transparent (trimming, bleeding).
// Each iteration starts from a fresh copy of the buffer (copied outside the
// timing). Counter: megapixels per second of the whole buffer; for the
// brush, of the dab's square.
#include <trazalia/image/pixels.h>
#include <trazalia/image/warp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace trazalia::image;

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr std::size_t kPixels = static_cast<std::size_t>(kW) * kH;

enum class Kind { photo, keyed, cutout };

std::vector<std::uint8_t> makeImage(Kind kind) {
  std::vector<std::uint8_t> px(kPixels * 4);
  std::uint32_t s = 2463534242u;
  auto noise = [&] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return static_cast<int>(s % 17) - 8;
  };
  auto byte = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * kW + x) * 4;
      const double ex = (x - kW / 2.0) / (kW * 0.4), ey = (y - kH / 2.0) / (kH * 0.4);
      const bool inside = ex * ex + ey * ey < 1;
      if (kind != Kind::photo && !inside) {
        if (kind == Kind::keyed) {
          const int n = noise();
          p[0] = byte(245 + n), p[1] = byte(246 + n), p[2] = byte(244 + n), p[3] = 255;
        } else {
          p[0] = p[1] = p[2] = p[3] = 0;
        }
        continue;
      }
      p[0] = byte(40 + x * 180 / kW + noise());
      p[1] = byte(200 - y * 150 / kH + noise());
      p[2] = byte(90 + ((x + y) % 700) / 7 + noise());
      p[3] = 255;
    }
  return px;
}

const std::vector<std::uint8_t>& image(Kind kind) {
  static const std::vector<std::uint8_t> images[] = {makeImage(Kind::photo), makeImage(Kind::keyed),
                                                     makeImage(Kind::cutout)};
  return images[static_cast<int>(kind)];
}

void megapixels(benchmark::State& state, double pixels) {
  state.counters["MP/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Runs `kernel` on a fresh copy of the image each iteration.
template <typename Kernel>
void inPlace(benchmark::State& state, Kind kind, Kernel kernel) {
  const auto& source = image(kind);
  std::vector<std::uint8_t> work(source.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), source.data(), source.size());
    state.ResumeTiming();
    kernel(std::span<std::uint8_t>(work));
    benchmark::DoNotOptimize(work.data());
  }
  megapixels(state, static_cast<double>(kPixels));
}

void BM_MatteToAlpha(benchmark::State& state) {
  std::vector<std::uint8_t> mask(kPixels);
  for (std::size_t i = 0; i < kPixels; ++i) mask[i] = static_cast<std::uint8_t>((i % kW) * 255 / kW);
  inPlace(state, Kind::photo, [&](std::span<std::uint8_t> px) { matteToAlpha(px, mask, 30); });
}

void BM_RemoveColorFromEdges(benchmark::State& state) {
  inPlace(state, Kind::keyed, [](std::span<std::uint8_t> px) { removeColor(px, kW, kH, {245, 246, 244}, 25, true); });
}

void BM_RemoveColorEverywhere(benchmark::State& state) {
  inPlace(state, Kind::keyed, [](std::span<std::uint8_t> px) { removeColor(px, kW, kH, {245, 246, 244}, 25, false); });
}

void BM_AutoLevels(benchmark::State& state) {
  inPlace(state, Kind::photo, [](std::span<std::uint8_t> px) { autoLevels(px); });
}

void BM_Temperature(benchmark::State& state) {
  inPlace(state, Kind::photo, [](std::span<std::uint8_t> px) { temperature(px, 40); });
}

void BM_UnsharpMask(benchmark::State& state) {
  const double radius = static_cast<double>(state.range(0)) / 10;
  inPlace(state, Kind::photo, [&](std::span<std::uint8_t> px) { unsharpMask(px, kW, kH, 0.6, radius); });
}

void BM_CropBounds(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cropBounds(image(Kind::cutout), kW, kH));
  megapixels(state, static_cast<double>(kPixels));
}

void BM_DominantBorderColour(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dominantBorderColour(image(Kind::photo), kW, kH));
  megapixels(state, static_cast<double>(kPixels));
}

void BM_BleedIntoTransparent(benchmark::State& state) {
  inPlace(state, Kind::cutout, [](std::span<std::uint8_t> px) { bleedIntoTransparent(px, kW, kH); });
}

// One soft clone dab of radius 50 (a 100 × 100 square) per iteration, moving
// along a stroke, from a snapshot of the photo.
void BM_CloneDab(benchmark::State& state) {
  std::vector<std::uint8_t> work = image(Kind::photo);
  DabParams p;
  p.radius = 50;
  p.hardness = 60;
  p.mode = DabMode::clone;
  p.dx = 300;
  p.dy = 120;
  int step = 0;
  for (auto _ : state) {
    p.cx = 1000 + (step % 2000) * 2;
    p.cy = 1500 + (step % 700);
    ++step;
    benchmark::DoNotOptimize(dab(work, kW, kH, p, image(Kind::photo), kW, kH));
  }
  megapixels(state, 100.0 * 100.0);
}

// Perspective on the CPU: a 5472 × 3648 photo (20 megapixels, a camera's
// full frame) drawn into a moderately skewed quad filling an output of the
// same size, in bands of 256 rows as the editor renders it. The source is
// loaded and prepared once, outside the timing.
void BM_PerspectiveWarp(benchmark::State& state) {
  constexpr int w = 5472, h = 3648, band = 256;
  Warper warper;
  const std::span<std::uint8_t> px = warper.source(w, h);
  if (px.empty()) {
    state.SkipWithError("sin memoria para la foto");
    return;
  }
  std::uint32_t s = 2463534242u;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(40 + x * 180 / w + s % 9);
      p[1] = static_cast<std::uint8_t>(200 - y * 150 / h + s % 7);
      p[2] = static_cast<std::uint8_t>(90 + ((x + y) % 700) / 7 + s % 5);
      p[3] = 255;
    }
  warper.prepare();
  const auto toQuad = unitSquareToQuad({0.05 * w, 0.08 * h, 0.97 * w, 0, 1.0 * w, 1.0 * h, 0.02 * w, 0.9 * h});
  const auto m = toQuad ? invert(*toQuad) : std::nullopt;
  if (!m) {
    state.SkipWithError("cuadrilátero no válido");
    return;
  }
  for (auto _ : state)
    for (int y0 = 0; y0 < h; y0 += band)
      benchmark::DoNotOptimize(warper.render(*m, w, h, y0, std::min(h, y0 + band)).data());
  megapixels(state, static_cast<double>(w) * h);
}

}  // namespace

BENCHMARK(BM_MatteToAlpha)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveColorFromEdges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveColorEverywhere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoLevels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Temperature)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnsharpMask)->Arg(10)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CropBounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DominantBorderColour)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BleedIntoTransparent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloneDab)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PerspectiveWarp)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
