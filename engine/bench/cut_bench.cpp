// Ordering and HP-GL writing of large jobs: N paths of 100 points, half of
// them nested rings (four around a common centre), half scattered circles.
#include <trazalia/cut/cut.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace trazalia::cut;

namespace {

std::vector<CutPath> layout(std::size_t n) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> pos(0, 3000), phase(0, 2 * std::numbers::pi), radius(2, 15);
  std::vector<CutPath> paths;
  paths.reserve(n);
  auto ring = [&](double cx, double cy, double r) {
    CutPath p;
    p.closed = true;
    // A random start angle keeps the rings from all beginning at angle 0. The 100 points are
    // evenly spaced and the first is not repeated; `closed` marks the closing segment.
    double a0 = phase(rng);
    for (int i = 0; i < 100; ++i) {
      double a = a0 + 2 * std::numbers::pi * i / 100;
      p.pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    paths.push_back(std::move(p));
  };
  while (paths.size() < n) {
    double cx = pos(rng), cy = pos(rng);
    // Sizes 0–3 fall in a nested group and sizes 4–7 are single circles, so the pattern repeats
    // every eight paths: half nested rings, half scattered circles of radius 2 to 15. The fixed
    // seed gives the same layout on every run.
    if (paths.size() % 8 < 4) {
      // Each group puts four concentric rings of radii 20, 16, 12 and 8 around one centre;
      // `paths.size() < n` stops a group early so the result holds exactly n paths.
      for (int k = 0; k < 4 && paths.size() < n; ++k) ring(cx, cy, 20 - 4.0 * k);
    } else {
      ring(cx, cy, radius(rng));
    }
  }
  return paths;
}

HpglProfile factory() {
  HpglProfile p;
  p.init = "IN;";
  p.penSelect = 1;
  p.overcutMm = 0.5;
  // Lifts the pen to the origin and selects pen 0 after the job.
  p.end = "PU0,0;SP0;";
  return p;
}

void BM_OrderAndWriteHpgl(benchmark::State& state) {
  auto paths = layout(static_cast<std::size_t>(state.range(0)));
  auto profile = factory();
  for (auto _ : state) {
    // `orderCutPaths` consumes its argument, so each iteration needs a fresh copy, and copying is
    // kept out of the timing.
    state.PauseTiming();
    std::vector<CutPath> job = paths;  // the job owns its paths, as after collection
    state.ResumeTiming();
    job = orderCutPaths(std::move(job));
    auto text = writeHpgl(job, profile);
    benchmark::DoNotOptimize(text.data());
  }
}

// Times `cutOrder` alone on the same unordered paths.
void BM_Order(benchmark::State& state) {
  auto paths = layout(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(cutOrder(paths).data());
}

// Writes the unordered layout, so the time holds HP-GL output only.
void BM_WriteHpgl(benchmark::State& state) {
  auto paths = layout(static_cast<std::size_t>(state.range(0)));
  auto profile = factory();
  for (auto _ : state) benchmark::DoNotOptimize(writeHpgl(paths, profile).data());
}

}  // namespace

// Each argument is the path count passed to `layout` through `state.range(0)`.
BENCHMARK(BM_OrderAndWriteHpgl)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Order)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteHpgl)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
