// Colour and sharpness adjustments: auto levels, colour temperature and the
// unsharp mask.
#include <trazalia/image/pixels.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace trazalia::image {

namespace {

bool fits(std::size_t bytes, int width, int height) {
  return width > 0 && height > 0 && bytes == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

std::uint8_t clampByte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
}

using Lut = std::array<std::uint8_t, 256>;

void applyLuts(std::span<std::uint8_t> rgba, const Lut& r, const Lut& g, const Lut& b) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    rgba[i] = r[rgba[i]];
    rgba[i + 1] = g[rgba[i + 1]];
    rgba[i + 2] = b[rgba[i + 2]];
  }
}

}  // namespace

bool autoLevels(std::span<std::uint8_t> rgba) {
  if (rgba.size() % 4 != 0) return false;
  std::array<std::array<std::uint64_t, 256>, 3> hist{};
  std::uint64_t counted = 0;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    if (rgba[i + 3] == 0) continue;
    ++hist[0][rgba[i]];
    ++hist[1][rgba[i + 1]];
    ++hist[2][rgba[i + 2]];
    ++counted;
  }
  if (counted == 0) return true;
  const double clip = 0.005 * static_cast<double>(counted);
  std::array<Lut, 3> lut;
  for (int c = 0; c < 3; ++c) {
    // Since each end clips at most 0.5 %, low never exceeds high.
    int low = 0, high = 255;
    std::uint64_t run = 0;
    for (int v = 0; v < 256; ++v)
      if ((run += hist[c][v]) > clip) {
        low = v;
        break;
      }
    run = 0;
    for (int v = 255; v >= 0; --v)
      if ((run += hist[c][v]) > clip) {
        high = v;
        break;
      }
    const double scale = 255.0 / std::max(1, high - low);
    for (int v = 0; v < 256; ++v) lut[c][v] = clampByte((v - low) * scale);
  }
  applyLuts(rgba, lut[0], lut[1], lut[2]);
  return true;
}

bool temperature(std::span<std::uint8_t> rgba, double t) {
  if (rgba.size() % 4 != 0) return false;
  const double shift = 0.35 * std::clamp(std::isfinite(t) ? t : 0.0, -100.0, 100.0);
  Lut red, same, blue;
  for (int v = 0; v < 256; ++v) {
    red[v] = clampByte(v + shift);
    same[v] = static_cast<std::uint8_t>(v);
    blue[v] = clampByte(v - shift);
  }
  applyLuts(rgba, red, same, blue);
  return true;
}

namespace {

// Where the compiler vectorises (SSE2, NEON, WebAssembly SIMD) the blur runs
// on all four bytes of every pixel in contiguous 16-bit lanes; elsewhere (the
// plain WebAssembly build) each pixel's three colour channels are summed in
// 32-bit registers, which needs half the multiplications and skips alpha.
#if (defined(__SSE2__) || defined(__ARM_NEON) || defined(__wasm_simd128__)) && !defined(TRAZALIA_SCALAR_LANES)
constexpr bool kVectorLanes = true;
#else
constexpr bool kVectorLanes = false;
#endif

// (a × w) ≫ 16 on 16-bit lanes: compilers map it to one "multiply high"
// instruction per 8 lanes (SSE2 pmulhuw) when they vectorise the loops below.
inline std::uint16_t mulHigh(std::uint16_t a, std::uint16_t w) {
  return static_cast<std::uint16_t>((static_cast<std::uint32_t>(a) * w) >> 16);
}

// The horizontal blur (Q8) of the row's pixels whose taps stay inside it,
// bytes [from, to).
void blurInterior(std::uint16_t* __restrict out, const std::uint8_t* __restrict in, std::size_t from, std::size_t to,
                  const std::vector<std::uint16_t>& weight, std::uint16_t bias) {
  const std::size_t k = weight.size() - 1;
  if constexpr (kVectorLanes) {
    const std::uint16_t w0 = weight[0];
    for (std::size_t i = from; i < to; ++i) out[i] = bias + mulHigh(static_cast<std::uint16_t>(in[i] << 8), w0);
    for (std::size_t j = 1; j <= k; ++j) {
      const std::uint16_t wj = weight[j];
      const std::size_t off = j * 4;
      for (std::size_t i = from; i < to; ++i)
        out[i] += mulHigh(static_cast<std::uint16_t>(in[i - off] << 8), wj) +
                  mulHigh(static_cast<std::uint16_t>(in[i + off] << 8), wj);
    }
  } else {
    for (std::size_t i = from; i < to; i += 4)
      for (std::size_t c = i; c < i + 3; ++c) {
        std::uint32_t sum = std::uint32_t{in[c]} * weight[0];  // Q16, at most 255 · 2^16
        for (std::size_t j = 1; j <= k; ++j) sum += std::uint32_t(in[c - j * 4] + in[c + j * 4]) * weight[j];
        out[c] = static_cast<std::uint16_t>((sum + 128) >> 8);
      }
  }
}

// The vertical blur (Q8) of one row from the horizontally blurred rows
// rows[0] (the row itself), rows[j] and rows[k + j] (j above and below).
void blurVertical(std::uint16_t* __restrict out, const std::vector<const std::uint16_t*>& rows, std::size_t n,
                  const std::vector<std::uint16_t>& weight, std::uint16_t bias) {
  const std::size_t k = weight.size() - 1;
  if constexpr (kVectorLanes) {
    const std::uint16_t* mid = rows[0];
    for (std::size_t i = 0; i < n; ++i) out[i] = bias + mulHigh(mid[i], weight[0]);
    for (std::size_t j = 1; j <= k; ++j) {
      const std::uint16_t* __restrict up = rows[j];
      const std::uint16_t* __restrict down = rows[k + j];
      const std::uint16_t wj = weight[j];
      for (std::size_t i = 0; i < n; ++i) out[i] += mulHigh(up[i], wj) + mulHigh(down[i], wj);
    }
  } else {
    // At most 65280 · 2^16 in all: fits 32 bits (side weights are below 2^15).
    for (std::size_t i = 0; i < n; i += 4)
      for (std::size_t c = i; c < i + 3; ++c) {
        std::uint32_t sum = std::uint32_t{rows[0][c]} * weight[0];
        for (std::size_t j = 1; j <= k; ++j) sum += (std::uint32_t{rows[j][c]} + rows[k + j][c]) * weight[j];
        out[c] = static_cast<std::uint16_t>((sum + 32768) >> 16);
      }
  }
}

// The unsharp rule on one byte, in 16-bit arithmetic: d in Q4 (the blur's
// Q8 value ≫ 4), the correction d × amount (Q13) in half units, rounded.
inline std::uint8_t sharpen(std::uint8_t v, std::uint16_t blur, std::int16_t amount) {
  const auto d = static_cast<std::int16_t>((v << 4) - (blur >> 4));
  const auto twice = static_cast<std::int16_t>((static_cast<std::int32_t>(d) * amount) >> 16);
  const std::int16_t step = (d > 32 || d < -32) ? twice : 0;  // |d| > 2
  const int out = v + ((step + 1) >> 1);
  return static_cast<std::uint8_t>(out < 0 ? 0 : out > 255 ? 255 : out);
}

// Alpha bytes carry a zero amount, so they come out unchanged.
void sharpenRow(std::uint8_t* __restrict row, const std::uint16_t* __restrict blur,
                const std::int16_t* __restrict amount, std::size_t n) {
  if constexpr (kVectorLanes) {
    for (std::size_t i = 0; i < n; ++i) row[i] = sharpen(row[i], blur[i], amount[i]);
  } else {
    for (std::size_t i = 0; i < n; i += 4)
      for (std::size_t c = i; c < i + 3; ++c) row[c] = sharpen(row[c], blur[c], amount[c]);
  }
}

}  // namespace

// The blur runs in 16-bit fixed point: values in Q8 (v · 256), Gaussian
// weights in Q16 summing to 65536. With vector lanes products keep their high
// half, each truncating at most one Q8 unit; a bias of half a unit per tap
// centres the error, which stays within a few hundredths of a level, far
// below the threshold of 2. The 32-bit path rounds once per pass.
// Rows are blurred horizontally into a ring of 2k + 1 rows, so the vertical
// pass for row y can run, and row y be sharpened in place, as soon as row
// y + k has been read: rows above y are no longer needed and rows below it
// are still original.
bool unsharpMask(std::span<std::uint8_t> rgba, int width, int height, double amount, double radius) {
  if (!fits(rgba.size(), width, height)) return false;
  amount = std::clamp(std::isfinite(amount) ? amount : 0.0, 0.0, 3.99);
  radius = std::clamp(std::isfinite(radius) ? radius : 0.0, 0.0, 64.0);
  const auto amountQ13 = static_cast<std::int16_t>(std::lround(amount * 8192));
  if (radius <= 0 || amountQ13 == 0) return true;

  const int k = static_cast<int>(std::ceil(3 * radius));
  std::vector<std::uint16_t> weight(static_cast<std::size_t>(k) + 1);
  {
    std::vector<double> g(weight.size());
    double sum = 0;
    for (int j = 0; j <= k; ++j) {
      g[j] = std::exp(-(j * j) / (2 * radius * radius));
      sum += j ? 2 * g[j] : g[j];
    }
    long total = 0;
    for (int j = 1; j <= k; ++j) total += 2 * (weight[j] = static_cast<std::uint16_t>(std::lround(g[j] / sum * 65536)));
    weight[0] = static_cast<std::uint16_t>(std::min(65535L, 65536 - total));
  }
  const auto bias = static_cast<std::uint16_t>(kVectorLanes ? k : 0);  // half a unit for each of 2k + 1 taps

  const std::size_t w = static_cast<std::size_t>(width), rowBytes = w * 4;
  const int slots = 2 * k + 1;
  std::vector<std::uint16_t> ring(static_cast<std::size_t>(slots) * rowBytes);
  std::vector<std::uint16_t> blur(rowBytes);
  std::vector<std::int16_t> amounts(rowBytes);
  for (std::size_t i = 0; i < rowBytes; ++i) amounts[i] = i % 4 == 3 ? 0 : amountQ13;
  std::vector<const std::uint16_t*> rows(static_cast<std::size_t>(slots));
  std::uint8_t* px = rgba.data();

  auto slot = [&](int row) { return ring.data() + static_cast<std::size_t>(row % slots) * rowBytes; };

  auto blurRow = [&](int row) {
    const std::uint8_t* src = px + static_cast<std::size_t>(row) * rowBytes;
    std::uint16_t* dst = slot(row);
    const int interior0 = std::min(k, width), interior1 = std::max(interior0, width - k);
    blurInterior(dst, src, static_cast<std::size_t>(interior0) * 4, static_cast<std::size_t>(interior1) * 4, weight,
                 bias);
    // Pixels near the ends, with the edge pixel repeated.
    auto edge = [&](int x) {
      for (int c = 0; c < 4; ++c) {
        auto at = [&](int xx) { return static_cast<std::uint16_t>(src[static_cast<std::size_t>(xx) * 4 + c] << 8); };
        std::uint16_t s = static_cast<std::uint16_t>(k) + mulHigh(at(x), weight[0]);
        for (int j = 1; j <= k; ++j)
          s += mulHigh(at(std::max(0, x - j)), weight[j]) + mulHigh(at(std::min(width - 1, x + j)), weight[j]);
        dst[static_cast<std::size_t>(x) * 4 + c] = s;
      }
    };
    for (int x = 0; x < interior0; ++x) edge(x);
    for (int x = interior1; x < width; ++x) edge(x);
  };

  int blurred = 0;  // rows blurred horizontally so far
  for (int y = 0; y < height; ++y) {
    for (; blurred <= std::min(height - 1, y + k); ++blurred) blurRow(blurred);
    rows[0] = slot(y);
    for (int j = 1; j <= k; ++j) {
      rows[j] = slot(std::max(0, y - j));
      rows[k + j] = slot(std::min(height - 1, y + j));
    }
    blurVertical(blur.data(), rows, rowBytes, weight, bias);
    sharpenRow(px + static_cast<std::size_t>(y) * rowBytes, blur.data(), amounts.data(), rowBytes);
  }
  return true;
}

namespace {

using Matrix = std::array<float, 9>;

// The filter functions' matrices, on linear combinations of sRGB values
// with the luminance weights 0.213, 0.715 and 0.072.
Matrix saturateMatrix(double s) {
  const auto f = [](double v) { return static_cast<float>(v); };
  return {f(0.213 + 0.787 * s), f(0.715 - 0.715 * s), f(0.072 - 0.072 * s),
          f(0.213 - 0.213 * s), f(0.715 + 0.285 * s), f(0.072 - 0.072 * s),
          f(0.213 - 0.213 * s), f(0.715 - 0.715 * s), f(0.072 + 0.928 * s)};
}

Matrix hueMatrix(double degrees) {
  const double a = degrees * 3.14159265358979323846 / 180, c = std::cos(a), s = std::sin(a);
  const auto f = [](double v) { return static_cast<float>(v); };
  return {f(0.213 + c * 0.787 - s * 0.213), f(0.715 - c * 0.715 - s * 0.715), f(0.072 - c * 0.072 + s * 0.928),
          f(0.213 - c * 0.213 + s * 0.143), f(0.715 + c * 0.285 + s * 0.140), f(0.072 - c * 0.072 - s * 0.283),
          f(0.213 - c * 0.213 - s * 0.787), f(0.715 - c * 0.715 + s * 0.715), f(0.072 + c * 0.928 + s * 0.072)};
}

// One matrix on three planes, clamped to 0…1; plain loops over separate
// planes, which the compiler vectorises.
void applyMatrix(float* __restrict r, float* __restrict g, float* __restrict b, std::size_t n, const Matrix& m) {
  for (std::size_t i = 0; i < n; ++i) {
    const float R = r[i], G = g[i], B = b[i];
    r[i] = std::clamp(m[0] * R + m[1] * G + m[2] * B, 0.0f, 1.0f);
    g[i] = std::clamp(m[3] * R + m[4] * G + m[5] * B, 0.0f, 1.0f);
    b[i] = std::clamp(m[6] * R + m[7] * G + m[8] * B, 0.0f, 1.0f);
  }
}

}  // namespace

bool adjust(std::span<std::uint8_t> rgba, int width, int height, const Adjustments& a) {
  if (!fits(rgba.size(), width, height)) return false;
  const auto finite = [](double v, double lo, double hi) { return std::clamp(std::isfinite(v) ? v : 0.0, lo, hi); };
  const double brightness = 1 + finite(a.brightness, -100, 100) / 100;
  const double contrast = 1 + finite(a.contrast, -100, 100) / 100;
  const double saturation = 1 + finite(a.saturation, -100, 100) / 100;
  const double hue = finite(a.hue, -180, 180);
  const double shift = 0.35 * finite(a.temperature, -100, 100);
  const bool matrices = saturation != 1 || hue != 0;

  // Brightness then contrast act on each channel alone: one table from the
  // byte to the value in 0…1 (the temperature's shift, in levels, joins the
  // last step when no matrix follows).
  std::array<float, 256> level{};
  for (int v = 0; v < 256; ++v) {
    const double x = std::clamp(v / 255.0 * brightness, 0.0, 1.0);
    level[v] = static_cast<float>(std::clamp((x - 0.5) * contrast + 0.5, 0.0, 1.0));
  }
  Lut red, green, blue;
  for (int v = 0; v < 256; ++v) {
    red[v] = clampByte(v + shift);
    green[v] = static_cast<std::uint8_t>(v);
    blue[v] = clampByte(v - shift);
  }
  if (!matrices) {
    Lut r, g, b;
    for (int v = 0; v < 256; ++v) {
      const std::uint8_t byte = clampByte(level[v] * 255.0);
      r[v] = red[byte];
      g[v] = byte;
      b[v] = blue[byte];
    }
    applyLuts(rgba, r, g, b);
  } else {
    const Matrix sat = saturateMatrix(saturation), rot = hueMatrix(hue);
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<float> R(w), G(w), B(w);
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = rgba.data() + static_cast<std::size_t>(y) * w * 4;
      for (std::size_t x = 0; x < w; ++x) {
        R[x] = level[row[x * 4]];
        G[x] = level[row[x * 4 + 1]];
        B[x] = level[row[x * 4 + 2]];
      }
      if (saturation != 1) applyMatrix(R.data(), G.data(), B.data(), w, sat);
      if (hue != 0) applyMatrix(R.data(), G.data(), B.data(), w, rot);
      for (std::size_t x = 0; x < w; ++x) {
        row[x * 4] = red[static_cast<std::uint8_t>(R[x] * 255.0f + 0.5f)];
        row[x * 4 + 1] = static_cast<std::uint8_t>(G[x] * 255.0f + 0.5f);
        row[x * 4 + 2] = blue[static_cast<std::uint8_t>(B[x] * 255.0f + 0.5f)];
      }
    }
  }
  if (a.sharpen > 0) return unsharpMask(rgba, width, height, a.sharpen, a.radius);
  return true;
}

}  // namespace trazalia::image

