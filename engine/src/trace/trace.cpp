// The tracing pipeline: quantize → layers → scan → fit → write.
#include "trace_internal.h"

#include <algorithm>
#include <cmath>

namespace trazalia::trace {

Result trace(std::span<const std::uint8_t> rgba, int width, int height, const Options& options) {
  using namespace detail;
  Result result;
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    result.error = "La imagen no tiene píxeles que trazar.";
    return result;
  }
  if (options.pal.size() > 256) {
    result.error = "La paleta tiene demasiados colores (el máximo son 256).";
    return result;
  }
  Options o = options;
  if (!std::isfinite(o.ltres) || o.ltres <= 0) o.ltres = 1;
  if (!std::isfinite(o.qtres) || o.qtres <= 0) o.qtres = 1;
  if (!std::isfinite(o.scale) || o.scale <= 0) o.scale = 1;
  if (!std::isfinite(o.strokewidth)) o.strokewidth = 0;
  if (!std::isfinite(o.blurdelta)) o.blurdelta = 20;
  if (!std::isfinite(o.mincolorratio)) o.mincolorratio = 0;

  const std::vector<std::uint8_t> pixels = selectiveBlur(rgba, width, height, o.blurradius, o.blurdelta);
  const std::vector<Rgba> palette = choosePalette(pixels, width, height, o);
  const std::vector<std::uint8_t> index = indexPixels(pixels, palette);
  const std::vector<Box> boxes = layerBoxes(index, width, height, palette.size());

  std::vector<Layer> layers(palette.size());
  std::vector<std::uint8_t> padded;
  for (std::size_t c = 0; c < palette.size(); ++c) {
    layers[c].colour = palette[c];
    const Box& box = boxes[c];
    if (box.empty()) continue;
    layerMask(index, width, static_cast<std::uint8_t>(c), box, padded);
    const int pw = box.x1 - box.x0 + 3, ph = box.y1 - box.y0 + 3;
    for (const Outline& outline : scanLayer(padded, pw, ph, box.x0, box.y0, o.pathomit)) {
      std::vector<Fitted> path;
      path.push_back(fitClosed(outline.outer, o));
      for (const auto& hole : outline.holes) path.push_back(fitClosed(hole, o));
      layers[c].paths.push_back(std::move(path));
    }
  }
  result.svg = writeSvg(layers, width, height, o, &result.paths);
  return result;
}

}  // namespace trazalia::trace
