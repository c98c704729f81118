// Bitmap tracing: an RGBA raster turned into filled vector outlines, one
// colour layer at a time, written as SVG text.
//
// The stages (engine/src/trace):
//   quantize.cpp  selective blur, palette (fixed, or sampled and refined by
//                 k-means with floored means), every pixel's palette index
//   layers.cpp    one padded mask per palette colour, over its bounding box
//   scan.cpp      marching squares (saddles keep diagonal pixels apart),
//                 short outlines dropped, holes given to the tightest
//                 enclosing outline of their colour
//   fit.cpp       right-angle corners, straight lines and quadratic curves
//                 within the tolerances
//   write.cpp     the SVG document
//   trace.cpp     the pipeline
// The same pixels and settings always give the same text, byte for byte.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace trazalia::trace {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The settings, named and meant as bitmap tracers usually name them.
struct Options {
  double ltres = 1;               // straight-line tolerance, raster pixels
  double qtres = 1;               // quadratic-curve tolerance, raster pixels
  int pathomit = 8;               // outlines of fewer boundary steps are dropped
  bool rightangleenhance = true;  // keep the corners of axis-aligned shapes square
  int colorsampling = 2;          // 2: deterministic sampling of the palette (the only kind)
  int numberofcolors = 16;        // palette size when `pal` is empty (2…256)
  double mincolorratio = 0;       // colours covering less than this share are sampled again
  int colorquantcycles = 3;       // refinement rounds of the sampled palette
  double strokewidth = 1;         // outline of each path, in its own colour
  bool linefilter = false;        // drop outlines that fit in fewer than three pieces (specks), with their holes
  double scale = 1;               // every coordinate and the size multiplied by it
  int roundcoords = 1;            // decimals of the coordinates (0…6)
  bool viewbox = false;           // write a view box
  bool desc = false;              // describe each path (layer and number)
  int blurradius = 0;             // selective Gaussian blur radius (0: none, 1…5)
  double blurdelta = 20;          // the blur is kept where it changes a pixel by at most this (sum over RGBA)
  std::vector<Rgba> pal;          // a fixed palette; when given, its length wins over `numberofcolors`
  int maxpaths = 0;               // most paths to write (0: no limit); past it the outlines are only counted
};

struct Result {
  std::string svg;    // the document (empty on failure)
  std::string error;  // the failure, in Spanish (empty on success)
  int paths = 0;      // number of <path> elements written (past `maxpaths`: the paths there would be)
  bool tooMany = false;  // more paths than `maxpaths`: no document, `paths` says how many
};

// Traces width × height RGBA pixels (row by row).
Result trace(std::span<const std::uint8_t> rgba, int width, int height, const Options& options);

}  // namespace trazalia::trace
