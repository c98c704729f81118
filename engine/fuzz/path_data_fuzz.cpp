// libFuzzer target: SVG path data and shape attributes from arbitrary bytes.
// Every result must keep the cut path invariants, and nothing may crash,
// hang or read out of bounds.
#include <trazalia/cut/cut.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace trazalia::cut;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (double tol : {0.05, 1e-6}) {
    for (const Polyline& pl : pathDataToPolylines(text, tol))
      if (pl.pts.size() < 2) std::abort();
  }
  PageElement el;
  el.attrs.tag = "path";
  el.attrs.d = text;
  el.stroke = text.substr(0, 24);
  PageElement rect;
  rect.attrs = {.tag = "rect", .x = text.substr(0, 8), .width = "10", .height = text.substr(0, 5), .rx = text};
  PageElement elements[] = {el, rect};
  auto paths = elementsToCutPaths(elements, 0.05);
  for (const CutPath& p : paths) {
    if (p.pts.size() < 2 || p.color.empty() || p.color[0] != '#') std::abort();
    for (std::size_t i = 0; i < p.pts.size(); ++i) {
      if (!std::isfinite(p.pts[i].x) || !std::isfinite(p.pts[i].y)) std::abort();
      if (i && std::abs(p.pts[i].x - p.pts[i - 1].x) <= 0.0001 && std::abs(p.pts[i].y - p.pts[i - 1].y) <= 0.0001)
        std::abort();
    }
  }
  auto ordered = orderCutPaths(paths);
  if (ordered.size() != paths.size()) std::abort();
  HpglProfile profile;
  profile.overcutMm = 1;
  (void)writeHpgl(ordered, profile);
  (void)writeDxf(ordered);
  return 0;
}
