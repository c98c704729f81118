// Splitting an outline into parts. Each contour is flattened into a polygon;
// a uniform grid keeps every search local (which segments may meet, which
// contours may hold a point), so a path of thousands of contours is planned
// in about linear time.
#include <trazalia/cut/cut.h>
#include <trazalia/geometry/contours.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

namespace trazalia::geometry {

namespace {

using cut::Point;

struct Box {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
  double x1 = -std::numeric_limits<double>::infinity(), y1 = x1;
  void add(Point p) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  bool holds(Point p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
};

struct Contour {
  std::vector<Point> pts;
  double area = 0;  // signed
  Box box;
  Point probe;  // a point that tells which contours hold this one
  bool usable = false;
};

double signedArea(const std::vector<Point>& p) {
  double s = 0;
  for (std::size_t i = 0, n = p.size(); i < n; ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % n];
    s += a.x * b.y - b.x * a.y;
  }
  return s / 2;
}

// Crossing-number test: inside a polygon that does not cross itself.
bool inside(const std::vector<Point>& p, Point q) {
  bool in = false;
  for (std::size_t i = 0, n = p.size(), j = n - 1; i < n; j = i++) {
    const Point& a = p[i];
    const Point& b = p[j];
    if ((a.y > q.y) != (b.y > q.y) && q.x < (b.x - a.x) * (q.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

double pointSegment2(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = p.x - a.x - t * dx, ey = p.y - a.y - t * dy;
  return ex * ex + ey * ey;
}

double cross(Point o, Point a, Point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

bool segmentsCross(Point a, Point b, Point c, Point d) {
  const double d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c), d4 = cross(a, b, d);
  return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0)) && d1 != 0 && d2 != 0 && d3 != 0 && d4 != 0;
}

// Whether two segments come within `touch` of each other (or cross).
bool segmentsMeet(Point a, Point b, Point c, Point d, double touch) {
  if (segmentsCross(a, b, c, d)) return true;
  const double t2 = touch * touch;
  return pointSegment2(a, c, d) < t2 || pointSegment2(b, c, d) < t2 || pointSegment2(c, a, b) < t2 ||
         pointSegment2(d, a, b) < t2;
}

// Items (segments or boxes) filed under the grid cells their boxes cover,
// as (cell, item) pairs sorted by cell.
class Grid {
 public:
  Grid(const Box& all, double size) : x0_(all.x0), y0_(all.y0), size_(size) {}

  void file(const Box& b, std::uint32_t item) {
    const std::int64_t c0 = col(b.x0), c1 = col(b.x1), r0 = row(b.y0), r1 = row(b.y1);
    for (std::int64_t r = r0; r <= r1; ++r)
      for (std::int64_t c = c0; c <= c1; ++c) entries_.push_back({key(c, r), item});
  }
  void seal() { std::sort(entries_.begin(), entries_.end()); }

  // Every run of items sharing a cell.
  template <typename F>
  bool eachCell(F&& f) const {
    for (std::size_t i = 0; i < entries_.size();) {
      std::size_t j = i;
      while (j < entries_.size() && entries_[j].first == entries_[i].first) ++j;
      if (f(i, j)) return true;
      i = j;
    }
    return false;
  }
  std::uint32_t item(std::size_t at) const { return entries_[at].second; }

  // The items filed in the cell of a point.
  template <typename F>
  void near(Point p, F&& f) const {
    const std::uint64_t k = key(col(p.x), row(p.y));
    auto it = std::lower_bound(entries_.begin(), entries_.end(), std::pair<std::uint64_t, std::uint32_t>{k, 0});
    for (; it != entries_.end() && it->first == k; ++it) f(it->second);
  }

 private:
  std::int64_t col(double x) const { return static_cast<std::int64_t>(std::floor((x - x0_) / size_)); }
  std::int64_t row(double y) const { return static_cast<std::int64_t>(std::floor((y - y0_) / size_)); }
  static std::uint64_t key(std::int64_t c, std::int64_t r) {
    return (static_cast<std::uint64_t>(r) << 32) ^ static_cast<std::uint64_t>(static_cast<std::uint32_t>(c));
  }

  double x0_, y0_, size_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> entries_;
};

struct Segment {
  std::uint32_t contour, index;
};

// True when two contours cross, touch or overlap, or one crosses itself.
bool anyContact(const std::vector<Contour>& cs, double touch) {
  std::vector<Segment> segs;
  Box all;
  double length = 0;
  for (std::uint32_t c = 0; c < cs.size(); ++c) {
    if (cs[c].pts.size() < 2) continue;
    const auto& p = cs[c].pts;
    for (std::uint32_t k = 0; k < p.size(); ++k) {
      segs.push_back({c, k});
      length += std::hypot(p[(k + 1) % p.size()].x - p[k].x, p[(k + 1) % p.size()].y - p[k].y);
    }
    all.add({cs[c].box.x0 - touch, cs[c].box.y0 - touch});
    all.add({cs[c].box.x1 + touch, cs[c].box.y1 + touch});
  }
  if (segs.size() < 2) return false;
  const double size = std::max({2 * length / static_cast<double>(segs.size()), 4 * touch, 1e-9});
  Grid grid(all, size);
  auto ends = [&](const Segment& s) {
    const auto& p = cs[s.contour].pts;
    return std::pair<Point, Point>{p[s.index], p[(s.index + 1) % p.size()]};
  };
  for (std::uint32_t i = 0; i < segs.size(); ++i) {
    // A long segment is filed piece by piece, so that a diagonal does not
    // fill every cell of its box.
    auto [a, b] = ends(segs[i]);
    const int pieces = static_cast<int>(std::min(1e6, std::ceil(std::hypot(b.x - a.x, b.y - a.y) / size)));
    for (int k = 0; k < std::max(1, pieces); ++k) {
      const double t0 = static_cast<double>(k) / std::max(1, pieces), t1 = static_cast<double>(k + 1) / std::max(1, pieces);
      const Point p{a.x + (b.x - a.x) * t0, a.y + (b.y - a.y) * t0}, q{a.x + (b.x - a.x) * t1, a.y + (b.y - a.y) * t1};
      Box box;
      box.add({std::min(p.x, q.x) - touch, std::min(p.y, q.y) - touch});
      box.add({std::max(p.x, q.x) + touch, std::max(p.y, q.y) + touch});
      grid.file(box, i);
    }
  }
  grid.seal();
  return grid.eachCell([&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      for (std::size_t j = i + 1; j < to; ++j) {
        const Segment& s = segs[grid.item(i)];
        const Segment& t = segs[grid.item(j)];
        if (s.contour == t.contour) {
          // Neighbouring segments of one contour share their end.
          const std::size_t n = cs[s.contour].pts.size();
          const std::size_t gap = s.index > t.index ? s.index - t.index : t.index - s.index;
          if (gap <= 1 || gap == n - 1) continue;
        }
        auto [a, b] = ends(s);
        auto [c, d] = ends(t);
        if (segmentsMeet(a, b, c, d, touch)) return true;
      }
    return false;
  });
}

// A point inside a polygon: the middle of the widest span of a horizontal
// line through the middle of its box.
Point interiorPoint(const Contour& c) {
  const double y = (c.box.y0 + c.box.y1) / 2 + (c.box.y1 - c.box.y0) * 1e-7;
  std::vector<double> xs;
  const auto& p = c.pts;
  for (std::size_t i = 0, n = p.size(), j = n - 1; i < n; j = i++) {
    const Point& a = p[i];
    const Point& b = p[j];
    if ((a.y > y) != (b.y > y)) xs.push_back((b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x);
  }
  std::sort(xs.begin(), xs.end());
  Point best = p.front();
  double width = -1;
  for (std::size_t i = 0; i + 1 < xs.size(); i += 2)
    if (xs[i + 1] - xs[i] > width) {
      width = xs[i + 1] - xs[i];
      best = {(xs[i] + xs[i + 1]) / 2, y};
    }
  return best;
}

// The middle of the longest segment: a point on the contour's own line, far
// from its corners.
Point edgePoint(const Contour& c) {
  const auto& p = c.pts;
  std::size_t best = 0;
  double longest = -1;
  for (std::size_t k = 0; k < p.size(); ++k) {
    const Point& a = p[k];
    const Point& b = p[(k + 1) % p.size()];
    const double l = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
    if (l > longest) {
      longest = l;
      best = k;
    }
  }
  const Point& a = p[best];
  const Point& b = p[(best + 1) % p.size()];
  return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

Grid boxGrid(const std::vector<Contour>& cs, const std::vector<std::uint32_t>& which) {
  Box all;
  for (std::uint32_t i : which) {
    all.add({cs[i].box.x0, cs[i].box.y0});
    all.add({cs[i].box.x1, cs[i].box.y1});
  }
  if (which.empty()) all = Box{0, 0, 1, 1};
  const double side = std::max(all.x1 - all.x0, all.y1 - all.y0);
  const double cells = std::max(1.0, std::ceil(std::sqrt(static_cast<double>(which.size()))));
  Grid grid(all, std::max(side / cells, 1e-9));
  for (std::uint32_t i : which) grid.file(cs[i].box, i);
  grid.seal();
  return grid;
}

}  // namespace

PartsPlan planParts(std::span<const std::string_view> data, const PartsOptions& options) {
  PartsPlan plan;
  const std::size_t n = data.size();
  plan.roles.assign(n, ContourRole::Dropped);
  plan.owner.assign(n, -1);
  std::vector<Contour> cs(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto lines = cut::pathDataToPolylines(data[i], options.flatness);
    if (lines.size() > 1) plan.contact = true;  // not one contour: resolve first
    if (lines.empty()) continue;
    Contour& c = cs[i];
    // Repeated points (and a last point back on the first) make segments of
    // no length, which would touch their neighbours' neighbours.
    for (const Point& p : lines.front().pts)
      if (c.pts.empty() || std::abs(p.x - c.pts.back().x) > 1e-12 || std::abs(p.y - c.pts.back().y) > 1e-12) c.pts.push_back(p);
    while (c.pts.size() > 1 && std::abs(c.pts.back().x - c.pts.front().x) <= 1e-12 &&
           std::abs(c.pts.back().y - c.pts.front().y) <= 1e-12)
      c.pts.pop_back();
    for (const Point& p : c.pts) c.box.add(p);
    c.area = signedArea(c.pts);
    c.usable = c.pts.size() >= 3 && std::isfinite(c.area) && c.area != 0;
  }
  if (options.filled && !plan.contact) plan.contact = anyContact(cs, options.touch);

  std::vector<std::uint32_t> usable;
  for (std::uint32_t i = 0; i < n; ++i)
    if (cs[i].usable) usable.push_back(i);
  const Grid all = boxGrid(cs, usable);

  if (options.filled) {
    // The winding of all the other contours is the same on both sides of a
    // contour that meets none of them; inside, the contour adds its own turn.
    auto filled = [&](long w) { return options.evenOdd ? (w % 2) != 0 : w != 0; };
    for (std::uint32_t i : usable) {
      Contour& c = cs[i];
      c.probe = edgePoint(c);
      long around = 0;
      all.near(c.probe, [&](std::uint32_t j) {
        if (j == i || !cs[j].box.holds(c.probe) || !inside(cs[j].pts, c.probe)) return;
        around += cs[j].area > 0 ? 1 : -1;
      });
      const bool in = filled(around + (c.area > 0 ? 1 : -1)), out = filled(around);
      plan.roles[i] = in && !out ? ContourRole::Outer : !in && out ? ContourRole::Hole : ContourRole::Dropped;
    }
  } else {
    // Every contour kept: inside an even number of larger ones, an outer
    // contour; inside an odd number, a hole.
    for (std::uint32_t i : usable) {
      Contour& c = cs[i];
      c.probe = interiorPoint(c);
      int depth = 0;
      all.near(c.probe, [&](std::uint32_t j) {
        if (j != i && std::abs(cs[j].area) > std::abs(c.area) && cs[j].box.holds(c.probe) && inside(cs[j].pts, c.probe))
          ++depth;
      });
      plan.roles[i] = depth % 2 ? ContourRole::Hole : ContourRole::Outer;
    }
    // Lines and other contours without area are parts of their own.
    for (std::uint32_t i = 0; i < n; ++i)
      if (!cs[i].usable && !cs[i].pts.empty()) plan.roles[i] = ContourRole::Outer;
  }

  for (std::uint32_t i = 0; i < n; ++i)
    if (plan.roles[i] == ContourRole::Outer) plan.outers.push_back(i);
  std::stable_sort(plan.outers.begin(), plan.outers.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return std::abs(cs[a].area) > std::abs(cs[b].area); });
  for (std::uint32_t o : plan.outers) plan.owner[o] = static_cast<std::int32_t>(o);

  // Each hole goes with the smallest outer contour that holds it, or, when
  // none does, with the smallest one larger than it (the last one started).
  std::vector<std::uint32_t> usableOuters;
  for (std::uint32_t o : plan.outers)
    if (cs[o].usable) usableOuters.push_back(o);
  const Grid outerGrid = boxGrid(cs, usableOuters);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (plan.roles[i] != ContourRole::Hole) continue;
    const Contour& h = cs[i];
    std::int64_t best = -1;
    outerGrid.near(h.probe, [&](std::uint32_t o) {
      if (!(std::abs(cs[o].area) > std::abs(h.area)) || !cs[o].box.holds(h.probe)) return;
      if (best >= 0 && std::abs(cs[o].area) >= std::abs(cs[best].area)) return;
      if (inside(cs[o].pts, h.probe)) best = o;
    });
    if (best < 0)
      for (auto it = plan.outers.rbegin(); it != plan.outers.rend(); ++it)
        if (std::abs(cs[*it].area) > std::abs(h.area)) {
          best = *it;
          break;
        }
    if (best >= 0) {
      plan.owner[i] = static_cast<std::int32_t>(best);
    } else {
      // Nothing around it: it draws as a shape of its own.
      plan.roles[i] = ContourRole::Outer;
      plan.owner[i] = static_cast<std::int32_t>(i);
      plan.outers.push_back(i);
    }
  }
  return plan;
}

}  // namespace trazalia::geometry
