// Our cutter files read back by independent programs: HP-GL by hp2xx, DXF by
// ezdxf (read and audit), EPS by Ghostscript (renders at the size it declares).
#include <trazalia/cut/cut.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace trazalia::cut;
namespace fs = std::filesystem;

namespace {

// Pixels per millimetre at 96 per inch, used to place the job in millimetres.
constexpr double kPxPerMm = 96.0 / 25.4;

struct Output {
  int status;
  std::string output;
};

// Stderr is merged into the captured text, because the checks below look at the tools' reports
// wherever they print them. A failed popen, or a child ended by a signal, gives status -1.
Output run(const std::string& cmd) {
  Output r{-1, {}};
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class Readers : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the template string becomes the directory's name.
    std::string tmpl = (fs::temp_directory_path() / "trazalia-readers-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  // Removes the directory with everything the test wrote.
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    // Binary mode keeps line endings exactly as written.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  // A 300 x 100 mm page: a frame with a ring, a rounded plate, a star and a
  // curved open stroke inside, in several colours, in the cut frame.
  static std::vector<CutPath> job() {
    auto el = [](std::string tag, ElementAttrs a, std::string stroke) {
      PageElement e;
      a.tag = std::move(tag);
      e.attrs = std::move(a);
      e.stroke = std::move(stroke);
      return e;
    };
    // std::to_string writes six decimals, so coordinates are rounded in the page text.
    auto px = [](double mm) { return std::to_string(mm * kPxPerMm); };
    std::vector<PageElement> els = {
        el("rect", {.x = px(10), .y = px(10), .width = px(280), .height = px(80)}, "rgb(0, 0, 0)"),
        el("circle", {.r = px(30), .cx = px(60), .cy = px(50)}, "rgb(255, 128, 0)"),
        el("circle", {.r = px(20), .cx = px(60), .cy = px(50)}, "rgb(255, 128, 0)"),
        el("rect", {.x = px(110), .y = px(20), .width = px(80), .height = px(60), .rx = px(8)}, "rgb(128, 128, 128)"),
        el("polygon", {.points = px(240) + "," + px(15) + " " + px(252) + "," + px(45) + " " + px(285) + "," + px(45) +
                                 " " + px(258) + "," + px(62) + " " + px(268) + "," + px(85) + " " + px(240) + "," +
                                 px(70) + " " + px(212) + "," + px(85) + " " + px(222) + "," + px(62) + " " + px(195) +
                                 "," + px(45) + " " + px(228) + "," + px(45)},
           "rgb(0, 0, 255)"),
        el("path", {.d = "M" + px(120) + " " + px(50) + " C" + px(130) + " " + px(30) + " " + px(170) + " " + px(70) +
                         " " + px(180) + " " + px(50)},
           "rgb(255, 0, 0)"),
    };
    // A 100 mm page flips y into the cut frame; the paths are then put in cut order.
    return orderCutPaths(elementsToCutPaths(els, 0.05, cutFrame(std::nullopt, 100)));
  }

  fs::path dir_;
};

}  // namespace

TEST_F(Readers, Hp2xxReadsEveryCommandOverTheWrittenRange) {
  HpglProfile p;
  p.init = "IN;";
  p.penSelect = 1;
  p.overcutMm = 0.5;
  p.end = "PU0,0;SP0;";
  std::string text = writeHpgl(job(), p);
  std::string file = write("job.plt", text);

  // The extremes start at ±2^40, so the first coordinate read replaces each of them.
  long long x0 = 1LL << 40, y0 = 1LL << 40, x1 = -(1LL << 40), y1 = -(1LL << 40);
  int commands = 0;
  std::regex num(R"((-?\d+),(-?\d+))");
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) {
    // Each line counts as one command, which matches hp2xx's count only if the writer emits one
    // command per line.
    ++commands;
    // hp2xx reports the range of what is drawn: every point but the returns
    // to the origin.
    if (!(l.starts_with("PU") || l.starts_with("PD")) || l == "PU0,0;") continue;
    for (auto it = std::sregex_iterator(l.begin(), l.end(), num); it != std::sregex_iterator(); ++it) {
      long long x = std::stoll((*it)[1]), y = std::stoll((*it)[2]);
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  // hp2xx renders the file to a bitmap and reports what it read.
  Output r = run("hp2xx -m pbm -f " + (dir_ / "job.pbm").string() + " " + file);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("HPGL commands read: " + std::to_string(commands)), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("HPGL command(s) ignored: 0"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Unexpected event(s):  0"), std::string::npos) << r.output;
  std::ostringstream range;
  range << "Coordinate range: (" << x0 << ", " << y0 << ") ... (" << x1 << ", " << y1 << ")";
  EXPECT_NE(r.output.find(range.str()), std::string::npos) << range.str() << "\n" << r.output;
  // At 40 plotter units per mm, the frame's 10 mm and 290 mm edges become 400 and 11600.
  EXPECT_EQ(x0, 10 * 40);  // the frame, 10 to 290 mm from the origin
  EXPECT_EQ(y0, 10 * 40);
  EXPECT_EQ(x1, 290 * 40);
  EXPECT_EQ(y1, 90 * 40);
}

TEST_F(Readers, EzdxfReadsAndAuditsWithoutErrors) {
  auto paths = job();
  std::size_t vertices = 0;
  for (auto& p : paths) vertices += p.pts.size();
  // With byColor, each colour gets its own layer; without it, every path shares one layer.
  for (bool byColor : {true, false}) {
    std::string file = write(byColor ? "colors.dxf" : "single.dxf", writeDxf(paths, byColor));
    std::string script =
        "import sys, ezdxf\n"
        "doc = ezdxf.readfile(sys.argv[1])\n"
        "aud = doc.audit()\n"
        "msp = doc.modelspace()\n"
        "pl = msp.query('POLYLINE')\n"
        "print('errors', len(aud.errors))\n"
        "print('polylines', len(pl))\n"
        "print('vertices', sum(len(p.vertices) for p in pl))\n"
        "print('closed', sum(1 for p in pl if p.is_closed))\n"
        "print('layers', ' '.join(sorted(l.dxf.name for l in doc.layers if l.dxf.name != '0')))\n"
        "print('version', doc.dxfversion)\n";
    std::string py = write("check.py", script);
    Output r = run("/usr/bin/python3 " + py + " " + file);
    ASSERT_EQ(r.status, 0) << r.output;
    std::size_t closed = 0;
    for (auto& p : paths) closed += p.closed;
    EXPECT_NE(r.output.find("errors 0\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("polylines " + std::to_string(paths.size()) + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("vertices " + std::to_string(vertices) + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("closed " + std::to_string(closed) + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("version AC1009"), std::string::npos) << r.output;
    // Each of the five stroke colours becomes a layer named from its upper-case hex code.
    EXPECT_NE(r.output.find(byColor ? "layers COLOR_000000 COLOR_0000FF COLOR_808080 COLOR_FF0000 COLOR_FF8000"
                                    : "layers CORTE"),
              std::string::npos)
        << r.output;
  }
}

TEST_F(Readers, GhostscriptRendersTheEpsAtItsBoundingBox) {
  std::string file = write("job.eps", writeEps(job(), 300, 100));
  std::string png = (dir_ / "job.png").string();
  // EPSCrop sizes the page to the EPS's declared bounding box, and the PNG is rendered at 720 dpi.
  Output r = run("gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=pnggray -r720 -sOutputFile=" + png + " " + file);
  ASSERT_EQ(r.status, 0) << r.output;
  std::ifstream in(png, std::ios::binary);
  // A PNG's first 24 bytes hold the 8-byte signature, the IHDR length and type, then the width and
  // height as big-endian 32-bit values at offsets 16 and 20.
  std::string head(24, '\0');
  in.read(head.data(), 24);
  auto be32 = [&](int at) {
    return (static_cast<unsigned char>(head[at]) << 24) | (static_cast<unsigned char>(head[at + 1]) << 16) |
           (static_cast<unsigned char>(head[at + 2]) << 8) | static_cast<unsigned char>(head[at + 3]);
  };
  // The page is the declared box, 850.394 x 283.465 pt, at 720 dpi.
  EXPECT_NEAR(be32(16), 8503.94, 1.0);
  EXPECT_NEAR(be32(20), 2834.65, 1.0);

  // The marks themselves sit where the paths are: the frame from 10 to 290 mm.
  Output bbox = run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " + file);
  ASSERT_EQ(bbox.status, 0) << bbox.output;
  std::smatch m;
  std::regex re(R"(%%BoundingBox: (\d+) (\d+) (\d+) (\d+))");
  ASSERT_TRUE(std::regex_search(bbox.output, m, re)) << bbox.output;
  // 10 mm is 10 × 72 / 25.4 ≈ 28.35 pt.
  EXPECT_NEAR(std::stod(m[1]), 10 * 72 / 25.4, 1.5);
  EXPECT_NEAR(std::stod(m[2]), 10 * 72 / 25.4, 1.5);
  EXPECT_NEAR(std::stod(m[3]), 290 * 72 / 25.4, 1.5);
  EXPECT_NEAR(std::stod(m[4]), 90 * 72 / 25.4, 1.5);
}
