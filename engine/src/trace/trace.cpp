// The tracing pipeline: quantize → layers → scan → fit → write.
#include "trace_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

  std::vector<Rgba> palette;
  std::vector<std::uint8_t> index;
  {
    // The blurred copy (only made when blurring) is let go once every pixel
    // has its palette index.
    std::vector<std::uint8_t> blurred;
    std::span<const std::uint8_t> pixels = rgba;
    if (o.blurradius > 0) {
      blurred = selectiveBlur(rgba, width, height, o.blurradius, o.blurdelta);
      pixels = blurred;
    }
    palette = choosePalette(pixels, width, height, o);
    index = indexPixels(pixels, palette);
  }
  const std::vector<Box> boxes = layerBoxes(index, width, height, palette.size());

  // Each layer is scanned, fitted and written before the next, so memory
  // holds one layer's outlines and the text, not every layer's geometry.
  // Past `maxpaths` nothing more is written: the outlines are only counted
  // (and fitted only where the line filter must judge them), so that the
  // caller can say how many there would be.
  std::string& svg = result.svg;
  writeHead(svg, width, height, o);
  const long long limit = o.maxpaths > 0 ? o.maxpaths : std::numeric_limits<long long>::max();
  long long count = 0;
  std::vector<std::uint8_t> padded;
  std::vector<Fitted> path;
  for (std::size_t c = 0; c < palette.size(); ++c) {
    const Box& box = boxes[c];
    if (box.empty()) continue;
    layerMask(index, width, static_cast<std::uint8_t>(c), box, padded);
    const int pw = box.x1 - box.x0 + 3, ph = box.y1 - box.y0 + 3;
    std::size_t number = 0;
    for (const Outline& outline : scanLayer(padded, pw, ph, box.x0, box.y0, o.pathomit)) {
      if (count >= limit && !o.linefilter) {
        ++count;
        continue;
      }
      Fitted outer = fitClosed(outline.outer, o);
      // The line filter drops specks: outlines too small to need three pieces.
      if (o.linefilter && outer.closedUp) continue;
      if (++count > limit) continue;
      path.clear();
      path.push_back(std::move(outer));
      for (const auto& hole : outline.holes) path.push_back(fitClosed(hole, o));
      writePath(svg, palette[c], path, c, number++, o);
    }
  }
  result.paths = static_cast<int>(std::min<long long>(count, 2147483647));
  if (count > limit) {
    result.tooMany = true;
    std::string().swap(svg);
    return result;
  }
  writeTail(svg);
  return result;
}

}  // namespace trazalia::trace
