// The bitmap tracer on three kinds of raster: a 2000 px logo of 8 flat
// colours with anti-aliased edges, a 2000 × 1500 smooth "photograph" of 32
// colours (blurred before tracing), and 4000 × 4000 pixels of noise in 64
// colours. Settings as the "Vectorizar" tab sends them.
#include <trazalia/trace/trace.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace trazalia::trace;

namespace {

// Starts from opaque white. A disc of radius 0.28w centred at (0.3w, 0.5h) is split into rings
// 0.04w wide, coloured by ring index modulo 7, and everything outside it takes colour 7. For w =
// 2000 the rings are 80 px wide, so a pixel at distance 250 falls in ring 3 and gets {250, 200,
// 0}.
std::vector<std::uint8_t> logo(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 255);
  const std::uint8_t colours[8][3] = {{200, 30, 40}, {30, 60, 200}, {20, 20, 20}, {250, 200, 0},
                                      {0, 150, 70}, {120, 0, 140}, {255, 120, 0}, {255, 255, 255}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rings and bars of seven colours, lettering-like stripes, soft edges.
      const double r = std::hypot(x - w * 0.3, y - h * 0.5);
      const int ring = static_cast<int>(r / (w * 0.04));
      int c = r < w * 0.28 ? ring % 7 : 7;
      // Between 0.62w and 0.95w, every other band of h/20 rows is overwritten with columns w/40
      // wide that cycle through the first three colours.
      if (x > w * 0.62 && x < w * 0.95 && (y / (h / 20)) % 2 == 0) c = (x / (w / 40)) % 3;
      std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      p[0] = colours[c][0], p[1] = colours[c][1], p[2] = colours[c][2], p[3] = 255;
    }
  return px;
}

std::vector<std::uint8_t> photo(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      // Each channel is 127 ± 120, so values stay within 7…247 and the casts never wrap.
      p[0] = static_cast<std::uint8_t>(127 + 120 * std::sin(x * 0.011) * std::cos(y * 0.007));
      p[1] = static_cast<std::uint8_t>(127 + 120 * std::sin((x + y) * 0.005));
      p[2] = static_cast<std::uint8_t>(127 + 120 * std::cos(x * 0.003 - y * 0.009));
      p[3] = 255;
    }
  return px;
}

std::vector<std::uint8_t> noise(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 255);
  std::uint32_t s = 12345;
  // Each channel takes the top byte of a linear congruential step. Alpha keeps the 255 it started
  // with.
  for (std::size_t i = 0; i < px.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      s = s * 1664525u + 1013904223u;
      px[i + c] = static_cast<std::uint8_t>(s >> 24);
    }
  }
  return px;
}

Options tab(int colours, double tolerance, int noiseOmit, int blur) {
  Options o;
  // Lines and quadratics share one tolerance. The line filter is switched on only when a blur
  // radius is given.
  o.ltres = o.qtres = tolerance;
  o.pathomit = noiseOmit;
  o.numberofcolors = colours;
  o.strokewidth = 1;
  o.linefilter = blur > 0;
  o.roundcoords = 2;
  o.viewbox = true;
  o.blurradius = blur;
  return o;
}

void run(benchmark::State& state, const std::vector<std::uint8_t>& px, int w, int h, const Options& o) {
  int paths = 0;
  for (auto _ : state) {
    const Result r = trace(px, w, h, o);
    // `paths` keeps the count from the last iteration for the counter.
    paths = r.paths;
    benchmark::DoNotOptimize(r.svg.data());
  }
  state.counters["paths"] = paths;
}

void BM_TraceLogo(benchmark::State& state) {
  static const auto px = logo(2000, 2000);
  // 8 colours, tolerance 0.5, omit value 8, and no blur.
  run(state, px, 2000, 2000, tab(8, 0.5, 8, 0));
}

void BM_TracePhoto(benchmark::State& state) {
  static const auto px = photo(2000, 1500);
  // A blur of 2 also switches on `linefilter`.
  run(state, px, 2000, 1500, tab(32, 1, 4, 2));
}

void BM_TraceNoise(benchmark::State& state) {
  static const auto px = noise(4000, 4000);
  run(state, px, 4000, 4000, tab(64, 0.5, 8, 0));
}

}  // namespace

BENCHMARK(BM_TraceLogo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TracePhoto)->Unit(benchmark::kMillisecond);
// 16 million pixels in 64 colours, traced exactly once.
BENCHMARK(BM_TraceNoise)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
