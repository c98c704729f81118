// Pixel operations of the image panel: background removal (AI matte, key
// colour), colour and sharpness adjustments, empty-border trimming, edge
// colour bleeding and the retouch brush's dabs.
//
// Every kernel works in place on one RGBA8 buffer: 4 bytes a pixel (R, G, B,
// A), row by row without padding, straight (not premultiplied) alpha. One
// call handles the whole buffer. Kernels that take a buffer and its size
// return false, and leave the buffer untouched, when the buffer does not hold
// exactly width × height pixels. Nothing throws.
#pragma once

#include <cstdint>
#include <span>

namespace trazalia::image {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// A rectangle of pixels; `empty` (with w = h = 0) when it holds none.
struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty = true;
};

// Applies a background mask (one byte per pixel, 255 = object) to the alpha.
// With h = hardness / 100 (0…100), the mask m (0…1) is stretched from
// [0.45 h, 1 − 0.45 h] onto [0, 1] and clamped, and alpha becomes
// round(alpha × m). Hardness 0 passes the mask through; 100 maps 0.45…0.55
// onto 0…1. Colour is untouched. False when the mask size differs from the
// pixel count.
bool matteToAlpha(std::span<std::uint8_t> rgba, std::span<const std::uint8_t> mask, double hardness);

// Removes a key colour: with u = tolerance / 100 × 200 (tolerance 0…100) and
// feather f = max(8, 0.35 u), a pixel at RGB distance d from the key keeps
// alpha × factor, factor being 0 up to u, 1 from u + f and linear between.
// With `fromEdges` only background connected to the image border (through
// 4-neighbours whose distance is within u) is removed, plus the feathered
// pixels bordering it; an enclosed area of key colour stays. Fully
// transparent pixels are never judged by their invisible colour: they stay
// as they are, but the connection to the border passes through them.
bool removeColor(std::span<std::uint8_t> rgba, int width, int height, Rgb key, double tolerance, bool fromEdges);

// Stretches each of R, G and B to the full range: from a histogram of the
// visible pixels (alpha > 0), the darkest and lightest 0.5 % are clipped and
// the rest mapped linearly onto 0…255. Alpha is untouched; a buffer without
// visible pixels is left as it is.
bool autoLevels(std::span<std::uint8_t> rgba);

// Warms (t > 0) or cools (t < 0) the colour: red += 0.35 t, blue −= 0.35 t,
// rounded and clamped (t in −100…100).
bool temperature(std::span<std::uint8_t> rgba, double t);

// Sharpens R, G and B: a Gaussian blur (σ = radius, kernel to 3σ, edge pixels
// repeated) gives the blurred value b; where |v − b| > 2, v += (v − b) ×
// amount, rounded and clamped. Alpha is untouched. Amount is limited to
// 0…3.99 (the editor uses at most 1.2) and radius to 0…64 (radius 0 changes
// nothing). The blur is computed in fixed point, within a few hundredths of a
// level of the exact one.
bool unsharpMask(std::span<std::uint8_t> rgba, int width, int height, double amount, double radius = 1.2);

// The panel's colour and sharpness adjustments, each 0 when unused:
// brightness, contrast and saturation −100…100 (per cent added to 100 %),
// hue −180…180 degrees, temperature −100…100, sharpen amount 0…4 with its
// Gaussian radius.
struct Adjustments {
  double brightness = 0, contrast = 0, saturation = 0, hue = 0, temperature = 0;
  double sharpen = 0, radius = 1.2;
};

// Applies the adjustments in one pass over the pixels, alpha untouched:
// brightness, contrast, saturation and hue as the filter functions of the
// same names act on 8-bit sRGB colour (in that order, each clamped to the
// displayable range), then the temperature, then the unsharp mask.
bool adjust(std::span<std::uint8_t> rgba, int width, int height, const Adjustments& a);

struct BorderColour {
  Rgb colour;
  bool found = false;  // false when no sampled border pixel is visible
};

// The most frequent colour around the border, for picking a key colour:
// every second pixel of the top and bottom rows (x = 0, 2, 4, …, top then
// bottom at each x) and then of the left and right columns (y = 0, 2, 4, …),
// skipping fully transparent ones, each reduced to 5 bits a channel. The
// most frequent reduced colour wins (on a tie the one met first); each
// channel comes back as its 5-bit value × 8 + 4.
BorderColour dominantBorderColour(std::span<const std::uint8_t> rgba, int width, int height);

// The same from the image's edges alone, so that a large image need not be
// read whole: `rows` holds the top row then the bottom row (2 × width
// pixels), `columns` the left column then the right column, each as a row
// (2 × height pixels). Nothing is found when the sizes do not match.
BorderColour dominantEdgeColour(std::span<const std::uint8_t> rows, std::span<const std::uint8_t> columns, int width,
                                int height);

// The smallest rectangle holding every pixel whose alpha is above
// `threshold`; empty when there is none (or the size does not match).
PixelRect cropBounds(std::span<const std::uint8_t> rgba, int width, int height, int threshold = 8);

// Gives every pixel whose alpha is at most `threshold` the colour of a
// nearby visible pixel (alpha above it), spreading the edge colours outwards
// along 3-4 chamfer distances in two sweeps; alpha is unchanged. Used before
// enlarging a cut-out so that the resampling never pulls in the invisible
// (often black) colour around the object. A buffer without visible pixels is
// left as it is.
bool bleedIntoTransparent(std::span<std::uint8_t> rgba, int width, int height, int threshold = 8);

enum class DabMode : std::uint8_t { erase, clone, restore };

// One round dab of the retouch brush at (cx, cy) in image pixels (pixel
// (x, y) covers [x, x + 1] × [y, y + 1]). Its strength m at a pixel centre at
// distance ρ is 1 up to s = min(0.99, hardness / 100) × radius, then falls
// linearly to 0 at the radius.
struct DabParams {
  double cx = 0, cy = 0;
  double radius = 20;
  double hardness = 60;  // 0…100
  DabMode mode = DabMode::erase;
  // Clone: the source is read at (x + dx, y + dy) (nearest pixel).
  double dx = 0, dy = 0;
};

// Paints one dab into `work` (width × height):
// - erase: alpha × (1 − m);
// - clone: the source pixel at the offset position, with coverage
//   m × its alpha, composited over the work pixel; source pixels outside the
//   source paint nothing;
// - restore: the source pixel O at the same position (offset ignored)
//   replaces the work pixel D in proportion m, in premultiplied terms
//   D·(1 − m) + O·m for colour and alpha alike, so an opaque original over an
//   opaque work stays opaque even at the soft edge.
// Only pixels within the dab's bounding square change. Returns the rectangle
// of the pixels that actually changed (empty when none did, or when the
// sizes do not match, or clone/restore has no source).
PixelRect dab(std::span<std::uint8_t> work, int width, int height, const DabParams& params,
              std::span<const std::uint8_t> source = {}, int sourceWidth = 0, int sourceHeight = 0);

}  // namespace trazalia::image
