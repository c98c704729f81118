// Contours of a drawn design: the alpha channel of the design, rasterised by
// the caller, is thresholded into a mask, grown or shrunk with an exact
// Euclidean distance transform, traced with marching squares and written back
// as closed outlines (straight segments or smooth cubic curves) in page
// coordinates.
//
// One call handles every distance of a multi-band contour: the mask and each
// of the two distance transforms (outwards and inwards) are computed at most
// once and reused. Everything is iterative (no recursion over pixels or
// points), masks take one byte per pixel and distances a 32-bit float.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace trazalia::geometry {

struct RasterContourOptions {
  std::vector<double> distances;  // raster pixels, in the order asked; positive outwards, negative inwards
  bool outerOnly = false;         // fill every hole (flood the outside from the border, 4-neighbours)
  bool smooth = true;             // cubic curves through the simplified points; else a closed polygon
  int threshold = 100;            // alpha above this is inside
  double minArea = 0;             // raster px²: contours (holes included) of smaller absolute area are dropped
  double tolerance = 0.6;         // raster px: simplification tolerance
  double left = 0, top = 0, scale = 1;  // page = (left + x / scale, top + y / scale)
};

struct RasterContourResult {
  std::vector<std::string> paths;  // one outline data text per distance produced, in order (may be shorter)
  bool vanished = false;           // the first distance left nothing (then paths is empty)
};

// Traces the contours of `alpha` (width × height bytes, row by row: the alpha
// channel of the drawn design) at every distance of `options`, in order.
//
// Each path holds all contours of one distance, joined by single spaces; a
// contour is "M x y L x y … Z" (polygon) or "M x y C x1 y1 x2 y2 x y … Z"
// (smooth; a segment that cannot be curved safely is written "L x y"), every
// number with exactly three decimals. Outer contours and holes run in
// opposite directions (fill them even-odd).
//
// When a distance leaves no contour, the distances after it are abandoned:
// the paths made so far are returned, or, when it is the first distance,
// none with `vanished` set. A raster with no pixels, fewer alpha bytes than
// width × height, or a side longer than 46340 pixels counts as leaving nothing.
RasterContourResult traceRasterContours(std::span<const std::uint8_t> alpha, int width, int height,
                                        const RasterContourOptions& options);

// The exact squared Euclidean distance transform (lower envelope of
// parabolas), in 32-bit floats: for every pixel, the squared distance between
// pixel centres to the nearest pixel where `feature` is non-zero (1e20 where
// there is none). Columns first, then rows. Empty when the sizes do not fit
// (or a side is longer than 46340 pixels).
std::vector<float> squaredDistance(std::span<const std::uint8_t> feature, int width, int height);

// The same into `out` (at least width × height floats), for callers that
// reuse one buffer; false (and `out` untouched) when the sizes do not fit.
bool squaredDistance(std::span<const std::uint8_t> feature, int width, int height, std::span<float> out);

}  // namespace trazalia::geometry
