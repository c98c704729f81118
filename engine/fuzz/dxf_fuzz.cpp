// libFuzzer target: the DXF reader from arbitrary bytes, fed in pieces (the
// last byte picks their size, so that lines, numbers and groups are split
// everywhere), then finished. Nothing may crash, hang or read out of bounds,
// and the drawing must keep its promises: an error with nothing else, or
// packed arrays that agree with each other, every coordinate finite and
// within kMaxOutputMm, finite bounds holding every point on the paths, and
// positive counts.
//
// The reader's work is bounded by its caps, so the caps here are a fortieth
// of the defaults: under the sanitizers and coverage hooks a visit or a
// point costs some fifty times its native price, and libFuzzer's -timeout=1
// then still holds every input to a second only if no work escapes the caps
// (the native tests time the default caps themselves).
#include <trazalia/dxf/dxf.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace trazalia::dxf;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool inRange(double v) { return std::fabs(v) <= kMaxOutputMm; }  // false for NaN

void check(const Drawing& d) {
  require(std::isfinite(d.mmPerUnit) && d.mmPerUnit > 0);
  if (!d.error.empty()) {
    require(d.xy.empty() && d.verbs.empty() && d.verbCount.empty() && d.layers.empty() && d.skipped.empty());
    return;
  }
  const std::size_t paths = d.verbCount.size();
  require(d.closed.size() == paths && d.rgb.size() == paths && d.layer.size() == paths);
  require(d.xy.size() % 2 == 0);
  for (std::uint32_t l : d.layer) require(l < d.layers.size());
  for (std::uint32_t rgb : d.rgb) require(rgb <= 0xFFFFFF);
  for (const Skipped& s : d.skipped) require(s.count > 0 && !s.kind.empty());
  for (double v : d.xy) require(inRange(v));
  const Bounds& b = d.bounds;
  require(inRange(b.minX) && inRange(b.minY) && inRange(b.maxX) && inRange(b.maxY));
  if (paths) require(b.minX <= b.maxX && b.minY <= b.maxY);
  auto inside = [&](std::size_t point) {
    double x = d.xy[2 * point], y = d.xy[2 * point + 1];
    require(x >= b.minX && x <= b.maxX && y >= b.minY && y <= b.maxY);
  };
  std::size_t pt = 0, vb = 0;
  for (std::uint32_t count : d.verbCount) {
    require(count > 0 && vb + count <= d.verbs.size() && 2 * (pt + 1) <= d.xy.size());
    inside(pt++);
    for (std::uint32_t k = 0; k < count; ++k) {
      std::uint8_t verb = d.verbs[vb++];
      require(verb == kLine || verb == kCubic);
      std::size_t n = verb == kLine ? 1 : 3;
      require(2 * (pt + n) <= d.xy.size());
      pt += n;
      inside(pt - 1);
    }
  }
  require(vb == d.verbs.size() && 2 * pt == d.xy.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t piece = size;
  if (size && data[size - 1] < 128) piece = data[size - 1] + std::size_t{1};
  Options options;
  options.maxPoints = 50'000;
  options.maxEntityVisits = 125'000;
  options.maxCurveSteps = 12'500;
  options.maxTotalCurveSteps = 100'000;
  Reader reader(options);
  for (std::size_t at = 0; at < size; at += piece)
    if (!reader.feed({data + at, std::min(piece, size - at)})) break;
  check(reader.finish());
  return 0;
}
