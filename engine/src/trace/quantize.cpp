// Quantize stage: selective blur, the palette, and each pixel's palette
// index. Colours are gathered in a histogram of 5 bits per channel (sums of
// the exact values kept per bin), so sampling and refinement cost the same
// for a logo and for a photograph, and the result never depends on the
// order in which pixels are visited.
#include "trace_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace trazalia::trace::detail {

namespace {

constexpr int kBins = 1 << 15;

inline int binOf(const std::uint8_t* p) { return (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3); }

struct Bin {
  std::uint64_t count = 0;
  std::uint64_t sum[4] = {0, 0, 0, 0};
};

inline std::int64_t distance2(const Rgba& a, const std::array<double, 4>& b) {
  const double dr = a.r - b[0], dg = a.g - b[1], db = a.b - b[2], da = a.a - b[3];
  return static_cast<std::int64_t>(dr * dr + dg * dg + db * db + da * da);
}

inline int distance2(const Rgba& a, const Rgba& b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b, da = a.a - b.a;
  return dr * dr + dg * dg + db * db + da * da;
}

// The colours of the image's flat pixels: those that differ little from
// their right and lower neighbours. Anti-aliased edges, which mix two
// colours, seldom pass, while any real patch of colour (a logo's small mark)
// does; so the palette is taken from the colours the drawing is made of,
// not from the blends between them. An image with too few flat pixels (a
// busy photograph) counts every pixel.
std::vector<Bin> histogram(std::span<const std::uint8_t> rgba, int width, int height, std::uint64_t& counted) {
  std::vector<Bin> bins(kBins);
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  auto add = [&](std::size_t i) {
    Bin& b = bins[binOf(rgba.data() + i)];
    ++b.count;
    for (int c = 0; c < 4; ++c) b.sum[c] += rgba[i + c];
  };
  auto near = [&](std::size_t i, std::size_t j) {
    int d = 0;
    for (int c = 0; c < 4; ++c) d += std::abs(static_cast<int>(rgba[i + c]) - rgba[j + c]);
    return d <= 24;
  };
  counted = 0;
  for (std::size_t y = 0; y + 1 < h; ++y)
    for (std::size_t x = 0; x + 1 < w; ++x) {
      const std::size_t i = (y * w + x) * 4;
      if (near(i, i + 4) && near(i, i + w * 4)) {
        add(i);
        ++counted;
      }
    }
  if (counted * 10 >= w * h && counted > 0) return bins;
  std::fill(bins.begin(), bins.end(), Bin{});
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) add(i);
  counted = w * h;
  return bins;
}

// The bin's mean colour (floored).
Rgba meanOf(const Bin& b) {
  Rgba m;
  m.r = static_cast<std::uint8_t>(b.sum[0] / b.count);
  m.g = static_cast<std::uint8_t>(b.sum[1] / b.count);
  m.b = static_cast<std::uint8_t>(b.sum[2] / b.count);
  m.a = static_cast<std::uint8_t>(b.sum[3] / b.count);
  return m;
}

std::size_t nearest(const std::vector<Rgba>& palette, const Rgba& c) {
  std::size_t best = 0;
  int bestD = std::numeric_limits<int>::max();
  for (std::size_t k = 0; k < palette.size(); ++k) {
    const int d = distance2(palette[k], c);
    if (d < bestD) {
      bestD = d;
      best = k;
    }
  }
  return best;
}

}  // namespace

std::vector<std::uint8_t> selectiveBlur(std::span<const std::uint8_t> rgba, int width, int height, int radius,
                                        double delta) {
  std::vector<std::uint8_t> out(rgba.begin(), rgba.end());
  radius = std::clamp(radius, 0, 5);
  if (radius == 0 || width <= 0 || height <= 0) return out;
  // Gaussian weights with σ = radius / 2, in 1/65536ths summing to exactly
  // 65536 (the centre takes the rounding), so flat areas stay unchanged.
  const double sigma = radius / 2.0;
  std::vector<double> g(static_cast<std::size_t>(radius) + 1);
  double total = 0;
  for (int j = 0; j <= radius; ++j) {
    g[j] = std::exp(-(j * j) / (2 * sigma * sigma));
    total += j ? 2 * g[j] : g[j];
  }
  std::vector<std::uint32_t> wt(g.size());
  std::uint32_t side = 0;
  for (int j = 1; j <= radius; ++j) {
    wt[j] = static_cast<std::uint32_t>(std::lround(g[j] / total * 65536));
    side += 2 * wt[j];
  }
  wt[0] = 65536 - side;

  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height), row = w * 4;
  // Across the rows, in 1/256ths of a level (at most 65,280: 16 bits);
  // edges repeat the border pixel, so the weights always sum to one.
  std::vector<std::uint16_t> across(w * h * 4);
  std::vector<std::uint32_t> acc(row);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* __restrict src = rgba.data() + y * row;
    std::uint32_t* __restrict a = acc.data();
    std::fill(acc.begin(), acc.end(), 0u);
    for (int j = -radius; j <= radius; ++j) {
      const std::uint32_t k = wt[static_cast<std::size_t>(std::abs(j))];
      // Pixels whose neighbour j lies inside the row, then the clamped ends.
      const std::size_t x0 = j < 0 ? std::min(w, static_cast<std::size_t>(-j)) : 0;
      const std::size_t x1 = j > 0 ? (w > static_cast<std::size_t>(j) ? w - static_cast<std::size_t>(j) : 0) : w;
      const std::uint8_t* __restrict shifted = src + j * 4;
      for (std::size_t i = x0 * 4; i < x1 * 4; ++i) a[i] += k * shifted[i];
      for (std::size_t x = 0; x < x0; ++x)
        for (int c = 0; c < 4; ++c) acc[x * 4 + c] += k * src[c];
      for (std::size_t x = std::max(x1, x0); x < w; ++x)
        for (int c = 0; c < 4; ++c) acc[x * 4 + c] += k * src[(w - 1) * 4 + c];
    }
    std::uint16_t* __restrict dst = across.data() + y * row;
    for (std::size_t i = 0; i < row; ++i) dst[i] = static_cast<std::uint16_t>((a[i] + 128) >> 8);
  }
  // Down the columns, one output row at a time; the result is kept only
  // where the blur changes a pixel little, so edges stay sharp.
  std::vector<std::uint8_t> v(row);
  for (std::size_t y = 0; y < h; ++y) {
    std::fill(acc.begin(), acc.end(), 0u);
    for (int j = -radius; j <= radius; ++j) {
      const std::uint32_t k = wt[static_cast<std::size_t>(std::abs(j))];
      const auto yy = static_cast<std::size_t>(std::clamp<long>(static_cast<long>(y) + j, 0, static_cast<long>(h) - 1));
      const std::uint16_t* __restrict src = across.data() + yy * row;
      std::uint32_t* __restrict a = acc.data();
      for (std::size_t i = 0; i < row; ++i) a[i] += k * src[i];
    }
    {
      const std::uint32_t* __restrict a = acc.data();
      std::uint8_t* __restrict out8 = v.data();
      for (std::size_t i = 0; i < row; ++i) out8[i] = static_cast<std::uint8_t>((a[i] + (1u << 23)) >> 24);
    }
    const std::uint8_t* orig = rgba.data() + y * row;
    std::uint8_t* o = out.data() + y * row;
    for (std::size_t x = 0; x < w; ++x) {
      int change = 0;
      for (int c = 0; c < 4; ++c) change += std::abs(static_cast<int>(v[x * 4 + c]) - orig[x * 4 + c]);
      if (change <= delta) std::copy_n(v.data() + x * 4, 4, o + x * 4);
    }
  }
  return out;
}

std::vector<Rgba> choosePalette(std::span<const std::uint8_t> rgba, int width, int height, const Options& options) {
  if (!options.pal.empty()) return options.pal;
  const std::size_t want = static_cast<std::size_t>(std::clamp(options.numberofcolors, 2, 256));
  std::uint64_t pixels = 0;
  const std::vector<Bin> bins = histogram(rgba, width, height, pixels);

  // Candidates: bins holding at least a small patch (a few pixels in a
  // hundred thousand, at least two), so a logo's rare colour is kept while
  // stray mixed pixels along edges are not.
  const std::uint64_t least = std::max<std::uint64_t>(2, pixels / 100000);
  std::vector<int> candidates;
  for (int k = 0; k < kBins; ++k)
    if (bins[k].count >= least) candidates.push_back(k);
  if (candidates.empty())
    for (int k = 0; k < kBins; ++k)
      if (bins[k].count) candidates.push_back(k);

  // Seeds: the most common colour, then each time the candidate farthest
  // from every seed so far (ties: the more common, then the lower bin).
  std::vector<Rgba> palette;
  std::vector<std::int64_t> far(candidates.size(), std::numeric_limits<std::int64_t>::max());
  std::size_t first = 0;
  for (std::size_t i = 1; i < candidates.size(); ++i)
    if (bins[candidates[i]].count > bins[candidates[first]].count) first = i;
  std::size_t next = first;
  while (palette.size() < want && palette.size() < candidates.size()) {
    const Rgba seed = meanOf(bins[candidates[next]]);
    palette.push_back(seed);
    std::size_t best = 0;
    std::int64_t bestD = -1;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const Rgba c = meanOf(bins[candidates[i]]);
      far[i] = std::min<std::int64_t>(far[i], distance2(seed, c));
      if (far[i] > bestD || (far[i] == bestD && bins[candidates[i]].count > bins[candidates[best]].count)) {
        bestD = far[i];
        best = i;
      }
    }
    if (bestD <= 0) break;
    next = best;
  }

  // Refinement: every bin (by its mean) goes to its nearest entry; entries
  // move to the floored mean of their pixels. An entry left with too small a
  // share moves to the colour worst served by the palette.
  std::vector<int> occupied;
  for (int k = 0; k < kBins; ++k)
    if (bins[k].count) occupied.push_back(k);
  for (int cycle = 0; cycle < std::max(0, options.colorquantcycles); ++cycle) {
    std::vector<std::array<std::uint64_t, 5>> acc(palette.size(), {0, 0, 0, 0, 0});
    std::int64_t worstD = -1;
    Rgba worst;
    for (int k : occupied) {
      const Rgba c = meanOf(bins[k]);
      const std::size_t p = nearest(palette, c);
      auto& a = acc[p];
      for (int ch = 0; ch < 4; ++ch) a[ch] += bins[k].sum[ch];
      a[4] += bins[k].count;
      const std::int64_t d = distance2(palette[p], c);
      if (d > worstD) {
        worstD = d;
        worst = c;
      }
    }
    for (std::size_t p = 0; p < palette.size(); ++p) {
      const auto& a = acc[p];
      const double share = static_cast<double>(a[4]) / static_cast<double>(pixels);
      if (a[4] == 0 || share < options.mincolorratio) {
        if (options.mincolorratio > 0 && worstD > 0) palette[p] = worst;
        continue;
      }
      palette[p] = {static_cast<std::uint8_t>(a[0] / a[4]), static_cast<std::uint8_t>(a[1] / a[4]),
                    static_cast<std::uint8_t>(a[2] / a[4]), static_cast<std::uint8_t>(a[3] / a[4])};
    }
  }
  return palette;
}

std::vector<std::uint8_t> indexPixels(std::span<const std::uint8_t> rgba, const std::vector<Rgba>& palette) {
  std::vector<std::uint8_t> index(rgba.size() / 4);
  if (palette.empty()) return index;
  // Entries ordered by red: the search starts at the entry closest in red
  // and walks outwards both ways, stopping on each side once the red
  // difference alone reaches the best distance found. The result is the
  // plain nearest entry (the lowest index among equals), found in a few
  // comparisons instead of one per entry.
  const std::size_t n = palette.size();
  std::vector<std::uint16_t> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = static_cast<std::uint16_t>(k);
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return palette[a].r < palette[b].r; });
  std::vector<int> reds(n);
  for (std::size_t k = 0; k < n; ++k) reds[k] = palette[order[k]].r;
  // Where the walk starts for each red level.
  std::array<std::uint16_t, 256> start{};
  for (int red = 0; red < 256; ++red)
    start[red] = static_cast<std::uint16_t>(std::min<std::size_t>(
        n - 1, static_cast<std::size_t>(std::lower_bound(reds.begin(), reds.end(), red) - reds.begin())));
  auto nearestOf = [&](const Rgba& c) {
    int best = std::numeric_limits<int>::max();
    std::size_t bestK = 0;
    auto consider = [&](std::size_t at) {
      const std::size_t k = order[at];
      const int d = distance2(palette[k], c);
      if (d < best || (d == best && k < bestK)) {
        best = d;
        bestK = k;
      }
    };
    const std::size_t s0 = start[c.r];
    bool up = true, down = s0 > 0;
    std::size_t hi = s0, lo = s0;
    consider(s0);
    while (up || down) {
      if (up) {
        if (++hi >= n) up = false;
        else {
          const int dr = reds[hi] - c.r;
          if (dr * dr > best) up = false;
          else consider(hi);
        }
      }
      if (down) {
        const int dr = c.r - reds[lo - 1];
        if (dr * dr > best) down = false;
        else {
          consider(--lo);
          if (lo == 0) down = false;
        }
      }
    }
    return static_cast<std::uint8_t>(bestK);
  };
  // Opaque pixels (every pixel of a raster flattened on white) look up
  // their cell of a 16 × 16 × 16 grid over RGB: the cell keeps the entries
  // that can be nearest to some colour in it (those whose least distance to
  // the cell is within the smallest greatest distance of any entry), made
  // the first time a pixel falls in it. The search then compares a few
  // entries; the result is still the plain nearest entry.
  constexpr int kCell = 16, kCells = 256 / kCell;
  std::vector<std::uint8_t> cellEntries;
  std::vector<std::uint32_t> cellRange(kCells * kCells * kCells, 0);  // (first << 9) | count, 0: not made yet
  auto axis = [](int v, int lo, int hi, bool far) {
    if (far) return std::max(std::abs(v - lo), std::abs(v - hi));
    return v < lo ? lo - v : v > hi ? v - hi : 0;
  };
  auto cellOf = [&](const Rgba& c) -> std::uint32_t {
    const int cr = c.r / kCell, cg = c.g / kCell, cb = c.b / kCell;
    const std::size_t id = (static_cast<std::size_t>(cr) * kCells + cg) * kCells + cb;
    if (cellRange[id]) return cellRange[id];
    const int r0 = cr * kCell, g0 = cg * kCell, b0 = cb * kCell;
    std::int64_t bound = std::numeric_limits<std::int64_t>::max();
    for (const Rgba& e : palette) {
      const int dr = axis(e.r, r0, r0 + kCell - 1, true), dg = axis(e.g, g0, g0 + kCell - 1, true),
                db = axis(e.b, b0, b0 + kCell - 1, true), da = 255 - e.a;
      bound = std::min<std::int64_t>(bound, dr * dr + dg * dg + db * db + da * da);
    }
    const auto first = static_cast<std::uint32_t>(cellEntries.size());
    for (std::size_t k = 0; k < n; ++k) {
      const Rgba& e = palette[k];
      const int dr = axis(e.r, r0, r0 + kCell - 1, false), dg = axis(e.g, g0, g0 + kCell - 1, false),
                db = axis(e.b, b0, b0 + kCell - 1, false), da = 255 - e.a;
      if (dr * dr + dg * dg + db * db + da * da <= bound) cellEntries.push_back(static_cast<std::uint8_t>(k));
    }
    const auto count = static_cast<std::uint32_t>(cellEntries.size()) - first;
    return cellRange[id] = (first << 9) | count;
  };
  auto nearestOpaque = [&](const Rgba& c) {
    const std::uint32_t range = cellOf(c);
    const std::uint8_t* e = cellEntries.data() + (range >> 9);
    const std::uint32_t count = range & 511;
    int best = std::numeric_limits<int>::max();
    std::uint8_t bestK = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const int d = distance2(palette[e[i]], c);
      if (d < best || (d == best && e[i] < bestK)) {
        best = d;
        bestK = e[i];
      }
    }
    return bestK;
  };
  // The last colour seen and its entry: flat areas cost one comparison.
  Rgba last{0, 0, 0, 0};
  std::uint8_t lastIndex = nearestOf(last);
  for (std::size_t i = 0; i < index.size(); ++i) {
    const Rgba c{rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2], rgba[i * 4 + 3]};
    if (!(c == last)) {
      last = c;
      lastIndex = c.a == 255 ? nearestOpaque(c) : nearestOf(c);
    }
    index[i] = lastIndex;
  }
  return index;
}

}  // namespace trazalia::trace::detail
