// Writing stage: one closed contour as outline data in page coordinates.
//
// Polygons are "M x y L x y … Z". Smooth contours get one cubic per polygon
// side, passing through every point: the tangent at a point is parallel to
// the chord of its two neighbours and each handle is a third of the shorter
// neighbouring side. That rule alone swings far off the polygon where the
// outline turns sharply between long sides (an L shape grown by a few
// millimetres would get a cut line running into the design), so the curve is
// guarded:
//   - a point where the outline turns by more than 60° is a corner: no handles;
//   - every cubic is compared with its own polygon side (sampled at sixteen
//     steps); while it strays too far its handles are halved, a few times,
//     and when it still strays the side is written as a straight "L".
// The result stays within tolerance + 1 raster pixel of the simplified polygon.
#include "raster_internal.h"

#include <algorithm>
#include <cmath>

namespace trazalia::geometry::raster {

namespace {

constexpr double kCornerCos = 0.5;  // cos 60°: sharper turns are corners
constexpr int kHalvings = 4;        // handle shortenings before a side falls back to a line
constexpr int kSamples = 16;
// How far a cubic may stray from its side, beyond the tolerance, in raster
// pixels: a quarter pixel under the promised pixel leaves room for the peak
// between samples and the three-decimal rounding of the written numbers.
constexpr double kStray = 0.75;

// Raster coordinates are small, so the plain root is safe (and much cheaper
// than std::hypot).
double length(double x, double y) { return std::sqrt(x * x + y * y); }

struct Handle {
  double tx = 0, ty = 0;  // unit tangent
  double len = 0;         // handle length (0 at corners)
};

double segmentDistance(double px, double py, const Pt& a, const Pt& b) {
  const double ex = b.x - a.x, ey = b.y - a.y;
  const double l2 = ex * ex + ey * ey;
  double t = l2 > 0 ? ((px - a.x) * ex + (py - a.y) * ey) / l2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return length(px - (a.x + t * ex), py - (a.y + t * ey));
}

// Largest distance of the cubic a, c1, c2, b from the side a–b. When both
// control points are within `limit` of the side, so is the whole curve (it
// lies in their convex hull), and no sampling is needed.
bool withinSide(const Pt& a, const Pt& c1, const Pt& c2, const Pt& b, double limit) {
  if (segmentDistance(c1.x, c1.y, a, b) <= limit && segmentDistance(c2.x, c2.y, a, b) <= limit) return true;
  for (int i = 1; i < kSamples; ++i) {
    const double t = static_cast<double>(i) / kSamples, u = 1 - t;
    const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    const double x = w0 * a.x + w1 * c1.x + w2 * c2.x + w3 * b.x;
    const double y = w0 * a.y + w1 * c1.y + w2 * c2.y + w3 * b.y;
    if (segmentDistance(x, y, a, b) > limit) return false;
  }
  return true;
}

}  // namespace

void appendFixed3(std::string& out, double v) {
  const double scaled = v * 1000.0;
  long long r = std::isfinite(scaled) && std::abs(scaled) < 9e18 ? std::llround(scaled) : 0;
  char buf[32];
  char* end = buf + sizeof buf;
  char* p = end;
  const bool negative = r < 0;
  unsigned long long u = negative ? 0ull - static_cast<unsigned long long>(r) : static_cast<unsigned long long>(r);
  for (int i = 0; i < 3; ++i) {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  }
  *--p = '.';
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (negative) *--p = '-';  // r == 0 is never negative: no "-0.000"
  out.append(p, end);
}

void writeContour(std::string& out, std::span<const Pt> pts, const WriteOptions& options) {
  const std::size_t n = pts.size();
  if (n == 0) return;
  const double scale = options.scale;
  auto point = [&](char verb, const Pt& p) {
    out += verb;
    out += ' ';
    appendFixed3(out, options.left + p.x / scale);
    out += ' ';
    appendFixed3(out, options.top + p.y / scale);
  };

  if (!options.smooth || n < 4) {
    for (std::size_t k = 0; k < n; ++k) {
      if (k) out += ' ';
      point(k ? 'L' : 'M', pts[k]);
    }
    out += " Z";
    return;
  }

  auto handleAt = [&](std::size_t k) {
    const Pt& prev = pts[(k + n - 1) % n];
    const Pt& here = pts[k];
    const Pt& next = pts[(k + 1) % n];
    const double ux = here.x - prev.x, uy = here.y - prev.y;
    const double vx = next.x - here.x, vy = next.y - here.y;
    const double lu = length(ux, uy), lv = length(vx, vy);
    Handle h;
    if (ux * vx + uy * vy < kCornerCos * lu * lv) return h;  // a corner keeps no handles
    const double cx = next.x - prev.x, cy = next.y - prev.y;
    const double lc = length(cx, cy);
    if (lc <= 0) return h;
    h.tx = cx / lc;
    h.ty = cy / lc;
    h.len = std::min(lu, lv) / 3;
    return h;
  };

  const double limit = options.tolerance + kStray;
  point('M', pts[0]);
  Handle from = handleAt(0);
  const Handle first = from;
  for (std::size_t k = 0; k < n; ++k) {
    const Pt& a = pts[k];
    const Pt& b = pts[(k + 1) % n];
    const Handle to = k + 1 < n ? handleAt(k + 1) : first;
    bool curved = false;
    if (from.len > 0 || to.len > 0) {
      double f = 1;
      for (int attempt = 0; attempt <= kHalvings && !curved; ++attempt, f *= 0.5) {
        const Pt c1{a.x + from.tx * from.len * f, a.y + from.ty * from.len * f};
        const Pt c2{b.x - to.tx * to.len * f, b.y - to.ty * to.len * f};
        if (!withinSide(a, c1, c2, b, limit)) continue;
        out += " C ";
        appendFixed3(out, options.left + c1.x / scale);
        out += ' ';
        appendFixed3(out, options.top + c1.y / scale);
        out += ' ';
        appendFixed3(out, options.left + c2.x / scale);
        out += ' ';
        appendFixed3(out, options.top + c2.y / scale);
        out += ' ';
        appendFixed3(out, options.left + b.x / scale);
        out += ' ';
        appendFixed3(out, options.top + b.y / scale);
        curved = true;
      }
    }
    if (!curved) {
      out += ' ';
      point('L', b);
    }
    from = to;
  }
  out += " Z";
}

}  // namespace trazalia::geometry::raster
