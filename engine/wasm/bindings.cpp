// JavaScript bindings of the engine. This file only converts between
// JavaScript values and the engine's plain types.
//
// Cut paths cross packed: `xy` (Float64Array, x and y interleaved),
// `counts` (Uint32Array, points per path), `closed` (Uint8Array) and
// `colors` (one "#rrggbb" per path, joined with "\n").
// Page elements cross as one text: records separated by U+001E, fields by
// U+001F (neither can occur in an XML document), plus a Float64Array of six
// matrix values per element.
// Contours to split into parts cross as their path data joined by U+001E.
// Paths to reduce cross as all their verb letters in one text, the number of
// verbs of each (Uint32Array), all their numbers (Float64Array) and six
// matrix values each; the new path data and the error texts come back joined
// by U+001E.
// Raster contours take the alpha bytes (Uint8Array, copied in once) and the
// distances (Float64Array); the paths come back joined by U+001E.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <trazalia/cut/cut.h>
#include <trazalia/cut/shop.h>
#include <trazalia/dxf/dxf.h>
#include <trazalia/geometry/contours.h>
#include <trazalia/geometry/raster_contours.h>
#include <trazalia/geometry/simplify.h>
#include <trazalia/image/image.h>
#include <trazalia/image/pixels.h>
#include <trazalia/image/warp.h>
#include <trazalia/trace/trace.h>
#include <trazalia/colour/colour.h>
#include <trazalia/print/print.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using emscripten::val;
using namespace trazalia::cut;

namespace {

template <typename T>
val copyToJs(const char* type, const std::vector<T>& v) {
  return val::global(type).new_(val(emscripten::typed_memory_view(v.size(), v.data())));
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == sep) {
      out.push_back(s.substr(from, i - from));
      from = i + 1;
    }
  return out;
}

std::vector<CutPath> unpack(const val& xyJs, const val& countsJs, const val& closedJs, const std::string& colors) {
  auto xy = emscripten::convertJSArrayToNumberVector<double>(xyJs);
  auto counts = emscripten::convertJSArrayToNumberVector<std::uint32_t>(countsJs);
  auto closed = emscripten::convertJSArrayToNumberVector<std::uint8_t>(closedJs);
  auto colorList = colors.empty() ? std::vector<std::string_view>{} : split(colors, '\n');
  std::vector<CutPath> paths(counts.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    std::size_t n = std::min<std::size_t>(counts[i], (xy.size() - std::min(xy.size(), at)) / 2);
    paths[i].pts.resize(n);
    for (std::size_t k = 0; k < n; ++k, at += 2) paths[i].pts[k] = {xy[at], xy[at + 1]};
    paths[i].closed = i < closed.size() && closed[i] != 0;
    if (i < colorList.size()) paths[i].color = std::string(colorList[i]);
  }
  return paths;
}

val pack(const std::vector<CutPath>& paths, bool withColors) {
  std::vector<double> xy;
  std::vector<std::uint32_t> counts;
  std::vector<std::uint8_t> closed;
  std::string colors;
  std::size_t total = 0;
  for (const auto& p : paths) total += p.pts.size();
  xy.reserve(total * 2);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (const Point& q : paths[i].pts) {
      xy.push_back(q.x);
      xy.push_back(q.y);
    }
    counts.push_back(static_cast<std::uint32_t>(paths[i].pts.size()));
    closed.push_back(paths[i].closed ? 1 : 0);
    if (withColors) {
      if (i) colors += '\n';
      colors += paths[i].color;
    }
  }
  val out = val::object();
  out.set("xy", copyToJs("Float64Array", xy));
  out.set("counts", copyToJs("Uint32Array", counts));
  out.set("closed", copyToJs("Uint8Array", closed));
  if (withColors) out.set("colors", colors);
  return out;
}

val jsPathDataToPolylines(const std::string& d, double tolerance) {
  std::vector<CutPath> asPaths;
  for (auto& pl : pathDataToPolylines(d, tolerance)) asPaths.push_back(CutPath{std::move(pl.pts), pl.closed, {}});
  return pack(asPaths, false);
}

val jsElementsToCutPaths(const std::string& records, const val& matricesJs, double tolMm, double ox, double oy,
                         bool right, bool bottom) {
  auto matrices = emscripten::convertJSArrayToNumberVector<double>(matricesJs);
  std::vector<PageElement> elements;
  if (!records.empty()) {
    for (std::string_view rec : split(records, '\x1e')) {
      auto f = split(rec, '\x1f');
      f.resize(18);
      PageElement e;
      ElementAttrs& a = e.attrs;
      std::string* dest[] = {&a.tag, &a.d,  &a.x,  &a.y,  &a.width, &a.height, &a.rx,     &a.ry,     &a.r,
                             &a.cx,  &a.cy, &a.x1, &a.y1, &a.x2,    &a.y2,     &a.points, &e.stroke, &e.fill};
      for (std::size_t k = 0; k < 18; ++k) dest[k]->assign(f[k]);
      std::size_t base = elements.size() * 6;
      for (std::size_t k = 0; k < 6; ++k)
        e.matrix[k] = base + k < matrices.size() ? matrices[base + k] : std::nan("");
      elements.push_back(std::move(e));
    }
  }
  return pack(elementsToCutPaths(elements, tolMm, CutFrame{ox, oy, right, bottom}), true);
}

// A shop result as packed paths with its error text ("" on success).
val packShop(const ShopResult& r) {
  val out = pack(r.paths, true);
  out.set("error", r.error);
  return out;
}

val jsCompensateBlade(const val& xy, const val& counts, const val& closed, const std::string& colors,
                      double offsetMm, double cornerAngleDeg) {
  auto paths = unpack(xy, counts, closed, colors);
  return packShop(compensateBlade(paths, offsetMm, cornerAngleDeg));
}

val jsWeedingFrame(const val& xy, const val& counts, const val& closed, const std::string& colors,
                   double marginMm) {
  auto paths = unpack(xy, counts, closed, colors);
  return packShop(weedingFrame(paths, marginMm));
}

// The frame crosses as its box and colour: weedingLines only reads those.
val jsWeedingLines(const val& xy, const val& counts, const val& closed, const std::string& colors, double x0,
                   double y0, double x1, double y1, const std::string& frameColor, bool horizontal,
                   bool vertical, double clearanceMm) {
  auto paths = unpack(xy, counts, closed, colors);
  CutPath frame{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, true, frameColor};
  return pack(weedingLines(paths, frame, horizontal, vertical, clearanceMm), true);
}

val jsTileJob(const val& xy, const val& counts, const val& closed, const std::string& colors, double mediaWidthMm,
              double overlapMm, int maxTiles, bool registrationLine) {
  auto paths = unpack(xy, counts, closed, colors);
  TileResult r = tileJob(paths, mediaWidthMm, overlapMm, maxTiles, registrationLine);
  val panels = val::array();
  for (const TilePanel& panel : r.panels) {
    val one = pack(panel.paths, true);
    one.set("offsetX", panel.offsetX);
    one.set("offsetY", panel.offsetY);
    one.set("y0", panel.y0);
    one.set("y1", panel.y1);
    panels.call<void>("push", one);
  }
  val out = val::object();
  out.set("panels", panels);
  out.set("error", r.error);
  return out;
}

val jsCutOrder(const val& xy, const val& counts, const val& closed) {
  auto order = cutOrder(unpack(xy, counts, closed, {}));
  return copyToJs("Uint32Array", order);
}

val jsCutBounds(const val& xy, const val& counts) {
  auto paths = unpack(xy, counts, val::array(), {});
  Bounds b = cutBounds(paths);
  val out = val::object();
  out.set("x0", b.x0);
  out.set("y0", b.y0);
  out.set("x1", b.x1);
  out.set("y1", b.y1);
  return out;
}

std::string jsWriteHpgl(const val& xy, const val& counts, const val& closed, const HpglProfile& profile) {
  return writeHpgl(unpack(xy, counts, closed, {}), profile);
}

std::string jsWriteDxf(const val& xy, const val& counts, const val& closed, const std::string& colors,
                       bool layerByColor) {
  return writeDxf(unpack(xy, counts, closed, colors), layerByColor);
}

std::string jsWriteGcode(const val& xy, const val& counts, const val& closed, const LaserOptions& options) {
  return writeGcode(unpack(xy, counts, closed, {}), options);
}

std::string jsWriteEps(const val& xy, const val& counts, const val& closed, const std::string& colors, double w,
                       double h) {
  return writeEps(unpack(xy, counts, closed, colors), w, h);
}

val jsCutFrame(bool hasMarks, double xPx, double yPx, const std::string& corner, double docHeightMm) {
  std::optional<MarkOrigin> marks;
  if (hasMarks) marks = MarkOrigin{xPx, yPx, corner};
  CutFrame f = cutFrame(marks, docHeightMm);
  val out = val::object();
  out.set("ox", f.ox);
  out.set("oy", f.oy);
  out.set("right", f.right);
  out.set("bottom", f.bottom);
  return out;
}

val imageResult(const trazalia::image::Bytes& r) {
  val out = val::object();
  out.set("bytes", copyToJs("Uint8Array", r.bytes));
  out.set("error", r.error);
  return out;
}

val jsStampPng(const val& bytes, double dpi) {
  return imageResult(trazalia::image::stampPngDpi(emscripten::convertJSArrayToNumberVector<std::uint8_t>(bytes), dpi));
}

val jsStampJpeg(const val& bytes, double dpi) {
  return imageResult(trazalia::image::stampJpegDpi(emscripten::convertJSArrayToNumberVector<std::uint8_t>(bytes), dpi));
}

val jsPlanParts(const std::string& contours, bool evenOdd, bool filled, double flatness, double touch) {
  namespace geo = trazalia::geometry;
  std::vector<std::string_view> list;
  if (!contours.empty()) list = split(contours, '\x1e');
  geo::PartsOptions options;
  options.evenOdd = evenOdd;
  options.filled = filled;
  options.flatness = flatness;
  options.touch = touch;
  const geo::PartsPlan plan = geo::planParts(list, options);
  std::vector<std::uint8_t> roles;
  for (auto r : plan.roles) roles.push_back(static_cast<std::uint8_t>(r));
  val out = val::object();
  out.set("contact", plan.contact);
  out.set("roles", copyToJs("Uint8Array", roles));
  out.set("owner", copyToJs("Int32Array", plan.owner));
  out.set("outers", copyToJs("Uint32Array", plan.outers));
  return out;
}

val jsSimplifyPaths(const std::string& verbs, const val& verbCountsJs, const val& coordsJs, const val& matricesJs,
                    double tolerance, bool keepCorners, double cornerAngle) {
  namespace geo = trazalia::geometry;
  auto verbCounts = emscripten::convertJSArrayToNumberVector<std::uint32_t>(verbCountsJs);
  auto coords = emscripten::convertJSArrayToNumberVector<double>(coordsJs);
  auto matrices = emscripten::convertJSArrayToNumberVector<double>(matricesJs);
  std::vector<geo::PathIn> paths(verbCounts.size());
  std::size_t verbAt = 0, coordAt = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    geo::PathIn& p = paths[i];
    p.verbs = verbs.substr(std::min(verbAt, verbs.size()), verbCounts[i]);
    verbAt += verbCounts[i];
    const std::size_t n = std::min(geo::coordCount(p.verbs), coords.size() - std::min(coordAt, coords.size()));
    p.coords.assign(coords.begin() + static_cast<std::ptrdiff_t>(coordAt),
                    coords.begin() + static_cast<std::ptrdiff_t>(coordAt + n));
    coordAt += n;
    double m[6];
    for (std::size_t k = 0; k < 6; ++k) m[k] = i * 6 + k < matrices.size() ? matrices[i * 6 + k] : std::nan("");
    p.toPage = {m[0], m[1], m[2], m[3], m[4], m[5]};
  }
  geo::SimplifyOptions options;
  options.tolerance = tolerance;
  options.keepCorners = keepCorners;
  options.cornerAngle = cornerAngle;
  const auto results = geo::simplifyPaths(paths, options);
  std::string data, errors;
  std::vector<std::uint32_t> before, after;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i) {
      data += '\x1e';
      errors += '\x1e';
    }
    data += results[i].data;
    errors += results[i].error;
    before.push_back(static_cast<std::uint32_t>(results[i].before));
    after.push_back(static_cast<std::uint32_t>(results[i].after));
  }
  val out = val::object();
  out.set("data", data);
  out.set("before", copyToJs("Uint32Array", before));
  out.set("after", copyToJs("Uint32Array", after));
  out.set("errors", errors);
  return out;
}

val jsTraceRasterContours(const val& alphaJs, int width, int height, const val& distancesJs, bool outerOnly,
                          bool smooth, int threshold, double minArea, double tolerance, double left, double top,
                          double scale) {
  namespace geo = trazalia::geometry;
  const auto alpha = emscripten::convertJSArrayToNumberVector<std::uint8_t>(alphaJs);
  geo::RasterContourOptions options;
  options.distances = emscripten::convertJSArrayToNumberVector<double>(distancesJs);
  options.outerOnly = outerOnly;
  options.smooth = smooth;
  options.threshold = threshold;
  options.minArea = minArea;
  options.tolerance = tolerance;
  options.left = left;
  options.top = top;
  options.scale = scale;
  const geo::RasterContourResult r = geo::traceRasterContours(alpha, width, height, options);
  std::string paths;
  for (std::size_t i = 0; i < r.paths.size(); ++i) {
    if (i) paths += '\x1e';
    paths += r.paths[i];
  }
  val out = val::object();
  out.set("paths", paths);
  out.set("count", static_cast<double>(r.paths.size()));
  out.set("vanished", r.vanished);
  return out;
}

val jsSquaredDistance(const val& featureJs, int width, int height) {
  const auto feature = emscripten::convertJSArrayToNumberVector<std::uint8_t>(featureJs);
  return copyToJs("Float32Array", trazalia::geometry::squaredDistance(feature, width, height));
}

}  // namespace

EMSCRIPTEN_BINDINGS(trazalia_cut) {
  emscripten::value_object<HpglProfile>("HpglProfile")
      .field("unitsPerMm", &HpglProfile::unitsPerMm)
      .field("mirrorX", &HpglProfile::mirrorX)
      .field("mirrorY", &HpglProfile::mirrorY)
      .field("swapXY", &HpglProfile::swapXY)
      .field("init", &HpglProfile::init)
      .field("end", &HpglProfile::end)
      .field("penSelect", &HpglProfile::penSelect)
      .field("speedCmS", &HpglProfile::speedCmS)
      .field("forceG", &HpglProfile::forceG)
      .field("overcutMm", &HpglProfile::overcutMm)
      .field("maxPointsPerCmd", &HpglProfile::maxPointsPerCmd)
      .field("separator", &HpglProfile::separator);
  emscripten::value_object<LaserOptions>("LaserOptions")
      .field("feed", &LaserOptions::feed)
      .field("power", &LaserOptions::power)
      .field("passes", &LaserOptions::passes)
      .field("travel", &LaserOptions::travel);

  emscripten::function("pathDataToPolylines", &jsPathDataToPolylines);
  emscripten::function("elementsToCutPaths", &jsElementsToCutPaths);
  emscripten::function("cutOrder", &jsCutOrder);
  emscripten::function("cutBounds", &jsCutBounds);
  emscripten::function("compensateBlade", &jsCompensateBlade);
  emscripten::function("weedingFrame", &jsWeedingFrame);
  emscripten::function("weedingLines", &jsWeedingLines);
  emscripten::function("tileJob", &jsTileJob);
  emscripten::function("writeHpgl", &jsWriteHpgl);
  emscripten::function("writeDxf", &jsWriteDxf);
  emscripten::function("writeGcode", &jsWriteGcode);
  emscripten::function("writeEps", &jsWriteEps);
  emscripten::function("num4", &num4);
  emscripten::function("cutFrame", &jsCutFrame);
  emscripten::function("stampPng", &jsStampPng);
  emscripten::function("stampJpeg", &jsStampJpeg);
  emscripten::function("simplifyPaths", &jsSimplifyPaths);
  emscripten::function("planParts", &jsPlanParts);
  emscripten::function("traceRasterContours", &jsTraceRasterContours);
  emscripten::function("squaredDistance", &jsSquaredDistance);
}

// Pixel operations. Each kernel takes the RGBA bytes (a Uint8Array, copied
// into the module once), runs there and writes the result back into the same
// array (one copy out, no new JavaScript buffer), returning that array, or
// null when the size does not match. The others return a small result
// object. The retouch brush keeps its work and source images inside the
// module in a PixelCanvas, so that a stroke of many dabs copies only the
// rectangles it reads back.
namespace {

namespace px = trazalia::image;

std::vector<std::uint8_t> bytesIn(const val& js) { return emscripten::convertJSArrayToNumberVector<std::uint8_t>(js); }

template <typename Kernel>
val inPlace(const val& rgba, Kernel kernel) {
  auto bytes = bytesIn(rgba);
  if (!kernel(std::span<std::uint8_t>(bytes))) return val::null();
  rgba.call<void>("set", val(emscripten::typed_memory_view(bytes.size(), bytes.data())));
  return rgba;
}

val rectOut(const px::PixelRect& r) {
  val out = val::object();
  out.set("x", r.x);
  out.set("y", r.y);
  out.set("w", r.w);
  out.set("h", r.h);
  out.set("empty", r.empty);
  return out;
}

val jsMatteToAlpha(const val& rgba, const val& mask, double hardness) {
  const auto m = bytesIn(mask);
  return inPlace(rgba, [&](std::span<std::uint8_t> b) { return px::matteToAlpha(b, m, hardness); });
}

val jsRemoveColor(const val& rgba, int w, int h, int r, int g, int b, double tolerance, bool fromEdges) {
  auto channel = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
  const px::Rgb key{channel(r), channel(g), channel(b)};
  return inPlace(rgba, [&](std::span<std::uint8_t> bytes) {
    return px::removeColor(bytes, w, h, key, tolerance, fromEdges);
  });
}

val jsAutoLevels(const val& rgba) {
  return inPlace(rgba, [](std::span<std::uint8_t> b) { return px::autoLevels(b); });
}

val jsTemperature(const val& rgba, double t) {
  return inPlace(rgba, [&](std::span<std::uint8_t> b) { return px::temperature(b, t); });
}

val jsAdjust(const val& rgba, int w, int h, const val& a) {
  px::Adjustments adj;
  adj.brightness = a["brightness"].as<double>();
  adj.contrast = a["contrast"].as<double>();
  adj.saturation = a["saturation"].as<double>();
  adj.hue = a["hue"].as<double>();
  adj.temperature = a["temperature"].as<double>();
  adj.sharpen = a["sharpen"].as<double>();
  adj.radius = a["radius"].as<double>();
  return inPlace(rgba, [&](std::span<std::uint8_t> b) { return px::adjust(b, w, h, adj); });
}

val jsUnsharpMask(const val& rgba, int w, int h, double amount, double radius) {
  return inPlace(rgba, [&](std::span<std::uint8_t> b) { return px::unsharpMask(b, w, h, amount, radius); });
}

val jsBleedIntoTransparent(const val& rgba, int w, int h, int threshold) {
  return inPlace(rgba, [&](std::span<std::uint8_t> b) { return px::bleedIntoTransparent(b, w, h, threshold); });
}

val jsDominantEdgeColour(const val& rows, const val& columns, int w, int h) {
  const px::BorderColour c = px::dominantEdgeColour(bytesIn(rows), bytesIn(columns), w, h);
  val out = val::object();
  out.set("r", c.colour.r);
  out.set("g", c.colour.g);
  out.set("b", c.colour.b);
  out.set("found", c.found);
  return out;
}

val jsCropBounds(const val& rgba, int w, int h, int threshold) {
  return rectOut(px::cropBounds(bytesIn(rgba), w, h, threshold));
}

class PixelCanvas {
 public:
  bool setWork(const val& rgba, int w, int h) { return take(rgba, w, h, work_, w_, h_); }
  bool setSource(const val& rgba, int w, int h) { return take(rgba, w, h, source_, sw_, sh_); }
  void clearSource() {
    source_.clear();
    sw_ = sh_ = 0;
  }
  // The source becomes a copy of the work image as it is now (the clone
  // stroke's snapshot), without a trip through JavaScript.
  void snapshot() {
    source_ = work_;
    sw_ = w_;
    sh_ = h_;
  }
  int width() const { return w_; }
  int height() const { return h_; }

  // mode: "erase", "clone" or "restore"; anything else paints nothing.
  val dab(double cx, double cy, double radius, double hardness, const std::string& mode, double dx, double dy) {
    px::DabParams p;
    p.cx = cx;
    p.cy = cy;
    p.radius = radius;
    p.hardness = hardness;
    p.dx = dx;
    p.dy = dy;
    if (mode == "erase")
      p.mode = px::DabMode::erase;
    else if (mode == "clone")
      p.mode = px::DabMode::clone;
    else if (mode == "restore")
      p.mode = px::DabMode::restore;
    else
      return rectOut({});
    return rectOut(px::dab(work_, w_, h_, p, source_, sw_, sh_));
  }

  // w × h × 4 bytes of the work image from (x, y); pixels outside it are
  // transparent zeros, so the bytes always fill the asked rectangle.
  val readRect(int x, int y, int w, int h) const {
    w = std::max(0, w);
    h = std::max(0, h);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4, 0);
    const int x0 = std::clamp(x, 0, w_), x1 = std::clamp(x + w, 0, w_);
    for (int row = std::max(0, y); row < std::min(h_, y + h) && x0 < x1; ++row)
      std::copy_n(work_.begin() + (static_cast<std::ptrdiff_t>(row) * w_ + x0) * 4, (x1 - x0) * 4,
                  out.begin() + (static_cast<std::ptrdiff_t>(row - y) * w + (x0 - x)) * 4);
    return copyToJs("Uint8Array", out);
  }
  val read() const { return copyToJs("Uint8Array", work_); }

 private:
  // Copies w × h RGBA pixels in, when the sizes agree.
  static bool take(const val& rgba, int w, int h, std::vector<std::uint8_t>& into, int& iw, int& ih) {
    auto bytes = bytesIn(rgba);
    if (w <= 0 || h <= 0 || bytes.size() != static_cast<std::size_t>(w) * h * 4) return false;
    into = std::move(bytes);
    iw = w;
    ih = h;
    return true;
  }

  std::vector<std::uint8_t> work_, source_;
  int w_ = 0, h_ = 0, sw_ = 0, sh_ = 0;
};

}  // namespace

EMSCRIPTEN_BINDINGS(trazalia_pixels) {
  emscripten::function("matteToAlpha", &jsMatteToAlpha);
  emscripten::function("removeColor", &jsRemoveColor);
  emscripten::function("autoLevels", &jsAutoLevels);
  emscripten::function("temperature", &jsTemperature);
  emscripten::function("unsharpMask", &jsUnsharpMask);
  emscripten::function("adjust", &jsAdjust);
  emscripten::function("bleedIntoTransparent", &jsBleedIntoTransparent);
  emscripten::function("dominantEdgeColour", &jsDominantEdgeColour);
  emscripten::function("cropBounds", &jsCropBounds);
  emscripten::class_<PixelCanvas>("PixelCanvas")
      .constructor<>()
      .function("setWork", &PixelCanvas::setWork)
      .function("setSource", &PixelCanvas::setSource)
      .function("clearSource", &PixelCanvas::clearSource)
      .function("snapshot", &PixelCanvas::snapshot)
      .function("width", &PixelCanvas::width)
      .function("height", &PixelCanvas::height)
      .function("dab", &PixelCanvas::dab)
      .function("readRect", &PixelCanvas::readRect)
      .function("read", &PixelCanvas::read);
}

// ---------------------------------------------------------------------------
// Bitmap tracing: RGBA pixels and the settings object (keys as the tracer
// names them; missing keys keep their defaults) → {svg, error, paths}.
namespace {

val jsTrace(const val& rgba, int w, int h, const val& o) {
  namespace tr = trazalia::trace;
  tr::Options opt;
  auto number = [&](const char* key, double& out) {
    const val v = o[key];
    if (v.isNumber()) out = v.as<double>();
  };
  auto integer = [&](const char* key, int& out) {
    const val v = o[key];
    if (v.isNumber()) out = static_cast<int>(std::lround(std::clamp(v.as<double>(), -1e6, 1e6)));
  };
  auto flag = [&](const char* key, bool& out) {
    const val v = o[key];
    if (v.isTrue() || v.isFalse()) out = v.as<bool>();
    else if (v.isNumber()) out = v.as<double>() != 0;
  };
  number("ltres", opt.ltres);
  number("qtres", opt.qtres);
  integer("pathomit", opt.pathomit);
  flag("rightangleenhance", opt.rightangleenhance);
  integer("colorsampling", opt.colorsampling);
  integer("numberofcolors", opt.numberofcolors);
  number("mincolorratio", opt.mincolorratio);
  integer("colorquantcycles", opt.colorquantcycles);
  number("strokewidth", opt.strokewidth);
  flag("linefilter", opt.linefilter);
  number("scale", opt.scale);
  integer("roundcoords", opt.roundcoords);
  flag("viewbox", opt.viewbox);
  flag("desc", opt.desc);
  integer("blurradius", opt.blurradius);
  number("blurdelta", opt.blurdelta);
  integer("maxpaths", opt.maxpaths);
  const val pal = o["pal"];
  if (pal.isArray()) {
    const auto n = pal["length"].as<unsigned>();
    for (unsigned i = 0; i < n; ++i) {
      const val c = pal[i];
      auto channel = [&](const char* key) {
        const val v = c[key];
        return static_cast<std::uint8_t>(v.isNumber() ? std::clamp(v.as<double>(), 0.0, 255.0) : 255.0);
      };
      opt.pal.push_back({channel("r"), channel("g"), channel("b"), channel("a")});
    }
  }
  const std::vector<std::uint8_t> bytes = bytesIn(rgba);
  const tr::Result r = tr::trace(bytes, w, h, opt);
  val out = val::object();
  out.set("svg", r.svg);
  out.set("error", r.error);
  out.set("paths", r.paths);
  out.set("tooMany", r.tooMany);
  return out;
}

}  // namespace

EMSCRIPTEN_BINDINGS(trazalia_trace) { emscripten::function("trace", &jsTrace); }

// ---------------------------------------------------------------------------
// Colour management: one engine object holding the opened profiles and their
// transforms; colours cross in blocks (RGB bytes, CMYK percentages).
namespace {

namespace co = trazalia::colour;

co::Settings colourSettings(int intent, bool bpc, bool pureBlack) {
  co::Settings s;
  s.intent = co::intentFrom(intent);
  s.bpc = bpc;
  s.pureBlack = pureBlack;
  return s;
}

struct ColourEngine {
  co::Engine engine;
  bool setWorkingSpace(const val& icc) { return engine.setWorkingSpace(bytesIn(icc)); }
  std::string addProfile(const std::string& id, const val& icc) { return engine.addProfile(id, bytesIn(icc)); }
  bool has(const std::string& id) const { return engine.has(id); }
  std::string description(const std::string& id) const { return engine.description(id); }
  val rgbToCmyk(const std::string& id, int intent, bool bpc, bool pureBlack, const val& rgb) const {
    const auto in = bytesIn(rgb);
    std::vector<double> out(in.size() / 3 * 4);
    val r = val::object();
    r.set("error", engine.rgbToCmyk(id, colourSettings(intent, bpc, pureBlack), in, out));
    r.set("cmyk", copyToJs("Float64Array", out));
    return r;
  }
  val cmykToRgb(const std::string& id, int intent, bool bpc, const val& cmyk) const {
    const auto in = emscripten::convertJSArrayToNumberVector<double>(cmyk);
    std::vector<std::uint8_t> out(in.size() / 4 * 3);
    val r = val::object();
    r.set("error", engine.cmykToRgb(id, colourSettings(intent, bpc, false), in, out));
    r.set("rgb", copyToJs("Uint8Array", out));
    return r;
  }
  // Pixel blocks cross through one buffer in the module's memory: the page
  // writes the RGBA bytes into `pixels(n)`, converts in place and reads the
  // result from a fresh `pixels(n)` (a view dies when memory grows).
  std::vector<std::uint8_t> block;
  val pixels(std::size_t bytes) {
    if (block.size() < bytes) block.resize(bytes);
    return val(emscripten::typed_memory_view(bytes, block.data()));
  }
  // The first `bytes` of the buffer, RGBA, become CMYK (four bytes per pixel); the error text, empty on success.
  std::string imageToCmyk(const std::string& id, int intent, bool bpc, bool overWhite, std::size_t bytes) {
    if (bytes > block.size()) return "Faltan píxeles para la conversión.";
    const std::span<std::uint8_t> px(block.data(), bytes);
    return engine.imageToCmyk(id, colourSettings(intent, bpc, false), px, px, overWhite);
  }
  // The first `bytes` of the buffer, RGBA, as one ink plate shows them (alpha kept); the error text, empty on success.
  std::string plateView(const std::string& id, int intent, bool bpc, int plate, int r, int g, int b, bool pureBlack,
                        std::size_t bytes) {
    if (bytes > block.size()) return "Faltan píxeles para la conversión.";
    const std::array<std::uint8_t, 3> ink = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                             static_cast<std::uint8_t>(b)};
    return engine.plateView(id, colourSettings(intent, bpc, false), plate, ink, pureBlack,
                            std::span<std::uint8_t>(block.data(), bytes));
  }
  // The first `bytes` of the buffer, RGBA, as they will print (alpha kept); the error text, empty on success.
  std::string softProof(const std::string& id, int intent, bool bpc, bool paperWhite, std::size_t bytes) {
    if (bytes > block.size()) return "Faltan píxeles para la conversión.";
    return engine.softProof(id, colourSettings(intent, bpc, false), paperWhite, std::span<std::uint8_t>(block.data(), bytes));
  }
};

}  // namespace

EMSCRIPTEN_BINDINGS(trazalia_colour) {
  emscripten::class_<ColourEngine>("ColourEngine")
      .constructor<>()
      .function("setWorkingSpace", &ColourEngine::setWorkingSpace)
      .function("addProfile", &ColourEngine::addProfile)
      .function("has", &ColourEngine::has)
      .function("description", &ColourEngine::description)
      .function("rgbToCmyk", &ColourEngine::rgbToCmyk)
      .function("cmykToRgb", &ColourEngine::cmykToRgb)
      .function("pixels", &ColourEngine::pixels)
      .function("imageToCmyk", &ColourEngine::imageToCmyk)
      .function("softProof", &ColourEngine::softProof)
      .function("plateView", &ColourEngine::plateView);
}

// ---------------------------------------------------------------------------
// Print output: number forms, zlib, the PDF and TIFF writers, halftone
// screening and the plate kernels. Byte arrays cross once per call; errors
// come back as text (`error`) beside the result.
namespace {

namespace pr = trazalia::print;

val bytesOut(const pr::Bytes& b) { return copyToJs("Uint8Array", b); }

val withError(const std::string& error, val result) {
  val r = val::object();
  r.set("error", error);
  r.set("bytes", error.empty() ? result : val::null());
  return r;
}

// An optional byte array: null or undefined is none.
bool given(const val& v) { return !v.isUndefined() && !v.isNull(); }

val jsDeflate(const val& bytes) {
  const pr::Bytes z = pr::deflate(bytesIn(bytes));
  return withError(z.empty() ? "No hay memoria suficiente para comprimir." : "", bytesOut(z));
}

struct PdfWriterJs {
  pr::PdfWriter w;
  int reserve() { return w.reserve(); }
  std::string set(int n, const std::string& dict, const val& stream) {
    if (!given(stream)) return w.set(n, dict);
    const auto s = bytesIn(stream);
    return w.set(n, dict, s, true);
  }
  int add(const std::string& dict, const val& stream) {
    if (!given(stream)) return w.add(dict);
    const auto s = bytesIn(stream);
    return w.add(dict, s, true);
  }
  val build(int catalogue, int info, const val& id) const {
    const auto idBytes = given(id) ? bytesIn(id) : std::vector<std::uint8_t>{};
    if (given(id) && idBytes.size() != 16) return withError("El identificador del PDF debe tener 16 bytes.", val::null());
    const auto b = w.build(catalogue, info, idBytes);
    return withError(b.error, b.error.empty() ? bytesOut(b.file) : val::null());
  }
};

// The strips stay in the module until the file is built; a successful build
// releases them at once (a film's strips are tens of megabytes).
struct TiffBuilderJs {
  std::vector<pr::Bytes> strips;
  void addStrip(const val& compressed) { strips.push_back(bytesIn(compressed)); }
  val build(int width, int height, int dpi, int rowsPerStrip, const val& icc, bool bilevel) {
    const auto profile = given(icc) ? bytesIn(icc) : std::vector<std::uint8_t>{};
    pr::TiffImage im{width, height, dpi, rowsPerStrip, profile, bilevel};
    pr::TiffResult r = pr::buildTiff(im, strips);
    if (!r.error.empty()) return withError(r.error, val::null());
    std::vector<pr::Bytes>().swap(strips);
    val file = bytesOut(r.file);
    return withError("", file);
  }
};

struct ScreenJs {
  pr::Screen screen;
  ScreenJs(int dot, double dpi, double lpi)
      : screen(dot == 1 ? pr::Dot::Elliptic : dot == 2 ? pr::Dot::Line : pr::Dot::Round, dpi, lpi) {}
  std::string error() const { return screen.error(); }
  val strip(const val& coverage, int width, int rows, int y0, double angleDeg) const {
    std::string error;
    const pr::Bytes z = screen.strip(bytesIn(coverage), width, rows, y0, angleDeg, error);
    return withError(error, error.empty() ? bytesOut(z) : val::null());
  }
};

val jsPlateCoverage(const val& rgba, const val& marksAlpha) {
  const auto px = bytesIn(rgba);
  const auto marks = given(marksAlpha) ? bytesIn(marksAlpha) : std::vector<std::uint8_t>{};
  std::string error;
  const pr::Bytes out = pr::plateCoverage(px, marks, error);
  return withError(error, error.empty() ? bytesOut(out) : val::null());
}

val jsSplitInks(const val& cmyk, bool invert) {
  const auto planes = pr::splitInks(bytesIn(cmyk), invert);
  val out = val::array();
  for (const auto& p : planes) out.call<void>("push", bytesOut(p));
  return out;
}

std::string jsPdfTextHex(const std::string& text) { return pr::pdfTextHex(text); }

std::string jsPathOps(const val& codes, const val& coords, double dx, double dy) {
  const auto c = bytesIn(codes);
  const auto n = emscripten::convertJSArrayToNumberVector<double>(coords);
  return pr::pathOps(c, n, dx, dy);
}

}  // namespace

EMSCRIPTEN_BINDINGS(trazalia_print) {
  emscripten::function("f3", &pr::f3);
  emscripten::function("fm", &pr::fm);
  emscripten::function("deflate", &jsDeflate);
  emscripten::function("plateCoverage", &jsPlateCoverage);
  emscripten::function("splitInks", &jsSplitInks);
  emscripten::function("pathOps", &jsPathOps);
  emscripten::function("pdfTextHex", &jsPdfTextHex);
  emscripten::class_<PdfWriterJs>("PdfWriter")
      .constructor<>()
      .function("reserve", &PdfWriterJs::reserve)
      .function("set", &PdfWriterJs::set)
      .function("add", &PdfWriterJs::add)
      .function("build", &PdfWriterJs::build);
  emscripten::class_<TiffBuilderJs>("TiffBuilder")
      .constructor<>()
      .function("addStrip", &TiffBuilderJs::addStrip)
      .function("build", &TiffBuilderJs::build);
  emscripten::class_<ScreenJs>("Screen")
      .constructor<int, double, double>()
      .function("error", &ScreenJs::error)
      .function("strip", &ScreenJs::strip);
}

// ---------------------------------------------------------------------------
// Perspective warp: matrices cross as Float64Arrays of nine numbers, quads of
// eight; null when there is no answer. The Warper keeps the picture and the
// band buffer inside the module: the page fills `source(w, h)` and reads
// each band from `render(...)`, fresh views every time since a view dies
// when memory grows.
namespace {

namespace wp = trazalia::image;

template <std::size_t N>
std::optional<std::array<double, N>> numbersIn(const val& js) {
  const auto v = emscripten::convertJSArrayToNumberVector<double>(js);
  if (v.size() != N) return std::nullopt;
  std::array<double, N> a;
  std::copy(v.begin(), v.end(), a.begin());
  return a;
}

val matrixOut(const std::optional<wp::Matrix3>& m) {
  if (!m) return val::null();
  return val::global("Float64Array").new_(val(emscripten::typed_memory_view(m->size(), m->data())));
}

val jsHomography(const val& quad) {
  const auto q = numbersIn<8>(quad);
  return matrixOut(q ? wp::unitSquareToQuad(*q) : std::nullopt);
}

val jsInvert3(const val& matrix) {
  const auto m = numbersIn<9>(matrix);
  return matrixOut(m ? wp::invert(*m) : std::nullopt);
}

bool jsValidQuad(const val& quad) {
  const auto q = numbersIn<8>(quad);
  return q && wp::validQuad(*q);
}

struct WarperJs {
  wp::Warper warper;
  val source(int width, int height) {
    const auto px = warper.source(width, height);
    return px.empty() ? val::null() : val(emscripten::typed_memory_view(px.size(), px.data()));
  }
  void prepare() { warper.prepare(); }
  val render(const val& matrix, int outWidth, int outHeight, int y0, int y1) {
    const auto m = numbersIn<9>(matrix);
    if (!m) return val::null();
    const auto band = warper.render(*m, outWidth, outHeight, y0, y1);
    return band.empty() ? val::null() : val(emscripten::typed_memory_view(band.size(), band.data()));
  }
  void release() { warper.release(); }
};

}  // namespace

EMSCRIPTEN_BINDINGS(trazalia_warp) {
  emscripten::function("homography", &jsHomography);
  emscripten::function("invert3", &jsInvert3);
  emscripten::function("validQuad", &jsValidQuad);
  emscripten::class_<WarperJs>("Warper")
      .constructor<>()
      .function("source", &WarperJs::source)
      .function("prepare", &WarperJs::prepare)
      .function("render", &WarperJs::render)
      .function("release", &WarperJs::release);
}

// ---------------------------------------------------------------------------
// DXF import. The file crosses in pieces: `buffer(n)` gives a view of the
// reader's own n-byte buffer, the page copies the next piece into it and
// calls `feed(n)` (false once the reader wants no more: an error, a limit,
// the EOF marker), so the module never holds the whole file. `finish()`
// returns the drawing packed like the cut paths: `xy` (Float64Array, mm, Y
// down), `verbs` (Uint8Array, 0 line, 1 cubic), `verbCount` (Uint32Array,
// segments per path), `closed` (Uint8Array), `rgb` and `layer` (Uint32Array
// per path), the layers' names joined by U+001E with their `layerRgb`, the
// skipped kinds joined by U+001E with their `skippedCounts`, the counts and
// flags, and `bounds` {minX, minY, maxX, maxY} (mm, the paths' extents). The three calls that can run out of memory catch it (they are
// the only functions built with exception catching, see CMakeLists.txt) and
// report it as `error`.
namespace {

namespace dx = trazalia::dxf;

constexpr const char* kDxfNoMemory = "No hay memoria suficiente para importar este DXF.";

}  // namespace

extern "C" __attribute__((noinline)) int trazalia_dxf_buffer(std::vector<std::uint8_t>* buf, std::size_t n) {
  try {
    buf->resize(n);
    return 0;
  } catch (...) {
    return -1;
  }
}

extern "C" __attribute__((noinline)) int trazalia_dxf_feed(dx::Reader* reader, const std::uint8_t* data, std::size_t n) {
  try {
    return reader->feed({data, n}) ? 1 : 0;
  } catch (...) {
    return -1;
  }
}

extern "C" __attribute__((noinline)) int trazalia_dxf_finish(dx::Reader* reader, dx::Drawing* out) {
  try {
    *out = reader->finish();
    return 0;
  } catch (...) {
    return -1;
  }
}

namespace {

class DxfReaderJs {
 public:
  DxfReaderJs() : reader_(std::make_unique<dx::Reader>()) {}

  val buffer(int n) {
    if (!reader_ || n <= 0 || trazalia_dxf_buffer(&buf_, static_cast<std::size_t>(n)) != 0) {
      release(kDxfNoMemory);
      return val::null();
    }
    return val(emscripten::typed_memory_view(buf_.size(), buf_.data()));
  }

  bool feed(int n) {
    if (!reader_) return false;
    std::size_t len = std::min(buf_.size(), static_cast<std::size_t>(std::max(n, 0)));
    int r = trazalia_dxf_feed(reader_.get(), buf_.data(), len);
    if (r < 0) release(kDxfNoMemory);
    return r > 0;
  }

  val finish() {
    dx::Drawing d;
    if (!reader_) {
      d.error = error_;
    } else if (trazalia_dxf_finish(reader_.get(), &d) != 0) {
      d = dx::Drawing{};
      d.error = kDxfNoMemory;
    }
    release(error_);
    val out = val::object();
    out.set("error", d.error);
    out.set("xy", copyToJs("Float64Array", d.xy));
    out.set("verbs", copyToJs("Uint8Array", d.verbs));
    out.set("verbCount", copyToJs("Uint32Array", d.verbCount));
    out.set("closed", copyToJs("Uint8Array", d.closed));
    out.set("rgb", copyToJs("Uint32Array", d.rgb));
    out.set("layer", copyToJs("Uint32Array", d.layer));
    std::string names;
    std::vector<std::uint32_t> layerRgb;
    for (std::size_t i = 0; i < d.layers.size(); ++i) {
      if (i) names += '\x1e';
      names += d.layers[i].name;
      layerRgb.push_back(d.layers[i].rgb);
    }
    out.set("layerNames", names);
    out.set("layerRgb", copyToJs("Uint32Array", layerRgb));
    std::string kinds;
    std::vector<std::uint32_t> counts;
    for (std::size_t i = 0; i < d.skipped.size(); ++i) {
      if (i) kinds += '\x1e';
      kinds += d.skipped[i].kind;
      counts.push_back(static_cast<std::uint32_t>(d.skipped[i].count));
    }
    out.set("skippedKinds", kinds);
    out.set("skippedCounts", copyToJs("Uint32Array", counts));
    out.set("hidden", static_cast<double>(d.hiddenEntities));
    out.set("paperSpace", static_cast<double>(d.paperSpaceEntities));
    out.set("interpolatedSplines", static_cast<double>(d.interpolatedSplines));
    out.set("incomplete", d.incomplete);
    out.set("insunits", d.insunits);
    out.set("mmPerUnit", d.mmPerUnit);
    val bounds = val::object();
    bounds.set("minX", d.bounds.minX);
    bounds.set("minY", d.bounds.minY);
    bounds.set("maxX", d.bounds.maxX);
    bounds.set("maxY", d.bounds.maxY);
    out.set("bounds", bounds);
    return out;
  }

 private:
  // Frees the reader and its buffer (all the memory a reading holds).
  void release(const std::string& error) {
    error_ = error;
    reader_.reset();
    std::vector<std::uint8_t>().swap(buf_);
  }

  std::unique_ptr<dx::Reader> reader_;
  std::vector<std::uint8_t> buf_;
  std::string error_;
};

}  // namespace

EMSCRIPTEN_BINDINGS(trazalia_dxf) {
  emscripten::class_<DxfReaderJs>("DxfReader")
      .constructor<>()
      .function("buffer", &DxfReaderJs::buffer)
      .function("feed", &DxfReaderJs::feed)
      .function("finish", &DxfReaderJs::finish);
}
