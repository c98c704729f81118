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
// entities on frozen or off layers, meshes, and entities left out for a
// reason (the `kSkip…` kinds below: damaged numbers, recursive or missing
// blocks). Binary DXF is refused.
//
// Hostile files: every number is checked where it is read, before any
// arithmetic with it (coordinates within ±`kMaxFileCoordinate`, weights,
// knots, bulges, scales, angles each within their own sane range); an entity
// with a bad number is dropped whole and counted, never drawn in part. Every
// output coordinate is finite and within ±`kMaxOutputMm`; a path that would
// leave that range is dropped as damaged. Work is bounded: past `maxPoints`
// output points, `maxEntityVisits` expanded entity instances (both checked
// before a block is expanded, from each block's size worked out once) or
// `maxTotalCurveSteps` curve steps the reader stops with an error; a single
// curve over `maxCurveSteps` is dropped as damaged. A file that ends early
// keeps what was complete and says so.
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

// Largest magnitude of a coordinate, radius, spacing or knot in the file, in
// drawing units: far beyond any real drawing (10¹⁷ km in millimetres), far
// below where squaring or scaling a number overflows.
inline constexpr double kMaxFileCoordinate = 1e20;
// Largest magnitude of an output coordinate, in millimetres: every point of
// the result is finite and within ±kMaxOutputMm.
inline constexpr double kMaxOutputMm = 1e30;

// Kinds of `Skipped` that are reasons rather than DXF entity names.
// INSERTs, inside a block, of that block itself or of a block that inserts it
// back (directly or through other blocks): dropped, while everything else
// the blocks hold is drawn. A top-level INSERT of such a block draws it once.
inline constexpr const char* kSkipRecursiveBlock = "recursive-block";
// SPLINE, ELLIPSE, ARC, CIRCLE or polyline with bulges whose numbers make no
// curve (bad degree, knots or weights, too few control points, zero radius,
// a bulge or angle out of range) or whose flattening needs more than
// `maxCurveSteps`.
inline constexpr const char* kSkipDamagedCurve = "damaged-curve";
// Any other entity dropped for bad numbers (LINE, polyline vertices, an
// INSERT's scale or spacing, a point beyond kMaxOutputMm once transformed).
inline constexpr const char* kSkipDamagedEntity = "damaged-entity";
// INSERTs of a block the file does not define.
inline constexpr const char* kSkipMissingBlock = "missing-block";
// INSERTs nested deeper than `maxBlockDepth`.
inline constexpr const char* kSkipNestedTooDeep = "nested-too-deep";

struct Options {
  // Most points the result may hold (path starts, line ends, Bézier control
  // and end points). Two million is far above sign-making drawings (a dense
  // 20 MB DXF of outlines holds 1.3 million); blocks hold at most half as
  // many again before they are drawn. An INSERT whose copies would carry
  // more (counting two points per line, one per vertex, control point, fit
  // point, knot or weight, a few per arc, through nested INSERTs and their
  // arrays) is refused before any of it is drawn.
  std::size_t maxPoints = 2'000'000;
  // Most entity instances visited, counting every copy an INSERT array makes
  // (guards against arrays of empty or text-only blocks); also checked before
  // an INSERT is drawn. A visit costs 10 to 30 ns natively: five million keep
  // the worst file near a tenth of a second and still allow two instances
  // per point of a full drawing.
  std::uint64_t maxEntityVisits = 5'000'000;
  // Nesting depth of INSERTs inside blocks.
  int maxBlockDepth = 16;
  // Work of the curve kernels, in steps: one step is one evaluation of a
  // point of a curve of degree 3 or less (higher degrees count as many steps
  // as they cost), one Bézier piece of an arc or of a spline span, or one fit
  // point solved. Every step counts, whether or not it yields a point. A
  // curve that needs more than `maxCurveSteps` is dropped as damaged; past
  // `maxTotalCurveSteps` over the whole file the reader stops with an error.
  // A rational spline flattens with about four steps per output point, and
  // a step costs some 40 ns natively: a curve may take 125,000 points, the
  // whole file a million, and the worst file a sixth of a second.
  std::uint64_t maxCurveSteps = 500'000;
  std::uint64_t maxTotalCurveSteps = 4'000'000;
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
  std::string kind;  // the DXF entity name, e.g. "HATCH", or a reason (kSkip…)
  std::size_t count = 0;
};

// An axis-aligned box in output millimetres.
struct Bounds {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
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
  // Extents of the paths (of the curves themselves, not of their control
  // points); all zero when nothing was drawn. Finite, within ±kMaxOutputMm.
  Bounds bounds;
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
