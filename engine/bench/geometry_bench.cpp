// Node reduction at 0.1 mm (the tolerance applied after tracing):
// - a traced-like page: 5,000 closed blobs of 40 cubic segments each, centres
//   spread over 1100 x 370 px, radius 3 to 11 px with a five-lobe wobble of
//   +-20 %;
// - one traced-like outline of 100,000 straight segments with pixel noise.
// Counters report the nodes before and after.
#include <trazalia/geometry/simplify.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace trazalia::geometry;

namespace {

// 0.1 mm at 96 px per inch: 0.1 × 96 / 25.4 ≈ 0.378 px.
constexpr double kTolerance = 0.1 * 96.0 / 25.4;
constexpr double kTau = 2 * std::numbers::pi;

// Builds a closed polar curve r(t) = radius·(1 + 0.2·sin(5t + phase)) from 40 cubics. `at` returns
// the point and its derivative by t, (r′cos t − r sin t, r′sin t + r cos t). Each cubic's inner
// control points step a third of the segment's angle along those tangents, h = 2π/40/3 ≈ 0.052.
// With radius 10, r swings from 8 to 12.
PathIn blob(double cx, double cy, double radius, double phase) {
  constexpr int kSegments = 40;
  auto at = [&](int k) {
    const double t = kTau * k / kSegments;
    const double r = radius * (1 + 0.2 * std::sin(5 * t + phase));
    const double dr = radius * 0.2 * 5 * std::cos(5 * t + phase);
    const double c = std::cos(t), s = std::sin(t);
    return std::pair<Point, Point>{{cx + r * c, cy + r * s}, {dr * c - r * s, dr * s + r * c}};
  };
  const double h = kTau / kSegments / 3;
  PathIn p;
  // `M` takes two coordinates and each `C` takes six. `at(40)` lands on the start point, so the
  // last cubic closes the shape before `Z`.
  auto [p0, d0] = at(0);
  p.verbs = "M";
  p.coords = {p0.x, p0.y};
  for (int k = 0; k < kSegments; ++k) {
    auto [a, da] = at(k);
    auto [b, db] = at(k + 1);
    p.verbs += 'C';
    p.coords.insert(p.coords.end(), {a.x + da.x * h, a.y + da.y * h, b.x - db.x * h, b.y - db.y * h, b.x, b.y});
  }
  p.verbs += 'Z';
  return p;
}

std::vector<PathIn> tracedPage() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> x(0, 1100), y(0, 370), radius(3, 11), phase(0, kTau);
  std::vector<PathIn> paths;
  paths.reserve(5000);
  for (int i = 0; i < 5000; ++i) {
    const double cx = x(rng), cy = y(rng), r = radius(rng), ph = phase(rng);
    paths.push_back(blob(cx, cy, r, ph));
  }
  return paths;
}

// Places `nodes` points on a seven-lobe curve of radius 5000 ± 20 % with ±0.15 px noise. With
// 100,000 nodes, neighbours are about 0.31 px apart, and the noise stays under `kTolerance`.
PathIn longOutline(int nodes) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> noise(-0.15, 0.15);
  PathIn p;
  for (int i = 0; i < nodes; ++i) {
    const double t = kTau * i / nodes;
    const double r = 5000 * (1 + 0.2 * std::sin(7 * t)) + noise(rng);
    // Only the first node is `M`; `Z` closes back to it without repeating it.
    p.verbs += i ? 'L' : 'M';
    p.coords.push_back(6000 + r * std::cos(t));
    p.coords.push_back(6000 + r * std::sin(t));
  }
  p.verbs += 'Z';
  return p;
}

void run(benchmark::State& state, const std::vector<PathIn>& paths) {
  SimplifyOptions opt;
  opt.tolerance = kTolerance;
  std::size_t before = 0, after = 0;
  for (auto _ : state) {
    auto out = simplifyPaths(paths, opt);
    // The counts are reset on every pass, so the counters report one pass's node totals rather
    // than a sum over all iterations.
    before = after = 0;
    for (const auto& o : out) {
      before += o.before;
      after += o.after;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["nodes_in"] = static_cast<double>(before);
  state.counters["nodes_out"] = static_cast<double>(after);
}

void BM_SimplifyTracedPage(benchmark::State& state) {
  // Being static, the page is built once, outside all timing.
  static const auto paths = tracedPage();
  run(state, paths);
}

void BM_SimplifyLongPath(benchmark::State& state) {
  // The braces make a vector holding the single outline.
  static const std::vector<PathIn> paths{longOutline(100000)};
  run(state, paths);
}

}  // namespace

BENCHMARK(BM_SimplifyTracedPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimplifyLongPath)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
