// Splitting an outline into parts: which contours are outer contours, which
// are holes and of which outer contour, and which draw nothing of their own,
// so that the parts (each outer contour with its holes) together draw
// exactly what the outline draws.
//
// Contours come as path data, one contour each, in page units. They are
// flattened finely and judged as polygons: whether any of them cross, touch
// or overlap (then the caller resolves them first and asks again), their
// areas, and how they nest.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace trazalia::geometry {

enum class ContourRole : std::uint8_t {
  Dropped = 0,  // draws nothing of its own (no area, or filled on both sides)
  Outer = 1,
  Hole = 2,
};

struct PartsOptions {
  // How the outline is filled: even-odd, or non-zero.
  bool evenOdd = false;
  // Filled outlines are classified by winding (the contours must not meet);
  // outlines that only draw their line keep every contour, grouped by nesting.
  bool filled = true;
  // Flattening tolerance, and the distance under which two contours count as
  // touching, in page units.
  double flatness = 0.01;
  double touch = 0.02;
};

struct PartsPlan {
  // Some contours cross, touch or overlap, or one crosses itself: the plan is
  // only valid for an outline without fill until they are resolved.
  bool contact = false;
  std::vector<ContourRole> roles;  // one per contour
  // The outer contour each contour belongs to: itself for an outer contour,
  // its outer contour for a hole, -1 for a dropped one.
  std::vector<std::int32_t> owner;
  // The outer contours, largest area first.
  std::vector<std::uint32_t> outers;
};

PartsPlan planParts(std::span<const std::string_view> contours, const PartsOptions& options);

}  // namespace trazalia::geometry
