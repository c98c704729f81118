// trazalia-cutfile: writes a cutter file from cut paths given as text, with
// the same engine the editor runs in the browser.
//
//   trazalia-cutfile FORMAT [key=value ...] < paths.txt > out
//
// FORMAT: order (prints the cutting order), hpgl, dxf, gcode, eps, or flatten.
// Input: one path per line, "<closed 0|1> <#rrggbb> x y x y ..." in mm; for
// flatten, one SVG path data per line, and the output has one line
// "<closed> x y x y ..." per polyline (exact shortest numbers) and "-" after
// each input line. flatten takes tol.
// Options: hpgl takes the profile fields (unitsPerMm, mirrorX, mirrorY, swapXY,
// init, end, penSelect, speedCmS, forceG, overcutMm, maxPointsPerCmd,
// separator); dxf takes layerByColor; gcode feed, power, passes, travel; eps
// width and height.
#include <trazalia/cut/cut.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

using namespace trazalia::cut;

namespace {

double number(const std::string& s) {
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Cutter files are bytes: no CR added before each LF on the way out, none
  // taken away on the way in.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  if (argc < 2) {
    std::cerr << "usage: trazalia-cutfile order|hpgl|dxf|gcode|eps|flatten [key=value ...] < input.txt\n";
    return 2;
  }
  std::string format = argv[1];
  std::map<std::string, std::string> opt;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto eq = a.find('=');
    if (eq == std::string::npos) {
      std::cerr << "option without value: " << a << "\n";
      return 2;
    }
    opt[a.substr(0, eq)] = a.substr(eq + 1);
  }
  auto num = [&](const char* k, double d) { return opt.count(k) ? number(opt[k]) : d; };
  auto flag = [&](const char* k) { return opt.count(k) && (opt[k] == "1" || opt[k] == "true"); };

  std::string line;
  if (format == "flatten") {
    double tol = num("tol", 0.1);
    std::string out;
    char buf[40];
    while (std::getline(std::cin, line)) {
      for (const Polyline& pl : pathDataToPolylines(line, tol)) {
        out += pl.closed ? "1" : "0";
        for (const Point& q : pl.pts)
          for (double v : {q.x, q.y}) {
            out += ' ';
            out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
          }
        out += '\n';
      }
      out += "-\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  std::vector<CutPath> paths;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string closed, color, x, y;
    if (!(in >> closed >> color)) continue;
    CutPath p;
    p.closed = closed == "1";
    p.color = color;
    while (in >> x >> y) p.pts.push_back({number(x), number(y)});
    paths.push_back(std::move(p));
  }

  std::string out;
  if (format == "order") {
    for (auto i : cutOrder(paths)) out += std::to_string(i) + "\n";
  } else if (format == "hpgl") {
    HpglProfile p;
    p.unitsPerMm = num("unitsPerMm", 40);
    p.mirrorX = flag("mirrorX");
    p.mirrorY = flag("mirrorY");
    p.swapXY = flag("swapXY");
    p.init = opt["init"];
    p.end = opt["end"];
    p.penSelect = num("penSelect", 0);
    p.speedCmS = num("speedCmS", 0);
    p.forceG = num("forceG", 0);
    p.overcutMm = num("overcutMm", 0);
    p.maxPointsPerCmd = static_cast<int>(num("maxPointsPerCmd", 100));
    p.separator = opt.count("separator") ? opt["separator"] : "lf";
    out = writeHpgl(paths, p);
  } else if (format == "dxf") {
    out = writeDxf(paths, !opt.count("layerByColor") || flag("layerByColor"));
  } else if (format == "gcode") {
    LaserOptions o;
    o.feed = num("feed", 1000);
    o.power = num("power", 1000);
    o.passes = static_cast<int>(num("passes", 1));
    o.travel = num("travel", 0);
    out = writeGcode(paths, o);
  } else if (format == "eps") {
    out = writeEps(paths, num("width", 0), num("height", 0));
  } else {
    std::cerr << "unknown format: " << format << "\n";
    return 2;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
