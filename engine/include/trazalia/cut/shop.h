// Sign-shop cutting aids over cut paths (millimetres, in the cutter's frame:
// X along the media feed, Y across the media width):
//
// - blade compensation for drag knives, whose tip trails the point the
//   plotter moves;
// - weeding aids: a frame around the job and lines from the frame into the
//   gaps between shapes, so the waste vinyl lifts off in pieces;
// - tiling of jobs wider than the media into overlapping panels.
//
// All of them are off or neutral unless asked for: a blade offset of 0
// returns the paths as they are, and nothing here changes what the writers of
// cut.h produce for the same paths. Bad settings come back as a Spanish error
// text the caller can show; nothing throws.
#pragma once

#include <trazalia/cut/cut.h>

#include <span>
#include <string>
#include <vector>

namespace trazalia::cut {

// Paths with an error text: on failure `paths` is empty and `error` says why.
struct ShopResult {
  std::vector<CutPath> paths;
  std::string error;
  bool ok() const { return error.empty(); }
};

// ------------------------------------------------------- blade compensation

// Largest blade offset accepted, in millimetres (drag knives have 0.25 to
// about 1 mm).
inline constexpr double kMaxBladeOffsetMm = 2.0;

// Rewrites every path for a swivel knife whose tip trails the holder (the
// point the plotter moves) by `offsetMm`:
//
// - along each segment the holder runs ahead of the design by the offset, in
//   the direction of travel, so the tip lands on the segment itself;
// - where the direction turns by more than `cornerAngleDeg` the holder makes
//   an arc of radius `offsetMm` around the corner point, the short way round:
//   the tip stays on the corner while the blade swivels onto the next
//   segment, so the corner is cut sharp; smaller turns (the vertices of
//   flattened curves) are joined straight, which at the default 30 degrees
//   leaves the tip within about 1/80 of the offset of the design (0.004 mm
//   for 0.3 mm);
// - an open path starts with the holder one offset ahead of its first point
//   along its first segment, and ends one offset past its last point;
// - a closed path comes back open: its cut starts on its own outline a little
//   before its first point (a lead-in of max(1 mm, 8 offsets), at most once
//   round), so a blade that lands pointing elsewhere settles on the line
//   before it reaches the first corner, then goes once round and recuts the
//   lead-in, so the start leaves no notch. The writer's overcut, which only
//   applies to closed paths, is therefore not added again.
//
// Compensate after ordering the paths (orderCutPaths), since closed paths
// come back open and would be ordered as such. Colours are kept. Repeated
// points are ignored; a path without two distinct points is returned as it
// is. An offset of 0 returns the paths unchanged.
// Errors: an offset that is negative, not a number or above
// kMaxBladeOffsetMm; an angle outside [0, 180).
ShopResult compensateBlade(std::span<const CutPath> paths, double offsetMm, double cornerAngleDeg = 30);

// ------------------------------------------------------------------ weeding

// The closed rectangle around every point of `paths`, `marginMm` outside
// them on each side, starting at its lower-left corner and running
// anticlockwise (to be cut last), in the first path's colour. Errors: no
// paths, a margin that is negative or not a number.
ShopResult weedingFrame(std::span<const CutPath> paths, double marginMm);

// Straight weeding lines (open two-point paths) from the frame inward, into
// the gaps between the shapes of `paths`, inside the box of `frame` (the path
// weedingFrame returns, or any path whose box is the frame):
//
// - candidate positions are the middles of the gaps between a shape's box and
//   the next box along the axis (shapes whose boxes overlap on that axis make
//   no gap);
// - a vertical line at such an x (when `vertical`) runs from the frame's
//   bottom edge up to the first shape box it meets and from the top edge down
//   to the first one, or across the whole frame when no box is in its way;
//   horizontal lines likewise from the left and right edges (when
//   `horizontal`);
// - boxes are widened by `clearanceMm`, so a line never crosses or touches a
//   design path and always stays that far from it; every line is checked
//   against the polylines themselves before it is kept, and pieces shorter
//   than 1 mm are dropped.
//
// Lines come in order: vertical ones by x, then horizontal ones by y. They
// have the colour of the frame.
std::vector<CutPath> weedingLines(std::span<const CutPath> paths, const CutPath& frame, bool horizontal,
                                  bool vertical, double clearanceMm = 0.5);

// ------------------------------------------------------------------- tiling

// One panel of a tiled job, in its own coordinates: a point (x, y) of the
// panel is (x + offsetX, y + offsetY) in the job.
struct TilePanel {
  std::vector<CutPath> paths;
  double offsetX = 0;
  double offsetY = 0;
  double y0 = 0, y1 = 0;  // the band of the job this panel covers (job Y)
};

struct TileResult {
  std::vector<TilePanel> panels;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Most panels tileJob makes unless told otherwise.
inline constexpr int kDefaultMaxTiles = 100;

// Splits a job across a media roll of width `mediaWidthMm`. The roll feeds
// along X, so the job's length along X is not limited; its extent across Y is.
// The job's Y extent (from the smallest to the largest y of its points) is cut
// into bands of the media width, bottom to top, each next band starting
// `overlapMm` below the top of the one before, so neighbouring panels share
// an overlap strip of that height (the vinyl overlaps there when applied). A
// job that fits across the media gives one panel. Turn the job first if its
// long side should run along the roll.
//
// Each panel holds the parts of the paths inside its band (edges included):
// a path that leaves the band is cut exactly on the band's edge, so its pieces
// in neighbouring panels overlap and meet; a closed path wholly inside stays
// closed, cut pieces are open. Each panel is moved to its own origin: the
// job's smallest x and the band's bottom become 0.
//
// With `registrationLine`, every overlap gets a short line at its middle
// height, 10 mm long and 5 mm to the left of the job (in both panels that
// share the overlap, at the same place in the job, cut before anything else
// of the panel), to line the panels up;
// the panels' origin then moves 15 mm to the left so that it stays at
// x >= 0.
//
// Errors: no paths; a media width that is not a number or not above 0; an
// overlap that is negative, not a number, or not smaller than the media
// width; more panels than `maxTiles`.
TileResult tileJob(std::span<const CutPath> paths, double mediaWidthMm, double overlapMm,
                   int maxTiles = kDefaultMaxTiles, bool registrationLine = false);

}  // namespace trazalia::cut
