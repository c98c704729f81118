// Stages of the raster contour pipeline (see raster_contours.h):
//   raster_mask.cpp      mask, distance transforms, grown and shrunk masks
//   raster_fill.cpp      hole filling (flood of the outside)
//   raster_march.cpp     marching squares and contour following
//   raster_simplify.cpp  simplification of a closed contour
//   raster_write.cpp     outline data (polygon or guarded smooth curves)
//   raster_contours.cpp  the pipeline over all distances
//
// Working masks are padded by one outside pixel on every side: pixel (x, y)
// of the raster sits at (x + 1, y + 1) of a (width + 2) × (height + 2) grid
// of bytes, 1 inside and 0 outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace trazalia::geometry::raster {

inline constexpr float kFar = 1e20f;  // "no feature pixel" in a distance transform

// Eight bytes at once, for skipping uniform stretches of a mask.
inline std::uint64_t load8(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

struct Pt {
  double x = 0, y = 0;
};

// A contour point in doubled padded-grid coordinates: edge midpoints have
// one odd and one even coordinate.
struct GridPt {
  std::int32_t x = 0, y = 0;
};

// ---------------------------------------------------------------- mask stage

inline constexpr int kLargestSide = 46340;  // squared distances along a side fit in 32 bits

// The drawn design: a pixel is inside when its alpha is above the threshold.
struct Coverage {
  const std::uint8_t* alpha = nullptr;  // width × height bytes, row by row
  int width = 0, height = 0;
  int threshold = 100;
};

// Per-call working memory of the distance transform (row-sized, plus the rows
// where each column's runs of feature pixels start).
struct DistanceScratch {
  std::vector<std::int32_t> ints;
  std::vector<std::int64_t> wide;
  std::vector<float> row;
  std::vector<std::vector<std::int32_t>> starts;  // per column
};

// Squared distance of every pixel to the nearest inside pixel (`toInside`)
// or outside pixel, into `out` (width × height floats, 1e20 where there is
// none). Sides must be at most kLargestSide.
void squaredDistances(const Coverage& coverage, bool toInside, DistanceScratch& scratch, float* out);

// The working mask of one distance, written into the padded grid (padding
// ring included):
//   maskPadded:   inside;
//   grownPadded:  squared distance to the inside <= limit;
//   shrunkPadded: inside and squared distance to the outside > limit.
// `dist` holds the distances of squaredDistances when they are kept for
// several distances; when it is null they are computed here row by row and
// thrown away, so a transform used once never needs a full-size buffer.
void maskPadded(const Coverage& coverage, std::uint8_t* padded);
void grownPadded(const Coverage& coverage, const float* dist, double limit, DistanceScratch& scratch,
                 std::uint8_t* padded);
void shrunkPadded(const Coverage& coverage, const float* dist, double limit, DistanceScratch& scratch,
                  std::uint8_t* padded);

// ---------------------------------------------------------------- fill stage

// Every outside pixel of the padded grid that the outside ring cannot reach
// through 4-neighbours becomes inside. `stack` is reused between calls.
void fillHoles(std::uint8_t* padded, int paddedWidth, int paddedHeight, std::vector<std::uint32_t>& stack);

// ------------------------------------------------------------- tracing stage

struct TraceBuffers {
  std::vector<std::uint8_t> links;  // per edge midpoint: outgoing direction + 1 (0: none), bit 4 visited
  std::vector<GridPt> chain;
};

// Marching squares over the padded grid; calls `onContour` with each closed
// contour (at least three points, the closing point not repeated).
void traceContours(const std::uint8_t* padded, int paddedWidth, int paddedHeight, TraceBuffers& buffers,
                   const std::function<void(std::span<const GridPt>)>& onContour);

// ------------------------------------------------------- simplification stage

struct SimplifyBuffers {
  std::vector<std::uint8_t> keep;
  std::vector<std::uint32_t> stack;
  std::vector<Pt> out;
};

// Reduces a closed contour (points not repeating the first) in place;
// contours of fewer than eight points are left unchanged.
void simplifyClosed(std::vector<Pt>& pts, double tolerance, SimplifyBuffers& buffers);

// ------------------------------------------------------------- writing stage

struct WriteOptions {
  bool smooth = true;
  double tolerance = 0.6;  // raster px; smooth curves stay within tolerance + 1 px of the polygon
  double left = 0, top = 0, scale = 1;
};

// Appends one contour's outline data (raster points mapped to the page).
void writeContour(std::string& out, std::span<const Pt> pts, const WriteOptions& options);

// Appends `v` with exactly three decimals ("12.000", "-0.500", never "-0.000").
void appendFixed3(std::string& out, double v);

}  // namespace trazalia::geometry::raster
