// Mask stage: the inside mask, the exact squared Euclidean distance transform
// and the grown and shrunk masks derived from it.
//
// The transform is separable: every column first gets the squared distance to
// the nearest feature pixel in that column, then every row takes the lower
// envelope of the parabolas (x - q)² + column(q) (Felzenszwalb and
// Huttenlocher). For a binary grid the column transform is just the distance
// to the nearest feature above or below. Rows are walked top to bottom: the
// distance to the feature above is carried along per column, and the one below
// comes from a short list per column of the rows where its runs of feature
// pixels start (gathered in a first pass). So each row's column distances are
// known when the walk reaches it, its envelope is taken at once while the row
// is in cache, and no full-size intermediate grid exists: a transform used for
// one distance only is thresholded row by row and never stored.
//
// Rows only place parabolas at pixels whose column has a feature, so "no
// feature" (1e20) never enters the envelope arithmetic, and everything is
// integer arithmetic until the final squared distance is stored as a float:
// the result matches a brute-force search exactly.
#include "raster_internal.h"

#include <trazalia/geometry/raster_contours.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace trazalia::geometry::raster {

namespace {

constexpr std::int32_t kRunFar = 1 << 30;           // "no feature on that side of the column"
constexpr std::int32_t kNoStart = INT32_MAX;        // end of a column's list of run starts
constexpr std::int32_t kNone = INT32_MAX;           // column squared distance when the column has no feature

// The threshold as a byte comparison: inside = alpha > t. Thresholds below 0
// make every pixel inside, above 254 none.
struct Inside {
  int t;
  explicit Inside(int threshold) : t(std::clamp(threshold, -1, 255)) {}
  bool operator()(std::uint8_t a) const { return static_cast<int>(a) > t; }
};

// 0 on feature pixels, all ones elsewhere (branch-free, so the sweeps vectorise).
template <bool ToInside>
inline std::int32_t notFeature(Inside inside, std::uint8_t a) {
  return -static_cast<std::int32_t>(ToInside ? !inside(a) : inside(a));
}

template <bool ToInside>
inline bool feature(Inside inside, std::uint8_t a) {
  return ToInside ? inside(a) : !inside(a);
}

// One row: the lower envelope of the parabolas (x - q)² + col[q] rooted at the
// pixels whose column has a feature, evaluated at every pixel into `out`.
// Parabola k starts where it meets parabola k - 1, at zNum[k] / (2 zDen[k]);
// keeping that fraction instead of dividing makes every comparison exact
// integer arithmetic (and saves a division per pixel).
void rowPass(const std::int32_t* __restrict col, float* __restrict out, int width, std::int32_t* __restrict v,
             std::int64_t* __restrict g, std::int64_t* __restrict zNum, std::int64_t* __restrict zDen) {
  int k = -1;
  for (int q = 0; q < width; ++q) {
    const std::int32_t cq = col[q];
    if (cq == kNone) continue;
    const std::int64_t key = cq + static_cast<std::int64_t>(q) * q;
    // Drop the parabolas that the new one hides: where it meets parabola k
    // at or before parabola k starts.
    while (k > 0) {
      const std::int64_t num = key - (g[k] + static_cast<std::int64_t>(v[k]) * v[k]);
      const std::int64_t den = q - v[k];
      if (num * zDen[k] > zNum[k] * den) break;
      --k;
    }
    if (k >= 0) {
      zNum[k + 1] = key - (g[k] + static_cast<std::int64_t>(v[k]) * v[k]);
      zDen[k + 1] = q - v[k];
    }
    ++k;
    v[k] = q;
    g[k] = cq;
  }
  if (k < 0) {  // no feature in any column
    std::fill(out, out + width, kFar);
    return;
  }
  const int last = k;
  k = 0;
  for (int q = 0; q < width; ++q) {
    while (k < last && zNum[k + 1] < 2 * static_cast<std::int64_t>(q) * zDen[k + 1]) ++k;
    const std::int64_t dx = q - v[k];
    out[q] = static_cast<float>(dx * dx + g[k]);
  }
}

// Lists, per column, the rows where a run of feature pixels starts, each list
// ended by kNoStart. Stretches of eight pixels whose alpha equals the row
// above cannot start a run and are skipped with one comparison.
template <bool ToInside>
void gatherStarts(const Coverage& c, std::vector<std::vector<std::int32_t>>& starts) {
  const Inside inside(c.threshold);
  const std::size_t w = static_cast<std::size_t>(c.width);
  starts.resize(w);
  for (auto& s : starts) s.clear();
  for (int y = 0; y < c.height; ++y) {
    const std::uint8_t* a = c.alpha + static_cast<std::size_t>(y) * w;
    if (y == 0) {
      for (std::size_t x = 0; x < w; ++x)
        if (feature<ToInside>(inside, a[x])) starts[x].push_back(0);
      continue;
    }
    const std::uint8_t* above = a - w;
    std::size_t x = 0;
    while (x < w) {
      if (x + 8 <= w && load8(a + x) == load8(above + x)) {
        x += 8;
        continue;
      }
      if (feature<ToInside>(inside, a[x]) && !feature<ToInside>(inside, above[x])) starts[x].push_back(y);
      ++x;
    }
  }
  for (auto& s : starts) s.push_back(kNoStart);
}

// The transform, row by row: `rowOut(y)` says where row y's squared distances
// go and `rowDone(y, row)` is called once they are there.
template <bool ToInside, class RowOut, class RowDone>
void transform(const Coverage& c, DistanceScratch& s, RowOut&& rowOut, RowDone&& rowDone) {
  const Inside inside(c.threshold);
  const std::size_t w = static_cast<std::size_t>(c.width);
  gatherStarts<ToInside>(c, s.starts);
  s.ints.resize(5 * w);
  s.wide.resize(3 * w);
  std::int32_t* __restrict above = s.ints.data();  // distance to the nearest feature at or above
  std::int32_t* __restrict next = above + w;       // row of the next run start at or below
  std::int32_t* __restrict at = next + w;          // position in the column's list
  std::int32_t* __restrict col = at + w;           // squared column distance
  std::int32_t* v = col + w;
  std::int64_t* g = s.wide.data();
  for (std::size_t x = 0; x < w; ++x) {
    above[x] = kRunFar;
    at[x] = 0;
    next[x] = s.starts[x][0];
  }
  for (int y = 0; y < c.height; ++y) {
    const std::uint8_t* __restrict a = c.alpha + static_cast<std::size_t>(y) * w;
    // A run starting on this row: the column's next start lies further down.
    for (std::size_t x = 0; x < w; ++x)
      if (next[x] == y) next[x] = s.starts[x][static_cast<std::size_t>(++at[x])];
    for (std::size_t x = 0; x < w; ++x) {
      const std::int32_t up = std::min(above[x] + 1, kRunFar) & notFeature<ToInside>(inside, a[x]);
      above[x] = up;
      const std::int32_t down = std::min(next[x] - y, kRunFar);
      const std::int32_t d = std::min(up, down);
      const std::int32_t clamped = std::min(d, kLargestSide);
      col[x] = d >= kRunFar ? kNone : clamped * clamped;
    }
    float* out = rowOut(y);
    rowPass(col, out, c.width, v, g, g + w, g + 2 * w);
    rowDone(y, out);
  }
}

template <class RowOut, class RowDone>
void transformRows(const Coverage& c, bool toInside, DistanceScratch& s, RowOut&& rowOut, RowDone&& rowDone) {
  if (toInside)
    transform<true>(c, s, rowOut, rowDone);
  else
    transform<false>(c, s, rowOut, rowDone);
}

// The largest float not above `limit`: squared distances are floats, so
// d <= limit and d > limit can be decided against it exactly.
float floatAtMost(double limit) {
  const float f = static_cast<float>(limit);
  return static_cast<double>(f) > limit ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}

// The padded row of raster row y (its first inner byte), with its two padding
// bytes cleared.
std::uint8_t* paddedRow(const Coverage& c, std::uint8_t* padded, int y) {
  const std::size_t pw = static_cast<std::size_t>(c.width) + 2;
  std::uint8_t* row = padded + (static_cast<std::size_t>(y) + 1) * pw;
  row[0] = 0;
  row[pw - 1] = 0;
  return row + 1;
}

void clearTopAndBottom(const Coverage& c, std::uint8_t* padded) {
  const std::size_t pw = static_cast<std::size_t>(c.width) + 2;
  std::fill(padded, padded + pw, std::uint8_t{0});
  std::uint8_t* last = padded + (static_cast<std::size_t>(c.height) + 1) * pw;
  std::fill(last, last + pw, std::uint8_t{0});
}

void grownRow(const float* __restrict d, int width, float limit, std::uint8_t* __restrict dst) {
  for (int x = 0; x < width; ++x) dst[x] = d[x] <= limit;
}

void shrunkRow(const std::uint8_t* __restrict a, Inside inside, const float* __restrict d, int width, float limit,
               std::uint8_t* __restrict dst) {
  for (int x = 0; x < width; ++x) dst[x] = static_cast<std::uint8_t>(inside(a[x]) & (d[x] > limit));
}

}  // namespace

void squaredDistances(const Coverage& c, bool toInside, DistanceScratch& s, float* out) {
  const std::size_t w = static_cast<std::size_t>(c.width);
  transformRows(
      c, toInside, s, [&](int y) { return out + static_cast<std::size_t>(y) * w; }, [](int, const float*) {});
}

void maskPadded(const Coverage& c, std::uint8_t* padded) {
  const Inside inside(c.threshold);
  clearTopAndBottom(c, padded);
  for (int y = 0; y < c.height; ++y) {
    const std::uint8_t* __restrict a = c.alpha + static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width);
    std::uint8_t* __restrict dst = paddedRow(c, padded, y);
    for (int x = 0; x < c.width; ++x) dst[x] = inside(a[x]);
  }
}

void grownPadded(const Coverage& c, const float* dist, double limit, DistanceScratch& s, std::uint8_t* padded) {
  const float l = floatAtMost(limit);
  const std::size_t w = static_cast<std::size_t>(c.width);
  clearTopAndBottom(c, padded);
  if (dist) {
    for (int y = 0; y < c.height; ++y) grownRow(dist + static_cast<std::size_t>(y) * w, c.width, l, paddedRow(c, padded, y));
    return;
  }
  s.row.resize(w);
  transformRows(
      c, true, s, [&](int) { return s.row.data(); },
      [&](int y, const float* row) { grownRow(row, c.width, l, paddedRow(c, padded, y)); });
}

void shrunkPadded(const Coverage& c, const float* dist, double limit, DistanceScratch& s, std::uint8_t* padded) {
  const float l = floatAtMost(limit);
  const Inside inside(c.threshold);
  const std::size_t w = static_cast<std::size_t>(c.width);
  clearTopAndBottom(c, padded);
  auto alphaRow = [&](int y) { return c.alpha + static_cast<std::size_t>(y) * w; };
  if (dist) {
    for (int y = 0; y < c.height; ++y)
      shrunkRow(alphaRow(y), inside, dist + static_cast<std::size_t>(y) * w, c.width, l, paddedRow(c, padded, y));
    return;
  }
  s.row.resize(w);
  transformRows(
      c, false, s, [&](int) { return s.row.data(); },
      [&](int y, const float* row) { shrunkRow(alphaRow(y), inside, row, c.width, l, paddedRow(c, padded, y)); });
}

}  // namespace trazalia::geometry::raster

namespace trazalia::geometry {

bool squaredDistance(std::span<const std::uint8_t> feature, int width, int height, std::span<float> out) {
  if (width <= 0 || height <= 0 || width > raster::kLargestSide || height > raster::kLargestSide) return false;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (feature.size() < count || out.size() < count) return false;
  raster::DistanceScratch scratch;
  // Features are the non-zero bytes: "inside" at threshold 0.
  raster::squaredDistances({feature.data(), width, height, 0}, true, scratch, out.data());
  return true;
}

std::vector<float> squaredDistance(std::span<const std::uint8_t> feature, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  std::vector<float> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  if (!squaredDistance(feature, width, height, out)) return {};
  return out;
}

}  // namespace trazalia::geometry
