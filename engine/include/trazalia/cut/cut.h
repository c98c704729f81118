// Cutting output: flattening page geometry into cut paths in millimetres,
// ordering them for the knife, and writing cutter files (HP-GL, DXF R12,
// G-code, EPS).
//
// Everything here is a pure function of its arguments. Nothing throws for bad
// input: malformed path data flattens to whatever was valid before the fault,
// and the writers always produce a well-formed file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trazalia::cut {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// One flattened path in millimetres. Emitted records always hold at least two
// points and no two consecutive points within 0.0001 mm of each other on both
// axes; a closed path does not repeat its first point at the end.
struct CutPath {
  std::vector<Point> pts;
  bool closed = false;
  std::string color = "#000000";  // "#" + six lower-case hex digits
};

// A polyline in the units of the path data it came from.
struct Polyline {
  std::vector<Point> pts;
  bool closed = false;
};

// ---------------------------------------------------------------- flattening

// Flattens SVG path data into polylines within `tolerance` (in the path's own
// units): lines as they are, cubic and quadratic curves by adaptive halving,
// elliptical arcs by the endpoint-to-centre conversion. A lone move emits
// nothing. Parsing stops at the first number that is not finite.
std::vector<Polyline> pathDataToPolylines(std::string_view d, double tolerance);

// The attributes of one SVG shape element that matter for its outline. Empty
// text means the attribute is missing; a value that is not a number counts as 0.
struct ElementAttrs {
  std::string tag;  // path, rect, circle, ellipse, line, polyline, polygon
  std::string d;
  std::string x, y, width, height, rx, ry, r, cx, cy, x1, y1, x2, y2;
  std::string points;
};

// Path data equivalent to the element's outline, or nothing for elements that
// have no outline (unknown tags, empty points lists).
std::optional<std::string> elementPathData(const ElementAttrs& el);

// "rgb(r, g, b)"/"rgba(...)" with integer components -> "#rrggbb"; a value
// starting with "#" is kept; anything else -> "#000000".
std::string normalizeColor(std::string_view css);

// One drawable element of the page SVG, resolved by the renderer: its outline
// attributes, its transformation to the root's user space [a b c d e f] and
// its computed stroke and fill.
struct PageElement {
  ElementAttrs attrs;
  double matrix[6] = {1, 0, 0, 1, 0, 0};
  std::string stroke;  // computed value; empty or "none" when unset
  std::string fill;
};

// Where cut coordinates start. Points map to
// (right ? ox - x : x - ox, bottom ? oy - y : y - oy), in millimetres.
struct CutFrame {
  double ox = 0;
  double oy = 0;
  bool right = false;
  bool bottom = false;
};

// The registration-mark origin read from the mark group: x and y in drawing
// surface pixels, corner one of "tl", "tr", "br", "bl" (anything else is "bl").
struct MarkOrigin {
  double xPx = 0;
  double yPx = 0;
  std::string corner = "bl";
};

// The cut frame: the mark corner when there is one, otherwise the page's
// bottom-left corner with Y pointing up.
CutFrame cutFrame(const std::optional<MarkOrigin>& marks, double docHeightMm);

// Flattens page elements (surface pixels, 96 per inch) into cut paths in page
// millimetres (origin top-left, Y down), then maps them into `frame`. The
// default frame leaves page millimetres unchanged. tolMm <= 0 or not finite
// means the default 0.05 mm.
std::vector<CutPath> elementsToCutPaths(std::span<const PageElement> elements,
                                        double tolMm,
                                        const CutFrame& frame = {});

// Maps every point into the cut frame.
void mapToCutFrame(std::vector<CutPath>& paths, const CutFrame& frame);

// ------------------------------------------------------------------ ordering

struct Bounds {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Smallest and largest x and y over all points; {0,0,0,0} for no points.
Bounds cutBounds(std::span<const CutPath> paths);

// Cutting order as a permutation of indices into `paths`: inner contours first
// (depth = number of paths whose box strictly encloses this one's), and within
// one depth the nearest start point next, starting at the origin. Paths are
// never reversed.
std::vector<std::uint32_t> cutOrder(std::span<const CutPath> paths);

// The same records in cutting order (moved, not copied).
std::vector<CutPath> orderCutPaths(std::vector<CutPath> paths);

// ------------------------------------------------------------------- writers

// Four decimals rounded half up, shortest form, no exponent, never "-0".
std::string num4(double v);
// Millimetres to integer plotter units, halves rounded up towards +infinity.
long long plotterUnits(double mm, double unitsPerMm);
// Millimetres to PostScript points with exactly three decimals.
std::string pointsText(double mm);

struct HpglProfile {
  double unitsPerMm = 40;
  bool mirrorX = false;
  bool mirrorY = false;
  bool swapXY = false;
  std::string init;
  std::string end;
  double penSelect = 0;
  double speedCmS = 0;
  double forceG = 0;
  double overcutMm = 0;
  int maxPointsPerCmd = 100;
  std::string separator = "lf";  // "lf", "crlf" or "none"
};

std::string writeHpgl(std::span<const CutPath> paths, const HpglProfile& profile);

std::string writeDxf(std::span<const CutPath> paths, bool layerByColor = true);

// AutoCAD colour index nearest to "#rrggbb" among the writer's table.
int nearestAci(std::string_view color);

struct LaserOptions {
  double feed = 1000;
  double power = 1000;
  int passes = 1;
  double travel = 0;  // 0 means 3000
};

std::string writeGcode(std::span<const CutPath> paths, const LaserOptions& options);

std::string writeEps(std::span<const CutPath> paths, double pageWidthMm, double pageHeightMm);

// The closed path's points, its first point again (the closing edge), then
// the outline followed once more for `overcutMm` (never past its last point).
// Open paths return their points unchanged.
std::vector<Point> withOvercut(const CutPath& path, double overcutMm);

}  // namespace trazalia::cut
