// Halftone screening: a 256 × 256 threshold matrix per dot shape, laid over
// the film at the plate's angle, turns ink coverage into 1-bit pixels.
//
// The screen coordinates of pixel (x, y) are u = x·cosθ/c − y·sinθ/c and
// v = x·sinθ/c + y·cosθ/c (c = pixels per cell); only their fractions pick a
// cell. Both are kept as 64-bit fixed-point fractions, which wrap around by
// themselves, so a row steps by one addition per pixel and the cell is the
// top byte of each: no trigonometry, division or rounding per pixel, and
// the same bits on every platform.
#include <trazalia/print/print.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace trazalia::print {

namespace {

// sin and cos of x in [0, π/4] by their Taylor series (the terms left out
// are below 1e-19).
double sinKernel(double x) {
  const double x2 = x * x;
  return x * (1 + x2 * (-1.0 / 6 + x2 * (1.0 / 120 + x2 * (-1.0 / 5040 + x2 * (1.0 / 362880 + x2 * (-1.0 / 39916800 +
         x2 * (1.0 / 6227020800 + x2 * (-1.0 / 1307674368000 + x2 * (1.0 / 355687428096000)))))))));
}

double cosKernel(double x) {
  const double x2 = x * x;
  return 1 + x2 * (-1.0 / 2 + x2 * (1.0 / 24 + x2 * (-1.0 / 720 + x2 * (1.0 / 40320 + x2 * (-1.0 / 3628800 +
         x2 * (1.0 / 479001600 + x2 * (-1.0 / 87178291200 + x2 * (1.0 / 20922789888000))))))));
}

constexpr double kRadPerDeg = 3.14159265358979323846 / 180;

// cos (or sin, with `sine`) of an angle in degrees: reduced into [0, 45]
// by exact subtractions, then the kernel.
double trigDeg(double deg, bool sine) {
  if (!std::isfinite(deg)) return 0;
  double d = std::fmod(deg, 360.0);  // exact
  if (d < 0) d += 360;
  if (sine) d = d < 90 ? 90 - d : 450 - d;  // sin θ = cos(90° − θ)
  if (d >= 360) d -= 360;
  // cos over the quadrants: d − 90k is exact for d in [90k, 90(k + 1)).
  double sign = 1;
  if (d >= 270) {
    d = 360 - d;
  } else if (d >= 180) {
    d -= 180;
    sign = -1;
  } else if (d >= 90) {
    d = 180 - d;
    sign = -1;
  }
  // d in [0, 90]
  return sign * (d <= 45 ? cosKernel(d * kRadPerDeg) : sinKernel((90 - d) * kRadPerDeg));
}

// The fraction of x as a 64-bit fixed-point number (x − floor(x) is exact).
std::uint64_t fraction64(double x) {
  const double f = x - std::floor(x);
  const double scaled = std::ldexp(f, 64);
  if (!(scaled < 18446744073709551616.0)) return 0;
  return static_cast<std::uint64_t>(scaled);
}

double roundHalfUp(double v) {
  double r = std::floor(v);
  if (v - r >= 0.5) r += 1;
  return r;
}

}  // namespace

double cosDeg(double deg) { return trigDeg(deg, false); }
double sinDeg(double deg) { return trigDeg(deg, true); }

Screen::Screen(Dot dot, double dpi, double lpi) {
  if (!(dpi > 0) || !(lpi > 0) || !std::isfinite(dpi) || !std::isfinite(lpi)) {
    error_ = "La resolución y la lineatura deben ser mayores que cero.";
    return;
  }
  cell_ = dpi / lpi;

  // Cosine of 2π(k + 0.5)/256 for every k: a cell's two coordinates.
  double cosine[256];
  for (int k = 0; k < 256; ++k) cosine[k] = cosDeg(360.0 * (k + 0.5) / 256);
  // Spot values rounded to 9 decimals, so that cells whose values agree
  // mathematically agree exactly, whatever last bits the cosine had.
  std::vector<std::int64_t> key(65536);
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) {
      const double x = cosine[i], y = cosine[j];
      const double spot = dot == Dot::Round ? (x + y) / 2 : dot == Dot::Elliptic ? (x + 0.6 * y) / 1.6 : y;
      key[static_cast<std::size_t>(i) * 256 + j] = static_cast<std::int64_t>(roundHalfUp(spot * 1e9));
    }
  // Highest spot value first; equal values in cell order (i, then j).
  std::vector<std::uint32_t> order(65536);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key[a] > key[b]; });

  // The cell of rank r has the threshold (r + 0.5)/65536 and a pixel of
  // coverage t is ink when that is below t/255, i.e. when
  // 255·(2r + 1) < 131072·t. The smallest such t is kept per cell, so a
  // pixel is ink exactly when its coverage reaches its cell's level: 0 never
  // does, 255 always does.
  rank_.assign(65536, 0);
  level_.assign(65536, 0);
  for (std::uint32_t r = 0; r < 65536; ++r) {
    rank_[order[r]] = static_cast<std::uint16_t>(r);
    const std::uint64_t need = 255ULL * (2 * r + 1);
    std::uint32_t t = static_cast<std::uint32_t>(need / 131072 + 1);  // smallest t with 131072·t > need
    level_[order[r]] = static_cast<std::uint8_t>(std::min<std::uint32_t>(t, 255));
  }
}

Bytes Screen::screenRows(std::span<const std::uint8_t> coverage, int width, int rows, int y0, double angleDeg,
                         std::string& error) const {
  error.clear();
  if (!error_.empty()) {
    error = error_;
    return {};
  }
  if (width < 1 || rows < 1 || coverage.size() != static_cast<std::size_t>(width) * rows) {
    error = "La cobertura no tiene " + std::to_string(width) + " × " + std::to_string(rows) + " píxeles.";
    return {};
  }
  const std::uint64_t du = fraction64(cosDeg(angleDeg) / cell_);  // per step along a row
  const std::uint64_t dv = fraction64(sinDeg(angleDeg) / cell_);
  const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
  Bytes out(rowBytes * rows);
  const std::uint8_t* level = levelsFor(du, dv).data();
  const std::uint64_t du8 = du * 8, dv8 = dv * 8;
  for (int row = 0; row < rows; ++row) {
    // u = x·du − y·dv and v = x·dv + y·du, modulo one cell.
    const std::uint64_t y = static_cast<std::uint64_t>(static_cast<std::int64_t>(y0) + row);
    std::uint64_t u = 0 - y * dv, v = y * du;
    const std::uint8_t* t = coverage.data() + static_cast<std::size_t>(row) * width;
    std::uint8_t* o = out.data() + rowBytes * row;
    int x = 0;
    for (; x + 8 <= width; x += 8, t += 8) {
      std::uint64_t eight;
      std::memcpy(&eight, t, 8);
      if (eight == 0 || eight == ~std::uint64_t{0}) {  // blank or solid: no cell needed
        *o++ = eight ? 0xFF : 0;
        u += du8;
        v += dv8;
        continue;
      }
      unsigned acc = 0;
      for (int k = 0; k < 8; ++k) {
        const unsigned cell = static_cast<unsigned>((u >> 48) & 0xFF00) | static_cast<unsigned>(v >> 56);
        acc = (acc << 1) | (t[k] >= level[cell]);
        u += du;
        v += dv;
      }
      *o++ = static_cast<std::uint8_t>(acc);
    }
    if (x < width) {
      unsigned acc = 0;
      for (int k = 0; k < 8; ++k, ++x) {
        unsigned bit = 0;
        if (x < width) {
          const unsigned cell = static_cast<unsigned>((u >> 48) & 0xFF00) | static_cast<unsigned>(v >> 56);
          bit = *t++ >= level[cell];
          u += du;
          v += dv;
        }
        acc = (acc << 1) | bit;
      }
      *o = static_cast<std::uint8_t>(acc);
    }
  }
  return out;
}

// At 0°, 90°, 180° and 270° the screen is a tile: u and v each follow one
// pixel axis, so the pixels only ever meet the cells at the few positions
// the steps along that axis reach (64 cells for a cell of 8 pixels). Ranked
// across the whole matrix, those few cells can fall unevenly around a tint's
// threshold (many of them tie on the spot value where dots touch, at 25, 50
// and 75 %), and a flat 50 % tint would print 55 % ink. So the cells the tile
// reaches are ranked among themselves, in the matrix's own order, and get
// thresholds (r + 0.5)/n of their own: a tint then inks the share of the
// tile it asks for.
const std::vector<std::uint8_t>& Screen::levelsFor(std::uint64_t du, std::uint64_t dv) const {
  if (du != 0 && dv != 0) return level_;
  const std::uint64_t step = du ? du : dv;
  for (const auto& [s, levels] : axisLevels_)
    if (s == step) return levels;
  // The cell positions that multiples of the step reach, forwards and back.
  bool reach[256] = {};
  std::uint64_t a = 0;
  for (int k = 0; k < 65536; ++k, a += step) {
    reach[a >> 56] = true;
    reach[(0 - a) >> 56] = true;
  }
  std::vector<std::uint32_t> order(65536);
  for (std::uint32_t c = 0; c < 65536; ++c) order[rank_[c]] = c;
  std::uint32_t n = 0;
  for (std::uint32_t c : order) n += reach[c >> 8] && reach[c & 0xFF];
  std::vector<std::uint8_t> levels = level_;  // cells no pixel reaches keep theirs
  std::uint32_t r = 0;
  for (std::uint32_t c : order) {
    if (!reach[c >> 8] || !reach[c & 0xFF]) continue;
    const std::uint64_t need = 255ULL * (2 * r + 1);
    levels[c] = static_cast<std::uint8_t>(std::min<std::uint64_t>(need / (2ULL * n) + 1, 255));
    ++r;
  }
  if (axisLevels_.size() >= 4) axisLevels_.erase(axisLevels_.begin());
  axisLevels_.emplace_back(step, std::move(levels));
  return axisLevels_.back().second;
}

Bytes Screen::strip(std::span<const std::uint8_t> coverage, int width, int rows, int y0, double angleDeg,
                    std::string& error) const {
  Bytes rowsBits = screenRows(coverage, width, rows, y0, angleDeg, error);
  if (!error.empty()) return {};
  Bytes z = deflate(rowsBits, 6);
  if (z.empty()) error = "No hay memoria suficiente para comprimir la banda.";
  return z;
}

}  // namespace trazalia::print
