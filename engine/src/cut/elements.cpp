// Page elements to cut paths: each shape's outline as path data, its
// transform, the pixel to millimetre conversion, and the clean-up rules that
// keep every emitted path valid (no repeated points, closed when the ends meet).
#include <trazalia/cut/cut.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "number_text.h"
#include "path_data_internal.h"

namespace trazalia::cut {
namespace {

// CSS pixels are 1/96 inch and an inch is 25.4 mm, so one pixel is about 0.2646 mm.
constexpr double kMmPerPx = 25.4 / 96.0;
// Distance on each axis, after transform and conversion to mm, within which two points count as
// one; used both to drop repeats and to detect ends that meet.
constexpr double kSamePoint = 0.0001;  // mm

// Any non-finite parse result (NaN from an unreadable value, or infinity) becomes 0, so a missing
// width or radius yields 0.
double attr(const std::string& v) {
  double n = parseLeadingNumber(v);
  return std::isfinite(n) ? n : 0.0;
}

// Each number is followed by a space, e.g. 'M' with {1, 2} appends "M1 2 ".
void appendCmd(std::string& out, char c, std::initializer_list<double> nums) {
  out += c;
  for (double v : nums) {
    appendShortest(out, v);
    out += ' ';
  }
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Returns outline path data in the element's own user units; yields nullopt for an empty path,
// empty points or any other tag. Line and polyline stay open.
std::optional<std::string> elementPathData(const ElementAttrs& el) {
  const std::string& tag = el.tag;
  std::string d;
  if (tag == "path") {
    if (el.d.empty()) return std::nullopt;
    return el.d;
  }
  if (tag == "rect") {
    double x = attr(el.x), y = attr(el.y), w = attr(el.width), h = attr(el.height);
    bool hasRx = !el.rx.empty(), hasRy = !el.ry.empty();
    double rx = attr(el.rx), ry = attr(el.ry);
    // A missing radius takes the other one's value, so rx="4" alone rounds both axes by 4; with
    // both missing, both are 0.
    if (!hasRy) ry = rx;
    if (!hasRx) rx = ry;
    // Radii are capped at half the side, e.g. width 10 with rx 8 uses 5.
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    // A zero radius on either axis draws a plain four-sided rectangle.
    if (rx == 0 || ry == 0) {
      appendCmd(d, 'M', {x, y});
      appendCmd(d, 'H', {x + w});
      appendCmd(d, 'V', {y + h});
      appendCmd(d, 'H', {x});
      d += 'Z';
    } else {
      // Four straight edges joined by quarter arcs, each with sweep flag 1, starting after the
      // top-left corner.
      appendCmd(d, 'M', {x + rx, y});
      appendCmd(d, 'L', {x + w - rx, y});
      appendCmd(d, 'A', {rx, ry, 0, 0, 1, x + w, y + ry});
      appendCmd(d, 'L', {x + w, y + h - ry});
      appendCmd(d, 'A', {rx, ry, 0, 0, 1, x + w - rx, y + h});
      appendCmd(d, 'L', {x + rx, y + h});
      appendCmd(d, 'A', {rx, ry, 0, 0, 1, x, y + h - ry});
      appendCmd(d, 'L', {x, y + ry});
      appendCmd(d, 'A', {rx, ry, 0, 0, 1, x + rx, y});
      d += 'Z';
    }
    return d;
  }
  if (tag == "circle" || tag == "ellipse") {
    double cx = attr(el.cx), cy = attr(el.cy);
    double rx, ry;
    if (tag == "circle") {
      rx = ry = attr(el.r);
    } else {
      rx = attr(el.rx);
      ry = attr(el.ry);
    }
    // Two half arcs with the large-arc flag set, left point to right and back, because one arc
    // whose start and end coincide draws nothing.
    appendCmd(d, 'M', {cx - rx, cy});
    appendCmd(d, 'A', {rx, ry, 0, 1, 0, cx + rx, cy});
    appendCmd(d, 'A', {rx, ry, 0, 1, 0, cx - rx, cy});
    d += 'Z';
    return d;
  }
  if (tag == "line") {
    appendCmd(d, 'M', {attr(el.x1), attr(el.y1)});
    appendCmd(d, 'L', {attr(el.x2), attr(el.y2)});
    return d;
  }
  if (tag == "polyline" || tag == "polygon") {
    std::string_view pts = trim(el.points);
    if (pts.empty()) return std::nullopt;
    // Coordinates following an M are read as implicit line-tos, so the points list becomes path
    // data as it stands.
    d = "M";
    d += pts;
    if (tag == "polygon") d += " Z";
    return d;
  }
  return std::nullopt;
}

// rgb() or rgba() with integer components becomes "#rrggbb"; any other input, including negative
// or decimal components, becomes "#000000".
std::string normalizeColor(std::string_view css) {
  css = trim(css);
  if (!css.empty() && css.front() == '#') {
    // Computed styles never give hex, but keep the record's form consistent
    // when one arrives: lower case, and #rgb widened to #rrggbb.
    std::string s(css);
    bool hex = s.size() == 4 || s.size() == 7;
    for (std::size_t i = 1; i < s.size() && hex; ++i) hex = hexDigit(s[i]) >= 0;
    // Malformed hex is returned trimmed but otherwise unchanged.
    if (!hex) return s;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s.size() == 4) s = std::string{'#', s[1], s[1], s[2], s[2], s[3], s[3]};
    return s;
  }
  // Only the first three components are read; alpha and anything after it are ignored.
  std::string_view rest;
  if (css.starts_with("rgba(")) rest = css.substr(5);
  else if (css.starts_with("rgb(")) rest = css.substr(4);
  else return "#000000";
  int comps[3];
  std::size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    std::size_t j = i;
    while (j < rest.size() && rest[j] >= '0' && rest[j] <= '9') ++j;
    if (j == i) return "#000000";
    long v = 0;
    std::from_chars(rest.data() + i, rest.data() + j, v);
    if (j < rest.size() && rest[j] == '.') return "#000000";  // not an integer component
    // Values above 255 are capped, so "rgb(300, 0, 0)" gives "#ff0000".
    comps[k] = static_cast<int>(std::min(v, 255L));
    i = j;
    while (i < rest.size() && rest[i] == ' ') ++i;
    if (k < 2) {
      if (i >= rest.size() || rest[i] != ',') return "#000000";
      ++i;
    }
  }
  static const char* hexd = "0123456789abcdef";
  std::string out = "#";
  for (int c : comps) {
    out += hexd[c >> 4];
    out += hexd[c & 15];
  }
  return out;
}

CutFrame cutFrame(const std::optional<MarkOrigin>& marks, double docHeightMm) {
  // Without marks, the origin is the page's bottom-left corner and y is measured upward.
  if (!marks) return CutFrame{0, docHeightMm, false, true};
  const std::string& c = marks->corner;
  bool isTl = c == "tl", isTr = c == "tr", isBr = c == "br";
  bool isBl = !isTl && !isTr && !isBr;  // missing or unknown corners count as bottom-left
  return CutFrame{marks->xPx * kMmPerPx, marks->yPx * kMmPerPx, isTr || isBr, isBl || isBr};
}

// A right frame measures x leftward from the origin, and a bottom frame measures y upward; e.g. ox
// 10 and x 4 with right set gives 6.
void mapToCutFrame(std::vector<CutPath>& paths, const CutFrame& f) {
  for (CutPath& p : paths)
    for (Point& q : p.pts) {
      q.x = f.right ? f.ox - q.x : q.x - f.ox;
      q.y = f.bottom ? f.oy - q.y : q.y - f.oy;
    }
}

std::vector<CutPath> elementsToCutPaths(std::span<const PageElement> elements, double tolMm,
                                        const CutFrame& frame) {
  // The negated test also catches NaN; any non-positive or non-finite tolerance falls back to 0.05
  // mm.
  if (!(tolMm > 0) || !std::isfinite(tolMm)) tolMm = 0.05;
  const double tolPx = tolMm * 96.0 / 25.4;
  std::vector<CutPath> out;
  for (const PageElement& el : elements) {
    auto d = elementPathData(el.attrs);
    if (!d) continue;
    const double* m = el.matrix;
    bool finite = true;
    for (int i = 0; i < 6; ++i) finite = finite && std::isfinite(m[i]);
    if (!finite) continue;  // no usable transformation
    // sqrt of |det| is the matrix's area scale per axis; dividing the pixel tolerance by it keeps
    // the flattening error near tolMm after transform. A scale by 2 halves it, and a singular
    // matrix uses 1.
    double scale = std::sqrt(std::abs(m[0] * m[3] - m[1] * m[2]));
    if (scale == 0) scale = 1;
    std::string_view stroke = trim(el.stroke), fill = trim(el.fill);
    // Stroke colour wins, then fill, then black; "none" counts as absent.
    std::string color = !stroke.empty() && stroke != "none" ? normalizeColor(stroke)
                        : !fill.empty() && fill != "none"   ? normalizeColor(fill)
                                                            : std::string("#000000");
    for (Polyline& pl : pathDataToPolylines(*d, tolPx / scale)) {
      CutPath cp;
      cp.color = color;
      cp.pts.reserve(pl.pts.size());
      for (const Point& p : pl.pts) {
        // Matrix in SVG order a b c d e f: x' = a x + c y + e, y' = b x + d y + f, then converted
        // to mm.
        Point q{(m[0] * p.x + m[2] * p.y + m[4]) * kMmPerPx, (m[1] * p.x + m[3] * p.y + m[5]) * kMmPerPx};
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) continue;
        if (!cp.pts.empty()) {
          const Point& last = cp.pts.back();
          if (!(std::abs(q.x - last.x) > kSamePoint || std::abs(q.y - last.y) > kSamePoint)) continue;
        }
        cp.pts.push_back(q);
      }
      // Fewer than two distinct points cannot be cut.
      if (cp.pts.size() < 2) continue;
      cp.closed = pl.closed;
      const Point& a = cp.pts.front();
      const Point& b = cp.pts.back();
      // When the ends meet, the repeated last point is dropped and the path is marked closed, so a
      // closed path never ends on its start.
      if (std::abs(a.x - b.x) < kSamePoint && std::abs(a.y - b.y) < kSamePoint) {
        cp.pts.pop_back();
        cp.closed = true;
      }
      // Checked again because dropping the end can leave one point.
      if (cp.pts.size() < 2) continue;
      out.push_back(std::move(cp));
    }
  }
  // The frame is applied last, to millimetre coordinates.
  mapToCutFrame(out, frame);
  return out;
}

}  // namespace trazalia::cut
