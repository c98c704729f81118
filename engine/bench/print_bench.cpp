// Halftone screening of film strips for a 1 × 0.5 m page at 1200 dpi: one
// strip is the full film width (47244 px) by 169 rows (about 8 million
// pixels), as the films are built. Coverage variants:
// - `tints`: a smooth gradient of tints across the row and down the strip,
//   every pixel between 1 % and 99 % (photographs; the slowest case);
// - `sign`: a sign's artwork: blank paper for half the width, solid ink in
//   blocks, a tinted band (most pixels in whole bytes of blank or solid).
// `screenRows` is the screening alone, `strip` adds the zlib compression.
// Counter: megapixels per second (of one plate).
#include <trazalia/print/print.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace trazalia::print;

namespace {

constexpr int kW = 47244, kRows = 169;

enum class Kind { tints, sign };

std::vector<std::uint8_t> coverage(Kind kind) {
  std::vector<std::uint8_t> c(static_cast<std::size_t>(kW) * kRows);
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kW; ++x) {
      std::uint8_t t;
      if (kind == Kind::tints) {
        t = static_cast<std::uint8_t>(3 + (x / 31 + y) % 250);
      } else {
        const int band = x * 10 / kW;
        t = band < 5 ? 0 : band < 8 ? ((x / 2000) % 2 ? 255 : 0) : band == 8 ? 96 : 255;
      }
      c[static_cast<std::size_t>(y) * kW + x] = t;
    }
  return c;
}

void report(benchmark::State& state) {
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kW * kRows / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_screenRows(benchmark::State& state, Kind kind) {
  const auto c = coverage(kind);
  const Screen screen(Dot::Round, 1200, 150);
  std::string error;
  for (auto _ : state) {
    auto bits = screen.screenRows(c, kW, kRows, 4000, 15, error);
    benchmark::DoNotOptimize(bits.data());
  }
  report(state);
}

void BM_strip(benchmark::State& state, Kind kind) {
  const auto c = coverage(kind);
  const Screen screen(Dot::Round, 1200, 150);
  std::string error;
  std::size_t size = 0;
  for (auto _ : state) {
    auto z = screen.strip(c, kW, kRows, 4000, 15, error);
    size = z.size();
    benchmark::DoNotOptimize(z.data());
  }
  report(state);
  state.counters["kB"] = static_cast<double>(size) / 1000;
}

void BM_matrix(benchmark::State& state) {
  for (auto _ : state) {
    Screen screen(Dot::Elliptic, 1200, 150);
    benchmark::DoNotOptimize(&screen);
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_screenRows, tints, Kind::tints)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_screenRows, sign, Kind::sign)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_strip, tints, Kind::tints)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_strip, sign, Kind::sign)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_matrix)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
