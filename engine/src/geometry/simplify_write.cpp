// Writing path data: "M x y", "L x y", "C x1 y1 x2 y2 x y" and "Z" separated
// by spaces. Numbers have three decimals, formatted through integer
// arithmetic, which is exact, locale-free and fast in WebAssembly as well.
#include "simplify_internal.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace trazalia::geometry {

namespace detail {

bool appendNum3(std::string& out, double v) {
  const double scaled = std::round(v * 1000.0);  // halves away from zero
  if (!(std::abs(scaled) < 9e15)) return false;  // also rejects NaN
  std::int64_t k = static_cast<std::int64_t>(scaled);
  if (k == 0) {
    out += '0';
    return true;
  }
  if (k < 0) {
    out += '-';
    k = -k;
  }
  char buf[24];
  int len = 0;
  std::int64_t whole = k / 1000;
  int frac = static_cast<int>(k % 1000);
  do {
    buf[len++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole);
  while (len) out += buf[--len];
  if (frac) {
    out += '.';
    out += static_cast<char>('0' + frac / 100);
    if (frac % 100) {
      out += static_cast<char>('0' + frac / 10 % 10);
      if (frac % 10) out += static_cast<char>('0' + frac % 10);
    }
  }
  return true;
}

namespace {

bool appendPoint(std::string& out, Point p) {
  if (!appendNum3(out, p.x)) return false;
  out += ' ';
  return appendNum3(out, p.y);
}

bool appendCommand(std::string& out, char verb, std::initializer_list<Point> pts) {
  if (!out.empty()) out += ' ';
  out += verb;
  for (Point p : pts) {
    out += ' ';
    if (!appendPoint(out, p)) return false;
  }
  return true;
}

Point apply(const Affine& m, Point p) { return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f}; }

}  // namespace

bool writeOriginal(std::string& out, std::span<const double> coords, std::span<const Command> cmds,
                   const ContourSpan& c) {
  if (!appendCommand(out, 'M', {c.start})) return false;
  Point cur = c.start;
  for (std::size_t i = c.begin; i < c.end; ++i) {
    const double* v = coords.data() + cmds[i].at;
    bool ok = true;
    switch (cmds[i].verb) {
      case 'L':
        cur = {v[0], v[1]};
        ok = appendCommand(out, 'L', {cur});
        break;
      case 'C':
        cur = {v[4], v[5]};
        ok = appendCommand(out, 'C', {{v[0], v[1]}, {v[2], v[3]}, cur});
        break;
      case 'Q': {  // the cubic with the same shape: handles 2/3 of the way to the control point
        const Point q{v[0], v[1]}, end{v[2], v[3]};
        ok = appendCommand(out, 'C', {cur + (q - cur) * (2.0 / 3), end + (q - end) * (2.0 / 3), end});
        cur = end;
        break;
      }
      default:
        break;
    }
    if (!ok) return false;
  }
  if (c.closed) out += " Z";
  return true;
}

bool writeFitted(std::string& out, const Affine& inv, Point start, std::span<const Seg> segs, bool closed) {
  if (closed && !segs.empty() && segs.back().line) segs = segs.first(segs.size() - 1);
  if (!appendCommand(out, 'M', {apply(inv, start)})) return false;
  for (const Seg& s : segs) {
    const bool ok = s.line ? appendCommand(out, 'L', {apply(inv, s.p)})
                           : appendCommand(out, 'C', {apply(inv, s.c1), apply(inv, s.c2), apply(inv, s.p)});
    if (!ok) return false;
  }
  if (closed) out += " Z";
  return true;
}

}  // namespace detail

std::string num3(double v) {
  std::string s;
  if (detail::appendNum3(s, v)) return s;
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v < 0 ? "-Infinity" : "Infinity");
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace trazalia::geometry
