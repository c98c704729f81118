// Node reduction: refitting path outlines with as few line and cubic Bezier
// segments as a tolerance on the page allows, keeping sharp corners as exact
// nodes.
//
// Everything here is a pure function of its arguments and nothing throws. A
// path that cannot be reduced (bad numbers, a transform that cannot be
// inverted) comes back unchanged with a Spanish error text.
//
// Guarantee: the distance between the old and the new outline of every
// contour, measured both ways on the page (the Hausdorff distance of the two
// outlines after mapping them through the path's transform), never exceeds
// the tolerance. The three-decimal rounding of the written numbers is part of
// that budget.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trazalia::geometry {

struct Point {
  double x = 0, y = 0;
};

// page = (a*x + c*y + e, b*x + d*y + f)
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// One path object's command list in its own command frame: verbs are the
// letters M L C Q Z (absolute; M and L take 2 numbers, C 6, Q 4, Z none; a
// lower-case z is read as Z), coords the numbers in order; toPage maps the
// command frame to the page (surface pixels).
struct PathIn {
  std::string verbs;
  std::vector<double> coords;
  Affine toPage;
};

struct SimplifyOptions {
  double tolerance = 0.2 * 96.0 / 25.4;  // page units (surface pixels, 96 per inch)
  bool keepCorners = true;
  double cornerAngle = 40;  // degrees the outline must turn by to make a corner
};

struct PathOut {
  std::string data;                   // new path data in the path's own frame; empty when unchanged
  std::size_t before = 0, after = 0;  // node counts (commands other than Z)
  std::string error;                  // Spanish text when the path could not be reduced (it is then left as it was)
};

// Reduces every path independently. The new data uses only "M x y",
// "L x y", "C x1 y1 x2 y2 x y" and "Z", separated by spaces, numbers rounded
// to three decimals in the path's own units. `data` is filled only when the
// node count drops; `after` is min(before, new count).
std::vector<PathOut> simplifyPaths(std::span<const PathIn> paths, const SimplifyOptions& options);

// How many numbers the verbs take (M and L 2, C 6, Q 4, Z none; letters
// that are not verbs none), for callers that receive many paths' numbers in
// one array.
std::size_t coordCount(std::string_view verbs);

// Corners of a flattened contour: indices (ascending) of the points where the
// outline turns by more than `angleDeg` degrees, judged between the points
// `radius` away on either side, keeping only the sharpest point within
// `radius` of each other. The first and last points of an open contour are
// never corners; fewer than four points have none.
std::vector<std::size_t> findCorners(std::span<const Point> pts, bool closed, double radius, double angleDeg);

// Three decimals, shortest form (no trailing zeros), never "-0".
std::string num3(double v);

}  // namespace trazalia::geometry
