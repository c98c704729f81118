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
// back nothing else. Once the cap is passed every call does nothing and
// `overflow()` is true.
class PathSink {
 public:
  PathSink(Drawing& d, std::size_t maxPoints) : d_(d), max_(maxPoints) {}
  void begin(P2 start);
  void lineTo(P2 p);
  void cubicTo(P2 c1, P2 c2, P2 p);
  // Ends the path: closed when asked or when it returns to its start (a
  // closing line is then dropped). Returns false when nothing was kept.
  bool end(bool closed, std::uint32_t rgb, std::uint32_t layer);
  bool open() const { return open_; }
  bool overflow() const { return overflow_; }
  P2 current() const { return cur_; }
  P2 start() const { return start_; }

 private:
  bool room(std::size_t points);
  Drawing& d_;
  std::size_t max_;
  bool open_ = false, overflow_ = false;
  std::size_t xy0_ = 0, verb0_ = 0;
  P2 cur_, start_;
};

// ------------------------------------------------------------------ curves

// Appends the elliptic arc C + cos(t)·U + sin(t)·V for t from t0 to t1 (either
// direction) as cubic Béziers, each spanning at most a quarter turn and few
// enough degrees that no point lies farther than `tol` from the true curve
// (U and V are in output units). The sink must stand at the arc's start; the
// last end point is `end` when given (to join the next segment exactly).
void ellipseArc(PathSink& sink, P2 c, P2 u, P2 v, double t0, double t1, double tol, const P2* end = nullptr);

// The number of quarter-turn-or-smaller Bézier pieces `ellipseArc` uses for a
// sweep of `sweep` radians with largest semi-axis `radius`.
int arcPieces(double sweep, double radius, double tol);

// The largest singular value of the 2×2 matrix [u v].
double spectralNorm(P2 u, P2 v);

struct BSpline {
  int degree = 3;
  std::vector<P2> ctrl;         // in output units
  std::vector<double> knots;    // ctrl.size() + degree + 1 of them
  std::vector<double> weights;  // empty, or one per control point
};

// The point of the B-spline at parameter t (de Boor; rational when weighted).
P2 evaluate(const BSpline& s, double t);

// Appends the B-spline to the sink: non-rational splines of degree 1 to 3
// exactly (lines, or cubic Béziers by knot insertion); others flattened into
// lines within `tol`. Begins the path itself. Returns false for a spline whose
// knots do not fit its control points.
bool appendSpline(PathSink& sink, const BSpline& s, double tol);

// Control points and knots of the cubic B-spline through `fit` the way CAD
// programs build it: chord-length parameters, natural knots, end derivatives
// from the given tangent directions (or estimated from five points) scaled by
// the total chord length, solved by global interpolation. Empty when it
// cannot be solved (fewer than three distinct points without tangents).
struct Spline3 {
  std::vector<Vec3> ctrl;
  std::vector<double> knots;
};
Spline3 interpolateFitPoints(std::vector<Vec3> fit, const Vec3* startTangent, const Vec3* endTangent);

// ---------------------------------------------------------------- entities

enum class Kind : std::uint8_t {
  Line, LwPolyline, Polyline, Vertex, SeqEnd, Circle, Arc, Ellipse, Spline, Insert, Attrib, Viewport, Other,
};

struct Vertex {
  double x = 0, y = 0, z = 0, bulge = 0;
  int flags = 0;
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
  std::string name;            // group 2
  std::vector<Vertex> verts;
  std::vector<Vec3> fit;
  std::vector<double> knots, weights;
};

// Text of a number of points with thousands separated by "." ("2.000.000").
std::string groupedThousands(std::uint64_t n);

}  // namespace trazalia::dxf::detail
