// Raster contours of a busy 3000 × 3000 design (the largest raster the
// contour tools draw): 400 anti-aliased discs, 300 rings (letter-like holes)
// and 300 bars 3 to 10 pixels thick, scattered with a fixed seed.
// - the squared distance transform alone, into a reused buffer (counter:
//   megapixels per second);
// - a whole trace for one distance (+10 px, smooth);
// - a whole trace for 30 distances (a 30-band silhouette, +2 … +60 px).
// Counters report the contours and the bytes of outline data written.
#include <trazalia/geometry/raster_contours.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace trazalia::geometry;

namespace {

constexpr int kSide = 3000;

std::vector<std::uint8_t> busyDesign() {
  std::vector<std::uint8_t> a(static_cast<std::size_t>(kSide) * kSide, 0);
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> pos(80, kSide - 80);
  auto put = [&](int x, int y, double cover) {
    if (x < 0 || y < 0 || x >= kSide || y >= kSide || cover <= 0) return;
    auto& px = a[static_cast<std::size_t>(y) * kSide + x];
    px = static_cast<std::uint8_t>(std::max<double>(px, std::min(1.0, cover) * 255));
  };
  // Anti-aliased annulus between radii r0 and r1 (r0 = 0: a disc).
  auto ring = [&](double cx, double cy, double r0, double r1) {
    for (int y = static_cast<int>(cy - r1 - 2); y <= cy + r1 + 2; ++y)
      for (int x = static_cast<int>(cx - r1 - 2); x <= cx + r1 + 2; ++x) {
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        put(x, y, std::min(r1 - d + 0.5, r0 > 0 ? d - r0 + 0.5 : 1.0));
      }
  };
  std::uniform_real_distribution<double> disc(10, 80), inner(14, 60), thick(4, 12), bar(3, 10), length(50, 400);
  for (int i = 0; i < 400; ++i) {
    const double x = pos(rng), y = pos(rng);
    ring(x, y, 0, disc(rng));
  }
  for (int i = 0; i < 300; ++i) {
    const double x = pos(rng), y = pos(rng), r = inner(rng);
    ring(x, y, r, r + thick(rng));
  }
  for (int i = 0; i < 300; ++i) {
    const int x = static_cast<int>(pos(rng)), y = static_cast<int>(pos(rng));
    const int t = static_cast<int>(bar(rng)), l = static_cast<int>(length(rng));
    const bool across = rng() % 2;
    for (int v = 0; v < (across ? t : l); ++v)
      for (int u = 0; u < (across ? l : t); ++u) put(x + u, y + v, 1);
  }
  return a;
}

const std::vector<std::uint8_t>& design() {
  static const auto d = busyDesign();
  return d;
}

void BM_SquaredDistance(benchmark::State& state) {
  std::vector<std::uint8_t> mask(design().size());
  std::transform(design().begin(), design().end(), mask.begin(), [](std::uint8_t v) { return v > 100; });
  std::vector<float> d(mask.size());
  for (auto _ : state) {
    squaredDistance(mask, kSide, kSide, d);
    benchmark::DoNotOptimize(d.data());
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(mask.size()) / 1e6,
                                             benchmark::Counter::kIsIterationInvariantRate);
}

void runTrace(benchmark::State& state, const std::vector<double>& distances) {
  RasterContourOptions o;
  o.distances = distances;
  o.tolerance = 0.6;
  o.minArea = 4;
  std::size_t contours = 0, bytes = 0;
  for (auto _ : state) {
    const auto r = traceRasterContours(design(), kSide, kSide, o);
    contours = bytes = 0;
    for (const auto& p : r.paths) {
      contours += static_cast<std::size_t>(std::count(p.begin(), p.end(), 'M'));
      bytes += p.size();
    }
    benchmark::DoNotOptimize(r.paths.data());
  }
  state.counters["contours"] = static_cast<double>(contours);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_TraceOneDistance(benchmark::State& state) { runTrace(state, {10}); }

void BM_TraceThirtyBands(benchmark::State& state) {
  std::vector<double> d;
  for (int i = 1; i <= 30; ++i) d.push_back(2.0 * i);
  runTrace(state, d);
}

}  // namespace

BENCHMARK(BM_SquaredDistance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceOneDistance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceThirtyBands)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
