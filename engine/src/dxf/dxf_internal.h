// Private parts of the DXF reader: vectors and affine maps, the path sink
// that writes into the result under the point cap, the curve kernels, and the
// parsed entity records that the drawing stage turns into paths.
#pragma once

#include <trazalia/dxf/dxf.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trazalia::dxf::detail {

// ------------------------------------------------------------------ vectors

struct Vec3 {
  double x = 0, y = 0, z = 0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double k, Vec3 a) { return {k * a.x, k * a.y, k * a.z}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(Vec3 a) { return std::sqrt(dot(a, a)); }

struct P2 {
  double x = 0, y = 0;
};
inline P2 operator+(P2 a, P2 b) { return {a.x + b.x, a.y + b.y}; }
inline P2 operator-(P2 a, P2 b) { return {a.x - b.x, a.y - b.y}; }
inline P2 operator*(double k, P2 a) { return {k * a.x, k * a.y}; }

// x' = m[0]x + m[1]y + m[2]z + m[3]; y' = m[4]x + …; z' = m[8]x + …
struct Affine {
  std::array<double, 12> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  Vec3 apply(Vec3 p) const {
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
            m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
  }
  Vec3 linear(Vec3 p) const {
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z, m[4] * p.x + m[5] * p.y + m[6] * p.z,
            m[8] * p.x + m[9] * p.y + m[10] * p.z};
  }
};

// outer ∘ inner: inner applies first.
Affine compose(const Affine& outer, const Affine& inner);
// The entity coordinate system of an extrusion direction (the arbitrary axis
// algorithm) to world coordinates; identity for (0, 0, 1), X mirrored for (0, 0, −1).
Affine ocsToWcs(Vec3 extrusion);
Affine translation(Vec3 t);
// Rotation by `radians` about Z, then scale, in that order of application: scale first.
Affine rotateScale(double radians, Vec3 scale);

// World coordinates to output millimetres: scaled, Y flipped, Z dropped.
struct OutMap {
  double a = 1, b = 0, c = 0, d = 0;  // x' = a x + b y + c z + d
  double e = 0, f = -1, g = 0, h = 0;  // y' = e x + f y + g z + h
  P2 apply(Vec3 p) const { return {a * p.x + b * p.y + c * p.z + d, e * p.x + f * p.y + g * p.z + h}; }
  P2 linear(Vec3 p) const { return {a * p.x + b * p.y + c * p.z, e * p.x + f * p.y + g * p.z}; }
  // Largest stretch of a length in the XY plane of the source.
  double stretch() const;
};
// The output map of `world` (drawing units → mm, Y flipped) after `xf`.
OutMap outMap(double mmPerUnit, const Affine& xf);

// -------------------------------------------------------------------- sink

// Writes paths straight into a Drawing, under the point cap. A path is begun,
// given segments and ended; ending drops a path without segments and rolls
// back nothing else. A point that is not finite or lies beyond kMaxOutputMm
// damages the open path: the rest of its calls do nothing and ending drops it
// whole. Once the cap is passed every call does nothing and `overflow()` is
// true.
enum class PathEnd : std::uint8_t { Kept, Empty, Damaged };

class PathSink {
 public:
  PathSink(Drawing& d, std::size_t maxPoints) : d_(d), max_(maxPoints) {}
  void begin(P2 start);
  void lineTo(P2 p);
  void cubicTo(P2 c1, P2 c2, P2 p);
  // Ends the path: closed when asked or when it returns to its start (a
  // closing line is then dropped).
  PathEnd end(bool closed, std::uint32_t rgb, std::uint32_t layer);
  // Drops the open path whatever it holds.
  void abandon();
  bool open() const { return open_; }
  bool overflow() const { return overflow_; }
  bool damaged() const { return damaged_; }
  // No more segments are taken: the cap was passed or the path is damaged.
  bool done() const { return overflow_ || damaged_; }
  P2 current() const { return cur_; }
  P2 start() const { return start_; }

 private:
  bool room(std::size_t points);
  bool usable(P2 p);
  Drawing& d_;
  std::size_t max_;
  bool open_ = false, overflow_ = false, damaged_ = false;
  std::size_t xy0_ = 0, verb0_ = 0;
  P2 cur_, start_;
};

// The work budget of the curve kernels (Options::maxCurveSteps and
// maxTotalCurveSteps): `curve` restarts with each curve, `total` runs over
// the whole file. Once either is over its cap the kernels stop.
struct CurveWork {
  std::uint64_t curveCap = 0, totalCap = 0;
  std::uint64_t curve = 0, total = 0;
  void startCurve() { curve = 0; }
  // Counts n steps; false once a cap is passed.
  bool step(std::uint64_t n) {
    curve += n;
    total += n;
    return !over();
  }
  bool over() const { return curve > curveCap || total > totalCap; }
  bool totalOver() const { return total > totalCap; }
};

// The extents of a drawing's paths: of each cubic's curve (its ends and its
// extremes), not of its control points. All zero for no paths.
Bounds pathBounds(const Drawing& d);

// ------------------------------------------------------------------ curves

// Appends the elliptic arc C + cos(t)·U + sin(t)·V for t from t0 to t1 (either
// direction) as cubic Béziers, each spanning at most a quarter turn and few
// enough degrees that no point lies farther than `tol` from the true curve
// (U and V are in output units). The sink must stand at the arc's start; the
// last end point is `end` when given (to join the next segment exactly).
// Each piece is one step of `work`.
void ellipseArc(PathSink& sink, CurveWork& work, P2 c, P2 u, P2 v, double t0, double t1, double tol,
                const P2* end = nullptr);

// The number of quarter-turn-or-smaller Bézier pieces `ellipseArc` uses for a
// sweep of `sweep` radians with largest semi-axis `radius`: never more than
// kMaxArcPiecesPerTurn per full turn (the tolerance holds up to radii of
// about 2·10¹⁵ mm at the default tolerance).
inline constexpr int kMaxArcPiecesPerTurn = 4096;
int arcPieces(double sweep, double radius, double tol);

// The largest singular value of the 2×2 matrix [u v].
double spectralNorm(P2 u, P2 v);

struct BSpline {
  int degree = 3;
  std::vector<P2> ctrl;         // in output units
  std::vector<double> knots;    // ctrl.size() + degree + 1 of them
  std::vector<double> weights;  // empty, or one per control point
};

// Largest ratio of the largest to the smallest weight of one spline: beyond
// it the curve crowds into its heaviest control points so hard that no
// flattening converges in useful work.
inline constexpr double kMaxWeightRatio = 1e12;

// Whether the spline makes a curve: degree 1 to 15, enough control points,
// ctrl.size() + degree + 1 finite non-decreasing knots spanning a non-empty
// domain, finite control points within kMaxOutputMm, and weights (when
// given, one per control point) finite, positive and within kMaxWeightRatio
// of each other.
bool validSpline(const BSpline& s);

// The point of the B-spline at parameter t (de Boor; rational when weighted).
P2 evaluate(const BSpline& s, double t);

// Steps of one evaluation of a point of a spline of degree p: de Casteljau's
// p(p + 1)/2 interpolations matter beside the rest of a step (the flatness
// test, the sink) only at high degrees: 1 up to degree 9, 3 at 15.
std::uint64_t evaluationSteps(int degree);

// Appends the B-spline to the sink: non-rational splines of degree 1 to 3
// exactly (lines, or cubic Béziers by knot insertion); others flattened into
// lines within `tol`. Begins the path itself and leaves it open. Returns
// false for a spline that is not valid (validSpline) or when `work` ran out;
// the caller then drops the path.
bool appendSpline(PathSink& sink, CurveWork& work, const BSpline& s, double tol);

// Control points and knots of the cubic B-spline through `fit` the way CAD
// programs build it: chord-length parameters, natural knots, end derivatives
// from the given tangent directions (or estimated from five points) scaled by
// the total chord length, solved by global interpolation. Empty when it
// cannot be solved (fewer than three distinct points without tangents).
// Takes one step of `work` per fit point.
struct Spline3 {
  std::vector<Vec3> ctrl;
  std::vector<double> knots;
};
Spline3 interpolateFitPoints(std::vector<Vec3> fit, const Vec3* startTangent, const Vec3* endTangent,
                             CurveWork& work);

// ---------------------------------------------------------------- entities

enum class Kind : std::uint8_t {
  Line, LwPolyline, Polyline, Vertex, SeqEnd, Circle, Arc, Ellipse, Spline, Insert, Attrib, Viewport, Other,
};

struct Vertex {
  double x = 0, y = 0, z = 0, bulge = 0;
  int flags = 0;
};

// Why an entity's numbers make it unusable, found as the groups are read.
enum Damage : std::uint8_t {
  kBadNumber = 1,  // a coordinate, scale, angle, knot or weight out of its range
  kBadBulge = 2,   // a bulge out of range: a damaged curve
};

// One entity with the groups the drawing stage uses.
struct Entity {
  Kind kind = Kind::Other;
  std::string type;    // the DXF name as written (for counting)
  std::string layer = "0";
  int color = 256;     // ACI; 256 BYLAYER, 0 BYBLOCK
  std::int64_t trueColor = -1;
  bool paperSpace = false;
  bool invisible = false;
  Vec3 extrusion{0, 0, 1};
  Vec3 p10, p11, p12, p13;
  bool has12 = false, has13 = false;
  double g40 = 0, g41 = 1, g42 = 1, g43 = 1, g44 = 0, g45 = 0;
  double g50 = 0, g51 = 0;
  double elevation = 0;  // group 38 (LWPOLYLINE)
  int flags = 0;         // group 70
  int g71 = 0, g72 = 0, g73 = 0, g74 = 0;
  bool has40 = false, has41 = false, has42 = false, has71 = false;
  bool attribsFollow = false;  // group 66
  std::uint8_t damage = 0;     // Damage bits
  std::int32_t target = -1;    // INSERT in a block: index of its block once resolved, -2 when missing
  std::string name;            // group 2
  std::vector<Vertex> verts;
  std::vector<Vec3> fit;
  std::vector<double> knots, weights;
};

// Text of a number of points with thousands separated by "." ("2.000.000").
std::string groupedThousands(std::uint64_t n);

}  // namespace trazalia::dxf::detail
