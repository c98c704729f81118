// Perspective warp: the homography of a quadrilateral and the CPU image warp
// that draws a picture into it.
//
// A 3 × 3 matrix is nine doubles in row order (a b c / d e f / g h i); it
// maps a point (x, y) to ((a x + b y + c) / w, (d x + e y + f) / w) with
// w = g x + h y + i. A quadrilateral is eight doubles, the corners top-left,
// top-right, bottom-right, bottom-left as x, y pairs.
//
// Pixels are RGBA8 as a canvas gives them: 4 bytes a pixel, row by row
// without padding, straight (not premultiplied) alpha. Nothing throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace trazalia::image {

using Matrix3 = std::array<double, 9>;
using Quad = std::array<double, 8>;

// The matrix taking the unit square's corners (0,0), (1,0), (1,1), (0,1) to
// the quad's corners in order. With sx = x0 − x1 + x2 − x3 and sy likewise
// both below 1e-9 (a parallelogram) it is the affine frame of corners 0, 1
// and 3; otherwise the projective solution with h33 = 1. Nothing for a
// non-finite coordinate, when the edges meeting at corner 2 are parallel
// (their cross product is below 1e-12 of the quad's size squared; for a
// parallelogram this is the affine frame's determinant), or when an entry
// of the result is not finite.
std::optional<Matrix3> unitSquareToQuad(const Quad& quad);

// The inverse by the adjugate. Nothing when |det| < 1e-18, when the
// determinant is rounding noise for the size of the entries (below 1e-14 of
// the product of the rows' lengths, which bounds it), or when any entry of
// the result is not finite.
std::optional<Matrix3> invert(const Matrix3& m);

// a · b: the matrix applying b first, then a.
Matrix3 multiply(const Matrix3& a, const Matrix3& b);

// Whether the quad is a strictly convex quadrilateral: at every corner k the
// cross product of the edges k → k+1 and k+1 → k+2 (mod 4) has a magnitude
// of at least 1e-9 and the same sign as at the others. False for crossed
// ("bow-tie"), concave and degenerate quads (three corners on a line, a
// repeated corner) and for coordinates that are not finite.
bool validQuad(const Quad& quad);

// Output sides of at most this many pixels.
inline constexpr int kMaxWarpSide = 16000;
// Sources of at most this many pixels (400,000,000 bytes).
inline constexpr std::size_t kMaxWarpSourcePixels = 100'000'000;

// Rows y0 … y1 − 1 of a warp's output, `outWidth` × (y1 − y0) pixels of
// straight RGBA written into `band`, from `source` (width × height straight
// RGBA). `outputToUnit` maps output pixel coordinates to the source's unit
// square (u, v in 0…1 cover the whole source).
//
// Each output pixel (x, y) is sampled at its centre: q = M · (x + 0.5,
// y + 0.5, 1). With w = q.z ≤ 0, or (u, v) = q.xy / w outside 0…1, it is
// transparent (0, 0, 0, 0). Otherwise the four source pixels nearest
// (u × width − 0.5, v × height − 0.5), clamped to the source's edge pixels,
// are blended bilinearly in premultiplied terms: alpha A = Σ wᵢ aᵢ and colour
// Σ wᵢ aᵢ cᵢ / A, each rounded. Premultiplying every tap in full precision
// (rather than storing premultiplied bytes, which for alpha a hold only a + 1
// colours out of 256) keeps every semi-transparent colour: a sample on a
// pixel centre gives that pixel back exactly, and invisible colour under
// transparent pixels never bleeds into their neighbours. Fully transparent
// output pixels are (0, 0, 0, 0).
//
// False, with `band` untouched, when the sizes do not fit (sides 1 …
// kMaxWarpSide, 0 ≤ y0 < y1 ≤ outHeight, buffers of the stated sizes) or the
// matrix has an entry that is not finite.
bool warpRows(std::span<const std::uint8_t> source, int width, int height, const Matrix3& outputToUnit, int outWidth,
              int outHeight, int y0, int y1, std::span<std::uint8_t> band);

// Set up once, render many: the source picture held for a series of bands,
// and the band buffer reused between them. Memory comes from malloc and a
// failed allocation is an empty result, never an abort, so a picture too
// large for the WebAssembly heap fails gracefully.
class Warper {
 public:
  Warper() = default;
  Warper(const Warper&) = delete;
  Warper& operator=(const Warper&) = delete;
  ~Warper();

  // Room for width × height straight RGBA pixels, for the caller to fill;
  // empty when a side is not positive, the picture has more than
  // kMaxWarpSourcePixels pixels, or the memory cannot be had (then no source
  // is held). A buffer of the same size is reused.
  std::span<std::uint8_t> source(int width, int height);

  // Marks the filled source ready for rendering. The pixels stay as they are
  // (see warpRows on why they are not premultiplied here).
  void prepare();

  // Rows y0 … y1 − 1 of the output (see warpRows) in the warper's band
  // buffer, valid until the next call; empty when there is no prepared
  // source, the sizes do not fit or the band's memory cannot be had.
  std::span<const std::uint8_t> render(const Matrix3& outputToUnit, int outWidth, int outHeight, int y0, int y1);

  // Frees the source and the band buffer.
  void release();

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  std::uint8_t* source_ = nullptr;
  std::size_t sourceBytes_ = 0;
  std::uint8_t* band_ = nullptr;
  std::size_t bandBytes_ = 0;
  int width_ = 0, height_ = 0;
  bool prepared_ = false;
};

}  // namespace trazalia::image
