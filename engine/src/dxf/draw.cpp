// Drawing the entities: each becomes one path in output millimetres through
// the affine map of its block chain, its entity coordinate system and the
// unit scale with Y flipped; INSERTs draw their block once per array cell.
// Colours resolve BYLAYER and BYBLOCK; layer "0" inside a block means the
// INSERT's layer. Entities whose numbers were found out of range as they
// were read, and paths that leave the output range once transformed, are
// dropped whole and counted by reason. Blocks are sized once (points and
// entity visits of a copy, through nested INSERTs) so that an INSERT past the
// caps is refused before any of it is drawn.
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
    case 20: return 3.0856775814913673e19;  // parsecs (the largest factor: output checks keep it finite)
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

std::string visitsMessage(std::uint64_t max) {
  return "El dibujo repite bloques demasiadas veces (más de " + groupedThousands(max) + " copias de entidades).";
}

constexpr const char* kCurvesMessage = "El DXF tiene curvas que piden demasiados cálculos; no se ha importado.";

// Counts that saturate at kHugeCount instead of wrapping (both operands are
// at most kHugeCount, so the sum cannot wrap).
std::uint64_t satAdd(std::uint64_t a, std::uint64_t b) { return std::min(kHugeCount, a + b); }
std::uint64_t satMul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a > kHugeCount / b) return kHugeCount;
  return std::min(kHugeCount, a * b);
}

// The reason an entity with bad numbers is counted under.
const char* damagedKind(const Entity& e) {
  switch (e.kind) {
    case Kind::Circle:
    case Kind::Arc:
    case Kind::Ellipse:
    case Kind::Spline:
      return kSkipDamagedCurve;
    case Kind::LwPolyline:
    case Kind::Polyline:
      return (e.damage & kBadBulge) ? kSkipDamagedCurve : kSkipDamagedEntity;
    default:
      return kSkipDamagedEntity;
  }
}

}  // namespace

std::uint32_t ReaderState::outLayer(LayerInfo* l) {
  if (l->out < 0) {
    l->out = static_cast<int>(out.layers.size());
    out.layers.push_back(Layer{l->name, l->rgb});
  }
  return static_cast<std::uint32_t>(l->out);
}

void ReaderState::endPath(bool closed, std::uint32_t rgb, LayerInfo* layer, const char* reason) {
  auto index = static_cast<std::uint32_t>(layer->out >= 0 ? static_cast<std::size_t>(layer->out) : out.layers.size());
  PathEnd r = sink.end(closed, rgb, index);
  if (r == PathEnd::Kept) {
    outLayer(layer);
  } else if (r == PathEnd::Damaged) {
    skip(reason);
  }
}

bool ReaderState::curveWorkLeft() {
  if (!work.over()) return true;
  sink.abandon();
  if (work.totalOver()) {
    fail(kCurvesMessage);
  } else {
    skip(kSkipDamagedCurve);
  }
  return false;
}

void ReaderState::draw(const Entity& e, const Context& ctx) {
  if (stopped) return;
  if (++visits > opt.maxEntityVisits) {
    fail(visitsMessage(opt.maxEntityVisits));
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
  if (e.damage) {
    skip(damagedKind(e));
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
  switch (e.kind) {
    case Kind::Line: {
      OutMap m = outMap(k, ctx.xf);
      sink.begin(m.apply(e.p10));
      sink.lineTo(m.apply(e.p11));
      endPath(false, rgb, layer, kSkipDamagedEntity);
      return;
    }
    case Kind::LwPolyline: {
      OutMap m = outMap(k, compose(ctx.xf, ocsToWcs(e.extrusion)));
      drawVertices(e.verts, (e.flags & 1) != 0, e.elevation, m, true, rgb, layer);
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
        drawVertices(v, (e.flags & 1) != 0, 0, outMap(k, ctx.xf), false, rgb, layer);
      } else {
        OutMap m = outMap(k, compose(ctx.xf, ocsToWcs(e.extrusion)));
        drawVertices(v, (e.flags & 1) != 0, e.p10.z, m, true, rgb, layer);
      }
      return;
    }
    case Kind::Circle:
    case Kind::Arc:
    case Kind::Ellipse:
      drawArc(e, ctx, rgb, layer);
      return;
    case Kind::Spline:
      drawSpline(e, outMap(k, ctx.xf), rgb, layer);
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

// Circles, arcs and ellipses: cubic pieces of the elliptic arc
// C + cos t·U + sin t·V in output units.
void ReaderState::drawArc(const Entity& e, const Context& ctx, std::uint32_t rgb, LayerInfo* layer) {
  const double k = out.mmPerUnit;
  P2 c, u, v;
  double a0 = 0, sweep = kTau;
  if (e.kind == Kind::Ellipse) {
    Vec3 n = e.extrusion;
    double nl = length(n);
    if (!(nl > 0)) n = {0, 0, 1};
    else n = (1 / nl) * n;
    Vec3 major = e.p11;
    if (!(length(major) > 0)) {
      skip(kSkipDamagedCurve);
      return;
    }
    Vec3 minor = e.g40 * cross(n, major);
    sweep = span(e.g41, e.g42, kTau);
    if (sweep <= 0) return;
    a0 = e.g41;
    OutMap m = outMap(k, ctx.xf);
    c = m.apply(e.p10);
    u = m.linear(major);
    v = m.linear(minor);
  } else {
    double r = e.g40;
    if (!(r > 0)) {
      skip(kSkipDamagedCurve);
      return;
    }
    if (e.kind == Kind::Arc) {
      double deg = span(e.g50, e.g51, 360.0);
      if (deg <= 0) return;
      a0 = e.g50 * std::numbers::pi / 180;
      sweep = deg * std::numbers::pi / 180;
    }
    OutMap m = outMap(k, compose(ctx.xf, ocsToWcs(e.extrusion)));
    c = m.apply(e.p10);
    u = m.linear({r, 0, 0});
    v = m.linear({0, r, 0});
  }
  P2 start = c + std::cos(a0) * u + std::sin(a0) * v;
  bool full = sweep >= kTau;
  P2 end = full ? start : c + std::cos(a0 + sweep) * u + std::sin(a0 + sweep) * v;
  work.startCurve();
  sink.begin(start);
  ellipseArc(sink, work, c, u, v, a0, a0 + sweep, opt.arcToleranceMm, &end);
  if (!curveWorkLeft()) return;
  endPath(full, rgb, layer, kSkipDamagedCurve);
}

void ReaderState::drawVertices(const std::vector<Vertex>& v, bool closed, double z, const OutMap& m, bool bulges,
                               std::uint32_t rgb, LayerInfo* layer) {
  std::size_t n = v.size();
  if (n < 2) return;
  auto at = [&](const Vertex& q) { return m.apply({q.x, q.y, bulges ? z : q.z}); };
  sink.begin(at(v[0]));
  bool arcDamaged = false;  // the damage (if any) came from a bulge's arc
  std::size_t segments = closed ? n : n - 1;
  for (std::size_t i = 0; i < segments && !sink.done(); ++i) {
    const Vertex& a = v[i];
    const Vertex& b = v[(i + 1) % n];
    P2 end = at(b);
    double bulge = bulges ? a.bulge : 0;
    double dx = b.x - a.x, dy = b.y - a.y;
    if (std::fabs(bulge) < 1e-12 || (dx == 0 && dy == 0)) {
      sink.lineTo(end);
      continue;
    }
    // The arc of included angle 4·atan(bulge), counter-clockwise when positive.
    double theta = 4 * std::atan(bulge);
    double f = (1 - bulge * bulge) / (4 * bulge);
    Vec3 c{(a.x + b.x) / 2 - f * dy, (a.y + b.y) / 2 + f * dx, z};
    double r = std::hypot(a.x - c.x, a.y - c.y);
    double a0 = std::atan2(a.y - c.y, a.x - c.x);
    work.startCurve();
    ellipseArc(sink, work, m.apply(c), m.linear({r, 0, 0}), m.linear({0, r, 0}), a0, a0 + theta, opt.arcToleranceMm,
               &end);
    if (!curveWorkLeft()) return;
    arcDamaged = sink.damaged();
  }
  endPath(closed, rgb, layer, arcDamaged ? kSkipDamagedCurve : kSkipDamagedEntity);
}

void ReaderState::drawSpline(const Entity& e, const OutMap& m, std::uint32_t rgb, LayerInfo* layer) {
  work.startCurve();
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
    if (!appendSpline(sink, work, s, opt.flattenToleranceMm)) {
      if (!curveWorkLeft()) return;
      sink.abandon();
      skip(kSkipDamagedCurve);
      return;
    }
    endPath(false, rgb, layer, kSkipDamagedCurve);  // closed when it ends where it starts
    return;
  }
  if (e.fit.size() < 2) {
    skip(kSkipDamagedCurve);
    return;
  }
  ++out.interpolatedSplines;
  Spline3 fit = interpolateFitPoints(e.fit, e.has12 ? &e.p12 : nullptr, e.has13 ? &e.p13 : nullptr, work);
  if (!curveWorkLeft()) return;
  if (fit.ctrl.empty()) {
    // Too few points to shape a curve: the fit points joined by lines.
    sink.begin(m.apply(e.fit.front()));
    for (std::size_t i = 1; i < e.fit.size(); ++i) sink.lineTo(m.apply(e.fit[i]));
    endPath(false, rgb, layer, kSkipDamagedCurve);
    return;
  }
  s.degree = 3;
  for (const Vec3& q : fit.ctrl) s.ctrl.push_back(m.apply(q));
  s.knots = std::move(fit.knots);
  if (!appendSpline(sink, work, s, opt.flattenToleranceMm)) {
    if (!curveWorkLeft()) return;
    sink.abandon();
    skip(kSkipDamagedCurve);
    return;
  }
  endPath(false, rgb, layer, kSkipDamagedCurve);
}

// ------------------------------------------------------------------ blocks

int ReaderState::expandedBlock(const Entity& e) {
  if (e.kind != Kind::Insert || e.damage || e.invisible || e.target < 0) return -1;
  if (e.layer != "0" && layerNamed(e.layer)->frozen) return -1;
  const Block& b = blocks[static_cast<std::size_t>(e.target)];
  if ((b.flags & 4) || b.badBase) return -1;
  return e.target;
}

std::uint64_t ReaderState::arrayCells(const Entity& e) {
  // A zero spacing puts every copy on the same spot: one copy is drawn.
  std::uint64_t cols = e.g44 == 0 ? 1 : static_cast<std::uint64_t>(std::max(1, e.flags));
  std::uint64_t rows = e.g45 == 0 ? 1 : static_cast<std::uint64_t>(std::max(1, e.g71));
  return cols * rows;
}

std::uint64_t ReaderState::nominalPoints(const Entity& e) {
  if (e.damage || e.invisible) return 0;
  if (e.layer != "0") {
    const LayerInfo* l = layerNamed(e.layer);
    if (l->frozen || l->off) return 0;
  }
  switch (e.kind) {
    case Kind::Line: return 2;
    case Kind::LwPolyline: return e.verts.size();
    case Kind::Polyline: return (e.flags & (16 | 64)) ? 0 : e.verts.size();  // meshes are only counted
    case Kind::Circle: return 13;  // four quarter-turn cubics
    case Kind::Arc:
    case Kind::Ellipse: return 4;
    // Every number is handled for each copy, whatever is drawn of it.
    case Kind::Spline: return e.verts.size() + e.fit.size() + e.knots.size() + e.weights.size();
    default: return 0;
  }
}

// Tarjan's strongly connected components over the INSERT graph, without
// recursion (a chain of blocks may be as long as the file allows). Each group
// is complete when its root is popped, after every group it reaches; its
// blocks are sized then from the sizes of those groups.
void ReaderState::analyseBlocks() {
  blocksAnalysed = true;
  const std::size_t n = blocks.size();
  for (Block& b : blocks)
    for (Entity& e : b.entities)
      if (e.kind == Kind::Insert) {
        auto it = blockByKey.find(upperKey(e.name));
        e.target = it == blockByKey.end() ? -2 : static_cast<std::int32_t>(it->second);
      }
  blockSize.assign(n, {});
  constexpr std::uint32_t kUnseen = UINT32_MAX;
  std::vector<std::uint32_t> index(n, kUnseen), low(n, 0), stack;
  std::vector<char> onStack(n, 0);
  struct Frame {
    std::uint32_t v;
    std::size_t next;  // the next entity of block v to follow
  };
  std::vector<Frame> calls;
  std::uint32_t counter = 0, groups = 0;
  auto enter = [&](std::uint32_t v) {
    index[v] = low[v] = counter++;
    stack.push_back(v);
    onStack[v] = 1;
    calls.push_back({v, 0});
  };
  auto size = [&](std::uint32_t v) {
    BlockSize& bs = blockSize[v];
    std::uint64_t pts = 0, vis = 0;
    for (const Entity& e : blocks[v].entities) {
      vis = satAdd(vis, 1);
      int t = expandedBlock(e);
      if (t < 0) {
        pts = satAdd(pts, nominalPoints(e));
        continue;
      }
      const BlockSize& inner = blockSize[static_cast<std::size_t>(t)];
      if (inner.group == bs.group) continue;  // recursive: never expanded
      std::uint64_t cells = arrayCells(e);
      pts = satAdd(pts, satMul(cells, inner.points));
      vis = satAdd(vis, satMul(cells, satAdd(1, inner.visits)));
    }
    bs.points = pts;
    bs.visits = vis;
  };
  for (std::uint32_t root = 0; root < n; ++root) {
    if (index[root] != kUnseen) continue;
    enter(root);
    while (!calls.empty()) {
      std::uint32_t v = calls.back().v;
      const std::vector<Entity>& ents = blocks[v].entities;
      bool descended = false;
      while (calls.back().next < ents.size()) {
        int t = expandedBlock(ents[calls.back().next++]);
        if (t < 0) continue;
        auto w = static_cast<std::uint32_t>(t);
        if (index[w] == kUnseen) {
          enter(w);
          descended = true;
          break;
        }
        if (onStack[w]) low[v] = std::min(low[v], index[w]);
      }
      if (descended) continue;
      calls.pop_back();
      if (!calls.empty()) {
        std::uint32_t parent = calls.back().v;
        low[parent] = std::min(low[parent], low[v]);
      }
      if (low[v] != index[v]) continue;
      std::size_t from = stack.size();
      do {
        --from;
      } while (stack[from] != v);
      std::uint32_t g = groups++;
      for (std::size_t k = from; k < stack.size(); ++k) {
        blockSize[stack[k]].group = g;
        onStack[stack[k]] = 0;
      }
      for (std::size_t k = from; k < stack.size(); ++k) size(stack[k]);
      stack.resize(from);
    }
  }
}

void ReaderState::drawInsert(const Entity& e, const Context& ctx, LayerInfo* layer, std::uint32_t rgb) {
  if (!blocksAnalysed) analyseBlocks();
  int bi = e.target;  // resolved for INSERTs inside blocks
  if (bi == -1) {
    auto it = blockByKey.find(upperKey(e.name));
    bi = it == blockByKey.end() ? -2 : static_cast<int>(it->second);
  }
  if (bi < 0) {
    skip(kSkipMissingBlock);
    return;
  }
  const Block& b = blocks[static_cast<std::size_t>(bi)];
  if (b.flags & 4) {  // external reference: its drawing is in another file
    skip("XREF");
    return;
  }
  if (b.badBase) {
    skip(kSkipDamagedEntity);
    return;
  }
  const BlockSize& size = blockSize[static_cast<std::size_t>(bi)];
  if (ctx.block >= 0 && blockSize[static_cast<std::size_t>(ctx.block)].group == size.group) {
    skip(kSkipRecursiveBlock);
    return;
  }
  if (ctx.depth + 1 > opt.maxBlockDepth) {
    skip(kSkipNestedTooDeep);
    return;
  }
  // The whole expansion is known: refused before any of it is drawn.
  std::uint64_t cells = arrayCells(e);
  if (satAdd(out.pointCount(), satMul(cells, size.points)) > opt.maxPoints) {
    fail(pointsMessage(opt.maxPoints));
    return;
  }
  if (satAdd(visits, satMul(cells, satAdd(1, size.visits))) > opt.maxEntityVisits) {
    fail(visitsMessage(opt.maxEntityVisits));
    return;
  }
  int cols = e.g44 == 0 ? 1 : std::max(1, e.flags), rows = e.g45 == 0 ? 1 : std::max(1, e.g71);
  double rot = e.g50 * std::numbers::pi / 180, cr = std::cos(rot), sr = std::sin(rot);
  // A copy is placed by outer ∘ T(insertion point + cell offset) ∘ local,
  // outer the INSERT's entity coordinate system within its context: the
  // cells differ only in the translation, outer's image of their offset.
  Affine outer = compose(ctx.xf, ocsToWcs(e.extrusion));
  Affine local = compose(rotateScale(rot, {e.g41, e.g42, e.g43}), translation({-b.base.x, -b.base.y, -b.base.z}));
  Affine first = compose(outer, local);
  Context child{first, layer, rgb, ctx.depth + 1, bi};
  for (int r = 0; r < rows && !stopped; ++r) {
    for (int c = 0; c < cols && !stopped; ++c) {
      // The grid turns with the block but is not scaled.
      double ox = c * e.g44, oy = r * e.g45;
      Vec3 shift = outer.linear(e.p10 + Vec3{ox * cr - oy * sr, ox * sr + oy * cr, 0});
      child.xf.m[3] = first.m[3] + shift.x;
      child.xf.m[7] = first.m[7] + shift.y;
      child.xf.m[11] = first.m[11] + shift.z;
      if (++visits > opt.maxEntityVisits) {
        fail(visitsMessage(opt.maxEntityVisits));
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
  d.bounds = pathBounds(d);
  return d;
}

}  // namespace detail
}  // namespace trazalia::dxf
