#include "grid.h"

#include <algorithm>
#include <cmath>

namespace trazalia::colour {

namespace {
constexpr int kFracBits = 12;
constexpr std::int32_t kOne = 1 << kFracBits;
}  // namespace

Grid::Grid(int channels, const std::function<void(std::span<const float>, std::span<float>)>& sample)
    : channels_(channels) {
  constexpr int n = kNodes;
  constexpr std::size_t count = std::size_t{n} * n * n;
  std::vector<float> rgb(count * 3);
  for (int r = 0, i = 0; r < n; ++r)
    for (int g = 0; g < n; ++g)
      for (int b = 0; b < n; ++b, ++i) {
        rgb[i * 3] = static_cast<float>(r) / (n - 1);
        rgb[i * 3 + 1] = static_cast<float>(g) / (n - 1);
        rgb[i * 3 + 2] = static_cast<float>(b) / (n - 1);
      }
  std::vector<float> out(count * channels_);
  sample(rgb, out);
  nodes_.resize(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float v = std::isfinite(out[i]) ? std::clamp(out[i], 0.0f, 1.0f) : 0.0f;
    nodes_[i] = static_cast<std::uint16_t>(std::lround(v * 65535.0f));
  }
  // Strides of the three axes in values (red is the slowest).
  const std::int32_t strides[3] = {n * n * channels_, n * channels_, channels_};
  for (int a = 0; a < 3; ++a) {
    for (int v = 0; v < 256; ++v) {
      const int pos = v * (n - 1);  // in 255ths of a node
      const int node = pos / 255;
      axes_[a].base[v] = node * strides[a];
      axes_[a].step[v] = node < n - 1 ? strides[a] : 0;
      axes_[a].frac[v] = static_cast<std::int32_t>(((pos % 255) * kOne + 127) / 255);
    }
  }
}

namespace {

// For each ordering of the three fractions (bit 0: x ≥ y, bit 1: y ≥ z,
// bit 2: x ≥ z), the axes from the largest fraction to the smallest. The
// two impossible orderings are never looked up.
constexpr std::uint8_t kOrder[8][3] = {
    {2, 1, 0},  // z > y > x
    {2, 0, 1},  // z > x ≥ y
    {1, 2, 0},  // y ≥ z > x
    {0, 0, 0},  // impossible
    {0, 0, 0},  // impossible
    {0, 2, 1},  // x ≥ z > y
    {1, 0, 2},  // y > x ≥ z
    {0, 1, 2},  // x ≥ y ≥ z
};

}  // namespace

void Grid::apply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t* out) const {
  const std::int32_t f[3] = {axes_[0].frac[r], axes_[1].frac[g], axes_[2].frac[b]};
  const std::int32_t step[3] = {axes_[0].step[r], axes_[1].step[g], axes_[2].step[b]};
  const std::uint16_t* c = nodes_.data() + axes_[0].base[r] + axes_[1].base[g] + axes_[2].base[b];
  // The tetrahedron of the cell that holds the point: walk from the cell's
  // corner along the axes in the order of their fractions, largest first.
  const int order = (f[0] >= f[1]) | ((f[1] >= f[2]) << 1) | ((f[0] >= f[2]) << 2);
  const std::uint8_t* axis = kOrder[order];
  const std::int32_t o1 = step[axis[0]], o2 = o1 + step[axis[1]], o3 = o2 + step[axis[2]];
  const std::int32_t f1 = f[axis[0]], f2 = f[axis[1]], f3 = f[axis[2]];
  // Weights of the four corners: (1 − f1), (f1 − f2), (f2 − f3), f3. They are
  // positive and add up to one, so the sum stays below 2^28.
  const std::int32_t w0 = kOne - f1, w1 = f1 - f2, w2 = f2 - f3, w3 = f3;
  for (int k = 0; k < channels_; ++k) {
    const std::int32_t v = c[k] * w0 + c[o1 + k] * w1 + c[o2 + k] * w2 + c[o3 + k] * w3;
    const std::uint32_t v16 = static_cast<std::uint32_t>((v + (kOne >> 1)) >> kFracBits);
    out[k] = static_cast<std::uint8_t>((v16 * 255u + 32767u) / 65535u);
  }
}

void Grid::run(const std::uint8_t* in, std::size_t inStride, std::uint8_t* out, std::size_t outStride,
               std::size_t n) const {
  if (n == 0) return;
  apply(in[0], in[1], in[2], out);
  for (std::size_t i = 1; i < n; ++i) {
    const std::uint8_t* p = in + i * inStride;
    std::uint8_t* o = out + i * outStride;
    const std::uint8_t* q = p - inStride;
    if (p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) {
      for (int k = 0; k < channels_; ++k) o[k] = o[k - static_cast<std::ptrdiff_t>(outStride)];
    } else {
      apply(p[0], p[1], p[2], o);
    }
  }
}

}  // namespace trazalia::colour
