// The raster contour pipeline over all distances of one call: each distance
// transform is made at most once (and only when a distance needs it), and the
// working buffers are shared by every distance.
#include "raster_internal.h"

#include <trazalia/geometry/raster_contours.h>

#include <cmath>
#include <memory>

namespace trazalia::geometry {

using namespace raster;

RasterContourResult traceRasterContours(std::span<const std::uint8_t> alpha, int width, int height,
                                        const RasterContourOptions& options) {
  RasterContourResult result;
  if (options.distances.empty()) return result;
  if (width <= 0 || height <= 0) {
    result.vanished = true;
    return result;
  }
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  const std::size_t count = w * h;
  // Squared distances are kept in 32-bit integers until they are written,
  // which bounds the sides far beyond any raster the editor draws.
  if (alpha.size() < count || width > kLargestSide || height > kLargestSide) {
    result.vanished = true;
    return result;
  }
  const int pw = width + 2, ph = height + 2;
  const Coverage coverage{alpha.data(), width, height, options.threshold};

  // A transform needed by one distance only is thresholded row by row as it
  // is made; one needed by several is kept (32-bit floats) and made once.
  auto distanceOf = [](double asked) { return std::isfinite(asked) ? asked : 0.0; };
  int growing = 0, shrinking = 0;
  for (const double asked : options.distances) {
    const double d = distanceOf(asked);
    growing += d >= 0.5;
    shrinking += d <= -0.5;
  }
  std::unique_ptr<float[]> grow, shrink;  // squared distances to the inside / to the outside, made on first use
  DistanceScratch dt;
  std::unique_ptr<std::uint8_t[]> padded(new std::uint8_t[static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph)]);
  std::vector<std::uint32_t> fillStack;
  TraceBuffers trace;
  SimplifyBuffers simplify;
  std::vector<Pt> pts;

  WriteOptions write;
  write.smooth = options.smooth;
  write.tolerance = options.tolerance;
  write.left = options.left;
  write.top = options.top;
  write.scale = options.scale > 0 && std::isfinite(options.scale) ? options.scale : 1;

  for (const double asked : options.distances) {
    const double d = distanceOf(asked);
    const double a = std::abs(d);
    if (a < 0.5) {
      maskPadded(coverage, padded.get());
    } else if (d > 0) {
      if (!grow && growing > 1) {
        grow.reset(new float[count]);
        squaredDistances(coverage, true, dt, grow.get());
      }
      grownPadded(coverage, grow.get(), a * a, dt, padded.get());
    } else {
      if (!shrink && shrinking > 1) {
        shrink.reset(new float[count]);
        squaredDistances(coverage, false, dt, shrink.get());
      }
      shrunkPadded(coverage, shrink.get(), a * a, dt, padded.get());
    }
    if (options.outerOnly) fillHoles(padded.get(), pw, ph, fillStack);

    std::string path;
    traceContours(padded.get(), pw, ph, trace, [&](std::span<const GridPt> chain) {
      // The shoelace sum in doubled coordinates is eight times the raster area.
      long long sum = 0;
      for (std::size_t i = 0, j = chain.size() - 1; i < chain.size(); j = i++)
        sum += static_cast<long long>(chain[j].x) * chain[i].y - static_cast<long long>(chain[i].x) * chain[j].y;
      const double area = std::abs(static_cast<double>(sum)) / 8.0;
      if (area < options.minArea) return;
      // A midpoint's raster position is its padded position less one pixel,
      // plus half a pixel: ((x - 1) / 2, (y - 1) / 2) in doubled terms.
      pts.resize(chain.size());
      for (std::size_t i = 0; i < chain.size(); ++i) pts[i] = {(chain[i].x - 1) * 0.5, (chain[i].y - 1) * 0.5};
      simplifyClosed(pts, options.tolerance, simplify);
      if (!path.empty()) path += ' ';
      writeContour(path, pts, write);
    });

    if (path.empty()) {
      if (result.paths.empty()) result.vanished = true;
      return result;
    }
    result.paths.push_back(std::move(path));
  }
  return result;
}

}  // namespace trazalia::geometry
