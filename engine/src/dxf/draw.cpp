// Drawing the entities: each becomes one path in output millimetres through
// the affine map of its block chain, its entity coordinate system and the
// unit scale with Y flipped; INSERTs draw their block once per array cell.
// Colours resolve BYLAYER and BYBLOCK; layer "0" inside a block means the
// INSERT's layer.
#include "reader_state.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace trazalia::dxf {

double millimetresPerUnit(int u) {
  switch (u) {
    case 1: return 25.4;                // inches
    case 2: return 304.8;               // feet
    case 3: return 1'609'344.0;         // miles
    case 4: return 1.0;                 // millimetres
    case 5: return 10.0;                // centimetres
    case 6: return 1000.0;              // metres
    case 7: return 1e6;                 // kilometres
    case 8: return 25.4e-6;             // microinches
    case 9: return 0.0254;              // mils
    case 10: return 914.4;              // yards
    case 11: return 1e-7;               // ångströms
    case 12: return 1e-6;               // nanometres
    case 13: return 1e-3;               // microns
    case 14: return 100.0;              // decimetres
    case 15: return 1e4;                // decametres
    case 16: return 1e5;                // hectometres
    case 17: return 1e12;               // gigametres
    case 18: return 1.495978707e14;     // astronomical units
    case 19: return 9.4607304725808e18; // light years
    case 20: return 3.0856775814913673e19;  // parsecs
    case 21: return 1200.0 / 3937.0 * 1000.0;        // US survey feet
    case 22: return 100.0 / 3937.0 * 1000.0;         // US survey inches
    case 23: return 3600.0 / 3937.0 * 1000.0;        // US survey yards
    case 24: return 6336000.0 / 3937.0 * 1000.0;     // US survey miles
    default: return 1.0;                // unitless and unknown: millimetres
  }
}

std::uint32_t aciToRgb(int aci) {
  if (aci < 1 || aci > 255) return 0;
  // 1…9: the named colours; 7 is white on a dark screen and black on paper.
  static constexpr std::uint32_t kNamed[10] = {0,        0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF,
                                               0x0000FF, 0xFF00FF, 0x000000, 0x808080, 0xC0C0C0};
  if (aci <= 9) return kNamed[aci];
  if (aci >= 250) {
    int v = static_cast<int>(51 + (aci - 250) * 40.8);
    return static_cast<std::uint32_t>(v * 0x010101);
  }
  // 10…249: 24 hues of 15°, each in five values (255, 204, 153, 127, 76),
  // full and half saturation. Channel levels are quarters of the value.
  static constexpr std::uint8_t kHue[24][3] = {
      {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
      {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},
      {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1}};
  static constexpr int kValue[5] = {255, 204, 153, 127, 76};
  int hue = aci / 10 - 1, shade = aci % 10;
  int value = kValue[shade / 2];
  std::uint32_t rgb = 0;
  for (int k = 0; k < 3; ++k) {
    int full = value * kHue[hue][k] / 4;
    int c = shade % 2 ? (full + value) / 2 : full;
    rgb = (rgb << 8) | static_cast<std::uint32_t>(c);
  }
  return rgb;
}

namespace detail {

namespace {

constexpr double kTau = 2 * std::numbers::pi;

// Counter-clockwise span from start to end (ezdxf's and AutoCAD's rule):
// equal values span nothing, values equal after normalising a full turn.
double span(double start, double end, double full) {
  if (std::fabs(start - end) <= 1e-12 * full) return 0;
  double s = std::fmod(start, full), e = std::fmod(end, full);
  if (s < 0) s += full;
  if (e < 0) e += full;
  if (std::fabs(s - e) <= 1e-12 * full) return full;
  return e > s ? e - s : e + full - s;
}

std::string pointsMessage(std::size_t max) {
  return "El dibujo tiene demasiados puntos (más de " + groupedThousands(max) +
         "): simplifícalo o divídelo en varios archivos.";
}

}  // namespace

std::uint32_t ReaderState::outLayer(LayerInfo* l) {
  if (l->out < 0) {
    l->out = static_cast<int>(out.layers.size());
    out.layers.push_back(Layer{l->name, l->rgb});
  }
  return static_cast<std::uint32_t>(l->out);
}

void ReaderState::endPath(bool closed, std::uint32_t rgb, std::uint32_t layer) { sink.end(closed, rgb, layer); }

void ReaderState::draw(const Entity& e, const Context& ctx) {
  if (stopped) return;
  if (++visits > opt.maxEntityVisits) {
    fail("El dibujo repite bloques demasiadas veces (más de " + groupedThousands(opt.maxEntityVisits) +
         " copias de entidades).");
    return;
  }
  if (e.kind == Kind::Vertex || e.kind == Kind::SeqEnd) return;
  if (e.paperSpace && ctx.depth == 0) {
    if (e.kind != Kind::Viewport) ++paperSpace;
    return;
  }
  if (e.kind == Kind::Viewport) return;
  LayerInfo* layer = (ctx.layer0 && e.layer == "0") ? ctx.layer0 : layerNamed(e.layer);
  if (e.invisible || layer->frozen || (layer->off && e.kind != Kind::Insert)) {
    ++out.hiddenEntities;
    return;
  }
  std::uint32_t rgb;
  if (e.trueColor >= 0) {
    rgb = static_cast<std::uint32_t>(e.trueColor);
  } else if (e.color == 0) {
    rgb = ctx.byBlock;
  } else if (e.color >= 1 && e.color <= 255) {
    rgb = aciToRgb(e.color);
  } else {
    rgb = layer->rgb;
  }

  const double k = out.mmPerUnit;
  const double tol = opt.arcToleranceMm;
  switch (e.kind) {
    case Kind::Line: {
      OutMap m = outMap(k, ctx.xf);
      sink.begin(m.apply(e.p10));
      sink.lineTo(m.apply(e.p11));
      endPath(false, rgb, outLayer(layer));
      return;
    }
    case Kind::LwPolyline: {
      OutMap m = outMap(k, compose(ctx.xf, ocsToWcs(e.extrusion)));
      drawVertices(e.verts, (e.flags & 1) != 0, e.elevation, m, true, rgb, outLayer(layer));
      return;
    }
    case Kind::Polyline: {
      if (e.flags & 16) {
        skip("POLYMESH");
        return;
      }
      if (e.flags & 64) {
        skip("POLYFACE");
        return;
      }
      bool threeD = (e.flags & 8) != 0;
      std::vector<Vertex> v;
      v.reserve(e.verts.size());
      // Spline-fitted polylines keep their frame control points apart (flag 16): not drawn.
      for (const Vertex& q : e.verts)
        if (!(q.flags & 16)) v.push_back(q);
      if (threeD) {
        drawVertices(v, (e.flags & 1) != 0, 0, outMap(k, ctx.xf), false, rgb, outLayer(layer));
      } else {
        OutMap m = outMap(k, compose(ctx.xf, ocsToWcs(e.extrusion)));
        drawVertices(v, (e.flags & 1) != 0, e.p10.z, m, true, rgb, outLayer(layer));
      }
      return;
    }
    case Kind::Circle:
    case Kind::Arc: {
      double r = e.g40;
      if (!(r > 0) || !std::isfinite(r)) return;
      double a0 = 0, sweep = kTau;
      if (e.kind == Kind::Arc) {
        double deg = span(e.g50, e.g51, 360.0);
        if (deg <= 0) return;
        a0 = e.g50 * std::numbers::pi / 180;
        sweep = deg * std::numbers::pi / 180;
      }
      OutMap m = outMap(k, compose(ctx.xf, ocsToWcs(e.extrusion)));
      P2 c = m.apply(e.p10), u = m.linear({r, 0, 0}), v = m.linear({0, r, 0});
      P2 start = c + std::cos(a0) * u + std::sin(a0) * v;
      bool full = sweep >= kTau;
      P2 end = full ? start : c + std::cos(a0 + sweep) * u + std::sin(a0 + sweep) * v;
      sink.begin(start);
      ellipseArc(sink, c, u, v, a0, a0 + sweep, tol, &end);
      endPath(full, rgb, outLayer(layer));
      return;
    }
    case Kind::Ellipse: {
      Vec3 n = e.extrusion;
      double nl = length(n);
      if (!(nl > 0)) n = {0, 0, 1};
      else n = (1 / nl) * n;
      Vec3 major = e.p11;
      double ratio = e.g40;
      if (!(length(major) > 0) || !std::isfinite(ratio)) return;
      Vec3 minor = ratio * cross(n, major);
      double sweep = span(e.g41, e.g42, kTau);
      if (sweep <= 0) return;
      OutMap m = outMap(k, ctx.xf);
      P2 c = m.apply(e.p10), u = m.linear(major), v = m.linear(minor);
      double a0 = e.g41;
      P2 start = c + std::cos(a0) * u + std::sin(a0) * v;
      bool full = sweep >= kTau;
      P2 end = full ? start : c + std::cos(a0 + sweep) * u + std::sin(a0 + sweep) * v;
      sink.begin(start);
      ellipseArc(sink, c, u, v, a0, a0 + sweep, tol, &end);
      endPath(full, rgb, outLayer(layer));
      return;
    }
    case Kind::Spline:
      drawSpline(e, outMap(k, ctx.xf), rgb, outLayer(layer));
      return;
    case Kind::Insert:
      drawInsert(e, ctx, layer, rgb);
      return;
    case Kind::Attrib:
      skip("ATTRIB");
      return;
    default:
      skip(e.type.empty() ? std::string("?") : e.type);
      return;
  }
}

void ReaderState::drawVertices(const std::vector<Vertex>& v, bool closed, double z, const OutMap& m, bool bulges,
                               std::uint32_t rgb, std::uint32_t layer) {
  std::size_t n = v.size();
  if (n < 2) return;
  auto at = [&](const Vertex& q) { return m.apply({q.x, q.y, bulges ? z : q.z}); };
  sink.begin(at(v[0]));
  std::size_t segments = closed ? n : n - 1;
  for (std::size_t i = 0; i < segments && !sink.overflow(); ++i) {
    const Vertex& a = v[i];
    const Vertex& b = v[(i + 1) % n];
    P2 end = at(b);
    double bulge = bulges ? a.bulge : 0;
    double dx = b.x - a.x, dy = b.y - a.y;
    if (std::fabs(bulge) < 1e-12 || !std::isfinite(bulge) || (dx == 0 && dy == 0)) {
      sink.lineTo(end);
      continue;
    }
    // The arc of included angle 4·atan(bulge), counter-clockwise when positive.
    double theta = 4 * std::atan(bulge);
    double f = (1 - bulge * bulge) / (4 * bulge);
    Vec3 c{(a.x + b.x) / 2 - f * dy, (a.y + b.y) / 2 + f * dx, z};
    double r = std::hypot(a.x - c.x, a.y - c.y);
    double a0 = std::atan2(a.y - c.y, a.x - c.x);
    ellipseArc(sink, m.apply(c), m.linear({r, 0, 0}), m.linear({0, r, 0}), a0, a0 + theta, opt.arcToleranceMm, &end);
  }
  endPath(closed, rgb, layer);
}

void ReaderState::drawSpline(const Entity& e, const OutMap& m, std::uint32_t rgb, std::uint32_t layer) {
  BSpline s;
  if (!e.verts.empty()) {
    s.degree = e.g71;
    for (const Vertex& q : e.verts) s.ctrl.push_back(m.apply({q.x, q.y, q.z}));
    s.knots = e.knots;
    if (e.weights.size() == e.verts.size()) s.weights = e.weights;
    if (s.knots.empty() && s.degree >= 1 && s.ctrl.size() > static_cast<std::size_t>(s.degree)) {
      // No knots: open uniform, as CAD programs assume.
      std::size_t p = static_cast<std::size_t>(s.degree), n = s.ctrl.size();
      s.knots.assign(p + 1, 0.0);
      for (std::size_t i = 1; i < n - p; ++i) s.knots.push_back(static_cast<double>(i));
      s.knots.insert(s.knots.end(), p + 1, static_cast<double>(n - p));
    }
    if (!appendSpline(sink, s, opt.flattenToleranceMm)) {
      skip("SPLINE");
      return;
    }
    endPath(false, rgb, layer);  // closed when it ends where it starts
    return;
  }
  if (e.fit.size() < 2) {
    skip("SPLINE");
    return;
  }
  ++out.interpolatedSplines;
  Spline3 fit = interpolateFitPoints(e.fit, e.has12 ? &e.p12 : nullptr, e.has13 ? &e.p13 : nullptr);
  if (fit.ctrl.empty()) {
    // Too few points to shape a curve: the fit points joined by lines.
    sink.begin(m.apply(e.fit.front()));
    for (std::size_t i = 1; i < e.fit.size(); ++i) sink.lineTo(m.apply(e.fit[i]));
    endPath(false, rgb, layer);
    return;
  }
  s.degree = 3;
  for (const Vec3& q : fit.ctrl) s.ctrl.push_back(m.apply(q));
  s.knots = std::move(fit.knots);
  if (!appendSpline(sink, s, opt.flattenToleranceMm)) {
    skip("SPLINE");
    return;
  }
  endPath(false, rgb, layer);
}

void ReaderState::drawInsert(const Entity& e, const Context& ctx, LayerInfo* layer, std::uint32_t rgb) {
  auto it = blockByKey.find(upperKey(e.name));
  if (it == blockByKey.end()) {
    skip("INSERT");
    return;
  }
  std::size_t bi = it->second;
  const Block& b = blocks[bi];
  if (b.flags & 4) {  // external reference: its drawing is in another file
    skip("XREF");
    return;
  }
  if (activeBlocks.size() < blocks.size()) activeBlocks.resize(blocks.size(), 0);
  if (ctx.depth + 1 > opt.maxBlockDepth || activeBlocks[bi]) {
    skip("INSERT");
    return;
  }
  int cols = std::max(1, e.flags), rows = std::max(1, e.g71);
  // A zero spacing puts every copy on the same spot: one copy is drawn.
  if (e.g44 == 0) cols = 1;
  if (e.g45 == 0) rows = 1;
  double rot = e.g50 * std::numbers::pi / 180;
  Affine ocs = ocsToWcs(e.extrusion);
  Affine local = compose(rotateScale(rot, {e.g41, e.g42, e.g43}), translation({-b.base.x, -b.base.y, -b.base.z}));
  Context child{{}, layer, rgb, ctx.depth + 1};
  activeBlocks[bi] = 1;
  for (int r = 0; r < rows && !stopped; ++r) {
    for (int c = 0; c < cols && !stopped; ++c) {
      // The grid turns with the block but is not scaled.
      double ox = c * e.g44, oy = r * e.g45;
      Vec3 offset{ox * std::cos(rot) - oy * std::sin(rot), ox * std::sin(rot) + oy * std::cos(rot), 0};
      Affine place = compose(ocs, compose(translation(e.p10 + offset), local));
      child.xf = compose(ctx.xf, place);
      if (++visits > opt.maxEntityVisits) {
        fail("El dibujo repite bloques demasiadas veces (más de " + groupedThousands(opt.maxEntityVisits) +
             " copias de entidades).");
        break;
      }
      for (const Entity& sub : b.entities) {
        draw(sub, child);
        if (stopped) break;
        if (sink.overflow()) {
          fail(pointsMessage(opt.maxPoints));
          break;
        }
      }
    }
  }
  activeBlocks[bi] = 0;
}

Drawing ReaderState::takeResult() {
  if (sink.overflow() && out.error.empty()) fail(pointsMessage(opt.maxPoints));
  Drawing d = std::move(out);
  if (!d.error.empty()) {
    Drawing failed;
    failed.error = std::move(d.error);
    failed.insunits = d.insunits;
    failed.mmPerUnit = d.mmPerUnit;
    return failed;
  }
  for (const auto& [kind, n] : skipped) d.skipped.push_back(Skipped{kind, n});
  d.paperSpaceEntities = paperSpace;
  std::stable_sort(d.skipped.begin(), d.skipped.end(),
                   [](const Skipped& a, const Skipped& b) { return a.count > b.count; });
  return d;
}

}  // namespace detail
}  // namespace trazalia::dxf
