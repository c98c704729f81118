// DXF drawings: reading the outlines of an ASCII DXF file (R12 to 2018) into
// paths in millimetres, grouped by layer, with their colours.
//
// What is read: LINE, LWPOLYLINE and POLYLINE (with bulges), CIRCLE, ARC,
// ELLIPSE, SPLINE and INSERT (blocks with scale, mirror, rotation, column and
// row arrays, nested), in model space. Curves come out as cubic Béziers where
// that is exact or within `arcToleranceMm` (arcs, circles, ellipses, B-splines
// of degree 3 or less); rational and higher-degree splines are flattened into
// lines within `flattenToleranceMm`. Coordinates are scaled by $INSUNITS to
// millimetres (unitless drawings are taken as millimetres) and Y is flipped,
// so the result is in page orientation (Y down). Z is dropped after every
// transformation (a parallel projection onto the XY plane).
//
// What is not read is counted: other entity kinds (HATCH, TEXT, …) by kind,
// entities on frozen or off layers, meshes. Binary DXF is refused. Input is
// bounded: past `maxPoints` output points or `maxEntityVisits` expanded entity
// instances the reader stops with an error; a file that ends early keeps what
// was complete and says so.
//
// Nothing here throws for bad input; only an allocation failure can escape
// (the WebAssembly binding catches it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace trazalia::dxf {

struct Options {
  // Most points the result may hold (path starts, line ends, Bézier control
  // and end points). Two million is far above sign-making drawings (a dense
  // 20 MB DXF of outlines holds 1.3 million); blocks hold at most half as
  // many again before they are drawn.
  std::size_t maxPoints = 2'000'000;
  // Most entity instances visited, counting every copy an INSERT array makes
  // (guards against arrays of empty or text-only blocks).
  std::uint64_t maxEntityVisits = 20'000'000;
  // Nesting depth of INSERTs inside blocks.
  int maxBlockDepth = 16;
  // Largest distance of a circle, arc or ellipse Bézier from the true curve.
  double arcToleranceMm = 0.0005;
  // Largest distance of flattened splines (rational, or degree above 3) from the true curve.
  double flattenToleranceMm = 0.005;
};

enum Verb : std::uint8_t {
  kLine = 0,   // one point: the end
  kCubic = 1,  // three points: two controls and the end
};

struct Layer {
  std::string name;    // UTF-8
  std::uint32_t rgb = 0;  // 0xRRGGBB
};

// One kind of entity that was not drawn, and how many times.
struct Skipped {
  std::string kind;  // the DXF entity name, e.g. "HATCH"
  std::size_t count = 0;
};

// The drawing, packed as the cut paths are: every point of every path in one
// array. Path i has `verbCount[i]` segments: its first point, then one point
// per line and three per cubic, in the order of `verbs`.
struct Drawing {
  std::vector<double> xy;           // millimetres, Y down, x and y interleaved
  std::vector<std::uint8_t> verbs;  // Verb per segment
  std::vector<std::uint32_t> verbCount;
  std::vector<std::uint8_t> closed;  // 1: the path closes back to its start
  std::vector<std::uint32_t> rgb;    // colour of each path, 0xRRGGBB
  std::vector<std::uint32_t> layer;  // index into `layers`
  std::vector<Layer> layers;         // only layers that hold paths, in table order

  std::vector<Skipped> skipped;     // kinds not drawn, most frequent first
  std::size_t hiddenEntities = 0;   // entities on frozen or off layers, or invisible
  std::size_t paperSpaceEntities = 0;  // drawn in paper space (a layout), not the model
  std::size_t interpolatedSplines = 0;  // splines given by fit points only
  bool incomplete = false;          // the file ended before its EOF marker
  int insunits = 0;                 // $INSUNITS as read
  double mmPerUnit = 1;             // the scale applied
  std::string error;                // set: nothing else is meaningful

  std::size_t pathCount() const { return verbCount.size(); }
  std::size_t pointCount() const { return xy.size() / 2; }
};

// Millimetres per drawing unit of an $INSUNITS code; 1 for unitless and unknown codes.
double millimetresPerUnit(int insunits);

// RGB of an AutoCAD Colour Index 1…255 (the standard palette, with 7 drawn
// black on the white page); 0 for other values.
std::uint32_t aciToRgb(int aci);

// A streaming reader: feed the file in pieces of any size, then finish.
class Reader {
 public:
  explicit Reader(const Options& options = {});
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads the next bytes. Returns false once reading has stopped (an error,
  // a limit, or the EOF marker); later bytes are then ignored.
  bool feed(std::span<const std::uint8_t> bytes);
  // Ends the input and hands over the drawing.
  Drawing finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The whole file at once.
Drawing read(std::span<const std::uint8_t> bytes, const Options& options = {});

}  // namespace trazalia::dxf
