// The colour engine against Little CMS's own command-line tool (transicc)
// on the packaged profiles, and its refusals.
#include <trazalia/colour/colour.h>

#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace trazalia::colour;

namespace {

const std::string kIcc = std::string(TRAZALIA_RESOURCES) + "/icc/";

std::vector<std::uint8_t> bytesOf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// transicc's answers, one line of numbers per input line.
std::vector<std::vector<double>> transicc(const std::string& from, const std::string& to, int intent,
                                          const std::string& input) {
  const std::string in = testing::TempDir() + "transicc_in.txt";
  std::ofstream(in) << input;
  const std::string cmd = "transicc -n -b -t " + std::to_string(intent) + " -i '" + from + "' -o '" + to + "' < '" + in + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::vector<double>> out;
  if (!p) return out;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::istringstream s(line);
    std::vector<double> v;
    double x;
    while (s >> x) v.push_back(x);
    if (!v.empty()) out.push_back(v);
  }
  pclose(p);
  return out;
}

Engine& engine() {
  static Engine e;
  static const bool ready = [] {
    e.setWorkingSpace(bytesOf(kIcc + "sRGB.icc"));
    return e.addProfile("fogra39", bytesOf(kIcc + "FOGRA39L_coated.icc")).empty();
  }();
  EXPECT_TRUE(ready);
  return e;
}

}  // namespace

TEST(Colour, RgbToCmykAndBackAgreeWithTransicc) {
  // Primaries, greys, skin tones, out-of-gamut blues and greens.
  const std::vector<std::array<int, 3>> colours = {
      {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {255, 255, 255},
      {0, 0, 0},   {128, 128, 128}, {64, 64, 64}, {200, 200, 200}, {224, 172, 138}, {141, 85, 54},
      {255, 219, 172}, {0, 60, 255}, {30, 0, 200}, {0, 200, 80}};
  std::string input;
  std::vector<std::uint8_t> rgb;
  for (const auto& c : colours) {
    input += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
    rgb.insert(rgb.end(), {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]), static_cast<std::uint8_t>(c[2])});
  }
  for (int intent : {0, 1}) {
    Settings s;
    s.intent = intentFrom(intent);
    s.pureBlack = false;
    std::vector<double> cmyk(colours.size() * 4);
    ASSERT_EQ(engine().rgbToCmyk("fogra39", s, rgb, cmyk), "");
    const auto want = transicc(kIcc + "sRGB.icc", kIcc + "FOGRA39L_coated.icc", intent, input);
    ASSERT_EQ(want.size(), colours.size());
    std::string back;
    for (std::size_t i = 0; i < colours.size(); ++i) {
      ASSERT_EQ(want[i].size(), 4u);
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(cmyk[i * 4 + k], want[i][k], 1.0) << "colour " << i << " intent " << intent;
      for (int k = 0; k < 4; ++k) back += std::to_string(want[i][k]) + (k < 3 ? " " : "\n");
    }
    // And back to RGB from transicc's own CMYK.
    std::vector<std::uint8_t> rgbBack(colours.size() * 3);
    std::vector<double> theirs;
    for (const auto& v : want) theirs.insert(theirs.end(), v.begin(), v.end());
    ASSERT_EQ(engine().cmykToRgb("fogra39", s, theirs, rgbBack), "");
    const auto wantBack = transicc(kIcc + "FOGRA39L_coated.icc", kIcc + "sRGB.icc", intent, back);
    ASSERT_EQ(wantBack.size(), colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgbBack[i * 3 + k], wantBack[i][k], 1.0) << "colour " << i << " intent " << intent;
  }
}

TEST(Colour, PureBlackIsKOnlyAndValuesStayInRange) {
  Settings s;
  const std::vector<std::uint8_t> black{0, 0, 0, 1, 1, 1};
  std::vector<double> cmyk(8);
  ASSERT_EQ(engine().rgbToCmyk("fogra39", s, black, cmyk), "");
  EXPECT_EQ((std::vector<double>{cmyk[0], cmyk[1], cmyk[2], cmyk[3]}), (std::vector<double>{0, 0, 0, 100}));
  EXPECT_GT(cmyk[4] + cmyk[5] + cmyk[6], 0);  // almost black is still rich black
  s.pureBlack = false;
  ASSERT_EQ(engine().rgbToCmyk("fogra39", s, black, cmyk), "");
  EXPECT_GT(cmyk[0], 0);
  std::vector<std::uint8_t> rgb(6);
  ASSERT_EQ(engine().cmykToRgb("fogra39", s, std::vector<double>{-20, 0, 300, 0, 0, 0, 0, 0}, rgb), "");
  EXPECT_EQ(engine().description("fogra39"), "FOGRA39L Coated");
}

TEST(Colour, ProfilesThatCannotPrintAreRefusedWithAMessage) {
  Engine e;
  const auto srgb = bytesOf(kIcc + "sRGB.icc");
  const auto fogra = bytesOf(kIcc + "FOGRA39L_coated.icc");
  std::vector<std::uint8_t> cut(fogra.begin(), fogra.begin() + 4000);
  std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0};
  jpeg.resize(5000, 0x55);
  // A device link made by Little CMS's own tool (sRGB → FOGRA39L).
  const std::string link = testing::TempDir() + "link.icc";
  ASSERT_EQ(std::system(("linkicc -o '" + link + "' '" + kIcc + "sRGB.icc' '" + kIcc + "FOGRA39L_coated.icc' > /dev/null 2>&1").c_str()), 0);
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {cut, "El perfil está cortado (se copió o se descargó a medias)."},
      {std::vector<std::uint8_t>(50u << 20, 0x41), "El archivo es demasiado grande para ser un perfil ICC (más de 32 MB)."},
      {jpeg, "El archivo no es un perfil ICC válido."},
      {{1, 2, 3}, "El archivo no es un perfil ICC válido."},
      {srgb, "Este perfil es RGB. Para imprimir necesitas un perfil CMYK (el que te da la imprenta)."},
      {bytesOf(link), "Es un perfil de enlace entre dispositivos; hace falta un perfil de salida CMYK."},
  };
  for (const auto& [bytes, message] : cases) {
    EXPECT_EQ(e.addProfile("u1", bytes), message);
    EXPECT_FALSE(e.has("u1"));
  }
  EXPECT_EQ(e.addProfile("u1", fogra), "");
  EXPECT_TRUE(e.has("u1"));
  std::vector<double> cmyk(4);
  EXPECT_EQ(e.rgbToCmyk("nadie", Settings{}, std::vector<std::uint8_t>{1, 2, 3}, cmyk), "El perfil de color no está disponible.");
}

TEST(Colour, BitmapsAndTheSoftProofAgreeWithTransicc) {
  // Pixels with their alpha: opaque colours, a half-transparent red, nothing.
  const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 128, 255, 255, 224, 172, 138, 255,
                                          255, 0, 0, 128, 10, 20, 30, 0, 90, 90, 90, 255};
  Settings s;
  std::vector<std::uint8_t> cmyk(rgba.size());
  ASSERT_EQ(engine().imageToCmyk("fogra39", s, rgba, cmyk), "");
  // Over white first: (255·128 + 255·127)/255 = 255, (0·128 + 255·127)/255 = 127.
  const auto want = transicc(kIcc + "sRGB.icc", kIcc + "FOGRA39L_coated.icc", 0,
                             "255 0 0\n0 128 255\n224 172 138\n255 127 127\n255 255 255\n90 90 90\n");
  ASSERT_EQ(want.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(cmyk[i * 4 + k] / 2.55, want[i][k], 1.0) << "pixel " << i;

  // The soft proof: sRGB → the print profile with the document's intent →
  // sRGB relative colorimetric, as transicc -p does with -t and -m.
  for (int intent : {0, 1}) {
    s.intent = intentFrom(intent);
    std::vector<std::uint8_t> proof = rgba;
    ASSERT_EQ(engine().softProof("fogra39", s, false, proof), "");
    const std::string in = testing::TempDir() + "proof_in.txt";
    std::ofstream(in) << "255 0 0\n0 128 255\n224 172 138\n";
    const std::string cmd = "transicc -n -b -t " + std::to_string(intent) + " -m 1 -p '" + kIcc + "FOGRA39L_coated.icc' -i '" +
                            kIcc + "sRGB.icc' -o '" + kIcc + "sRGB.icc' < '" + in + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 3; ++i) {
      double r = 0, g = 0, b = 0;
      ASSERT_EQ(fscanf(p, "%lf %lf %lf", &r, &g, &b), 3);
      EXPECT_NEAR(proof[i * 4], r, 1.0) << i << " intent " << intent;
      EXPECT_NEAR(proof[i * 4 + 1], g, 1.0) << i << " intent " << intent;
      EXPECT_NEAR(proof[i * 4 + 2], b, 1.0) << i << " intent " << intent;
    }
    pclose(p);
    // Alpha as it was; a saturated blue comes out duller, as print makes it.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(proof[i * 4 + 3], rgba[i * 4 + 3]);
    EXPECT_LT(proof[6], 255);
  }
}

// Bitmaps are converted through a grid sampled from the exact transform and
// interpolated between its nodes. Across the whole RGB cube the bytes stay as
// close to the exact floating-point transform as Little CMS's own 8-bit path
// does (the independent reference here), for both directions of use.
TEST(Colour, BitmapsStayAsCloseToTheExactTransformAsLittleCmsOwn8BitPath) {
  std::vector<std::uint8_t> rgba, rgb;
  for (int r = 0; r <= 255; r += 5)
    for (int g = 0; g <= 255; g += 5)
      for (int b = 0; b <= 255; b += 5) {
        rgba.insert(rgba.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 255});
        rgb.insert(rgb.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
      }
  const std::size_t n = rgb.size() / 3;
  cmsHPROFILE srgb = cmsOpenProfileFromFile((kIcc + "sRGB.icc").c_str(), "r");
  cmsHPROFILE fogra = cmsOpenProfileFromFile((kIcc + "FOGRA39L_coated.icc").c_str(), "r");
  ASSERT_TRUE(srgb && fogra);
  for (int intent : {0, 1}) {
    Settings s;
    s.intent = intentFrom(intent);
    std::vector<std::uint8_t> ours(n * 4), lcms8(n * 4);
    std::vector<float> exact(n * 4);
    ASSERT_EQ(engine().imageToCmyk("fogra39", s, rgba, ours), "");
    cmsHTRANSFORM e = cmsCreateTransform(srgb, TYPE_RGB_8, fogra, TYPE_CMYK_FLT, intent, cmsFLAGS_BLACKPOINTCOMPENSATION);
    cmsHTRANSFORM f = cmsCreateTransform(srgb, TYPE_RGB_8, fogra, TYPE_CMYK_8, intent, cmsFLAGS_BLACKPOINTCOMPENSATION);
    cmsDoTransform(e, rgb.data(), exact.data(), static_cast<cmsUInt32Number>(n));
    cmsDoTransform(f, rgb.data(), lcms8.data(), static_cast<cmsUInt32Number>(n));
    cmsDeleteTransform(e);
    cmsDeleteTransform(f);
    double worstOurs = 0, worstLcms = 0, sumOurs = 0;
    for (std::size_t i = 0; i < n * 4; ++i) {
      const double want = exact[i] * 2.55;
      worstOurs = std::max(worstOurs, std::abs(ours[i] - want));
      worstLcms = std::max(worstLcms, std::abs(lcms8[i] - want));
      sumOurs += std::abs(ours[i] - want);
    }
    EXPECT_LE(worstOurs, std::max(1.5, worstLcms)) << "intent " << intent << ", Little CMS 8-bit " << worstLcms;
    EXPECT_LT(sumOurs / (n * 4), 0.35) << "intent " << intent;
  }
  cmsCloseProfile(srgb);
  cmsCloseProfile(fogra);
}

// The plate view paints each pixel's coverage of one ink in that ink's
// colour, from the same bytes `imageToCmyk` gives; pure black is K only.
TEST(Colour, PlateViewPaintsOneInksCoverage) {
  const std::vector<std::uint8_t> rgba = {0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 200, 30, 40, 128, 0, 0, 0, 90};
  const std::array<std::array<std::uint8_t, 3>, 4> inks = {{{0, 174, 239}, {236, 0, 140}, {255, 242, 0}, {35, 31, 32}}};
  Settings s;
  std::vector<std::uint8_t> cmyk(rgba.size());
  ASSERT_EQ(engine().imageToCmyk("fogra39", s, rgba, cmyk), "");
  for (bool pureBlack : {true, false})
    for (int plate = 0; plate < 4; ++plate) {
      std::vector<std::uint8_t> shown = rgba;
      ASSERT_EQ(engine().plateView("fogra39", s, plate, inks[plate], pureBlack, shown), "");
      for (std::size_t i = 0; i < rgba.size() / 4; ++i) {
        const bool black = pureBlack && rgba[i * 4] == 0 && rgba[i * 4 + 1] == 0 && rgba[i * 4 + 2] == 0;
        const double k = black ? (plate == 3 ? 1.0 : 0.0) : cmyk[i * 4 + plate] / 255.0;
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(shown[i * 4 + c], 255 - (255 - inks[plate][c]) * k, 0.5) << "pixel " << i << " plate " << plate;
        EXPECT_EQ(shown[i * 4 + 3], rgba[i * 4 + 3]);
      }
    }
  // Four-colour black without pure black; white carries no ink on any plate.
  EXPECT_GT(cmyk[4], 100);
  EXPECT_EQ(cmyk[8] + cmyk[9] + cmyk[10] + cmyk[11], 0);
  std::vector<std::uint8_t> any = rgba;
  EXPECT_EQ(engine().plateView("fogra39", s, 4, inks[0], true, any), "No existe esa plancha.");
}

// Outputs that carry alpha themselves (soft masks, plate bitmaps) convert the
// colours as they are: a half-transparent black stays full black ink, not
// the grey it would be over white, so the alpha is not applied twice.
TEST(Colour, BitmapsForOutputsThatCarryAlphaAreNotCompositedOverWhite) {
  const std::vector<std::uint8_t> rgba = {0, 0, 0, 128, 200, 30, 40, 0, 200, 30, 40, 255};
  Settings s;
  std::vector<std::uint8_t> over(rgba.size()), as(rgba.size()), opaque(rgba.size());
  std::vector<std::uint8_t> solid = rgba;
  for (std::size_t i = 3; i < solid.size(); i += 4) solid[i] = 255;
  ASSERT_EQ(engine().imageToCmyk("fogra39", s, rgba, over), "");
  ASSERT_EQ(engine().imageToCmyk("fogra39", s, rgba, as, false), "");
  ASSERT_EQ(engine().imageToCmyk("fogra39", s, solid, opaque), "");
  EXPECT_EQ(as, opaque);
  EXPECT_LT(over[3], as[3] - 60);  // over white the black is half as dark
  EXPECT_EQ(over[4] + over[5] + over[6] + over[7], 0);  // fully transparent over white is no ink
}
