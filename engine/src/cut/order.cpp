// Cutting order: inner contours before the shapes around them, then the
// nearest start point next.
//
// The rule is defined pairwise (enclosure by boxes, nearest by distance), which
// is quadratic when done literally. Both searches here use uniform grids and
// give exactly the literal result: a box can only enclose another if it holds
// that box's lower-left corner, and the nearest start point is found by rings
// of cells around the current position, with ties going to the earliest path.
#include <trazalia/cut/cut.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace trazalia::cut {
namespace {

struct Box {
  double x0, y0, x1, y1, area;
};

double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }

Box boxOf(const CutPath& p) {
  Box b{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 0};
  for (const Point& q : p.pts) {
    b.x0 = std::min(b.x0, q.x);
    b.y0 = std::min(b.y0, q.y);
    b.x1 = std::max(b.x1, q.x);
    b.y1 = std::max(b.y1, q.y);
  }
  if (p.pts.empty()) b = Box{0, 0, 0, 0, 0};
  b.area = (b.x1 - b.x0) * (b.y1 - b.y0);
  return b;
}

bool encloses(const Box& a, const Box& b) {
  return a.x0 <= b.x0 && a.y0 <= b.y0 && a.x1 >= b.x1 && a.y1 >= b.y1 && a.area > b.area;
}

// Square cells over a rectangle; positions outside map to cell indices outside
// [0, nx) x [0, ny) so that distances to them stay meaningful.
struct Grid {
  double gx0 = 0, gy0 = 0, inv = 0, cell = 1;
  long nx = 1, ny = 1;

  Grid(double x0, double y0, double x1, double y1, std::size_t items) {
    gx0 = finiteOr0(x0);
    gy0 = finiteOr0(y0);
    double w = finiteOr0(x1) - gx0, h = finiteOr0(y1) - gy0;
    double side = std::max(w, h);
    long g = std::clamp<long>(static_cast<long>(std::ceil(std::sqrt(static_cast<double>(items)))), 1, 2048);
    if (side > 0 && std::isfinite(side)) {
      cell = side / static_cast<double>(g);
      inv = 1.0 / cell;
      nx = std::clamp<long>(static_cast<long>(std::ceil(w * inv)), 1, g);
      ny = std::clamp<long>(static_cast<long>(std::ceil(h * inv)), 1, g);
    }
  }
  long ix(double x) const { return coord(x, gx0); }
  long iy(double y) const { return coord(y, gy0); }
  long clampX(long i) const { return std::clamp<long>(i, 0, nx - 1); }
  long clampY(long i) const { return std::clamp<long>(i, 0, ny - 1); }

 private:
  long coord(double v, double origin) const {
    double c = std::floor((finiteOr0(v) - origin) * inv);
    return static_cast<long>(std::clamp(c, -1e9, 1e9));
  }
};

std::vector<int> enclosureDepths(const std::vector<Box>& boxes) {
  const std::size_t n = boxes.size();
  std::vector<int> depth(n, 0);
  if (n < 2) return depth;
  double x0 = boxes[0].x0, y0 = boxes[0].y0, x1 = boxes[0].x1, y1 = boxes[0].y1;
  for (const Box& b : boxes) {
    x0 = std::min(x0, b.x0);
    y0 = std::min(y0, b.y0);
    x1 = std::max(x1, b.x1);
    y1 = std::max(y1, b.y1);
  }
  Grid g(x0, y0, x1, y1, n);
  // Boxes over many cells go to a list checked against every path; the rest
  // are registered in each cell they overlap (compressed rows).
  constexpr long kMaxCells = 64;
  std::vector<std::uint32_t> big;
  std::vector<std::uint32_t> start(static_cast<std::size_t>(g.nx * g.ny) + 1, 0);
  auto span = [&](const Box& b, long& cx0, long& cy0, long& cx1, long& cy1) {
    cx0 = g.clampX(g.ix(b.x0));
    cy0 = g.clampY(g.iy(b.y0));
    cx1 = g.clampX(g.ix(b.x1));
    cy1 = g.clampY(g.iy(b.y1));
    return (cx1 - cx0 + 1) * (cy1 - cy0 + 1);
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    long a, b, c, d;
    if (span(boxes[i], a, b, c, d) > kMaxCells) {
      big.push_back(i);
      continue;
    }
    for (long y = b; y <= d; ++y)
      for (long x = a; x <= c; ++x) ++start[static_cast<std::size_t>(y * g.nx + x) + 1];
  }
  for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  std::vector<std::uint32_t> items(start.back());
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  std::vector<char> isBig(n, 0);
  for (auto i : big) isBig[i] = 1;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (isBig[i]) continue;
    long a, b, c, d;
    span(boxes[i], a, b, c, d);
    for (long y = b; y <= d; ++y)
      for (long x = a; x <= c; ++x) items[fill[static_cast<std::size_t>(y * g.nx + x)]++] = i;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const Box& b = boxes[i];
    std::size_t c = static_cast<std::size_t>(g.clampY(g.iy(b.y0)) * g.nx + g.clampX(g.ix(b.x0)));
    int count = 0;
    for (std::uint32_t k = start[c]; k < start[c + 1]; ++k) count += encloses(boxes[items[k]], b);
    for (auto a : big) count += encloses(boxes[a], b);
    depth[i] = count;
  }
  return depth;
}

// Greedy nearest-start walk over the paths of one depth, in their input order.
class NearestWalk {
 public:
  NearestWalk(const std::vector<Point>& starts, const std::vector<Point>& ends,
              const std::vector<std::uint32_t>& ids, Point pos)
      : starts_(starts), ends_(ends), alive_(ids) {
    build(pos);
  }

  // Removes and returns the remaining path whose start is nearest to pos
  // (earliest on a tie).
  std::uint32_t takeNearest(Point pos) {
    if (remaining_ * 4 < built_ && built_ > 64) build(pos);
    long px = grid_.ix(pos.x), py = grid_.iy(pos.y);
    // Rings closer than the grid itself hold nothing.
    long gap = std::max({0L, -px, px - (grid_.nx - 1), -py, py - (grid_.ny - 1)});
    double best = std::numeric_limits<double>::infinity();
    std::uint32_t bestId = std::numeric_limits<std::uint32_t>::max();
    long bestCell = -1;
    for (long k = gap;; ++k) {
      long ylo = std::max(py - k, 0L), yhi = std::min(py + k, grid_.ny - 1);
      for (long y = ylo; y <= yhi; ++y) {
        bool edgeRow = y == py - k || y == py + k;
        auto visit = [&](long x) {
          long c = y * grid_.nx + x;
          for (std::uint32_t id : cells_[static_cast<std::size_t>(c)]) {
            double dx = starts_[id].x - pos.x, dy = starts_[id].y - pos.y;
            double d2 = dx * dx + dy * dy;
            if (bestCell < 0 || d2 < best || (d2 == best && id < bestId)) {
              best = d2;
              bestId = id;
              bestCell = c;
            }
          }
        };
        if (edgeRow) {
          for (long x = std::max(px - k, 0L), xe = std::min(px + k, grid_.nx - 1); x <= xe; ++x) visit(x);
        } else {
          if (px - k >= 0 && px - k < grid_.nx) visit(px - k);
          if (px + k >= 0 && px + k < grid_.nx) visit(px + k);
        }
      }
      // Everything not yet seen lies at least k whole cells away.
      double reach = static_cast<double>(k) * grid_.cell;
      if (bestCell >= 0 && (best < reach * reach || k > grid_.nx + grid_.ny + gap)) break;
      if (bestCell < 0 && k > grid_.nx + grid_.ny + gap) break;  // cannot happen while paths remain
    }
    auto& cell = cells_[static_cast<std::size_t>(bestCell)];
    cell.erase(std::find(cell.begin(), cell.end(), bestId));
    --remaining_;
    return bestId;
  }

 private:
  void build(Point pos) {
    std::vector<std::uint32_t> live;
    live.reserve(remaining_ ? remaining_ : alive_.size());
    if (cells_.empty()) {
      live = alive_;
    } else {
      for (auto& c : cells_) live.insert(live.end(), c.begin(), c.end());
      std::sort(live.begin(), live.end());
    }
    // The walk moves to path ends, so the grid spans those too.
    double x0 = pos.x, y0 = pos.y, x1 = pos.x, y1 = pos.y;
    for (auto id : live)
      for (const Point& q : {starts_[id], ends_[id]}) {
        x0 = std::min(x0, q.x);
        y0 = std::min(y0, q.y);
        x1 = std::max(x1, q.x);
        y1 = std::max(y1, q.y);
      }
    grid_ = Grid(x0, y0, x1, y1, live.size());
    cells_.assign(static_cast<std::size_t>(grid_.nx * grid_.ny), {});
    for (auto id : live)  // ascending ids keep each cell in input order
      cells_[static_cast<std::size_t>(grid_.clampY(grid_.iy(starts_[id].y)) * grid_.nx +
                                      grid_.clampX(grid_.ix(starts_[id].x)))]
          .push_back(id);
    built_ = remaining_ = live.size();
  }

  const std::vector<Point>& starts_;
  const std::vector<Point>& ends_;
  std::vector<std::uint32_t> alive_;
  Grid grid_{0, 0, 0, 0, 1};
  std::vector<std::vector<std::uint32_t>> cells_;
  std::size_t built_ = 0, remaining_ = 0;
};

}  // namespace

Bounds cutBounds(std::span<const CutPath> paths) {
  bool any = false;
  Bounds b;
  for (const CutPath& p : paths)
    for (const Point& q : p.pts) {
      if (!any) {
        b = Bounds{q.x, q.y, q.x, q.y};
        any = true;
        continue;
      }
      b.x0 = std::min(b.x0, q.x);
      b.y0 = std::min(b.y0, q.y);
      b.x1 = std::max(b.x1, q.x);
      b.y1 = std::max(b.y1, q.y);
    }
  return b;
}

std::vector<std::uint32_t> cutOrder(std::span<const CutPath> paths) {
  const std::size_t n = paths.size();
  std::vector<Box> boxes(n);
  for (std::size_t i = 0; i < n; ++i) boxes[i] = boxOf(paths[i]);
  std::vector<int> depth = enclosureDepths(boxes);
  int maxDepth = n ? *std::max_element(depth.begin(), depth.end()) : 0;
  std::vector<std::vector<std::uint32_t>> byDepth(static_cast<std::size_t>(maxDepth) + 1);
  for (std::uint32_t i = 0; i < n; ++i) byDepth[static_cast<std::size_t>(depth[i])].push_back(i);

  std::vector<Point> starts(n), ends(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& pts = paths[i].pts;
    starts[i] = pts.empty() ? Point{} : pts.front();
    ends[i] = pts.empty() ? Point{} : (paths[i].closed ? pts.front() : pts.back());
  }
  std::vector<std::uint32_t> order;
  order.reserve(n);
  Point pos{0, 0};
  for (int d = maxDepth; d >= 0; --d) {
    const auto& ids = byDepth[static_cast<std::size_t>(d)];
    if (ids.empty()) continue;
    NearestWalk walk(starts, ends, ids, pos);
    for (std::size_t k = 0; k < ids.size(); ++k) {
      std::uint32_t id = walk.takeNearest(pos);
      order.push_back(id);
      pos = ends[id];
    }
  }
  return order;
}

std::vector<CutPath> orderCutPaths(std::vector<CutPath> paths) {
  std::vector<CutPath> out;
  out.reserve(paths.size());
  for (auto i : cutOrder(paths)) out.push_back(std::move(paths[i]));
  return out;
}

}  // namespace trazalia::cut
