// Stages of the bitmap tracer shared between its source files (see
// trazalia/trace/trace.h for the pipeline).
#pragma once

#include <trazalia/trace/trace.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace trazalia::trace::detail {

struct Pt {
  double x = 0, y = 0;
};

// ------------------------------------------------------------ quantize stage

// The pixels after the selective Gaussian blur (a copy; the input when the
// radius is 0).
std::vector<std::uint8_t> selectiveBlur(std::span<const std::uint8_t> rgba, int width, int height, int radius,
                                        double delta);

// The palette: the given one, or colours sampled from the image's flat
// pixels (the most common first, then each time the most different) and
// refined by `colorquantcycles` rounds of k-means with floored means.
std::vector<Rgba> choosePalette(std::span<const std::uint8_t> rgba, int width, int height, const Options& options);

// Every pixel's palette index (nearest colour, squared RGBA distance).
std::vector<std::uint8_t> indexPixels(std::span<const std::uint8_t> rgba, const std::vector<Rgba>& palette);

// ------------------------------------------------------------- layers stage

struct Box {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
  bool empty() const { return x1 < x0; }
};

// The bounding box of each palette index.
std::vector<Box> layerBoxes(const std::vector<std::uint8_t>& index, int width, int height, std::size_t colours);

// The mask of one colour over its box, padded by one outside pixel on every
// side: (box width + 2) × (box height + 2) bytes, 1 for the colour.
void layerMask(const std::vector<std::uint8_t>& index, int width, std::uint8_t colour, const Box& box,
               std::vector<std::uint8_t>& padded);

// --------------------------------------------------------------- scan stage

// One filled outline of a colour with the holes inside it, in raster
// coordinates (pixel x covers x … x + 1). Points run through the midpoints
// of the boundary between pixel centres; holes wind the other way.
struct Outline {
  std::vector<Pt> outer;
  std::vector<std::vector<Pt>> holes;
};

// The outlines of one padded layer mask whose pixel (0, 0) of the box lies
// at raster (left, top); contours of fewer than `pathomit` points are
// dropped. Outlines come in scan order.
std::vector<Outline> scanLayer(const std::vector<std::uint8_t>& padded, int paddedWidth, int paddedHeight, int left,
                               int top, int pathomit);

// ---------------------------------------------------------------- fit stage

struct Segment {
  bool curve = false;
  Pt control;  // curves only
  Pt end;
};

// A closed path: its start and the segments back to it.
struct Fitted {
  Pt start;
  std::vector<Segment> segments;
  bool closedUp = false;  // fitted in fewer than three pieces at first (then refitted with three)
};

// Fits a closed contour with straight lines (within `ltres`) and quadratic
// curves (within `qtres`); square corners stay corners when
// `rightangleenhance` is on. An outline that fits in fewer than three
// pieces is fitted again in three, so that it keeps an area, and marked
// `closedUp`.
Fitted fitClosed(const std::vector<Pt>& pts, const Options& options);

// -------------------------------------------------------------- write stage

// The document is written as it is traced: the head, then each outline's
// path (outer path first, then its holes) layer by layer in palette order,
// then the tail.
void writeHead(std::string& out, int width, int height, const Options& options);
void writePath(std::string& out, const Rgba& colour, const std::vector<Fitted>& path, std::size_t layer,
               std::size_t number, const Options& options);
void writeTail(std::string& out);

}  // namespace trazalia::trace::detail
