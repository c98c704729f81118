// Perspective warp: homographies of quadrilaterals and the CPU image warp.
#include <trazalia/image/warp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace trazalia::image {

namespace {

bool finite(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Four floats in one vector register (SSE natively, SIMD128 in
// WebAssembly): one pixel's R, G, B and A.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));
using Byte4 = std::uint8_t __attribute__((vector_size(4)));

// One RGBA pixel's bytes as floats, and four floats (0…255, already offset
// for rounding) back to bytes. GCC turns the generic conversions into one
// scalar conversion a lane, so natively the SSE2 instructions are spelt out;
// Clang compiles the generic form to SIMD128's widening instructions.
#ifdef __SSE2__
inline Float4 pixelFloats(const std::uint8_t* p) {
  std::int32_t bytes;
  std::memcpy(&bytes, p, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
  return reinterpret_cast<Float4>(_mm_cvtepi32_ps(wide));
}
inline void storePixel(Float4 v, std::uint8_t* out) {
  const __m128i i = _mm_cvttps_epi32(reinterpret_cast<__m128>(v));
  const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(i, i), i));
  std::memcpy(out, &bytes, 4);
}
#else
inline Float4 pixelFloats(const std::uint8_t* p) {
  Byte4 bytes;
  std::memcpy(&bytes, p, 4);
  return __builtin_convertvector(bytes, Float4);
}
inline void storePixel(Float4 v, std::uint8_t* out) {
  const Byte4 bytes = __builtin_convertvector(__builtin_convertvector(v, Int4), Byte4);
  std::memcpy(out, &bytes, 4);
}
#endif

// (x, x, x, 1) without a lane insert: x × (1, 1, 1, 0) + (0, 0, 0, 1).
constexpr Float4 kColourLanes = {1, 1, 1, 0}, kAlphaLane = {0, 0, 0, 1};
inline Float4 colourScale(float x) { return x * kColourLanes + kAlphaLane; }

// One source pixel premultiplied in full precision: (r a, g a, b a, a).
inline Float4 premultipliedTap(const std::uint8_t* p) {
  const Float4 c = pixelFloats(p);
  return c * colourScale(c[3]);
}

bool bandFits(std::size_t sourceBytes, int width, int height, int outWidth, int outHeight, int y0, int y1,
              std::size_t bandBytes) {
  if (width <= 0 || height <= 0 || outWidth <= 0 || outHeight <= 0) return false;
  if (outWidth > kMaxWarpSide || outHeight > kMaxWarpSide) return false;
  if (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > kMaxWarpSourcePixels) return false;
  if (y0 < 0 || y1 <= y0 || y1 > outHeight) return false;
  return sourceBytes == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4 &&
         bandBytes == static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(y1 - y0) * 4;
}

}  // namespace

std::optional<Matrix3> unitSquareToQuad(const Quad& quad) {
  if (!finite(quad)) return std::nullopt;
  const double x0 = quad[0], y0 = quad[1], x1 = quad[2], y1 = quad[3];
  const double x2 = quad[4], y2 = quad[5], x3 = quad[6], y3 = quad[7];
  const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
  const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
  // The edges from corner 2 span the quad; for a parallelogram their cross
  // product is also the affine frame's determinant. Compared with the
  // quad's size squared, so that the test means the same at any scale.
  const double den = dx1 * dy2 - dx2 * dy1;
  const double size = std::max({std::abs(dx1), std::abs(dx2), std::abs(dy1), std::abs(dy2), std::abs(x0 - x2),
                                std::abs(y0 - y2)});
  if (!(std::abs(den) > 1e-12 * size * size)) return std::nullopt;
  Matrix3 m;
  if (std::abs(sx) < 1e-9 && std::abs(sy) < 1e-9) {
    m = {x1 - x0, x3 - x0, x0, y1 - y0, y3 - y0, y0, 0, 0, 1};
  } else {
    const double g = (sx * dy2 - dx2 * sy) / den;
    const double h = (dx1 * sy - sx * dy1) / den;
    m = {x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0, g, h, 1};
  }
  if (!finite(m)) return std::nullopt;
  return m;
}

std::optional<Matrix3> invert(const Matrix3& m) {
  if (!finite(m)) return std::nullopt;
  const auto [a, b, c, d, e, f, g, h, i] = m;
  // Cofactors: the inverse is their transpose over the determinant.
  const double ca = e * i - f * h, cb = f * g - d * i, cc = d * h - e * g;
  const double det = a * ca + b * cb + c * cc;
  // The sum of the absolute products the determinant is made of bounds its
  // rounding error; a determinant within a tiny fraction of it is noise,
  // however large or small the entries are.
  const double products = std::abs(a) * (std::abs(e * i) + std::abs(f * h)) +
                          std::abs(b) * (std::abs(f * g) + std::abs(d * i)) +
                          std::abs(c) * (std::abs(d * h) + std::abs(e * g));
  if (!(std::abs(det) >= 1e-18) || !(std::abs(det) > 1e-12 * products)) return std::nullopt;
  const double k = 1 / det;
  const Matrix3 r = {ca * k,
                     (c * h - b * i) * k,
                     (b * f - c * e) * k,
                     cb * k,
                     (a * i - c * g) * k,
                     (c * d - a * f) * k,
                     cc * k,
                     (b * g - a * h) * k,
                     (a * e - b * d) * k};
  if (!finite(r)) return std::nullopt;
  return r;
}

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 r{};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      r[row * 3 + col] = a[row * 3] * b[col] + a[row * 3 + 1] * b[3 + col] + a[row * 3 + 2] * b[6 + col];
  return r;
}

bool validQuad(const Quad& quad) {
  if (!finite(quad)) return false;
  int sign = 0;
  for (int k = 0; k < 4; ++k) {
    const int k1 = (k + 1) % 4, k2 = (k + 2) % 4;
    const double ex = quad[k1 * 2] - quad[k * 2], ey = quad[k1 * 2 + 1] - quad[k * 2 + 1];
    const double fx = quad[k2 * 2] - quad[k1 * 2], fy = quad[k2 * 2 + 1] - quad[k1 * 2 + 1];
    const double cross = ex * fy - ey * fx;
    if (!(std::abs(cross) >= 1e-9)) return false;
    const int s = cross > 0 ? 1 : -1;
    if (sign != 0 && s != sign) return false;
    sign = s;
  }
  return true;
}

bool warpRows(std::span<const std::uint8_t> source, int width, int height, const Matrix3& m, int outWidth,
              int outHeight, int y0, int y1, std::span<std::uint8_t> band) {
  if (!bandFits(source.size(), width, height, outWidth, outHeight, y0, y1, band.size()) || !finite(m)) return false;
  const std::uint8_t* src = source.data();
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  // Samples are clamped to the edge pixels' centres. The right-hand (lower)
  // tap is the next pixel, except in a one-pixel-wide (high) source; the
  // left (upper) tap never passes the last-but-one pixel, so at the very
  // edge the weight is wholly on the edge pixel.
  const double maxX = width - 1, maxY = height - 1;
  const int lastX = std::max(width - 2, 0), lastY = std::max(height - 2, 0);
  const std::size_t stepX = width > 1 ? 4 : 0, stepY = height > 1 ? rowBytes : 0;
  std::uint8_t* out = band.data();
  for (int y = y0; y < y1; ++y) {
    // q along the row: each pixel adds the matrix's first column.
    const double py = y + 0.5;
    double qx = m[0] * 0.5 + m[1] * py + m[2];
    double qy = m[3] * 0.5 + m[4] * py + m[5];
    double qw = m[6] * 0.5 + m[7] * py + m[8];
    for (int x = 0; x < outWidth; ++x, out += 4, qx += m[0], qy += m[3], qw += m[6]) {
      const double inv = qw > 0 ? 1 / qw : 0;
      const double u = qx * inv, v = qy * inv;
      if (!(qw > 0 && u >= 0 && u <= 1 && v >= 0 && v <= 1)) {
        std::memset(out, 0, 4);
        continue;
      }
      const double sx = std::min(std::max(u * width - 0.5, 0.0), maxX);
      const double sy = std::min(std::max(v * height - 0.5, 0.0), maxY);
      const int ix = std::min(static_cast<int>(sx), lastX), iy = std::min(static_cast<int>(sy), lastY);
      const float fx = static_cast<float>(sx - ix), fy = static_cast<float>(sy - iy);
      const std::uint8_t* p = src + static_cast<std::size_t>(iy) * rowBytes + static_cast<std::size_t>(ix) * 4;
      const Float4 top = premultipliedTap(p) * (1 - fx) + premultipliedTap(p + stepX) * fx;
      const Float4 bottom = premultipliedTap(p + stepY) * (1 - fx) + premultipliedTap(p + stepY + stepX) * fx;
      const Float4 sum = top * (1 - fy) + bottom * fy;
      const float alpha = sum[3];
      if (!(alpha >= 0.5f)) {
        std::memset(out, 0, 4);
        continue;
      }
      // Back to straight colour, rounded; alpha is the sum itself.
      storePixel(sum * colourScale(1 / alpha) + 0.5f, out);
    }
  }
  return true;
}

Warper::~Warper() { release(); }

std::span<std::uint8_t> Warper::source(int width, int height) {
  prepared_ = false;
  if (width <= 0 || height <= 0 ||
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > kMaxWarpSourcePixels) {
    release();
    return {};
  }
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (bytes != sourceBytes_) {
    // The old picture goes first, so that two never need to fit at once.
    std::free(source_);
    source_ = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (!source_) {
      release();
      return {};
    }
    sourceBytes_ = bytes;
  }
  width_ = width;
  height_ = height;
  return {source_, bytes};
}

void Warper::prepare() { prepared_ = source_ != nullptr; }

std::span<const std::uint8_t> Warper::render(const Matrix3& outputToUnit, int outWidth, int outHeight, int y0,
                                             int y1) {
  if (!prepared_) return {};
  if (outWidth <= 0 || outWidth > kMaxWarpSide || y0 < 0 || y1 <= y0 || y1 > outHeight || outHeight > kMaxWarpSide)
    return {};
  const std::size_t bytes = static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(y1 - y0) * 4;
  if (bytes > bandBytes_) {
    std::free(band_);
    band_ = static_cast<std::uint8_t*>(std::malloc(bytes));
    bandBytes_ = band_ ? bytes : 0;
    if (!band_) return {};
  }
  const std::span<std::uint8_t> band(band_, bytes);
  if (!warpRows({source_, sourceBytes_}, width_, height_, outputToUnit, outWidth, outHeight, y0, y1, band)) return {};
  return band;
}

void Warper::release() {
  std::free(source_);
  std::free(band_);
  source_ = band_ = nullptr;
  sourceBytes_ = bandBytes_ = 0;
  width_ = height_ = 0;
  prepared_ = false;
}

}  // namespace trazalia::image
