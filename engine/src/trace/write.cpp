// Write stage: the SVG document. One path per outline with its holes as
// further subpaths, layers in palette order, fill and outline in the
// layer's colour, coordinates scaled and rounded to the same decimals for
// outlines and holes.
#include "trace_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace trazalia::trace::detail {

namespace {

// `v` with at most `decimals` decimals, trailing zeros dropped, never "-0".
void appendNumber(std::string& out, double v, int decimals) {
  const double factor = std::pow(10.0, decimals);
  double r = std::round(v * factor) / factor;
  if (r == 0) r = 0;  // no negative zero
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, r);
  std::string s(buf);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  out += s;
}

void appendPoint(std::string& out, Pt p, const Options& o, int decimals) {
  appendNumber(out, p.x * o.scale, decimals);
  out += ' ';
  appendNumber(out, p.y * o.scale, decimals);
}

void appendPath(std::string& d, const Fitted& f, const Options& o, int decimals) {
  d += "M ";
  appendPoint(d, f.start, o, decimals);
  for (const Segment& s : f.segments) {
    if (s.curve) {
      d += " Q ";
      appendPoint(d, s.control, o, decimals);
      d += ' ';
    } else {
      d += " L ";
    }
    appendPoint(d, s.end, o, decimals);
  }
  d += " Z";
}

std::string rgb(const Rgba& c) {
  return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

}  // namespace

void writeHead(std::string& out, int width, int height, const Options& o) {
  const int decimals = std::clamp(o.roundcoords, 0, 6);
  out += "<svg width=\"";
  appendNumber(out, width * o.scale, decimals);
  out += "\" height=\"";
  appendNumber(out, height * o.scale, decimals);
  out += '"';
  if (o.viewbox) {
    out += " viewBox=\"0 0 ";
    appendNumber(out, width * o.scale, decimals);
    out += ' ';
    appendNumber(out, height * o.scale, decimals);
    out += '"';
  }
  out += " version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\">\n";
}

void writePath(std::string& out, const Rgba& colour, const std::vector<Fitted>& path, std::size_t layer,
               std::size_t number, const Options& o) {
  const int decimals = std::clamp(o.roundcoords, 0, 6);
  const std::string c = rgb(colour);
  out += "<path";
  if (o.desc) out += " desc=\"capa " + std::to_string(layer) + " trazado " + std::to_string(number) + "\"";
  out += " fill=\"" + c + "\" stroke=\"" + c + "\" stroke-width=\"";
  appendNumber(out, std::max(0.0, o.strokewidth), 3);
  out += "\" opacity=\"";
  appendNumber(out, colour.a / 255.0, 3);
  out += "\" d=\"";
  for (std::size_t k = 0; k < path.size(); ++k) {
    if (k) out += ' ';
    appendPath(out, path[k], o, decimals);
  }
  out += "\"/>\n";
}

void writeTail(std::string& out) { out += "</svg>\n"; }

}  // namespace trazalia::trace::detail
