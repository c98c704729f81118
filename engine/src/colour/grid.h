// A colour transform of 8-bit RGB sampled once on a regular grid of the RGB
// cube and then evaluated by tetrahedral interpolation: the fast path for
// whole bitmaps. Sampling is done by the caller (through Little CMS in
// floating point), so the nodes carry the exact transform and only the space
// between them is interpolated, as Little CMS's own 8-bit path does, but in
// one tight loop without per-pixel dispatch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace trazalia::colour {

class Grid {
 public:
  static constexpr int kNodes = 33;  // per axis; node i sits at RGB value i × 255 / 32

  // `sample` receives the node colours as RGB in 0…1 (three per node, red
  // slowest) and writes `channels` outputs per node in 0…1.
  Grid(int channels, const std::function<void(std::span<const float> rgb, std::span<float> out)>& sample);

  int channels() const { return channels_; }

  // One pixel: `out` receives `channels()` bytes.
  void apply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t* out) const;

  // Whole pixels: `in` holds `inStride` bytes per pixel with R, G, B first,
  // `out` receives `outStride` bytes per pixel with the channels first.
  // Runs of the same colour are converted once.
  void run(const std::uint8_t* in, std::size_t inStride, std::uint8_t* out, std::size_t outStride, std::size_t n) const;

 private:
  int channels_;
  std::vector<std::uint16_t> nodes_;  // `channels_` values per node
  // Per input value: offset of its lower node along the axis (in values), the
  // step to the next node (0 at the top) and the fraction between them (0…4096).
  struct Axis {
    std::array<std::int32_t, 256> base{}, step{}, frac{};
  };
  std::array<Axis, 3> axes_;
};

}  // namespace trazalia::colour
