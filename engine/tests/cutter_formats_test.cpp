// HP-GL, DXF, G-code and EPS writers and their number forms.
#include <trazalia/cut/cut.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace trazalia::cut;

namespace {

// Builds a CutPath in its aggregate order of points, closed flag and colour; colour defaults to
// black, which the DXF and EPS tests read back as ACI 7 and 0 0 0 RGB.
CutPath path(std::vector<Point> pts, bool closed, std::string color = "#000000") {
  return CutPath{std::move(pts), closed, std::move(color)};
}

// A closed 10 by 10 square walked from the origin, so at 40 units per mm its far corner is
// 400,400.
CutPath unitSquare() { return path({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true); }

// At 40 units per mm the 0.5 mm overcut becomes 20 units, the final PD pair 20,0 in the seven-line
// test.
HpglProfile factoryProfile() {
  HpglProfile p;
  p.unitsPerMm = 40;
  p.init = "IN;";
  p.penSelect = 1;
  p.overcutMm = 0.5;
  p.end = "PU0,0;SP0;";
  p.separator = "lf";
  return p;
}

// Splits on the separator and drops nothing mid-text; text after the last separator is not
// returned, which the check below turns into a failure.
std::vector<std::string> lines(const std::string& text, const std::string& sep = "\n") {
  std::vector<std::string> out;
  std::size_t from = 0, at;
  while ((at = text.find(sep, from)) != std::string::npos) {
    out.push_back(text.substr(from, at - from));
    from = at + sep.size();
  }
  EXPECT_EQ(from, text.size()) << "text must end with the separator";
  return out;
}

// n points in one command carry 2n-1 commas, so (2n-1+1)/2 gives n back; a single point 40,0 has
// one comma and counts as 1.
int countPoints(const std::string& cmd) {  // PDx,y,x,y; -> 2
  int commas = 0;
  for (char c : cmd) commas += c == ',';
  return (commas + 1) / 2;
}

}  // namespace

TEST(NumberForms, Num4) {
  // Up to four decimals with trailing zeros cut, no exponent even for 1234567.89, and a result
  // that rounds to zero printed as 0 rather than -0; the halfway cases fix how ties fall on each
  // sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {10, "10"},          {2.50004, "2.5"},       {0.00004, "0"},     {-0.00004, "0"},   {-0.00005, "0"},
      {0.00005, "0.0001"}, {-1.23456, "-1.2346"}, {123.4, "123.4"},   {-7, "-7"},        {1e-9, "0"},
      {0.1 + 0.2, "0.3"},  {1234567.89, "1234567.89"}, {0.5, "0.5"}, {-0.00015, "-0.0001"},
  };
  for (auto& [v, s] : cases) EXPECT_EQ(num4(v), s) << v;
}

TEST(NumberForms, PlotterUnitsAndPoints) {
  // 0.0125 mm at 40 is exactly 0.5 and gives 1, while -0.5 gives 0 and -1.5 gives -1, so halves
  // round toward positive; 39.37 units per mm truncates nothing beyond that rounding.
  const std::vector<std::tuple<double, double, long long>> units = {
      {10, 40, 400}, {0.0125, 40, 1}, {-0.0125, 40, 0}, {-0.0375, 40, -1}, {0.5, 40, 20}, {1, 39.37, 39},
  };
  for (auto& [mm, upm, u] : units) EXPECT_EQ(plotterUnits(mm, upm), u) << mm;
  // Millimetres to PostScript points at 72 per 25.4 mm, three decimals: 300 × 72 / 25.4 = 850.3937
  // gives 850.394.
  EXPECT_EQ(pointsText(300), "850.394");
  EXPECT_EQ(pointsText(100), "283.465");
  EXPECT_EQ(pointsText(0), "0.000");
  EXPECT_EQ(pointsText(-25.4), "-72.000");
}

// Traced: init, pen select, a home PU, a PU to the first point, one PD through the corners back to
// 0,0 plus the 20,0 overcut, then the end string split at each semicolon into two lines.
TEST(Hpgl, FactorySquareGivesTheSevenLines) {
  std::vector<CutPath> paths{unitSquare()};
  EXPECT_EQ(writeHpgl(paths, factoryProfile()),
            "IN;\nSP1;\nPU0,0;\nPU0,0;\nPD400,0,400,400,0,400,0,0,20,0;\nPU0,0;\nSP0;\n");
}

TEST(Hpgl, PointsPerCommand) {
  std::vector<Point> pts;
  // The first of the 250 points is reached by PU, so 249 drawn points split into runs of 100, 100
  // and 49.
  for (int i = 0; i < 250; ++i) pts.push_back({i * 1.0, (i % 2) * 1.0});
  std::vector<CutPath> paths{path(pts, false)};
  auto ls = lines(writeHpgl(paths, factoryProfile()));
  std::vector<int> runs;
  for (auto& l : ls)
    if (l.starts_with("PD")) runs.push_back(countPoints(l));
  EXPECT_EQ(runs, (std::vector<int>{100, 100, 49}));

  HpglProfile one = factoryProfile();
  one.maxPointsPerCmd = 1;
  std::vector<CutPath> tri{path({{0, 0}, {1, 0}, {1, 1}}, false)};
  EXPECT_EQ(writeHpgl(tri, one), "IN;\nSP1;\nPU0,0;\nPU0,0;\nPD40,0;\nPD40,40;\nPU0,0;\nSP0;\n");
  one.maxPointsPerCmd = -3;  // never less than one
  EXPECT_EQ(writeHpgl(tri, one), "IN;\nSP1;\nPU0,0;\nPU0,0;\nPD40,0;\nPD40,40;\nPU0,0;\nSP0;\n");
  one.maxPointsPerCmd = 0;  // unset: the default of 100
  EXPECT_EQ(writeHpgl(tri, one), "IN;\nSP1;\nPU0,0;\nPU0,0;\nPD40,0,40,40;\nPU0,0;\nSP0;\n");
}

TEST(Hpgl, SettingsSeparatorsAndCommandSplitting) {
  struct Case {
    HpglProfile profile;
    std::vector<CutPath> paths;
    std::string want;
  };
  // With empty init and end and no paths, only the home PU line is written.
  HpglProfile bare;
  bare.unitsPerMm = 0;  // falls back to 40
  HpglProfile typed = bare;
  typed.init = "  IN; ;DF;  PA";  // empty pieces dropped, the last one kept as typed
  typed.end = "PU0,0 ;  SP0";
  typed.penSelect = 2;
  typed.speedCmS = 30;
  typed.forceG = 80.5;
  // Setting lines come in the order init pieces, SP, VS, FS, home PU, end pieces, each followed by
  // CR LF.
  typed.separator = "crlf";
  HpglProfile none = bare;
  none.separator = "none";
  HpglProfile odd = bare;
  // An unrecognised separator name gives a line feed, as the odd case shows.
  odd.separator = "tab";
  HpglProfile units = bare;
  // 1,2 becomes 39.37,78.74 and rounds to 39,79; 3,4 becomes 118.11,157.48 and rounds to 118,157.
  units.unitsPerMm = 39.37;
  std::vector<CutPath> line{path({{1, 2}, {3, 4}}, false)};
  const std::vector<Case> cases = {
      {bare, {}, "PU0,0;\n"},
      {typed, {}, "IN;\r\n;\r\nDF;\r\nPA\r\nSP2;\r\nVS30;\r\nFS80.5;\r\nPU0,0;\r\nPU0,0 ;\r\nSP0\r\n"},
      {none, line, "PU0,0;PU40,80;PD120,160;"},
      {odd, line, "PU0,0;\nPU40,80;\nPD120,160;\n"},
      {units, line, "PU0,0;\nPU39,79;\nPD118,157;\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(writeHpgl(c.paths, c.profile), c.want);
}

// Mirroring uses the extent shared by both paths, x 0..10 and y 0..5, so mirrored x is 10 - x and
// mirrored y is 5 - y.
TEST(Hpgl, MirrorThenSwap) {
  std::vector<CutPath> paths{path({{0, 0}, {10, 5}}, false), path({{2, 1}, {3, 1}}, false)};
  HpglProfile p;
  p.mirrorX = true;
  // 0,0 becomes 10,0 (400,0), 10,5 becomes 0,5 (0,200) and 2,1 becomes 8,1 (320,40).
  EXPECT_EQ(writeHpgl(paths, p), "PU0,0;\nPU400,0;\nPD0,200;\nPU320,40;\nPD280,40;\n");
  p.swapXY = true;  // mirrored first, then swapped
  EXPECT_EQ(writeHpgl(paths, p), "PU0,0;\nPU0,400;\nPD200,0;\nPU40,320;\nPD40,280;\n");
  p.mirrorX = false;
  p.mirrorY = true;
  // 10,5 mirrors in y to 10,0 and swaps to 0,10 (0,400); 2,1 goes to 2,4 then 4,2 (160,80).
  EXPECT_EQ(writeHpgl(paths, p), "PU0,0;\nPU200,0;\nPD0,400;\nPU160,80;\nPD160,120;\n");
}

// A closed path comes back with its first point repeated, then the overcut distance walked along
// the outline from that start: 12.5 passes the 10,0 corner and goes 2.5 up the next edge.
TEST(Hpgl, Overcut) {
  CutPath sq = unitSquare();
  struct Case {
    double overcut;
    std::vector<Point> tail;  // points after the repeated first point
  };
  const std::vector<Case> cases = {
      {0, {}},  // no extension, but the closing edge is still cut
      {0.5, {{0.5, 0}}},
      {10, {{10, 0}}},
      {12.5, {{10, 0}, {10, 2.5}}},
      {1000, {{10, 0}, {10, 10}, {0, 10}}},  // never past the last point
  };
  for (const Case& c : cases) {
    auto pts = withOvercut(sq, c.overcut);
    std::vector<Point> want = sq.pts;
    want.push_back(sq.pts.front());
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(pts, want) << c.overcut;
  }
  CutPath open = path({{0, 0}, {10, 0}}, false);
  // Open paths get neither the closing point nor an overcut.
  EXPECT_EQ(withOvercut(open, 5), open.pts);
}

// With layers on, each distinct colour gets one layer in first-seen order, named COLOR_ plus the
// upper-case hex and given its nearest ACI.
TEST(Dxf, LayersByColourAndStructure) {
  std::vector<CutPath> paths{path({{0, 0}, {10, -0.00004}}, false, "#000000"),
                             path({{1, 1}, {2, 1}, {2, 2}}, true, "#ff8000"),
                             path({{3, 3}, {4, 4}}, false, "#808080"),
                             path({{5, 5}, {6, 6}}, false, "#ff8000")};
  std::string dxf = writeDxf(paths, true);
  auto ls = lines(dxf, "\r\n");
  ASSERT_EQ(ls.size() % 2, 0u);
  EXPECT_EQ(dxf.find('\n'), dxf.find("\r\n") + 1);  // every line ends CR LF
  std::vector<std::pair<std::string, std::string>> layers;
  // In a LAYER entry the name pair sits three lines on and the colour index pair seven lines on.
  for (std::size_t i = 0; i + 5 < ls.size(); i += 2)
    if (ls[i] == "0" && ls[i + 1] == "LAYER") layers.push_back({ls[i + 3], ls[i + 7]});
  EXPECT_EQ(layers, (std::vector<std::pair<std::string, std::string>>{
                        {"COLOR_000000", "7"}, {"COLOR_FF8000", "30"}, {"COLOR_808080", "8"}}));
  EXPECT_NE(dxf.find("9\r\n$EXTMIN\r\n10\r\n0\r\n20\r\n0\r\n30\r\n0\r\n"), std::string::npos);
  // The y of -0.00004 prints as 0, so the extents read 0,0 to 10,6, the largest y coming from the
  // last path.
  EXPECT_NE(dxf.find("9\r\n$EXTMAX\r\n10\r\n10\r\n20\r\n6\r\n30\r\n0\r\n"), std::string::npos);
  EXPECT_NE(dxf.find("0\r\nVERTEX\r\n8\r\nCOLOR_000000\r\n10\r\n10\r\n20\r\n0\r\n30\r\n0\r\n"), std::string::npos);
  // Group 66 1 says vertices follow and 70 1 marks the closed path.
  EXPECT_NE(dxf.find("0\r\nPOLYLINE\r\n8\r\nCOLOR_FF8000\r\n66\r\n1\r\n10\r\n0\r\n20\r\n0\r\n30\r\n0\r\n70\r\n1\r\n"),
            std::string::npos);
  EXPECT_TRUE(dxf.ends_with("0\r\nSEQEND\r\n8\r\nCOLOR_FF8000\r\n0\r\nENDSEC\r\n0\r\nEOF\r\n"));
  EXPECT_TRUE(dxf.starts_with("0\r\nSECTION\r\n2\r\nHEADER\r\n9\r\n$ACADVER\r\n1\r\nAC1009\r\n"));
}

// With no paths the layer table declares zero entries, holds no LAYER record, and both extents are
// 0,0.
TEST(Dxf, EmptyAndSingleLayer) {
  std::string empty = writeDxf({}, true);
  EXPECT_NE(empty.find("2\r\nLAYER\r\n70\r\n0\r\n0\r\nENDTAB\r\n"), std::string::npos);
  EXPECT_EQ(empty.find("0\r\nLAYER\r\n"), std::string::npos);
  EXPECT_NE(empty.find("$EXTMAX\r\n10\r\n0\r\n20\r\n0\r\n"), std::string::npos);
  std::vector<CutPath> paths{path({{0, 0}, {1, 1}}, false, "#ff0000"), path({{0, 0}, {1, 1}}, false, "#00ff00")};
  // Layers off puts every path on the one CORTE layer with index 7, whatever its colour.
  std::string one = writeDxf(paths, false);
  EXPECT_NE(one.find("2\r\nLAYER\r\n70\r\n1\r\n0\r\nLAYER\r\n2\r\nCORTE\r\n70\r\n0\r\n62\r\n7\r\n6\r\nCONTINUOUS\r\n"),
            std::string::npos);
  EXPECT_EQ(one.find("COLOR_"), std::string::npos);
}

TEST(Dxf, NearestColourIndex) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"#000000", 7}, {"#ff8000", 30}, {"#808080", 8}, {"#ffffff", 9}, {"#fe0101", 1},
      {"#0080ff", 140}, {"#7f00ff", 200}, {"#ff007f", 230}, {"#ffc000", 40}, {"bad", 7},
  };
  // Anything that cannot be read as a colour falls back to 7, the same index black gets.
  for (auto& [c, i] : cases) EXPECT_EQ(nearestAci(c), i) << c;
}

// Each path is repeated for every pass before the next path starts; power 799.5 rounds to S800,
// and the feed is written only on the first G1 after each M4.
TEST(Gcode, ProgramForPathsAndPasses) {
  std::vector<CutPath> paths{path({{0, 0}, {10, 0}, {10, -0.00004}}, true),
                             path({{1.23456, 2}, {3, 4}}, false)};
  LaserOptions o;
  o.feed = 1200.5;
  o.power = 799.5;
  o.passes = 2;
  // The closed path's three points print two X10 Y0 moves, then a return to X0 Y0; the program
  // ends by travelling home with the laser off.
  std::string want =
      "; Trazalia - G-code l\xC3\xA1ser\nG21 ; mm\nG90 ; absoluto\nM5\nG0 F3000\n"
      "G0 X0 Y0\nM4 S800\nG1 X10 Y0 F1200.5\nG1 X10 Y0\nG1 X0 Y0\nM5\n"
      "G0 X0 Y0\nM4 S800\nG1 X10 Y0 F1200.5\nG1 X10 Y0\nG1 X0 Y0\nM5\n"
      "G0 X1.2346 Y2\nM4 S800\nG1 X3 Y4 F1200.5\nM5\n"
      "G0 X1.2346 Y2\nM4 S800\nG1 X3 Y4 F1200.5\nM5\n"
      "G0 X0 Y0\nM5\nM2\n";
  EXPECT_EQ(writeGcode(paths, o), want);

  LaserOptions once = o;
  once.passes = 0;  // behaves as one
  // Travel sets the F on the opening G0 line, 3000 when left unset as in the first program.
  once.travel = 1500;
  std::vector<CutPath> single{paths[1]};
  EXPECT_EQ(writeGcode(single, once),
            "; Trazalia - G-code l\xC3\xA1ser\nG21 ; mm\nG90 ; absoluto\nM5\nG0 F1500\n"
            "G0 X1.2346 Y2\nM4 S800\nG1 X3 Y4 F1200.5\nM5\nG0 X0 Y0\nM5\nM2\n");
}

TEST(Eps, BoundingBoxesAndPaths) {
  std::vector<CutPath> paths{path({{0, 0}, {25.4, 0}, {25.4, 12.7}}, true, "#ff8000"),
                             path({{1, 1}, {2, 2}}, false, "#000000")};
  // 300 by 100 mm gives 850.394 by 283.465 points, rounded up to 851 by 284 for the integer box;
  // #ff8000 becomes 1.000 0.502 0.000 since 128/255 is 0.50196.
  EXPECT_EQ(writeEps(paths, 300, 100),
            "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Trazalia\n%%BoundingBox: 0 0 851 284\n"
            "%%HiResBoundingBox: 0 0 850.394 283.465\n%%EndComments\n"
            "0.25 setlinewidth 1 setlinejoin 1 setlinecap\n"
            "1.000 0.502 0.000 setrgbcolor newpath 0.000 0.000 moveto\n72.000 0.000 lineto\n72.000 36.000 lineto\n"
            "closepath stroke\n"
            "0.000 0.000 0.000 setrgbcolor newpath 2.835 2.835 moveto\n5.669 5.669 lineto\nstroke\n"
            "showpage\n%%EOF\n");
  // An A4 page with no paths still writes both boxes, 595.276 by 841.890 rounded up to 596 by 842.
  EXPECT_EQ(writeEps({}, 210, 297),
            "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Trazalia\n%%BoundingBox: 0 0 596 842\n"
            "%%HiResBoundingBox: 0 0 595.276 841.890\n%%EndComments\n"
            "0.25 setlinewidth 1 setlinejoin 1 setlinecap\nshowpage\n%%EOF\n");
}
