// Cutter file writers: HP-GL for cutting plotters, DXF R12, G-code for GRBL
// lasers and EPS, with the number forms each of them uses.
#include <trazalia/cut/cut.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "number_text.h"

namespace trazalia::cut {
namespace {

// Rounds to the nearest integer, halves towards +infinity (as Math.round).
double roundHalfUp(double v) {
  // Floors first, then steps up when the fraction is at least 0.5, so -2.5 becomes -2 and 2.5
  // becomes 3; halves always move towards +infinity, including for negative values.
  double r = std::floor(v);
  if (v - r >= 0.5) r += 1;
  return r;
}

void appendInt(std::string& out, long long v) {
  char buf[24];
  // A long long takes at most 20 characters including its sign, so the 24-byte buffer always fits
  // and to_chars cannot fail here.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Shortest decimal text of a number, never with an exponent.
std::string shortest(double v) {
  // Zero, negative zero, NaN and infinities all print as "0", so no "-0" or "nan" text reaches a
  // file.
  if (!std::isfinite(v) || v == 0) return "0";
  return shortestFixed(v);
}

void appendNum4(std::string& out, double v) {
  // Scales to ten-thousandths and rounds half up, then prints at most four decimals without
  // trailing zeros; for example 1.23456 gives k = 12346 and the text "1.2346", and 2.5 gives 25000
  // and the text "2.5".
  double k = roundHalfUp(v * 10000.0);
  if (!std::isfinite(k)) {
    out += '0';
    return;
  }
  // 9e15 is below 2^53, so any k that passes this test is an exact integer and the cast below
  // loses nothing.
  if (std::abs(k) >= 9e15) {  // beyond exact integers: plain fixed form
    out += shortest(k / 10000.0);
    return;
  }
  long long n = static_cast<long long>(k);
  // Tiny negatives round to zero here, so -0.00004 prints "0" and never "-0".
  if (n == 0) {
    out += '0';
    return;
  }
  if (n < 0) {
    out += '-';
    n = -n;
  }
  appendInt(out, n / 10000);
  long long frac = n % 10000;
  if (frac) {
    char digits[5] = {static_cast<char>('0' + frac / 1000), static_cast<char>('0' + frac / 100 % 10),
                      static_cast<char>('0' + frac / 10 % 10), static_cast<char>('0' + frac % 10), 0};
    int len = 4;
    while (digits[len - 1] == '0') --len;
    out += '.';
    out.append(digits, static_cast<std::size_t>(len));
  }
}

// Exactly three decimals, halves away from zero (as Number.prototype.toFixed).
std::string fixed3(double v) {
  if (!std::isfinite(v)) return "0.000";
  std::string s = fixedDigits(v, 3);
  // The conversion breaks exact ties to even; an exact tie shows as ...5
  // followed by zeros only when printed with more digits.
  std::string wide = fixedDigits(std::abs(v), 30);
  auto dot = wide.find('.');
  if (dot != std::string::npos && wide.size() > dot + 4 && wide[dot + 4] == '5' &&
      wide.find_first_not_of('0', dot + 5) == std::string::npos) {
    // Rounds the magnitude up one thousandth and restores the sign afterwards, so ties move away
    // from zero; 0.0625 becomes 0.063 and -0.0625 becomes -0.063.
    double up = (std::floor(std::abs(v) * 1000.0) + 1) / 1000.0;
    s = fixedDigits(v < 0 ? -up : up, 3);
  }
  // A result such as "-0.000" from -0.0001 contains only minus signs, zeros and the point, so its
  // sign is dropped.
  if (s.starts_with("-") && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#rrggbb" to channels; anything malformed reads as black.
Rgb parseColor(std::string_view c) {
  // Accepts exactly seven characters, '#' followed by six hex digits of either case; any other
  // string returns the zeroed Rgb.
  if (c.size() != 7 || c[0] != '#') return {};
  int v[6];
  for (int i = 0; i < 6; ++i)
    if ((v[i] = hexVal(c[static_cast<std::size_t>(i) + 1])) < 0) return {};
  return {v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]};
}

// Commands typed by the user, cut after each semicolon and trimmed.
std::vector<std::string> splitCommands(std::string_view text) {
  std::vector<std::string> out;
  // Trims each piece at both ends and drops pieces that hold only whitespace.
  auto push = [&](std::string_view piece) {
    const char* ws = " \t\n\r\f\v";
    auto b = piece.find_first_not_of(ws);
    if (b == std::string_view::npos) return;
    auto e = piece.find_last_not_of(ws);
    out.emplace_back(piece.substr(b, e - b + 1));
  };
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == ';') {
      // The piece keeps its own semicolon, so "IN; SP1;" yields "IN;" and "SP1;".
      push(text.substr(from, i + 1 - from));
      from = i + 1;
    }
  // Text after the last semicolon is kept as a final piece without one.
  push(text.substr(from));
  return out;
}

struct AciRow {
  int index, r, g, b;
};
constexpr std::array<AciRow, 14> kAci{{{1, 255, 0, 0},
                                       {2, 255, 255, 0},
                                       {3, 0, 255, 0},
                                       {4, 0, 255, 255},
                                       {5, 0, 0, 255},
                                       {6, 255, 0, 255},
                                       {7, 0, 0, 0},
                                       {8, 128, 128, 128},
                                       {9, 192, 192, 192},
                                       {30, 255, 127, 0},
                                       {40, 255, 191, 0},
                                       {140, 0, 127, 255},
                                       {200, 127, 0, 255},
                                       {230, 255, 0, 127}}};

}  // namespace

std::string num4(double v) {
  std::string s;
  appendNum4(s, v);
  return s;
}

long long plotterUnits(double mm, double unitsPerMm) {
  // For example, 12.345 mm at 40 units per mm is 493.8 and rounds to 494; the clamp keeps huge
  // values inside the long long range.
  double u = roundHalfUp(mm * unitsPerMm);
  if (!std::isfinite(u)) return 0;
  return static_cast<long long>(std::clamp(u, -9e18, 9e18));
}

// There are 72 points to 25.4 mm, so 25.4 mm prints as "72.000".
std::string pointsText(double mm) { return fixed3(mm * 72.0 / 25.4); }

namespace {

// The points that follow a closed path's own points: its first point again
// (the closing edge), then the outline once more for `overcutMm`, never past
// its last point.
void appendOvercut(std::vector<Point>& out, const CutPath& path, double overcutMm) {
  if (!path.closed || path.pts.empty()) return;
  // A closed path always returns to its first point, so its last edge is
  // cut too; the overcut then runs on past it.
  out.push_back(path.pts.front());
  // Written as !(x > 0) so that NaN, zero and negative overcut all stop after the closing point.
  if (!(overcutMm > 0)) return;
  double left = overcutMm;
  // Walks the outline again from the first point, whole edges while the length lasts. For a 10 mm
  // square with a 15 mm overcut, the walk adds the second point with 5 mm left, then the midpoint
  // of the next edge.
  for (std::size_t i = 1; i < path.pts.size() && left > 0; ++i) {
    const Point& a = path.pts[i - 1];
    const Point& b = path.pts[i];
    double seg = std::hypot(b.x - a.x, b.y - a.y);
    if (seg <= left) {
      out.push_back(b);
      left -= seg;
    } else {
      double t = left / seg;
      out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
      break;
    }
  }
}

int decimalDigits(long long v) {
  // Counts the minus sign as a digit; taking the magnitude as unsigned also handles LLONG_MIN.
  int n = v < 0 ? 2 : 1;
  for (unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
       u >= 10; u /= 10)
    ++n;
  return n;
}

}  // namespace

std::vector<Point> withOvercut(const CutPath& path, double overcutMm) {
  std::vector<Point> pts = path.pts;
  appendOvercut(pts, path, overcutMm);
  return pts;
}

std::string writeHpgl(std::span<const CutPath> paths, const HpglProfile& profile) {
  double upm = profile.unitsPerMm;
  // Zero, NaN and infinite scales fall back to 40 units per mm.
  if (!(upm != 0) || !std::isfinite(upm)) upm = 40;
  // A maximum of 0 means 100 points per PD command; negative values give 1.
  int maxPts = profile.maxPointsPerCmd == 0 ? 100 : std::max(1, profile.maxPointsPerCmd);
  // Any separator name other than "crlf" or "none" yields a newline.
  std::string sep = profile.separator == "crlf" ? "\r\n" : profile.separator == "none" ? "" : "\n";
  Bounds bb = cutBounds(paths);

  // Reserve the whole text up front: a job can run to many megabytes and
  // regrowing it costs more than writing it.
  std::size_t total = 0;
  for (const CutPath& p : paths) total += p.pts.size() + 8;
  int width = 1;
  for (double v : {bb.x0, bb.y0, bb.x1, bb.y1})
    width = std::max(width, decimalDigits(plotterUnits(std::abs(v) + std::abs(profile.overcutMm), upm)) + 1);
  std::string out;
  out.reserve(total * static_cast<std::size_t>(2 * width + 2) + (paths.size() * 8 + 64) * (sep.size() + 4) +
              profile.init.size() + profile.end.size() + 64);

  auto command = [&](std::string_view c) {
    out += c;
    out += sep;
  };
  auto appendPoint = [&](Point q) {
    // Mirrors inside the job's own bounding box, so the mirrored cut covers the same area.
    if (profile.mirrorX) q.x = bb.x0 + bb.x1 - q.x;
    if (profile.mirrorY) q.y = bb.y0 + bb.y1 - q.y;
    if (profile.swapXY) std::swap(q.x, q.y);
    appendInt(out, plotterUnits(q.x, upm));
    out += ',';
    appendInt(out, plotterUnits(q.y, upm));
  };

  for (const auto& c : splitCommands(profile.init)) command(c);
  auto setting = [&](const char* name, double v) {
    // Settings that are zero, negative or non-finite are left out, so a speed of 0 writes no VS
    // command.
    if (v > 0 && std::isfinite(v)) command(std::string(name) + shortest(v) + ";");
  };
  setting("SP", profile.penSelect);
  setting("VS", profile.speedCmS);
  setting("FS", profile.forceG);
  // Lifts the pen at the origin before the first path.
  command("PU0,0;");

  std::vector<Point> extra;
  for (const CutPath& p : paths) {
    if (p.pts.empty()) continue;
    // One buffer is cleared and refilled for each path rather than allocated per path.
    extra.clear();
    appendOvercut(extra, p, profile.overcutMm);
    out += "PU";
    appendPoint(p.pts.front());
    out += ';';
    out += sep;
    // The points after the first: the path's own, then the overcut.
    const std::size_t count = p.pts.size() - 1 + extra.size();
    // Index k walks points 1 to n-1 of the path and then the overcut; with 4 points and 2 extra,
    // count is 5, k of 0 to 2 reads pts[1..3] and k of 3 reads extra[0].
    auto at = [&](std::size_t k) -> const Point& { return k + 1 < p.pts.size() ? p.pts[k + 1] : extra[k + 1 - p.pts.size()]; };
    // Long paths split into several PD commands; 250 points with a limit of 100 give chunks of
    // 100, 100 and 50.
    for (std::size_t i = 0; i < count; i += static_cast<std::size_t>(maxPts)) {
      std::size_t end = std::min(count, i + static_cast<std::size_t>(maxPts));
      out += "PD";
      for (std::size_t k = i; k < end; ++k) {
        if (k > i) out += ',';
        appendPoint(at(k));
      }
      out += ';';
      out += sep;
    }
  }
  for (const auto& c : splitCommands(profile.end)) command(c);
  return out;
}

int nearestAci(std::string_view color) {
  Rgb c = parseColor(color);
  int best = kAci[0].index;
  // -1 marks "no row yet", so the first row is always taken; later rows replace it only when
  // strictly nearer, so ties keep the earlier row.
  long bestD = -1;
  for (const AciRow& row : kAci) {
    long dr = c.r - row.r, dg = c.g - row.g, db = c.b - row.b;
    // A squared distance is at most 3·255², which fits easily in a long.
    long d = dr * dr + dg * dg + db * db;
    if (bestD < 0 || d < bestD) {
      bestD = d;
      best = row.index;
    }
  }
  return best;
}

std::string writeDxf(std::span<const CutPath> paths, bool layerByColor) {
  std::string out;
  // Each DXF group is a code line and a value line, both ended with CRLF.
  auto pair = [&](int code, std::string_view value) {
    appendInt(out, code);
    out += "\r\n";
    out += value;
    out += "\r\n";
  };
  auto pairNum = [&](int code, double v) {
    appendInt(out, code);
    out += "\r\n";
    appendNum4(out, v);
    out += "\r\n";
  };

  struct Layer {
    std::string name;
    int aci;
  };
  std::vector<Layer> layers;
  std::vector<std::size_t> layerOf(paths.size(), 0);
  if (!layerByColor) {
    layers.push_back({"CORTE", 7});
  } else {
    static const char* hexd = "0123456789ABCDEF";
    for (std::size_t i = 0; i < paths.size(); ++i) {
      Rgb c = parseColor(paths[i].color);
      std::string name = "COLOR_";
      // The layer name uses the parsed channels in uppercase hex, so every malformed colour shares
      // the layer COLOR_000000.
      for (int v : {c.r, c.g, c.b}) {
        name += hexd[v >> 4];
        name += hexd[v & 15];
      }
      // Layers keep the order in which their colours first appear, and paths that share a colour
      // share one layer.
      auto it = std::find_if(layers.begin(), layers.end(), [&](const Layer& l) { return l.name == name; });
      if (it == layers.end()) {
        char hex[8];
        // Builds a colour string in the form parseColor accepts, so nearestAci sees the same
        // channels.
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.r, c.g, c.b);
        layers.push_back({name, nearestAci(hex)});
        it = layers.end() - 1;
      }
      layerOf[i] = static_cast<std::size_t>(it - layers.begin());
    }
  }

  Bounds bb = cutBounds(paths);
  pair(0, "SECTION");
  pair(2, "HEADER");
  pair(9, "$ACADVER");
  pair(1, "AC1009");
  pair(9, "$INSBASE");
  pair(10, "0");
  pair(20, "0");
  pair(30, "0");
  pair(9, "$EXTMIN");
  pairNum(10, bb.x0);
  pairNum(20, bb.y0);
  pair(30, "0");
  pair(9, "$EXTMAX");
  pairNum(10, bb.x1);
  pairNum(20, bb.y1);
  pair(30, "0");
  pair(9, "$MEASUREMENT");
  pair(70, "1");
  pair(0, "ENDSEC");

  pair(0, "SECTION");
  pair(2, "TABLES");
  pair(0, "TABLE");
  pair(2, "LTYPE");
  pair(70, "1");
  pair(0, "LTYPE");
  pair(2, "CONTINUOUS");
  pair(70, "0");
  pair(3, "Solid line");
  pair(72, "65");
  pair(73, "0");
  pair(40, "0.0");
  pair(0, "ENDTAB");
  pair(0, "TABLE");
  pair(2, "LAYER");
  pair(70, std::to_string(layers.size()));
  for (const Layer& l : layers) {
    pair(0, "LAYER");
    pair(2, l.name);
    pair(70, "0");
    pair(62, std::to_string(l.aci));
    pair(6, "CONTINUOUS");
  }
  pair(0, "ENDTAB");
  pair(0, "ENDSEC");

  pair(0, "SECTION");
  pair(2, "ENTITIES");
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& layer = layers[layerByColor ? layerOf[i] : 0].name;
    pair(0, "POLYLINE");
    pair(8, layer);
    pair(66, "1");
    pair(10, "0");
    pair(20, "0");
    pair(30, "0");
    // Group 70 value 1 marks a closed polyline; the closing edge is not written as a vertex.
    pair(70, paths[i].closed ? "1" : "0");
    for (const Point& q : paths[i].pts) {
      pair(0, "VERTEX");
      pair(8, layer);
      pairNum(10, q.x);
      pairNum(20, q.y);
      pair(30, "0");
    }
    pair(0, "SEQEND");
    pair(8, layer);
  }
  pair(0, "ENDSEC");
  pair(0, "EOF");
  return out;
}

std::string writeGcode(std::span<const CutPath> paths, const LaserOptions& options) {
  std::string out;
  auto line = [&](std::string_view s) {
    out += s;
    out += '\n';
  };
  auto pos = [&](const Point& q) {
    out += 'X';
    appendNum4(out, q.x);
    out += " Y";
    appendNum4(out, q.y);
  };
  // A travel rate that is not a positive finite number falls back to 3000.
  double travel = options.travel > 0 && std::isfinite(options.travel) ? options.travel : 3000;
  int passes = std::max(1, options.passes);
  // Power is rounded half up to a whole number; a non-finite result prints as "0".
  double power = roundHalfUp(options.power);
  std::string powerText = std::isfinite(power) ? shortest(power) : "0";
  std::string feedText = shortest(options.feed);

  line("; Trazalia - G-code l\xC3\xA1ser");
  line("G21 ; mm");
  line("G90 ; absoluto");
  line("M5");
  line("G0 F" + shortest(travel));
  for (const CutPath& p : paths) {
    if (p.pts.empty()) continue;
    // Each pass repeats the whole path, including the rapid move to its start and switching the
    // laser on.
    for (int pass = 0; pass < passes; ++pass) {
      out += "G0 ";
      pos(p.pts.front());
      out += '\n';
      line("M4 S" + powerText);
      for (std::size_t i = 1; i < p.pts.size(); ++i) {
        out += "G1 ";
        pos(p.pts[i]);
        // The feed rate is written only on a path's first cutting move of each pass; the later G1
        // lines rely on it staying in effect.
        if (i == 1) {
          out += " F";
          out += feedText;
        }
        out += '\n';
      }
      // A closed path returns to its first point, so its last edge is cut.
      if (p.closed) {
        out += "G1 ";
        pos(p.pts.front());
        out += '\n';
      }
      line("M5");
    }
  }
  // Parks the head at the origin with the laser off before the program ends.
  line("G0 X0 Y0");
  line("M5");
  line("M2");
  return out;
}

std::string writeEps(std::span<const CutPath> paths, double pageWidthMm, double pageHeightMm) {
  std::string out;
  auto line = [&](std::string_view s) {
    out += s;
    out += '\n';
  };
  double wPt = pageWidthMm * 72.0 / 25.4, hPt = pageHeightMm * 72.0 / 25.4;
  // The integer bounding box rounds each side up, so it always covers the high-resolution box
  // written below.
  auto ceilText = [](double v) { return std::isfinite(v) ? shortest(std::ceil(v)) : std::string("0"); };
  line("%!PS-Adobe-3.0 EPSF-3.0");
  line("%%Creator: Trazalia");
  line("%%BoundingBox: 0 0 " + ceilText(wPt) + " " + ceilText(hPt));
  line("%%HiResBoundingBox: 0 0 " + fixed3(wPt) + " " + fixed3(hPt));
  line("%%EndComments");
  line("0.25 setlinewidth 1 setlinejoin 1 setlinecap");
  for (const CutPath& p : paths) {
    if (p.pts.empty()) continue;
    Rgb c = parseColor(p.color);
    // Channels become fractions from 0 to 1 with three decimals; 255 gives "1.000" and 128 gives
    // "0.502".
    line(fixed3(c.r / 255.0) + " " + fixed3(c.g / 255.0) + " " + fixed3(c.b / 255.0) +
         " setrgbcolor newpath " + pointsText(p.pts.front().x) + " " + pointsText(p.pts.front().y) + " moveto");
    for (std::size_t i = 1; i < p.pts.size(); ++i)
      line(pointsText(p.pts[i].x) + " " + pointsText(p.pts[i].y) + " lineto");
    // closepath draws the last edge back to the start before stroking.
    line(p.closed ? "closepath stroke" : "stroke");
  }
  line("showpage");
  line("%%EOF");
  return out;
}

}  // namespace trazalia::cut
