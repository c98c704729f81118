// Tracing stage: marching squares over the padded mask and contour following.
//
// Every 2 × 2 block of the padded grid is a cell whose corners weigh 8
// (top-left), 4 (top-right), 2 (bottom-right) and 1 (bottom-left); the sum
// over the inside corners picks one or two directed segments between edge
// midpoints. The saddles (5 and 10) keep diagonal inside pixels apart, so
// pixels touching only at a corner make separate contours.
//
// Edge midpoints live on the doubled grid: (2i + 1, 2j) lies between padded
// pixels (i, j) and (i + 1, j), (2i, 2j + 1) between (i, j) and (i, j + 1).
// Each belongs to padded pixel (i, j), so the links are kept in an array
// indexed by grid position, one byte per padded pixel holding two 4-bit
// entries: the direction of the segment that starts at the midpoint (a later
// segment from the same point replaces an earlier one), or "visited". No
// maps, no per-point objects; following is a plain loop.
#include "raster_internal.h"

#include <algorithm>

namespace trazalia::geometry::raster {

namespace {

constexpr std::uint8_t kVisited = 15;  // link entry of a followed point (directions are 1 … 8, 0 none)

// Directions between edge midpoints of one cell, in doubled coordinates.
constexpr int kDx[8] = {1, 1, -1, -1, 2, -2, 0, 0};
constexpr int kDy[8] = {1, -1, 1, -1, 0, 0, 2, -2};

enum Edge : std::uint8_t { kTop = 0, kLeft = 1, kBottom = 2, kRight = 3 };

struct CellSegments {
  std::uint8_t count;
  std::uint8_t from[2];  // start edge
  std::uint8_t dir[2];   // direction to the end edge
};

// Case (8·top-left + 4·top-right + 2·bottom-right + 1·bottom-left) → segments.
constexpr CellSegments kCases[16] = {
    {0, {0, 0}, {0, 0}},
    {1, {kLeft, 0}, {0, 0}},               // 1: left → bottom
    {1, {kBottom, 0}, {1, 0}},             // 2: bottom → right
    {1, {kLeft, 0}, {4, 0}},               // 3: left → right
    {1, {kRight, 0}, {3, 0}},              // 4: right → top
    {2, {kLeft, kRight}, {0, 3}},          // 5: left → bottom; right → top
    {1, {kBottom, 0}, {7, 0}},             // 6: bottom → top
    {1, {kLeft, 0}, {1, 0}},               // 7: left → top
    {1, {kTop, 0}, {2, 0}},                // 8: top → left
    {1, {kTop, 0}, {6, 0}},                // 9: top → bottom
    {2, {kTop, kBottom}, {2, 1}},          // 10: top → left; bottom → right
    {1, {kTop, 0}, {0, 0}},                // 11: top → right
    {1, {kRight, 0}, {5, 0}},              // 12: right → left
    {1, {kRight, 0}, {2, 0}},              // 13: right → bottom
    {1, {kBottom, 0}, {3, 0}},             // 14: bottom → left
    {0, {0, 0}, {0, 0}},
};

// Calls fn(cx, cy, edge, dir) for every segment, cells row by row, left to
// right. Runs of eight cells that are all outside or all inside are skipped
// with one comparison.
template <class Fn>
void forEachSegment(const std::uint8_t* padded, int pw, int ph, Fn&& fn) {
  constexpr std::uint64_t kAllInside = 0x0101010101010101ull;
  for (int cy = 0; cy + 1 < ph; ++cy) {
    const std::uint8_t* a = padded + static_cast<std::size_t>(cy) * static_cast<std::size_t>(pw);
    const std::uint8_t* b = a + pw;
    int cx = 0;
    while (cx + 1 < pw) {
      if (cx + 9 <= pw) {
        const std::uint64_t a0 = load8(a + cx), a1 = load8(a + cx + 1), b0 = load8(b + cx), b1 = load8(b + cx + 1);
        if ((a0 | a1 | b0 | b1) == 0 || (a0 & a1 & b0 & b1) == kAllInside) {
          cx += 8;
          continue;
        }
      }
      const int c = a[cx] * 8 + a[cx + 1] * 4 + b[cx + 1] * 2 + b[cx];
      const CellSegments& s = kCases[c];
      for (int k = 0; k < s.count; ++k) fn(cx, cy, s.from[k], s.dir[k]);
      ++cx;
    }
  }
}

// A midpoint's place in the link array: its byte and the shift of its
// 4-bit entry.
struct Slot {
  std::size_t byte;
  int shift;
};

}  // namespace

void traceContours(const std::uint8_t* padded, int pw, int ph, TraceBuffers& buffers,
                   const std::function<void(std::span<const GridPt>)>& onContour) {
  if (pw < 2 || ph < 2) return;
  const std::size_t stride = static_cast<std::size_t>(pw);
  std::vector<std::uint8_t>& links = buffers.links;
  links.assign(stride * static_cast<std::size_t>(ph), 0);
  auto get = [&](Slot s) { return (links[s.byte] >> s.shift) & 15; };
  auto set = [&](Slot s, int code) {
    links[s.byte] = static_cast<std::uint8_t>((links[s.byte] & ~(15 << s.shift)) | (code << s.shift));
  };
  // The slot of a midpoint given in doubled coordinates.
  auto slotOf = [stride](int x, int y) {
    return Slot{static_cast<std::size_t>(y >> 1) * stride + static_cast<std::size_t>(x >> 1), (y & 1) * 4};
  };
  // A cell's edge midpoints: slot relative to its top-left pixel, doubled coordinates relative to (2cx, 2cy).
  const std::size_t edgeByte[4] = {0, 0, stride, 1};
  const int edgeShift[4] = {0, 4, 0, 4};
  const int edgeX[4] = {1, 0, 1, 2}, edgeY[4] = {0, 1, 2, 1};
  auto edgeSlot = [&](int cx, int cy, int edge) {
    return Slot{static_cast<std::size_t>(cy) * stride + static_cast<std::size_t>(cx) + edgeByte[edge],
                edgeShift[edge]};
  };

  // 1. Every segment becomes a link from its start point.
  forEachSegment(padded, pw, ph, [&](int cx, int cy, int edge, int dir) { set(edgeSlot(cx, cy, edge), dir + 1); });

  // 2. Contours are followed from each start point not yet visited, in the
  // order the links were first stored (the same scan again), until the next
  // point is missing or already visited.
  std::vector<GridPt>& chain = buffers.chain;
  forEachSegment(padded, pw, ph, [&](int cx, int cy, int edge, int) {
    Slot at = edgeSlot(cx, cy, edge);
    int code = get(at);
    if (code == kVisited) return;
    int x = 2 * cx + edgeX[edge], y = 2 * cy + edgeY[edge];
    chain.clear();
    chain.push_back({x, y});
    set(at, kVisited);
    while (code != 0) {
      x += kDx[code - 1];
      y += kDy[code - 1];
      at = slotOf(x, y);
      code = get(at);
      if (code == kVisited) break;
      set(at, kVisited);
      chain.push_back({x, y});
    }
    if (chain.size() >= 3) onContour(chain);
  });
}

}  // namespace trazalia::geometry::raster
