// Print-shop writers and screening, read back by independent programs:
// qpdf for the PDF, libtiff's tiffinfo and Pillow for the TIFF, Python's zlib
// for the compression, NumPy's FFT for the screen angle.
#include <trazalia/print/print.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>
#include <string>
#include <vector>

using namespace trazalia::print;
namespace fs = std::filesystem;

namespace {

// Result of one shell command: its exit status, or −1 when the pipe could not be opened or the
// child did not exit normally, and everything it printed on both streams.
struct Output {
  int status;
  std::string output;
};

// Appends 2>&1 so error messages land in the same text the tests search, reads the pipe in 4 KiB
// chunks until fread returns 0, then lets pclose wait for the child before its exit code is
// decoded.
Output run(const std::string& cmd) {
  Output r{-1, {}};
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Byte-for-byte conversions between Bytes and std::string, so written files can be compared as
// text and string literals fed to the writers.
std::string text(const Bytes& b) { return {b.begin(), b.end()}; }
Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Reads a whole file in binary mode; a file that cannot be opened yields an empty buffer, which
// the caller's size assertion then catches.
Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Gives each test a private directory: mkdtemp replaces the six X characters in place, which is
// why the template lives in a mutable string, and TearDown removes the directory with every file
// the test wrote.
class PrintFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "trazalia-print-XXXXXX").string();
    // A fatal failure in SetUp makes gtest skip the test body, so no file is written against an
    // empty directory path.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the bytes under the test directory, replacing any earlier file of that name, and
  // returns the path for shell commands, which wrap it in single quotes.
  std::string write(const std::string& name, std::span<const std::uint8_t> data) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return p.string();
  }
  // sha256sum prints the 64 hex digits of the digest before the file name, so the first 64
  // characters are the digest alone; each call overwrites the same file named hashed.
  std::string sha256(std::span<const std::uint8_t> data) {
    return run("sha256sum '" + write("hashed", data) + "'").output.substr(0, 64);
  }

  // Set once in SetUp and removed with its contents in TearDown.
  fs::path dir_;
};

// The fixtures the browser test builds through the WebAssembly module too:
// both editions must give these exact bytes (checked by their SHA-256).
Bytes agreementPdf() {
  // Objects are numbered in call order: the two reserve calls give the catalogue 1 and the page
  // tree 2 so later bodies can refer to them before they are set, the third reservation is 3, and
  // the stream, page and info follow as 4, 5 and 6.
  PdfWriter w;
  const int catalogue = w.reserve();
  const int pages = w.reserve();
  w.reserve();  // never set: written as null
  // The /Length written for the stream is the compressed size, as /FlateDecode requires.
  const Bytes content = deflate(bytes("q 0.5 g 0 0 m 100 0 l 100 50 l h f Q\n"));
  const int stream = w.add("<< /Length " + std::to_string(content.size()) + " /Filter /FlateDecode >>", content, true);
  // The width goes through fm and the height through f3, so both number formatters shape the
  // hashed bytes; pdfinfo later reads them back as 850.394 by 283.465 points.
  const int page = w.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 " + fm(850.3937) + " " +
                         f3(283.46456) + "] /Contents " + std::to_string(stream) + " 0 R >>");
  w.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  w.set(catalogue, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  // The title has non-ASCII letters and a euro sign, written as a UTF-16 hex string so pdfinfo can
  // print them back unchanged.
  const int info = w.add("<< /Title " + pdfTextHex("Señal Ñandú €") + " /Creator (Trazalia) >>");
  Bytes id(16);
  // Sixteen identifier bytes counting up from 0xA0; build refuses any other length.
  std::iota(id.begin(), id.end(), std::uint8_t{0xA0});
  return w.build(catalogue, info, id).file;
}

Bytes agreementTiff() {
  // 5 × 3 CMYK pixels, 2 rows a strip, a stand-in profile of 131 bytes.
  Bytes icc(131);
  // The profile bytes only need a fixed, repeatable pattern; 131 is odd, so the writer's padding
  // of the profile block becomes part of the hashed file.
  for (std::size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::vector<Bytes> strips;
  // Two rows per strip over a height of 3 give two strips: 5 × 4 × 2 = 40 bytes of CMYK, then 20
  // bytes for the last row.
  for (int s = 0; s < 2; ++s) {
    Bytes raw(static_cast<std::size_t>(5 * 4 * (s == 0 ? 2 : 1)));
    // The offset s × 40 makes the second strip continue the byte index of the first, so the two
    // strips read as one sequence.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>((i + s * 40) * 37 + 11);
    strips.push_back(deflate(raw));
  }
  TiffImage im;
  im.width = 5;
  im.height = 3;
  im.dpi = 300;
  im.rowsPerStrip = 2;
  im.icc = icc;
  return buildTiff(im, strips).file;
}

Bytes agreementStrip() {
  // A 61 × 17 coverage ramp; 61 pixels pad to 8 bytes a row of film, so row padding enters the
  // hash as well.
  Bytes coverage(61 * 17);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 61; ++x) coverage[static_cast<std::size_t>(y) * 61 + x] = static_cast<std::uint8_t>((x * 7 + y * 13) & 255);
  // At 15° and, through the tile ranking, at 90°.
  std::string error;
  // Both strips start at absolute row 1000, so the hash also depends on how the screen places its
  // pattern at a row far from the top.
  Bytes both = Screen(Dot::Elliptic, 1200, 150).strip(coverage, 61, 17, 1000, 15, error);
  const Bytes axis = Screen(Dot::Round, 1200, 150).strip(coverage, 61, 17, 1000, 90, error);
  both.insert(both.end(), axis.begin(), axis.end());
  return both;
}

}  // namespace

// ---------------------------------------------------------------------------
TEST(PrintNumbers, ThreeDecimalsAndMatrixNumbers) {
  struct Case {
    double v;
    const char* f3;
    const char* fm;
  };
  // Each row gives a value and its expected f3 and fm text. f3 rounds to three decimals and drops
  // trailing zeros; fm, going by these rows, keeps at least three decimals and more for small or
  // long values, e.g. 12.3456789 gives 12.3457 and 0.000123456789 gives 0.000123457, while values
  // around 1e-11 and below, NaN and infinity all print as 0, and no row ever yields -0.
  const Case cases[] = {
      {1.5, "1.5", "1.5"},
      {0.3333, "0.333", "0.3333"},
      {2, "2", "2"},
      {0, "0", "0"},
      {-0.0, "0", "0"},
      {-0.0004, "0", "-0.0004"},
      {-0.0005, "0", "-0.0005"},  // half up: -0.5 thousandths goes to 0, never "-0"
      {0.0005, "0.001", "0.0005"},
      {1.0005, "1.001", "1.0005"},
      {-12.3456, "-12.346", "-12.3456"},
      {0.0225, "0.023", "0.0225"},  // a photo's scale: 3 decimals would make it 2 % larger
      {850.3937, "850.394", "850.394"},
      {141732.28, "141732.28", "141732.28"},
      {123456789.1234, "123456789.123", "123456789.123"},
      {12.3456789, "12.346", "12.3457"},
      {0.333333333, "0.333", "0.333333"},
      {0.000123456789, "0", "0.000123457"},
      {-0.75, "-0.75", "-0.75"},
      {1e-12, "0", "0"},
      {-1e-11, "0", "0"},
      {1e20, "100000000000000000000", "100000000000000000000"},
      {0.1 + 0.2, "0.3", "0.3"},
      {NAN, "0", "0"},
      {INFINITY, "0", "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f3(c.v), c.f3) << c.v;
    EXPECT_EQ(fm(c.v), c.fm) << c.v;
  }
}

TEST(PrintNumbers, TrigonometryWithoutTheLibrary) {
  // Exact at the quadrant points, within a few ulps elsewhere.
  EXPECT_EQ(cosDeg(0), 1);
  EXPECT_EQ(cosDeg(90), 0);
  EXPECT_EQ(cosDeg(180), -1);
  EXPECT_EQ(sinDeg(90), 1);
  EXPECT_EQ(sinDeg(-90), -1);
  EXPECT_EQ(sinDeg(360), 0);
  // Against the library in extended precision (in double, its radians
  // would already be off by more than this for large angles).
  const long double pi = 3.14159265358979323846264338327950288L;
  // Steps of 0.37° over two full turns each way miss the quadrant points checked above and reach
  // angles where reducing a large argument matters.
  for (double d = -725; d <= 725; d += 0.37) {
    EXPECT_NEAR(cosDeg(d), static_cast<double>(std::cos(d * pi / 180)), 1e-15) << d;
    EXPECT_NEAR(sinDeg(d), static_cast<double>(std::sin(d * pi / 180)), 1e-15) << d;
  }
}

// ---------------------------------------------------------------------------
TEST_F(PrintFiles, DeflateIsZlibAsPythonReadsIt) {
  // Text-like, random and empty inputs, the largest over several megabytes.
  Bytes mixed(3 << 20);
  // A linear congruential generator whose top byte fills the second half of every 4096-byte block
  // while the first half repeats a short text, so the input alternates between well and poorly
  // compressible stretches.
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    mixed[i] = i % 4096 < 2048 ? static_cast<std::uint8_t>("Trazalia rótulos "[i % 17]) : static_cast<std::uint8_t>(seed >> 24);
  }
  // The empty input still needs the 2-byte header and a 4-byte Adler-32 checksum, hence at least 6
  // bytes even then.
  for (const Bytes& in : {Bytes{}, bytes("0 0 m 100 0 l h f\n"), mixed}) {
    const Bytes z = deflate(in);
    ASSERT_GE(z.size(), 6u);
    EXPECT_EQ(z[0], 0x78);  // zlib header, 32 K window
    EXPECT_EQ(z[1], 0x9C);  // level 6
    const std::string zp = write("in.z", z), rawp = write("raw", in);
    // Python decompresses the file and compares it with the raw input on disk, printing same or
    // differs and the length, so a truncated but matching prefix would still fail on the count.
    const Output o = run("/usr/bin/python3 -c \"import sys, zlib; a = zlib.decompress(open(sys.argv[1], 'rb').read()); "
                         "print('same' if a == open(sys.argv[2], 'rb').read() else 'differs', len(a))\" '" + zp + "' '" + rawp + "'");
    EXPECT_EQ(o.output, "same " + std::to_string(in.size()) + "\n");
  }
}

// ---------------------------------------------------------------------------
TEST(PrintPdf, ReservedNeverSetIsNullAndTheCrossReferenceIsByteExact) {
  // A fresh writer numbers from 1, with reserve and add sharing one counter; set returns an empty
  // string on success and a message otherwise.
  PdfWriter w;
  EXPECT_EQ(w.reserve(), 1);
  EXPECT_EQ(w.reserve(), 2);
  EXPECT_EQ(w.add("<< /Type /Pages /Kids [] /Count 0 >>"), 3);
  EXPECT_EQ(w.set(1, "<< /Type /Catalog /Pages 3 0 R >>"), "");
  // Root 1 and info 3, so the trailer below names the pages object as /Info because that is the
  // number passed.
  const auto b = w.build(1, 3);
  ASSERT_EQ(b.error, "");
  const std::string o1 = "1 0 obj\n<< /Type /Catalog /Pages 3 0 R >>\nendobj\n";
  const std::string o2 = "2 0 obj\nnull\nendobj\n";
  const std::string o3 = "3 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  // The size check pins the header at 19 bytes, the offset the first cross-reference entry must
  // hold.
  const std::string header = "%PDF-1.6\n%\xC3\xA2\xC3\xA3\xC3\x8F\xC3\x93\n";
  ASSERT_EQ(header.size(), 19u);
  // Every cross-reference entry is exactly 20 bytes: ten-digit offset, space, five-digit
  // generation, space, n, space and newline.
  auto entry = [](std::size_t off) {
    char e[32];
    std::snprintf(e, sizeof e, "%010zu 00000 n \n", off);
    return std::string(e);
  };
  // startxref points at the xref keyword right after the last object; /Size 4 counts the free
  // entry 0, with generation 65535, plus the three objects.
  const std::size_t xref = 19 + o1.size() + o2.size() + o3.size();
  const std::string want = header + o1 + o2 + o3 + "xref\n0 4\n0000000000 65535 f \n" + "0000000019 00000 n \n" +
                           entry(19 + o1.size()) + entry(19 + o1.size() + o2.size()) +
                           "trailer\n<< /Size 4 /Root 1 0 R /Info 3 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  EXPECT_EQ(text(b.file), want);
}

TEST(PrintPdf, StreamsIdentifierAndRefusals) {
  PdfWriter w;
  const Bytes data = {0, 'A', 0xFF, '\n'};
  const int s = w.add("<< /Length 4 >>", data, true);
  const int e = w.add("<< /Length 0 >>", {}, true);  // an empty stream is still a stream
  Bytes id(16);
  std::iota(id.begin(), id.end(), std::uint8_t{0xF0});
  const auto b = w.build(s, e, id);
  ASSERT_EQ(b.error, "");
  const std::string t = text(b.file);
  // The explicit length keeps the embedded NUL in the search string, which would otherwise end the
  // literal at that byte; the data must sit between stream plus newline and a newline before
  // endstream.
  EXPECT_NE(t.find(std::string("1 0 obj\n<< /Length 4 >>\nstream\n\0A\xFF\n\nendstream\nendobj\n", 47)), std::string::npos);
  EXPECT_NE(t.find("2 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj\n"), std::string::npos);
  // The 16-byte identifier appears twice in uppercase hex, as the pair that /ID holds.
  EXPECT_NE(t.find("trailer\n<< /Size 3 /Root 1 0 R /Info 2 0 R /ID [<F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF> "
                   "<F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF>] >>\nstartxref\n"),
            std::string::npos);

  EXPECT_NE(w.set(0, "<< >>"), "");
  EXPECT_NE(w.set(3, "<< >>"), "");  // never reserved
  // A second writer so the refusals below start from one whose catalogue is reserved but has no
  // body.
  PdfWriter r;
  const int cat = r.reserve();
  const int info = r.add("<< >>");
  EXPECT_NE(r.build(cat, info).error, "");        // the catalogue has no body
  EXPECT_NE(r.build(info, 7).error, "");          // no such object
  EXPECT_NE(r.build(info, info, Bytes(15)).error, "");  // an identifier is 16 bytes
}

TEST_F(PrintFiles, QpdfFindsNoFaultInAWrittenFile) {
  const Bytes pdf = agreementPdf();
  const std::string path = write("small.pdf", pdf);
  // qpdf --check must exit with status 0 and print its no-error line; its whole output is attached
  // to any failure.
  const Output check = run("qpdf --check '" + path + "'");
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;
  // Object 3 was reserved and never set, and qpdf shows the null written for it.
  EXPECT_EQ(run("qpdf --show-object=3 '" + path + "'").output, "null\n");
  const Output info = run("pdfinfo '" + path + "'");
  EXPECT_NE(info.output.find(" Señal Ñandú €\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find(" 850.394 x 283.465 pts\n"), std::string::npos) << info.output;
}

// ---------------------------------------------------------------------------
TEST(PrintTiff, DirectoryEntriesAndLayout) {
  struct Case {
    bool bilevel;
    bool icc;
    int entries;
  };
  const Bytes profile(131, 1);  // odd: its block is padded to 132 bytes
  // Three layouts: CMYK with a profile (16 entries), CMYK without (15) and 1-bit without (14);
  // InkSet 332 appears only for CMYK and the ICC tag 34675 only with a profile.
  for (const Case c : {Case{false, true, 16}, Case{false, false, 15}, Case{true, false, 14}}) {
    TiffImage im;
    im.width = 9;
    im.height = 4;
    im.dpi = 150;
    im.rowsPerStrip = 4;
    im.bilevel = c.bilevel;
    if (c.icc) im.icc = profile;
    // One strip of zeros of the right raw size: 9 one-bit pixels pad to 2 bytes a row, so 2 × 4 =
    // 8, and 9 × 4 × 4 = 144 for CMYK.
    const std::vector<Bytes> strips = {deflate(Bytes(c.bilevel ? 8 : 144, 0))};
    const TiffResult r = buildTiff(im, strips);
    ASSERT_EQ(r.error, "");
    const Bytes& f = r.file;
    // Little-endian II, the magic 42 as 2A 00, and the directory offset 8, right after this
    // header.
    EXPECT_EQ(text(Bytes(f.begin(), f.begin() + 8)), std::string("II*\0\x08\0\0\0", 8));
    EXPECT_EQ(f[8] | f[9] << 8, c.entries);
    // Count word, 12 bytes per entry and the 4-byte next-directory offset; out-of-line data begins
    // right after.
    const std::size_t dataAt = 8 + 2 + 12 * c.entries + 4;
    auto u16 = [&](std::size_t at) { return f[at] | f[at + 1] << 8; };
    auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | f[at + 3] << 24); };
    EXPECT_EQ(u32(dataAt - 4), 0u);  // no next directory
    // Entries in tag order; the single strip sits right after the data blocks.
    std::vector<int> tags;
    for (int k = 0; k < c.entries; ++k) tags.push_back(u16(10 + 12 * k));
    std::vector<int> want = {256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 284, 296, 305};
    if (!c.bilevel) want.push_back(332);
    if (c.icc) want.push_back(34675);
    EXPECT_EQ(tags, want);
    // Out-of-line blocks: BitsPerSample's four shorts (8 bytes, CMYK only), two 8-byte resolution
    // rationals, Trazalia plus NUL padded from 9 to 10, and the profile padded to 132.
    const std::size_t blocks = (c.bilevel ? 0 : 8) + 8 + 8 + 10 + (c.icc ? 132 : 0);
    // Entry k's value field sits at 10 + 12k + 8; entry 5 is StripOffsets, so the strip starts
    // after all blocks and the file ends with it.
    EXPECT_EQ(u32(10 + 12 * 5 + 8), dataAt + blocks);             // StripOffsets
    EXPECT_EQ(u32(10 + 12 * 8 + 8), strips[0].size());             // StripByteCounts
    EXPECT_EQ(f.size(), dataAt + blocks + strips[0].size());
    // A single 1-bit sample fits BitsPerSample in the entry itself; CMYK needs four values, so the
    // entry holds the offset of the first block.
    EXPECT_EQ(u32(10 + 12 * 2 + 8), c.bilevel ? 1u : dataAt);       // BitsPerSample inline or at the first block
    // Photometric 0 (white is zero) for film, 5 (separated) for CMYK.
    EXPECT_EQ(u16(10 + 12 * 4 + 8), c.bilevel ? 0 : 5);            // Photometric
    // Entry 13 is Software; its offset leads to the name and its terminating NUL, nine bytes.
    EXPECT_EQ(text(Bytes(f.begin() + u32(10 + 12 * 13 + 8), f.begin() + u32(10 + 12 * 13 + 8) + 9)), std::string("Trazalia\0", 9));
  }
}

// Height 300 at 147 rows per strip needs ceil(300 / 147) = 3 strips (147, 147, 6), so two are
// refused and three accepted; width 0 is refused even with the right count.
TEST(PrintTiff, RefusesWrongStripsAndSizes) {
  TiffImage im;
  im.width = 10;
  im.height = 300;
  im.dpi = 300;
  im.rowsPerStrip = 147;
  EXPECT_NE(buildTiff(im, std::vector<Bytes>(2, deflate(Bytes(10)))).error, "");  // 300 rows need 3 strips
  EXPECT_EQ(buildTiff(im, std::vector<Bytes>(3, deflate(Bytes(10)))).error, "");
  im.width = 0;
  EXPECT_NE(buildTiff(im, std::vector<Bytes>(3, deflate(Bytes(10)))).error, "");
}

TEST_F(PrintFiles, LibtiffAndPillowReadCmykWithProfileInStripsAndBilevel) {
  // A real press profile from the resources directory, well over a thousand bytes.
  const Bytes icc = readFile(std::string(TRAZALIA_RESOURCES) + "/icc/FOGRA39L_coated.icc");
  ASSERT_GT(icc.size(), 1000u);
  const int w = 37, h = 300, rps = 147;
  Bytes raw(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 31 / 7);
  std::vector<Bytes> strips;
  for (int y = 0; y < h; y += rps) {
    // Row slices of 147, 147 and 6 rows, each row 37 × 4 bytes, deflated separately.
    const std::size_t from = static_cast<std::size_t>(y) * w * 4, to = static_cast<std::size_t>(std::min(h, y + rps)) * w * 4;
    strips.push_back(deflate(std::span(raw).subspan(from, to - from)));
  }
  // Aggregate order here and for the film below: width, height, dpi, rows per strip, profile,
  // bilevel.
  TiffImage im{w, h, 150, rps, icc, false};
  const TiffResult cmyk = buildTiff(im, strips);
  ASSERT_EQ(cmyk.error, "");
  const std::string path = write("cmyk.tif", cmyk.file), rawPath = write("cmyk.raw", raw), iccPath = write("p.icc", icc);
  const Output info = run("tiffinfo '" + path + "'");
  EXPECT_EQ(info.status, 0) << info.output;
  for (const std::string& s : std::vector<std::string>{"Image Width: 37 Image Length: 300", "Resolution: 150, 150 pixels/inch", "Bits/Sample: 8",
                              "Compression Scheme: AdobeDeflate", "Photometric Interpretation: separated",
                              "InkSet: 1", "Samples/Pixel: 4", "Rows/Strip: 147", "Planar Configuration: single image plane",
                              "ICC Profile: <present>, " + std::to_string(icc.size()) + " bytes", "Software: Trazalia"})
    EXPECT_NE(info.output.find(s), std::string::npos) << s << "\n" << info.output;
  const Output dump = run("tiffdump '" + path + "'");
  // tiffdump must list three strip offsets as LONG values.
  EXPECT_NE(dump.output.find("StripOffsets (273) LONG (4) 3<"), std::string::npos) << dump.output;
  // Pillow prints mode and size and compares the decoded pixels with the raw bytes and the
  // embedded profile with the file, giving two booleans.
  const Output pil = run("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                         "print(im.mode, im.size, im.tobytes() == open(sys.argv[2], 'rb').read(), "
                         "im.info.get('icc_profile') == open(sys.argv[3], 'rb').read())\" '" + path + "' '" + rawPath + "' '" + iccPath + "'");
  EXPECT_EQ(pil.output, "CMYK (37, 300) True True\n");

  // A 1-bit film of 21 × 5: the ink pattern comes back as black.
  Bytes bits(3 * 5);
  // 21 pixels pad to 3 bytes a row, 15 bytes for 5 rows.
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint8_t>(i * 73 + 5);
  // Only the first 21 bits of each row carry pixels; clearing the low 3 bits of the third byte
  // keeps the padding at zero.
  for (int y = 0; y < 5; ++y) bits[static_cast<std::size_t>(y) * 3 + 2] &= 0xF8;  // padding bits stay clear
  std::string inked;
  // Pixels are read most significant bit first; a set bit is ink, drawn as #.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 21; ++x) inked += (bits[static_cast<std::size_t>(y) * 3 + x / 8] >> (7 - x % 8)) & 1 ? '#' : '.';
  // Two rows per strip split the 15 bytes into 6, 6 and 3.
  const TiffResult film = buildTiff({21, 5, 1200, 2, {}, true}, std::vector<Bytes>{deflate(std::span(bits).subspan(0, 6)),
                                                                                  deflate(std::span(bits).subspan(6, 6)),
                                                                                  deflate(std::span(bits).subspan(12, 3))});
  ASSERT_EQ(film.error, "");
  const std::string filmPath = write("film.tif", film.file);
  const Output finfo = run("tiffinfo '" + filmPath + "'");
  EXPECT_EQ(finfo.status, 0) << finfo.output;
  // Min-is-white makes a set bit black, so after conversion to L Pillow gives 0 exactly where the
  // # marks are.
  EXPECT_NE(finfo.output.find("Photometric Interpretation: min-is-white"), std::string::npos) << finfo.output;
  EXPECT_NE(finfo.output.find("Bits/Sample: 1"), std::string::npos) << finfo.output;
  EXPECT_EQ(finfo.output.find("InkSet"), std::string::npos);
  const Output fpil = run("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('L'); "
                          "print(''.join('#' if im.getpixel((x, y)) == 0 else '.' for y in range(5) for x in range(21)))\" '" + filmPath + "'");
  EXPECT_EQ(fpil.output, inked + "\n");
}

// ---------------------------------------------------------------------------
TEST(PrintScreen, MatrixIsAPermutationWithTiesInCellOrder) {
  // At 1200 dpi and 150 lines a cell spans 8 pixels; rank maps each of the 256 × 256 positions in
  // a cell to an order index, and marking each index seen shows all 65536 are used once.
  for (Dot dot : {Dot::Round, Dot::Elliptic, Dot::Line}) {
    Screen s(dot, 1200, 150);
    ASSERT_EQ(s.error(), "");
    std::vector<bool> seen(65536);
    for (int i = 0; i < 256; ++i)
      for (int j = 0; j < 256; ++j) seen[static_cast<std::size_t>(s.rank(i, j))] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 65536);
  }
  // Round dot: the four corner cells share the highest value and keep cell order.
  Screen round(Dot::Round, 1200, 150);
  // Ties go by i then j, so the four corners take ranks 0 to 3 in that order.
  EXPECT_EQ(round.rank(0, 0), 0);
  EXPECT_EQ(round.rank(0, 255), 1);
  EXPECT_EQ(round.rank(255, 0), 2);
  EXPECT_EQ(round.rank(255, 255), 3);
  // Lines: a cell's value depends on j only, so its rows of equal values are ranked by i, then j.
  Screen line(Dot::Line, 1200, 150);
  for (int i = 0; i < 256; ++i) {
    // The highest values lie at j = 0 and 255, so each row i contributes that pair as ranks 2i and
    // 2i + 1; the lowest pair, at the centre columns, fills the last 512 ranks in the same
    // pattern.
    EXPECT_EQ(line.rank(i, 0), 2 * i);
    EXPECT_EQ(line.rank(i, 255), 2 * i + 1);
    EXPECT_EQ(line.rank(i, 127), 65536 - 512 + 2 * i);  // the lowest values, j = 127 and 128
  }
  // Zero lines per inch and a negative resolution are both refused through error().
  EXPECT_NE(Screen(Dot::Round, 1200, 0).error(), "");
  EXPECT_NE(Screen(Dot::Round, -1, 150).error(), "");
}

TEST(PrintScreen, FlatTintsGiveTheirInkFraction) {
  // 1024 pixels pack into exactly 128 bytes a row, so counting set bits over the bytes counts
  // pixels only, with no padding.
  const int w = 1024, rows = 512;
  std::string error;
  for (Dot dot : {Dot::Round, Dot::Elliptic, Dot::Line}) {
    Screen s(dot, 1200, 150);
    for (double angle : {15.0, 75.0, 0.0, 45.0})
      for (int t : {0, 64, 128, 191, 255}) {
        // Rows are screened as if they began at absolute row 3000.
        const Bytes bits = s.screenRows(Bytes(static_cast<std::size_t>(w) * rows, static_cast<std::uint8_t>(t)), w, rows, 3000, angle, error);
        ASSERT_EQ(error, "");
        std::size_t ink = 0;
        for (std::uint8_t b : bits) ink += static_cast<std::size_t>(__builtin_popcount(b));
        const double fraction = static_cast<double>(ink) / (static_cast<double>(w) * rows);
        // Full tints must be exact, no ink at 0 and ink everywhere at 255; between them the
        // fraction may miss by 1 %.
        if (t == 0 || t == 255)
          EXPECT_EQ(fraction, t / 255.0);
        else
          EXPECT_NEAR(fraction, t / 255.0, 0.01) << "tint " << t << " angle " << angle << " dot " << static_cast<int>(dot);
      }
  }
}

TEST_F(PrintFiles, ScreenAngleMeasuredByFourierTransform) {
  const int n = 2048;
  std::string error;
  for (auto [dot, angle] : {std::pair{Dot::Round, 15.0}, {Dot::Round, 75.0}, {Dot::Round, 0.0}, {Dot::Round, 45.0},
                            {Dot::Elliptic, 15.0}, {Dot::Line, 75.0}}) {
    // A 2048-pixel square at tint 128 gives an even dot pattern whose strongest frequency shows
    // the screen angle.
    const Bytes bits = Screen(dot, 1200, 150).screenRows(Bytes(static_cast<std::size_t>(n) * n, 128), n, n, 0, angle, error);
    ASSERT_EQ(error, "");
    const std::string path = write("film.bits", bits);
    // The strongest frequency apart from the mean; y runs down the film, so
    // the angle counterclockwise is atan2(−fy, fx), taken modulo 90°.
    const Output o = run("/usr/bin/python3 -c \"import sys, numpy as np; n = 2048; "
                         "a = np.unpackbits(np.fromfile(sys.argv[1], dtype=np.uint8)).reshape(n, n).astype(float); "
                         "f = np.abs(np.fft.fft2(a - a.mean())); f[0, 0] = 0; fy, fx = np.unravel_index(np.argmax(f), f.shape); "
                         "fy = fy - n if fy > n // 2 else fy; fx = fx - n if fx > n // 2 else fx; "
                         "print(np.degrees(np.arctan2(-fy, fx)) % 90)\" '" + path + "'");
    ASSERT_EQ(o.status, 0) << o.output;
    const double measured = std::stod(o.output);
    // Differences are taken modulo 90 and the nearer way round counts, e.g. a measured 89.6
    // against 0° gives diff 89.6 and a distance of 0.4.
    const double diff = std::fmod(std::abs(measured - std::fmod(angle, 90.0)), 90.0);
    EXPECT_LT(std::min(diff, 90 - diff), 1.0) << "dot " << static_cast<int>(dot) << " angle " << angle << " measured " << measured;
  }
}

TEST(PrintScreen, RowsArePackedAndContinueAcrossStrips) {
  std::string error;
  Screen s(Dot::Round, 2400, 150);  // cells of 16 pixels
  const int w = 45, h = 40;
  Bytes coverage(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < coverage.size(); ++i) coverage[i] = static_cast<std::uint8_t>(i * 11);
  const Bytes whole = s.screenRows(coverage, w, h, 100, 30, error);
  // 45 pixels need 6 bytes a row, the last holding 5 pixels and 3 padding bits, which must be
  // zero.
  ASSERT_EQ(whole.size(), 6u * h);  // 45 pixels pad to 6 bytes a row
  for (int y = 0; y < h; ++y) EXPECT_EQ(whole[static_cast<std::size_t>(y) * 6 + 5] & 0x07, 0) << y;
  // Three strips from absolute rows 100, 113 and 126 give the same rows.
  Bytes joined;
  // Strips of 13, 13, 13 and 1 rows from absolute rows 100, 113, 126 and 139; each passes its
  // absolute start, so the joined output must match the single pass.
  for (int y = 0; y < h; y += 13) {
    const int rows = std::min(13, h - y);
    const Bytes part = s.screenRows(std::span(coverage).subspan(static_cast<std::size_t>(y) * w, static_cast<std::size_t>(rows) * w), w,
                                    rows, 100 + y, 30, error);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_EQ(joined, whole);
  // Each pixel agrees with the direct formula away from cell edges.
  const double c = 16, th = 30 * M_PI / 180;
  int checked = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double yy = 100 + y;
      // Rotates the pixel by the screen angle into cell units u and v; their fractional parts
      // times 256 select the position inside the cell.
      const double u = x * std::cos(th) / c - yy * std::sin(th) / c, v = x * std::sin(th) / c + yy * std::cos(th) / c;
      const double fu = (u - std::floor(u)) * 256, fv = (v - std::floor(v)) * 256;
      // Near a cell boundary this arithmetic and the engine's may pick neighbouring positions, so
      // those pixels are skipped.
      if (std::abs(fu - std::round(fu)) < 1e-6 || std::abs(fv - std::round(fv)) < 1e-6) continue;
      const int r = s.rank(static_cast<int>(fu), static_cast<int>(fv));
      const int t = coverage[static_cast<std::size_t>(y) * w + x];
      // Ink when the rank's midpoint falls below the tint: for t = 128, (r + 0.5) / 65536 < 128 /
      // 255 holds for r up to 32895, so 32896 of the 65536 positions print; 0 and 255 are decided
      // outright.
      const bool ink = t == 255 || (t > 0 && (r + 0.5) / 65536 < t / 255.0);
      // Bit 7 − x mod 8 of byte x / 8 in row y, most significant bit first.
      EXPECT_EQ(((whole[static_cast<std::size_t>(y) * 6 + x / 8] >> (7 - x % 8)) & 1) != 0, ink) << x << "," << y;
      ++checked;
    }
  // At least nine in ten pixels must have been far enough from cell edges to be compared.
  EXPECT_GT(checked, w * h * 9 / 10);
  // A strip is those rows compressed.
  const Bytes z = s.strip(coverage, w, h, 100, 30, error);
  // A strip is exactly the packed rows passed through deflate.
  EXPECT_EQ(z, deflate(whole));
  // 10 coverage bytes cannot fill 45 × 40, so the result is empty and error is set.
  EXPECT_TRUE(s.screenRows(Bytes(10), w, h, 0, 30, error).empty());
  EXPECT_NE(error, "");
}

// ---------------------------------------------------------------------------
TEST(PrintPlates, CoverageFromGreyPlatesAndMarks) {
  // RGBA pixels: white, black, black at half alpha, mid grey, transparent black, grey 100 under a mark.
  const Bytes rgba = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 128, 128, 128, 128, 255, 0, 0, 0, 0, 100, 100, 100, 255, 255, 9, 9, 255};
  std::string error;
  // The expected values match 255 minus the first channel, scaled by alpha: black at alpha 128
  // gives 128, mid grey 128 gives 127, grey 100 gives 155, and the last pixel, first channel 255,
  // gives 0.
  EXPECT_EQ(plateCoverage(rgba, {}, error), (Bytes{0, 255, 128, 127, 0, 155, 0}));
  EXPECT_EQ(error, "");
  const Bytes marks = {0, 0, 0, 0, 255, 100, 101};
  // One mark byte per pixel: marks of 255 and 101 give full ink, while the mark of 100 leaves the
  // grey's 155.
  EXPECT_EQ(plateCoverage(rgba, marks, error), (Bytes{0, 255, 128, 127, 255, 155, 255}));
  // Six marks for seven pixels, and seven bytes that are not whole RGBA pixels, are both refused
  // with an empty result.
  EXPECT_TRUE(plateCoverage(rgba, Bytes(6), error).empty());
  EXPECT_NE(error, "");
  EXPECT_TRUE(plateCoverage(Bytes(7), {}, error).empty());
  EXPECT_NE(error, "");
}

TEST(PrintPlates, InksSplitIntoPlanes) {
  const Bytes cmyk = {10, 20, 30, 40, 0, 255, 128, 1};
  // CMYK quadruples split into four planes of one byte per pixel.
  const auto ink = splitInks(cmyk, false);
  EXPECT_EQ(ink[0], (Bytes{10, 0}));
  EXPECT_EQ(ink[1], (Bytes{20, 255}));
  EXPECT_EQ(ink[2], (Bytes{30, 128}));
  EXPECT_EQ(ink[3], (Bytes{40, 1}));
  // With the flag each plane is inverted to 255 − v: 10 → 245, 40 → 215, 1 → 254.
  const auto grey = splitInks(cmyk, true);
  EXPECT_EQ(grey[0], (Bytes{245, 255}));
  EXPECT_EQ(grey[3], (Bytes{215, 254}));
}

// ---------------------------------------------------------------------------
TEST(PrintPath, OperatorsFromCommands) {
  struct Case {
    const char* codes;
    std::vector<double> coords;
    double dx, dy;
    const char* ops;
  };
  // Codes M, L, C, Q and Z consume 2, 2, 6, 4 and 0 coordinates; every point is shifted by (−dx,
  // −dy) and printed to three decimals, e.g. 1.23456 − 0.5 → 0.735, and a quadratic becomes a
  // cubic whose controls lie two thirds of the way from each end toward its control point.
  const Case cases[] = {
      {"ML", {0, 0, 1, 0}, 0, 0, "0 0 m\n1 0 l\n"},  // a 1-pixel line
      {"MLLZ", {10, 10, 20.5, 10, 20.5, 30.25, }, 10, 10, "0 0 m\n10.5 0 l\n10.5 20.25 l\nh\n"},
      {"MC", {0, 0, 1.23456, 2, 3, 4, 5, 6}, 0.5, 0, "-0.5 0 m\n0.735 2 2.5 4 4.5 6 c\n"},
      // A quadratic from (0, 0) through (3, 3) to (6, 0) is the cubic with controls (2, 2) and (4, 2).
      {"MQ", {0, 0, 3, 3, 6, 0}, 0, 0, "0 0 m\n2 2 4 2 6 0 c\n"},
      // After Z the current point is the subpath's start again.
      {"MLZQ", {10, 10, 40, 10, 10, 40, 10, 70}, 0, 0, "10 10 m\n40 10 l\nh\n10 30 10 50 10 70 c\n"},
      {"", {}, 0, 0, ""},
      // Malformed: the lines that were complete, nothing read past the numbers.
      {"MLC", {0, 0, 1, 1, 2, 2}, 0, 0, "0 0 m\n1 1 l\n"},
      {"ML", {0, 0, 1}, 0, 0, "0 0 m\n"},
      {"MXL", {0, 0, 1, 1}, 0, 0, "0 0 m\n"},
      {"Mz", {0, 0}, 0, 0, "0 0 m\n"},
  };
  // An unknown code, lowercase z included, or too few coordinates ends the output after the last
  // complete operator.
  for (const Case& c : cases) {
    const std::string codes = c.codes;
    EXPECT_EQ(pathOps(std::span(reinterpret_cast<const std::uint8_t*>(codes.data()), codes.size()), c.coords, c.dx, c.dy), c.ops) << codes;
  }
}

TEST(PrintText, PdfTextStringsInHex) {
  // Always the FEFF byte order mark first, even for empty text, then big-endian UTF-16 in
  // uppercase hex.
  EXPECT_EQ(pdfTextHex(""), "<FEFF>");
  EXPECT_EQ(pdfTextHex("Señal"), "<FEFF0053006500F10061006C>");
  EXPECT_EQ(pdfTextHex("€ (a)"), "<FEFF20AC0020002800610029>");
  EXPECT_EQ(pdfTextHex("\xF0\x9F\x98\x80"), "<FEFFD83DDE00>");  // outside the BMP: a surrogate pair
  // The literal is split so b is not read as another hex digit of \xFF; each bad byte, including
  // the truncated sequence at the end, becomes one FFFD.
  EXPECT_EQ(pdfTextHex("a\xFF" "b\xC3"), "<FEFF0061FFFD0062FFFD>");  // invalid bytes
  // Each of the three bytes becomes its own FFFD.
  EXPECT_EQ(pdfTextHex("\xED\xA0\x80"), "<FEFFFFFDFFFDFFFD>");  // an encoded surrogate is not UTF-8
}

// ---------------------------------------------------------------------------
// The browser test (tests/e2e/print-engine.test.ts) checks the same hashes.
TEST_F(PrintFiles, FixturesBothEditionsMustMatch) {
  // A byte changed anywhere in the PDF or TIFF writers, deflate or the screening alters these
  // digests, so output changes must update them together with every other place that checks them.
  EXPECT_EQ(sha256(agreementPdf()), "d0982f66149e2a066bcd84d7c7794be5dfd43f07c3b84446111ee6cbc8a824ef");
  EXPECT_EQ(sha256(agreementTiff()), "f5b67fbf92a9eb7ffaac172d2104d9f0c0730eeebf7bc9a80605e876b84e9aa0");
  EXPECT_EQ(sha256(agreementStrip()), "e80af87176ace80bb1ee04a9bc2c4e7a6cbe6de8c52a9220ae1a6a19360c3325");
}
