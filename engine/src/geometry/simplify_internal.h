// Stages of node reduction shared between its source files: small vector
// arithmetic, the fitted segment record and the fitting workspace.
//
// All geometry here is in page units. The stages are:
//   simplify.cpp          reading the command list, flattening, budgets, driving
//   simplify_corners.cpp  corner detection
//   simplify_fit.cpp      straight runs, thinning, cubic fitting, the distance
//                         check and the straight-segment fallback
//   simplify_write.cpp    numbers and path data
#pragma once

#include <trazalia/geometry/simplify.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace trazalia::geometry::detail {

inline Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
inline Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
inline Point operator-(Point a) { return {-a.x, -a.y}; }
inline Point operator*(Point a, double s) { return {a.x * s, a.y * s}; }
inline double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
inline double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
inline double norm2(Point a) { return a.x * a.x + a.y * a.y; }
inline double norm(Point a) { return std::sqrt(norm2(a)); }
inline double dist2(Point a, Point b) { return norm2(a - b); }
inline double dist(Point a, Point b) { return std::sqrt(dist2(a, b)); }

// Unit vector along v, or `fallback` when v has no length.
inline Point unit(Point v, Point fallback = {1, 0}) {
  double l = norm(v);
  return l > 0 ? v * (1 / l) : fallback;
}

// Squared distance from p to the segment ab.
inline double segDist2(Point p, Point a, Point b) {
  Point ab = b - a, ap = p - a;
  double l2 = norm2(ab);
  if (!(l2 > 0)) return norm2(ap);
  double t = dot(ap, ab) / l2;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return dist2(p, a + ab * t);
}

struct Cubic {
  Point p0, c1, c2, p3;
};

inline Point cubicAt(const Cubic& c, double t) {
  double s = 1 - t;
  double b0 = s * s * s, b1 = 3 * s * s * t, b2 = 3 * s * t * t, b3 = t * t * t;
  return {b0 * c.p0.x + b1 * c.c1.x + b2 * c.c2.x + b3 * c.p3.x, b0 * c.p0.y + b1 * c.c1.y + b2 * c.c2.y + b3 * c.p3.y};
}

// The larger of the two second differences of the control points. The second
// derivative of the cubic never exceeds 6 times it, so the polyline through
// n samples at even parameters stays within 0.75 * M / n^2 of the curve
// (linear interpolation error: step^2 / 8 * max |B''|), in both directions
// and point for point at equal parameters.
inline double secondDifference(const Cubic& c) {
  return std::sqrt(std::max(norm2(c.p0 - c.c1 * 2 + c.c2), norm2(c.c1 - c.c2 * 2 + c.p3)));
}

// One output segment, starting where the previous one ended.
struct Seg {
  Point c1, c2, p;
  bool line = false;
};

// A segment with what distance queries need precomputed.
struct SegData {
  Point a, ab;
  double inv;  // 1 / |ab|^2, or 0 for a segment without length
};

inline double dist2To(Point p, const SegData& s) {
  const Point ap = p - s.a;
  double t = dot(ap, s.ab) * s.inv;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return norm2(ap - s.ab * t);
}

// Buffers reused from run to run so that thousands of small paths do not
// allocate for each one.
struct FitWork {
  struct Range {
    std::size_t first, last;
    Point t1, t2;
    int level;  // 0, 1, 2: fitting at the budget, half of it, a quarter of it
  };
  struct Fitted {
    Cubic c;
    std::size_t i0, i1;  // range in the thinned points
    bool ok;             // passed the distance check
  };
  std::vector<Point> thin;
  std::vector<std::size_t> thinIdx;
  std::vector<double> u, u2;
  std::vector<Fitted> fitted;
  std::vector<Range> stack;
  std::vector<Point> flat;
  std::vector<SegData> pseg, fseg;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::vector<char> keep;
  std::vector<Point> run;
  struct Edge {
    Point a, b;
    int depth;
  };
  std::vector<Edge> edges;
};

struct CornerWork {
  std::vector<double> along, sharp;
};

// findCorners with reusable buffers.
void findCorners(std::span<const Point> pts, bool closed, double radius, double angleDeg, CornerWork& w,
                 std::vector<std::size_t>& corners);

// Fits one contour of flattened points (page units) within `d`: corners (may
// be empty) become exact nodes; without corners a closed contour is fitted
// whole first, then in two halves. Writes the start point and the segments;
// a closed contour's last segment ends at `start`.
void fitContour(std::span<const Point> pts, bool closed, std::span<const std::size_t> corners, double d, FitWork& w,
                Point& start, std::vector<Seg>& out);

// One drawing command: its letter (M L C Q Z) and where its numbers start.
struct Command {
  char verb;
  std::size_t at;
};

// A contour of the command list: its start point (path units; the M, or the
// previous contour's start after a Z), its drawing commands [begin, end)
// (L, C and Q only) and whether a Z closes it.
struct ContourSpan {
  Point start;
  std::size_t begin = 0, end = 0;
  bool closed = false;
};

// Appends the contour's own commands rounded to three decimals (Q written as
// the equal C). Returns false when a number cannot be written.
bool writeOriginal(std::string& out, std::span<const double> coords, std::span<const Command> cmds,
                   const ContourSpan& c);

// Appends the fitted contour mapped back through `inv`. A closed contour's
// last segment, when straight, is left to the Z. Returns false when a number
// cannot be written.
bool writeFitted(std::string& out, const Affine& inv, Point start, std::span<const Seg> segs, bool closed);

// Appends v with three decimals, shortest form, never "-0". Returns false
// (appending nothing) when v is not finite or too large to write exactly.
bool appendNum3(std::string& out, double v);

}  // namespace trazalia::geometry::detail
