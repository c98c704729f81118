// The installed-font scanner against font files built here byte by byte:
// single faces, collections, name records on every platform, OS/2 tables,
// damaged files, and the folder checks of the face reader.
#include "fonts/font_scanner.h"
#include "font_bytes.h"
#include "paths.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace trazalia::host;
using namespace trazalia::host::fontbytes;
namespace fs = std::filesystem;

namespace {

// ---- Font file builder ---------------------------------------------------

std::uint32_t get32(const Bytes& b, std::size_t at) {
  // Each byte is widened to 32 bits before shifting, so a top byte of 0x80 or more cannot overflow
  // the int it would otherwise be promoted to. The caller must leave four bytes from `at`; the
  // tests use this only on files built here, to read directory offsets and lengths back.
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint16_t get16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }

// An OS/2 table of version 4 (96 bytes) unless a length is given.
Bytes os2(std::uint16_t weightClass, std::uint16_t fsSelection = 0, std::size_t length = 96) {
  // The buffer starts at 64 bytes or more so that the write of the selection flags at bytes 62 and
  // 63 stays in range even for short tables. The resize below then cuts it to the requested
  // length; for example, length 63 drops the low byte of fsSelection.
  Bytes t(std::max<std::size_t>(length, 64), 0);
  set16(t, 0, 4);
  set16(t, 4, weightClass);
  set16(t, 62, fsSelection);
  t.resize(length);
  return t;
}

// Tags used here are four characters, which layFaces copies as they are into the 4-byte tag slot
// of a directory entry.
struct Table {
  std::string tag;
  Bytes data;
};
struct Face {
  // The explicit length of 4 is needed because the version bytes contain NULs; without it the
  // string would stop at the first zero and be empty.
  std::string version = std::string("\0\1\0\0", 4);
  std::vector<Table> tables;
};

// The name table is always entry 0 and OS/2 entry 1, which later tests rely on when they read the
// directory at bytes 12 and 28.
Face face(std::vector<Name> names, std::optional<Bytes> os2Table = std::nullopt) {
  Face f;
  f.tables.push_back({"name", nameTable(names)});
  if (os2Table) f.tables.push_back({"OS/2", *os2Table});
  return f;
}

// Writes the table directories of `faces` starting at `start` of `out`
// (space for them must already be reserved) and appends their tables,
// 4-byte aligned. Returns where each directory begins.
std::vector<std::uint32_t> layFaces(Bytes& out, std::size_t start, const std::vector<Face>& faces) {
  std::vector<std::uint32_t> starts;
  std::size_t at = start;
  for (const Face& f : faces) {
    starts.push_back(static_cast<std::uint32_t>(at));
    std::size_t n = f.tables.size();
    // This finds the largest power of two not above the table count, and its base-2 logarithm, for
    // the searchRange, entrySelector and rangeShift fields. For 3 tables: pow 2, log 1, so the
    // fields are 32, 1 and 48 − 32 = 16.
    std::uint32_t pow = 1, log = 0;
    while (pow * 2 <= n) pow *= 2, ++log;
    // The reserved directory space lies before any table data, so these writes go into bytes that
    // already exist; only the table data below grows `out`.
    std::copy(f.version.begin(), f.version.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    set16(out, at + 4, static_cast<std::uint32_t>(n));
    set16(out, at + 6, pow * 16);
    set16(out, at + 8, log);
    set16(out, at + 10, static_cast<std::uint32_t>(n * 16 - pow * 16));
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t e = at + 12 + 16 * i;
      // Padding comes before the offset is recorded, so every table starts on a 4-byte boundary.
      // The last table of the file is not followed by padding.
      pad4(out);
      std::copy(f.tables[i].tag.begin(), f.tables[i].tag.end(), out.begin() + static_cast<std::ptrdiff_t>(e));
      // Each entry gets a different value, so a test comparing the tag and checksum bytes of a
      // copied entry would notice an entry taken from the wrong slot.
      set32(out, e + 4, 0xC0FFEE00 + static_cast<std::uint32_t>(i));  // checksum, never checked
      // Offsets are absolute from the start of `out`, including the collection header, as in both
      // single-face files and collections.
      set32(out, e + 8, static_cast<std::uint32_t>(out.size()));
      set32(out, e + 12, static_cast<std::uint32_t>(f.tables[i].data.size()));
      out.insert(out.end(), f.tables[i].data.begin(), f.tables[i].data.end());
    }
    // Directories are packed back to back at the front, with every table after all of them.
    at += 12 + 16 * n;
  }
  return starts;
}

// A directory is a 12-byte header plus 16 bytes per table; with two tables that is 44.
std::size_t directoriesSize(const std::vector<Face>& faces) {
  std::size_t size = 0;
  for (const Face& f : faces) size += 12 + 16 * f.tables.size();
  return size;
}

Bytes sfnt(const Face& f) {
  // The zero-filled prefix is exactly the directory, so the first table lands at byte 12 + 16·n,
  // before padding.
  Bytes out(directoriesSize({f}), 0);
  layFaces(out, 0, {f});
  return out;
}

Bytes collection(const std::vector<Face>& faces) {
  // The collection header is 12 bytes, followed by one 32-bit directory offset per face and then
  // the directories. For three faces of two tables each, the directories start at 24, 68 and 112.
  Bytes out(12 + 4 * faces.size() + directoriesSize(faces), 0);
  std::copy_n("ttcf", 4, out.begin());
  set32(out, 4, 0x00010000);
  set32(out, 8, static_cast<std::uint32_t>(faces.size()));
  auto starts = layFaces(out, 12 + 4 * faces.size(), faces);
  // The offset slots can only be filled once layFaces has reported where each directory begins.
  for (std::size_t i = 0; i < starts.size(); ++i) set32(out, 12 + 4 * i, starts[i]);
  return out;
}

std::optional<SystemFont> describe(const Bytes& file, std::uint64_t offset = 0) {
  // `offset` is where the face's table directory starts within `file`. The path and index are
  // fixed, because these tests look only at names, weight and slant.
  return describeFaceBytes(file, offset, "x.ttf", 0);
}

// A temporary folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    path_ = trazalia::host::testing::makeTempDir("trazalia-fonts");
    // Stops the whole run rather than carrying on with an empty base, which would make every later
    // write and the final removal work relative to the current directory.
    if (path_.empty()) std::abort();
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path write(const fs::path& relative, const Bytes& bytes) const {
    fs::path p = path_ / relative;
    fs::create_directories(p.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  fs::path path_;
};

Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The style is always "Regular", so listings of these faces show full names like "Uno Regular".
Face simpleFace(std::u16string_view family, std::uint16_t weight = 400) {
  return face({win(1, family), win(2, u"Regular")}, os2(weight));
}

// ---- Names ---------------------------------------------------------------

TEST(FontNames, BestRecordOfEachNameWins) {
  struct Case {
    const char* what;
    std::vector<Name> names;
    std::string family;
  };
  // Read together, these cases give the order: Windows US English first, then Macintosh English.
  // Windows in another language and the Unicode platform rank equal, and Macintosh in another
  // language comes last.
  const Case cases[] = {
      {"Windows US English over Macintosh English", {mac(1, "Mac Sans"), win(1, u"Win Sans")}, "Win Sans"},
      {"Macintosh English over German Windows", {win(1, u"Deutsch", 0x0407), mac(1, "English")}, "English"},
      {"Macintosh English over the Unicode platform", {uni(1, u"Uni"), mac(1, "Mac")}, "Mac"},
      {"equal priority keeps the first met", {win(1, u"Erste", 0x0407), uni(1, u"Zweite")}, "Erste"},
      {"Macintosh in another language ranks last", {mac(1, "Francais", 2), uni(1, u"Uni")}, "Uni"},
      {"Windows full-repertoire encoding 10", {mac(1, "Mac"), {3, 10, 0x0409, 1, utf16(u"Full")}}, "Full"},
      {"unsupported platforms and encodings are skipped",
       {{3, 0, 0x0409, 1, utf16(u"Symbol")}, {1, 1, 0, 1, raw("Roman")}, {2, 0, 0, 1, raw("Iso")},
        mac(1, "Kept", 5)},
       "Kept"},
      {"blank text does not count", {win(1, u" \u3000\t "), mac(1, "Mac")}, "Mac"},
      {"Unicode white space is trimmed", {win(1, u"\u00A0 Sans Serif\u2003\n")}, "Sans Serif"},
      {"records of other name IDs are ignored", {win(3, u"Unique"), win(1, u"Sans")}, "Sans"},
  };
  for (const Case& c : cases) {
    // These faces have only a name table, so the family comes from the name records alone.
    auto font = describe(sfnt(face(c.names)));
    ASSERT_TRUE(font) << c.what;
    EXPECT_EQ(font->familia, c.family) << c.what;
  }
}

TEST(FontNames, DecodesUtf16AndMacRoman) {
  struct Case {
    const char* what;
    Name name;
    std::string family;
  };
  // Each lone or badly ordered surrogate becomes U+FFFD (EF BF BD in UTF-8). The Unicode platform
  // with encoding 4 is decoded the same way as Windows.
  const Case cases[] = {
      {"surrogate pair", {3, 1, 0x0409, 1, utf16(u"A\U0001F600")}, "A\xF0\x9F\x98\x80"},
      {"unpaired high surrogate at the end", {3, 1, 0x0409, 1, utf16(u"A\xD83D")}, "A\xEF\xBF\xBD"},
      {"unpaired low surrogate", {3, 1, 0x0409, 1, utf16(u"\xDC00" u"B")}, "\xEF\xBF\xBD" "B"},
      {"high surrogate followed by a letter", {0, 4, 0, 1, utf16(u"\xD800" u"C")}, "\xEF\xBF\xBD" "C"},
      {"odd last byte dropped", {3, 1, 0x0409, 1, {0x00, 0x41, 0x00, 0x42, 0x00}}, "AB"},
      {"Macintosh bytes as Latin-1 code points", mac(1, "Caf\xE9 \x80"), "Caf\xC3\xA9 \xC2\x80"},
  };
  for (const Case& c : cases) {
    auto font = describe(sfnt(face({c.name})));
    ASSERT_TRUE(font) << c.what;
    EXPECT_EQ(font->familia, c.family) << c.what;
  }
}

TEST(FontNames, RecordsOutsideTheTableAreSkipped) {
  Bytes table = nameTable({win(1, u"Far"), win(1, u"Near", 0x0407), win(6, u"Cut")});
  // The first record starts after the 6-byte header, and its string offset sits at byte 10 of its
  // 12-byte record. With the US English record unusable, the German Windows one is the only family
  // left.
  set16(table, 6 + 10, 0x4000);  // first record's string offset far past the table
  auto font = describe(sfnt(Face{.tables = {{"name", table}}}));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->familia, "Near");

  // A record count larger than the records present: those present still count.
  Bytes counted = nameTable({win(6, u"Ps"), win(1, u"Sans")});
  set16(counted, 2, 500);
  // This writes the same storage offset nameTable already computed (6 + 24 = 30), so that only the
  // record count is wrong.
  set16(counted, 4, 6 + 12 * 2);
  font = describe(sfnt(Face{.tables = {{"name", counted}}}));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->familia, "Sans");
  // The PostScript name comes from name ID 6.
  EXPECT_EQ(font->postscript, "Ps");
}

// ---- Family, full name, weight and slant ----------------------------------

TEST(FontFace, TypographicFamilyUnlessTheStyleNamesAWidth) {
  struct Case {
    const char* what;
    std::vector<Name> names;
    std::optional<std::string> family;
  };
  // The typographic family (ID 16) is used unless the style text contains a width word. That style
  // text is ID 17 if present, otherwise ID 2. When a width word is found, the face needs name ID
  // 1, or it yields no record at all.
  const Case cases[] = {
      {"Condensed Bold keeps the width in the family",
       {win(16, u"Sans"), win(17, u"Condensed Bold"), win(1, u"Sans Condensed")}, "Sans Condensed"},
      {"SemiBold joins the typographic family",
       {win(1, u"Sans SemiBold"), win(16, u"Sans"), win(17, u"SemiBold")}, "Sans"},
      {"Wide without a name ID 1 yields no record", {win(16, u"Sans"), win(17, u"Wide")}, std::nullopt},
      {"width word found in name ID 2 when there is no 17",
       {win(16, u"Sans"), win(2, u"Narrow"), win(1, u"Sans Narrow")}, "Sans Narrow"},
      {"name ID 17 is the style text when both exist",
       {win(16, u"Sans"), win(2, u"Extended"), win(17, u"Bold"), win(1, u"Sans Ext")}, "Sans"},
      {"width words in any case", {win(16, u"Sans"), win(17, u"EXPANDED"), win(1, u"Sans Expanded")},
       "Sans Expanded"},
      {"compressed", {win(16, u"Sans"), win(17, u"Compressed Light"), win(1, u"Sans Cmp")}, "Sans Cmp"},
      {"no family names at all", {win(2, u"Bold"), win(4, u"Sans Bold")}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto font = describe(sfnt(face(c.names)));
    // Wrapping the family in an optional lets a face with no record compare equal to the nullopt
    // cases.
    EXPECT_EQ(font ? std::optional(font->familia) : std::nullopt, c.family) << c.what;
  }
}

// Another table after the last one, so that reading past the end of an
// OS/2 table still finds bytes in the file.
Face withTail(Face f) {
  // The 0xFF filler follows the OS/2 table after one zero byte of padding. A reader that ignored
  // the declared length would find non-zero bytes here.
  f.tables.push_back({"post", Bytes(32, 0xFF)});
  return f;
}

TEST(FontFace, FullNamePostscriptWeightAndSlant) {
  struct Case {
    const char* what;
    Face face;
    std::string full, postscript;
    std::uint16_t weight;
    bool italic;
  };
  // Without an OS/2 table the weight is 400 and the slant comes only from the style words. Without
  // name ID 4, the full name is the family, a space and the style. Without name ID 6, the
  // PostScript name is empty.
  const Case cases[] = {
      {"full name built from family and style; italic from the style",
       face({win(1, u"Sans"), win(2, u"Bold Italic")}), "Sans Bold Italic", "", 400, true},
      {"no style text leaves a trailing space", face({win(1, u"Sans")}), "Sans ", "", 400, false},
      {"oblique style with an upright OS/2",
       face({win(1, u"Sans"), win(2, u"Oblique"), win(4, u"Sans Slanted"), win(6, u"Sans-Obl")}, os2(700)),
       "Sans Slanted", "Sans-Obl", 700, true},
      {"italic bit of the selection flags", face({win(1, u"Sans"), win(2, u"Regular")}, os2(400, 0x0041)),
       "Sans Regular", "", 400, true},
      {"other selection bits are not italic", face({win(1, u"Sans"), win(2, u"Regular")}, os2(400, 0x0100 | 0x40)),
       "Sans Regular", "", 400, false},
      {"OS/2 declared shorter than 64 bytes is ignored", withTail(face({win(1, u"Sans")}, os2(800, 1, 63))),
       "Sans ", "", 400, false},
      {"version 0 OS/2 of 78 bytes", face({win(1, u"Sans")}, os2(600, 0, 78)), "Sans ", "", 600, false},
  };
  for (const Case& c : cases) {
    auto font = describe(sfnt(c.face));
    ASSERT_TRUE(font) << c.what;
    EXPECT_EQ(font->completo, c.full) << c.what;
    EXPECT_EQ(font->postscript, c.postscript) << c.what;
    EXPECT_EQ(font->peso, c.weight) << c.what;
    EXPECT_EQ(font->cursiva, c.italic) << c.what;
  }
}

// As the pairs show, classes below 260 give 100, classes 260 to 289 give 200, classes from 290 are
// kept, and anything above 1000 is clamped to 1000.
TEST(FontFace, WeightClassesMapToTheCssRange) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {250, 100}, {275, 200}, {200, 100}, {300, 300}, {950, 950}, {1200, 1000},
      {0, 100},   {259, 100}, {260, 200}, {289, 200}, {290, 290}, {65535, 1000},
  };
  for (auto [weightClass, weight] : cases) {
    auto font = describe(sfnt(face({win(1, u"Sans")}, os2(weightClass))));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->peso, weight) << "class " << weightClass;
  }
}

// ---- Damaged faces ---------------------------------------------------------

// Cutting a good file short anywhere loses the face exactly while its name
// table is incomplete, and the weight exactly while the first 64 bytes of
// its OS/2 table are.
TEST(FontFace, TruncatedFilesLoseOnlyWhatIsMissing) {
  Face f = face({win(1, u"Sans"), win(2, u"Bold")}, os2(700, 0, 96));
  Bytes whole = sfnt(f);
  // Entry 0 (name) holds its offset at 12 + 8 and its length at 12 + 12. Entry 1 (OS/2) starts 16
  // bytes later, at 28. The OS/2 table is declared as 96 bytes, but only its first 64 matter.
  std::size_t nameEnd = get32(whole, 12 + 8) + get32(whole, 12 + 12);
  std::size_t os2Needed = get32(whole, 28 + 8) + 64;
  // The name table must end before the OS/2 bytes are needed, so that the two thresholds checked
  // below fall at different lengths.
  ASSERT_LT(nameEnd, os2Needed);
  // `len` runs up to and including the full size, so the untouched file is checked too.
  for (std::size_t len = 0; len <= whole.size(); ++len) {
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len));
    auto font = describe(cut);
    ASSERT_EQ(font.has_value(), len >= nameEnd) << "length " << len;
    if (font) {
      EXPECT_EQ(font->peso, len >= os2Needed ? 700 : 400) << "length " << len;
    }
  }
}

TEST(FontFace, HostileDirectoriesYieldNoRecord) {
  Bytes good = sfnt(face({win(1, u"Sans")}, os2(500)));
  ASSERT_TRUE(describe(good));

  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  };
  // Each case overwrites four bytes of a good file. In the table-count case, the low half also
  // zeroes searchRange.
  const Case cases[] = {
      {"unknown version tag", 0, 0x00020000},
      {"table count beyond the file", 4, 0xFFFF0000},  // 16-bit count at byte 4
      {"name table offset past the end", 12 + 8, 0xFFFFFFF0},
      {"name table length past the end", 12 + 12, 0x7FFFFFFF},
      {"no name table", 12, 0x6E616D58},  // "namX"
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    set32(bad, c.at, c.value);
    EXPECT_FALSE(describe(bad)) << c.what;
  }
  // These offsets leave no bytes, fewer than the 12-byte header, and a position where adding the
  // header would wrap past the 64-bit maximum.
  EXPECT_FALSE(describe(good, good.size()));
  EXPECT_FALSE(describe(good, good.size() - 11));
  EXPECT_FALSE(describe(good, std::numeric_limits<std::uint64_t>::max() - 4));

  // "true" and "OTTO" are face tags as well.
  for (const char* tag : {"true", "OTTO"}) {
    // Only the first four bytes change, so the rest of the directory still describes a valid face.
    Bytes other = good;
    std::copy_n(tag, 4, other.begin());
    EXPECT_TRUE(describe(other)) << tag;
  }
}

TEST(FontFace, NameTableReadStopsAtOneMebibyte) {
  // The directory declares a 16 MiB name table but the file holds just over
  // 1 MiB of it: the first mebibyte is read and the names in it are used.
  Face f = face({win(1, u"Big")});
  // The file is extended with zeros to 10 bytes past one mebibyte of name table, and then declares
  // 16 MiB. The 6-byte header and records sit in the first bytes, so reading only the first
  // mebibyte is enough to find them.
  Bytes file = sfnt(f);
  std::size_t nameAt = get32(file, 12 + 8);
  file.resize(nameAt + (1 << 20) + 10, 0);
  set32(file, 12 + 12, 16u << 20);
  auto font = describe(file);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->familia, "Big");
  // One byte short of a full mebibyte after the table start, the face is refused. The capped read
  // still requires all of its bytes to be present.
  file.resize(nameAt + (1 << 20) - 1);
  EXPECT_FALSE(describe(file));
}

// ---- Listing ---------------------------------------------------------------

std::map<std::string, std::vector<SystemFont>> byPath(const std::vector<SystemFont>& fonts) {
  std::map<std::string, std::vector<SystemFont>> m;
  // Fonts are grouped by bare file name. Because std::map orders keys by bytes, "Trio.ttc" sorts
  // before "font.TTF" (uppercase 'T' is below 'f'), and both come before "many.otc".
  for (const SystemFont& f : fonts) m[fs::path(f.ruta).filename().string()].push_back(f);
  return m;
}

TEST(FontListing, ListsEveryFaceOfFontFilesOnly) {
  TempDir tmp;
  Bytes single = sfnt(simpleFace(u"Uno", 700));
  tmp.write("fonts/font.TTF", single);
  tmp.write("fonts/font.woff", single);
  tmp.write("fonts/font.fon", single);
  tmp.write("fonts/font", single);
  // These 11 bytes announce a collection of two faces but hold no offset slots, so nothing is
  // listed from this file.
  tmp.write("fonts/tiny.ttf", raw(std::string("ttcf\0\0\0\2\0\0\0", 11)));
  tmp.write("fonts/words.otf", raw("This is not a font file at all, only words."));
  tmp.write("fonts/Trio.ttc", collection({simpleFace(u"Alfa"), simpleFace(u"Beta", 300), simpleFace(u"Gama")}));
  std::vector<Face> many(200, simpleFace(u"Muchas"));
  tmp.write("fonts/many.otc", collection(many));
  // Two small good faces, but the file is too short for the 64 offsets its
  // face count asks for: the whole file is skipped.
  Bytes shortOffsets = collection({face({win(1, u"Corta")}), face({win(1, u"Corta")})});
  // With the count capped at 64, its offset slots would need 12 + 4·64 = 268 bytes, which this
  // file lacks.
  ASSERT_LT(shortOffsets.size(), 12u + 4 * 64);
  set32(shortOffsets, 8, 1000);
  tmp.write("fonts/short.ttc", shortOffsets);

  // The folder that does not exist comes first, and the listing still goes on to the real folder.
  auto fonts = listSystemFonts({(tmp.path() / "missing").string(), (tmp.path() / "fonts").string()});
  auto files = byPath(fonts);

  std::vector<std::string> names;
  for (auto& [name, faces] : files) names.push_back(name);
  // Only the uppercase .TTF file, the three-face collection and the large collection are listed.
  // The .woff, .fon, extensionless, tiny, text and short-offset files give nothing.
  EXPECT_EQ(names, (std::vector<std::string>{"Trio.ttc", "font.TTF", "many.otc"}));

  ASSERT_EQ(files["font.TTF"].size(), 1u);
  EXPECT_EQ(files["font.TTF"][0].ruta, (tmp.path() / "fonts" / "font.TTF").string());
  EXPECT_EQ(files["font.TTF"][0].peso, 700);
  EXPECT_EQ(files["font.TTF"][0].completo, "Uno Regular");

  auto& trio = files["Trio.ttc"];
  ASSERT_EQ(trio.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    // `indice` is the face's position in its collection.
    EXPECT_EQ(trio[i].indice, i);
    EXPECT_EQ(trio[i].ruta, (tmp.path() / "fonts" / "Trio.ttc").string());
    EXPECT_EQ(trio[i].familia, std::vector<std::string>({"Alfa", "Beta", "Gama"})[i]);
  }
  EXPECT_EQ(trio[1].peso, 300);

  auto& muchas = files["many.otc"];
  // The collection holds 200 faces, but only the first 64 are listed, numbered 0 to 63.
  ASSERT_EQ(muchas.size(), 64u);
  for (std::uint32_t i = 0; i < 64; ++i) EXPECT_EQ(muchas[i].indice, i);
}

TEST(FontListing, KeepsFolderOrderAndDamagedFacesDoNotHideTheOthers) {
  TempDir tmp;
  tmp.write("b/one.ttf", sfnt(simpleFace(u"Segunda")));
  tmp.write("a/one.ttf", sfnt(simpleFace(u"Primera")));
  Bytes mixed = collection({simpleFace(u"Buena"), simpleFace(u"Rota"), simpleFace(u"Otra")});
  // The offset slot of face 1 is at 12 + 4. Pointing it at the end of the file leaves face 1 with
  // no directory, while faces 0 and 2 are still read.
  set32(mixed, 12 + 4, static_cast<std::uint32_t>(mixed.size()));  // face 1 past the end
  tmp.write("a/mixed.ttc", mixed);

  auto fonts = listSystemFonts({(tmp.path() / "a").string(), (tmp.path() / "b").string()});
  ASSERT_EQ(fonts.size(), 4u);
  // Folder "b" was written first but listed second, so the output follows the order of the folders
  // passed in, not the order the files were created.
  EXPECT_EQ(fonts.back().familia, "Segunda");
  std::vector<std::pair<std::string, std::uint32_t>> fromMixed;
  for (const auto& f : fonts)
    if (f.ruta.ends_with("mixed.ttc")) fromMixed.emplace_back(f.familia, f.indice);
  EXPECT_EQ(fromMixed, (std::vector<std::pair<std::string, std::uint32_t>>{{"Buena", 0}, {"Otra", 2}}));
}

TEST(FontListing, WalksFourLevelsBelowEachFolder) {
  TempDir tmp;
  fs::path rel = "fonts";
  // depth0 lies directly in the folder and each later file is one "sub" deeper. Only depth0 to
  // depth4 are expected, so files up to four subfolders down are found.
  for (int depth = 0; depth <= 5; ++depth) {
    tmp.write(rel / ("depth" + std::to_string(depth) + ".ttf"), sfnt(simpleFace(u"Sans")));
    rel /= "sub";
  }
  std::vector<std::string> found;
  for (const auto& f : listSystemFonts({(tmp.path() / "fonts").string()}))
    found.push_back(fs::path(f.ruta).filename().string());
  // Sorting makes the check independent of the order in which the walk returns entries.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"depth0.ttf", "depth1.ttf", "depth2.ttf", "depth3.ttf", "depth4.ttf"}));
}

TEST(FontListing, PathBytesThatAreNotTextBecomeReplacementCharacters) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names are UTF-16: there are no name bytes that are not text";
#endif
  TempDir tmp;
  // 0xE9 and a lone 0xC3 are not valid UTF-8, and each becomes U+FFFD (EF BF BD) in `ruta`.
  tmp.write("fonts/caf\xE9-\xC3.ttf", sfnt(simpleFace(u"Latina")));
  auto fonts = listSystemFonts({(tmp.path() / "fonts").string()});
  ASSERT_EQ(fonts.size(), 1u);
  EXPECT_EQ(fonts[0].familia, "Latina");
  EXPECT_EQ(fonts[0].ruta, (tmp.path() / "fonts").string() + "/caf\xEF\xBF\xBD-\xEF\xBF\xBD.ttf");
}

// The listing seeks to the pieces it needs: a face whose tables sit beyond
// the 2 GiB and 3 GiB marks of a (sparse) file is described without reading
// the gigabytes in between.
TEST(FontListing, SeeksToTablesFarIntoLargeFiles) {
  TempDir tmp;
  Bytes name = nameTable({win(1, u"Lejana")});
  Bytes os2Table = os2(900);
  // Both offsets are above the signed 32-bit maximum, so they only fit in the unsigned
  // table-directory fields.
  const std::uint32_t nameAt = 0x80000000u, os2At = 0xC0000000u;
  Bytes head;
  put32(head, 0x00010000);
  put16(head, 3);
  // These are the search fields for 3 tables: 32, 1 and 3·16 − 32 = 16.
  put16(head, 32), put16(head, 1), put16(head, 16);
  auto entry = [&](const char* tag, std::uint32_t offset, std::uint32_t length) {
    head.insert(head.end(), tag, tag + 4);
    put32(head, 0), put32(head, offset), put32(head, length);
  };
  // The glyf entry only fills the directory; its bytes span from 64 to the name table and are
  // never written, which leaves a gap in the file.
  entry("glyf", 64, nameAt - 64);
  entry("name", nameAt, static_cast<std::uint32_t>(name.size()));
  entry("OS/2", os2At, static_cast<std::uint32_t>(os2Table.size()));
  // Only the 60-byte header (12 + 3·16) is written here; the tables are placed afterwards with
  // seeks.
  fs::path p = tmp.write("fonts/huge.ttf", head);
  {
    // Opening with both in and out keeps the header already written; out alone would truncate the
    // file.
    std::fstream out(p, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(nameAt);
    out.write(reinterpret_cast<const char*>(name.data()), static_cast<std::streamsize>(name.size()));
    out.seekp(os2At);
    out.write(reinterpret_cast<const char*>(os2Table.data()), static_cast<std::streamsize>(os2Table.size()));
    ASSERT_TRUE(out.good());
  }
  auto fonts = listSystemFonts({(tmp.path() / "fonts").string()});
  ASSERT_EQ(fonts.size(), 1u);
  EXPECT_EQ(fonts[0].familia, "Lejana");
  EXPECT_EQ(fonts[0].peso, 900);
}

TEST(FontListing, FontExtensionTest) {
  for (const char* yes : {"a.ttf", "a.OTF", "b/c.TtC", "x.y.otc"}) EXPECT_TRUE(isFontFile(yes)) << yes;
  for (const char* no : {"a.woff", "a.woff2", "a.fon", "a", "a.ttf.bak", "ttf", "a.ttfx", "a.tt"})
    EXPECT_FALSE(isFontFile(no)) << no;
}

// ---- Reading one face --------------------------------------------------------

class ReadFace : public ::testing::Test {
 protected:
  void SetUp() override {
    single = sfnt(simpleFace(u"Sola"));
    tmp.write("fonts/sola.ttf", single);
    tmp.write("fonts/sub/honda.otf", single);
    tmp.write("fonts/notas.txt", single);
    tmp.write("fonts2/vecina.ttf", single);
    tmp.write("fuera/ajena.ttf", single);
#ifndef _WIN32
    // Links are a POSIX matter here: Windows programs rarely may make them
    // (Wine cannot), so the cases that need them run on Linux only.
    fs::create_symlink(tmp.path() / "fuera/ajena.ttf", tmp.path() / "fonts/enlace.ttf");
    // dentro stays inside the folder, enlace leads outside it, alias names the font folder itself,
    // and disfraz gives a .ttf name to a text file.
    fs::create_symlink(tmp.path() / "fonts/sola.ttf", tmp.path() / "fonts/sub/dentro.ttf");
    fs::create_symlink(tmp.path() / "fonts", tmp.path() / "alias");
    fs::create_symlink(tmp.path() / "fonts/notas.txt", tmp.path() / "fonts/disfraz.ttf");
    links = true;
#endif
    // A folder with a font extension passes the name and place checks but cannot be read as a
    // file.
    fs::create_directories(tmp.path() / "fonts/carpeta.ttf");
    // Writing and removing the file leaves a well-formed path inside the folder that no longer
    // exists.
    fs::remove(tmp.write("fonts/borrada.ttf", single));
  }
  std::string at(const std::string& rel) const { return (tmp.path() / rel).string(); }

  TempDir tmp;
  Bytes single;
  bool links = false;
};

TEST_F(ReadFace, OnlyFontFilesInsideTheFolders) {
  // The folder "nada" does not exist; the allowed list still works through the second entry.
  const std::vector<std::string> dirs = {at("nada"), at("fonts")};
  struct Case {
    std::string ruta, error;
    bool link = false;  // needs the links made in SetUp
  };
  // fonts2 shares the "fonts" prefix but is a different folder, and disfraz is refused because its
  // target is a .txt. Together these cases show that paths are compared by whole folders after
  // links and ".." are resolved. A path that does not exist, and the empty path, give the
  // not-found text.
  const Case cases[] = {
      {at("fuera/ajena.ttf"), "ruta de fuente no permitida"},
      {at("fonts/enlace.ttf"), "ruta de fuente no permitida", true},
      {at("fonts/../fuera/ajena.ttf"), "ruta de fuente no permitida"},
      {at("fonts2/vecina.ttf"), "ruta de fuente no permitida"},
      {at("fonts/notas.txt"), "ruta de fuente no permitida"},
      {at("fonts/disfraz.ttf"), "ruta de fuente no permitida", true},
      {at("fonts/borrada.ttf"), "fuente no encontrada"},
      {"", "fuente no encontrada"},
      {at("fonts/sola.ttf"), ""},
      {at("fonts/sub/../sola.ttf"), ""},
      {at("fonts/sub/honda.otf"), ""},
      {at("fonts/sub/dentro.ttf"), "", true},
      {at("alias/sola.ttf"), "", true},
  };
  for (const Case& c : cases) {
    // Cases that need links are skipped where SetUp could not create them.
    if (c.link && !links) continue;
    FontBytes r = readSystemFont(c.ruta, 0, dirs);
    EXPECT_EQ(r.error, c.error) << c.ruta;
    if (c.error.empty()) {
      EXPECT_EQ(r.bytes, single) << c.ruta;
    }
  }
  // A font folder named through a link is resolved as well.
  if (links) EXPECT_TRUE(readSystemFont(at("fonts/sola.ttf"), 0, {at("alias")}).ok());
  // With no folders at all, every path is outside.
  EXPECT_EQ(readSystemFont(at("fonts/sola.ttf"), 0, {}).error, "ruta de fuente no permitida");
}

TEST_F(ReadFace, ReadFailureCarriesTheSystemText) {
  FontBytes r = readSystemFont(at("fonts/carpeta.ttf"), 0, {at("fonts")});
  EXPECT_TRUE(r.error.starts_with("no se pudo leer la fuente: ")) << r.error;
  // The message must carry some system text after the fixed prefix.
  EXPECT_GT(r.error.size(), std::string("no se pudo leer la fuente: ").size());
}

TEST_F(ReadFace, SingleFaceFileIsReturnedUnchangedWhateverTheIndex) {
  // Index 5 does not exist, but a single face is returned byte for byte anyway.
  FontBytes r = readSystemFont(at("fonts/sola.ttf"), 5, {at("fonts")});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.bytes, single);
}

// Every face cut out of a collection is a single-face file: the face's own
// header, its directory with 4-aligned offsets packed in order, and each
// table's bytes unchanged followed by zero padding.
TEST_F(ReadFace, CollectionFaceBecomesAStandaloneFile) {
  Face first = face({win(1, u"Primera"), win(4, u"Primera Fina")}, os2(300));
  // The 5-byte cvt table needs three bytes of padding. In the second face, the 3-byte CFF table
  // comes first, the empty post table needs none, and the 1-byte maxp needs three.
  first.tables.push_back({"cvt ", raw("\x01\x02\x03\x04\x05")});
  Face second = face({win(1, u"Segunda"), win(2, u"Italic")}, os2(700, 1));
  second.version = "OTTO";
  second.tables.insert(second.tables.begin(), {"CFF ", raw("\x09\x08\x07")});
  second.tables.push_back({"post", {}});
  second.tables.push_back({"maxp", raw("\xAA")});
  const std::vector<Face> faces = {first, second};
  Bytes ttc = collection(faces);
  tmp.write("fonts/pareja.ttc", ttc);

  for (std::uint32_t i = 0; i < faces.size(); ++i) {
    SCOPED_TRACE("face " + std::to_string(i));
    FontBytes r = readSystemFont(at("fonts/pareja.ttc"), i, {at("fonts")});
    ASSERT_TRUE(r.ok()) << r.error;
    const Bytes& out = r.bytes;
    // `T` is the directory start of face i, read from its offset slot at 12 + 4·i of the
    // collection.
    const std::size_t T = get32(ttc, 12 + 4 * i), n = faces[i].tables.size();
    ASSERT_GE(out.size(), 12 + 16 * n);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), faces[i].version);
    // The 12-byte header — version, table count and search fields — is copied unchanged.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 12, ttc.begin() + static_cast<std::ptrdiff_t>(T)));
    std::size_t expectedOffset = 12 + 16 * n;
    for (std::size_t t = 0; t < n; ++t) {
      const std::size_t e = 12 + 16 * t, src = T + 12 + 16 * t;
      const Bytes& data = faces[i].tables[t].data;
      EXPECT_TRUE(std::equal(out.begin() + static_cast<std::ptrdiff_t>(e),
                             out.begin() + static_cast<std::ptrdiff_t>(e + 8),
                             ttc.begin() + static_cast<std::ptrdiff_t>(src)))
          << "tag and checksum of table " << t;
      const std::uint32_t offset = get32(out, e + 8);
      EXPECT_EQ(offset % 4, 0u);
      // Offsets start right after the directory and follow the previous table's padded end. For
      // the five-table second face the first is 12 + 80 = 92, and the 3-byte CFF table pads to 4,
      // so the next is 96.
      EXPECT_EQ(offset, expectedOffset);
      ASSERT_EQ(get32(out, e + 12), data.size());
      ASSERT_LE(offset + data.size(), out.size());
      EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin() + offset)) << "data of table " << t;
      // Rounds up to a multiple of 4: 5 becomes 8, 1 becomes 4, and 0 stays 0.
      const std::size_t padded = (data.size() + 3) / 4 * 4;
      for (std::size_t k = data.size(); k < padded; ++k) EXPECT_EQ(out[offset + k], 0) << "padding of " << t;
      expectedOffset += padded;
    }
    // The output ends right after the last padded table, so even the final table is padded.
    EXPECT_EQ(out.size(), expectedOffset);
    // Reading a face from disk gives the same bytes as extracting it from the collection held in
    // memory.
    EXPECT_EQ(out, extractFace(ttc, i).bytes);

    // What the listing saw in the collection is what the face file says.
    auto alone = describeFaceBytes(out, 0, "p", i);
    auto inside = describeFaceBytes(ttc, T, "p", i);
    ASSERT_TRUE(alone && inside);
    EXPECT_EQ(alone->familia, inside->familia);
    EXPECT_EQ(alone->completo, inside->completo);
    EXPECT_EQ(alone->peso, inside->peso);
    EXPECT_EQ(alone->cursiva, inside->cursiva);
  }
}

TEST(ExtractFace, DamagedCollectionsAreRefused) {
  const Bytes ttc = collection({simpleFace(u"Uno"), simpleFace(u"Dos")});
  const std::uint32_t size = static_cast<std::uint32_t>(ttc.size());
  // Byte 16 is the offset slot of face 1 (12 + 4), so T1 is where face 1's directory begins; its
  // first 16-byte entry follows the 12-byte header.
  const std::size_t T1 = get32(ttc, 16);
  const std::size_t firstEntry1 = T1 + 12;
  const std::string index = "índice fuera de la colección", damaged = "colección dañada";

  struct Case {
    const char* what;
    std::uint32_t indice;
    std::size_t at;  // where to write `value` (0: leave the file alone)
    std::uint32_t value;
    bool sixteenBits;
    std::string error;
  };
  // Faces cut short give "damaged": only 5 or 8 bytes left for a 12-byte header, an offset that
  // wraps when 12 is added, or a 0xFFFF table count. So do tables that start at the end of the
  // file, run past it, or whose offset plus length wraps 32 bits. Damaging face 1 still leaves
  // face 0 extractable.
  const Case cases[] = {
      {"index far past the offsets", 0xFFFFFFFFu, 0, 0, false, index},
      {"index whose offset slot is past the end", (size - 16) / 4 + 1, 0, 0, false, index},
      {"face header past the end", 1, 16, size - 5, false, damaged},
      {"face header cut short", 1, 16, size - 8, false, damaged},
      {"face offset near 4 GiB", 1, 16, 0xFFFFFFF0u, false, damaged},
      {"directory past the end", 1, T1 + 4, 0xFFFF, true, damaged},
      {"table offset past the end", 1, firstEntry1 + 8, size, false, damaged},
      {"table length past the end", 1, firstEntry1 + 12, size, false, damaged},
      {"offset and length overflow 32 bits", 1, firstEntry1 + 8, 0xFFFFFFF0u, false, damaged},
      {"the other face is untouched", 0, firstEntry1 + 8, size, false, ""},
  };
  for (const Case& c : cases) {
    Bytes bad = ttc;
    // Only the table count is a 16-bit field; every other case writes 32 bits.
    if (c.at) c.sixteenBits ? set16(bad, c.at, c.value) : set32(bad, c.at, c.value);
    EXPECT_EQ(extractFace(bad, c.indice).error, c.error) << c.what;
  }

  // A table that ends exactly at the end of the file is fine.
  Bytes exact = ttc;
  // simpleFace has two tables, so the last entry of face 1 is at firstEntry1 + 16.
  const std::size_t lastEntry = firstEntry1 + 16 * (simpleFace(u"Dos").tables.size() - 1);
  // The length is chosen so that offset + length equals the file size exactly; one more byte gives
  // "damaged".
  set32(exact, lastEntry + 12, size - get32(exact, lastEntry + 8));
  EXPECT_TRUE(extractFace(exact, 1).ok());
  set32(exact, lastEntry + 12, size - get32(exact, lastEntry + 8) + 1);
  EXPECT_EQ(extractFace(exact, 1).error, damaged);

  // Tables laid over one another: a face whose many entries all name the
  // whole file would cut out to far more than the file holds.
  Bytes piled = ttc;
  // The file is grown first so that 40 entries fit after face 1's header, and each entry's length
  // is then the grown size. The total of 40 × size is far more than the file holds.
  piled.resize(std::max(piled.size(), firstEntry1 + 16 * 40));
  set16(piled, T1 + 4, 40);
  for (std::size_t t = 0; t < 40; ++t) {
    set32(piled, firstEntry1 + 16 * t + 8, 0);
    set32(piled, firstEntry1 + 16 * t + 12, static_cast<std::uint32_t>(piled.size()));
  }
  EXPECT_EQ(extractFace(piled, 1).error, damaged);

  // The smallest collection: 16 bytes hold one offset; face 1 has none.
  Bytes tiny = raw(std::string("ttcf\0\1\0\0\0\0\0\1\0\0\0\x10", 16));
  // The count is 1 and the single offset is 16, the end of the file: face 0 has no header, and
  // face 1 is beyond the count.
  EXPECT_EQ(extractFace(tiny, 0).error, damaged);
  EXPECT_EQ(extractFace(tiny, 1).error, index);

  // Anything that is not a collection, however short, comes back as it is.
  for (const Bytes& other : {raw(""), raw("ttc"), raw("true-ish"), sfnt(simpleFace(u"Sola"))}) {
    // None of these starts with "ttcf", so index 9 is ignored and the bytes come back unchanged,
    // even "true-ish", which is not a whole face.
    FontBytes r = extractFace(other, 9);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.bytes, other);
  }
}

// Every way of cutting a collection short ends in a text or a face, never a
// read beyond the bytes given.
TEST(ExtractFace, TruncatedCollectionsFailCleanly) {
  const Bytes ttc = collection({simpleFace(u"Uno"), simpleFace(u"Dos")});
  for (std::size_t len = 0; len < ttc.size(); ++len) {
    Bytes cut(ttc.begin(), ttc.begin() + static_cast<std::ptrdiff_t>(len));
    // Index 2 is beyond the two faces the collection holds.
    for (std::uint32_t i = 0; i < 3; ++i) {
      FontBytes r = extractFace(cut, i);
      // Fewer than four bytes cannot hold the collection tag, so the input comes back as it is.
      if (len < 4) {
        EXPECT_EQ(r.bytes, cut);
      } else if (r.ok()) {
        auto font = describeFaceBytes(r.bytes, 0, "c", i);
        ASSERT_TRUE(font) << "length " << len << " face " << i;
        EXPECT_EQ(font->familia, i == 0 ? "Uno" : "Dos");
      }
    }
  }
}

// ---- Folders and JSON ---------------------------------------------------------

TEST(FontDirs, WindowsFoldersFromTheEnvironment) {
  struct Case {
    const char *windir, *localappdata;
    std::vector<std::string> dirs;
  };
  // An unset or empty windir falls back to C:\Windows\Fonts, and a trailing backslash is not
  // doubled. The user folder is added only when localappdata is set and not empty.
  const Case cases[] = {
      {nullptr, nullptr, {"C:\\Windows\\Fonts"}},
      {"", "", {"C:\\Windows\\Fonts"}},
      {"D:\\WINNT",
       "C:\\Users\\ana\\AppData\\Local",
       {"D:\\WINNT\\Fonts", "C:\\Users\\ana\\AppData\\Local\\Microsoft\\Windows\\Fonts"}},
      {"E:\\Win\\", nullptr, {"E:\\Win\\Fonts"}},
      {nullptr, "C:\\L", {"C:\\Windows\\Fonts", "C:\\L\\Microsoft\\Windows\\Fonts"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windowsFontDirs(c.windir, c.localappdata), c.dirs)
        << (c.windir ? c.windir : "(unset)") << " " << (c.localappdata ? c.localappdata : "(unset)");
}

#ifdef _WIN32
// The user's own font folder found through LOCALAPPDATA, whose value is read
// as UTF-8 whatever the ANSI code page: a face installed there under a
// folder and a file name with "ñ" and "€" is listed and read back.
TEST(FontDirs, TheUsersFontFolderOnWindows) {
  TempDir tmp;
  const std::string local = utf8FromPath(tmp.path()) + "\\Usuaria ñ €";
  const std::string folder = local + "\\Microsoft\\Windows\\Fonts";
  fs::create_directories(pathFromUtf8(folder));
  const Bytes font = sfnt(simpleFace(u"Rótulo"));
  std::ofstream(pathFromUtf8(folder + "\\rótulo €.ttf"), std::ios::binary)
      .write(reinterpret_cast<const char*>(font.data()), static_cast<std::streamsize>(font.size()));
  // _wgetenv returns null when the variable is unset, so that case is kept as an empty string.
  const std::wstring previous = _wgetenv(L"LOCALAPPDATA") ? _wgetenv(L"LOCALAPPDATA") : L"";
  _wputenv_s(L"LOCALAPPDATA", pathFromUtf8(local).c_str());
  const auto dirs = systemFontDirs();
  // The old value is restored before any assertion, so a failed ASSERT that returns early cannot
  // leave the variable changed.
  _wputenv_s(L"LOCALAPPDATA", previous.c_str());
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[1], folder);
  const auto fonts = listSystemFonts({dirs[1]});
  ASSERT_EQ(fonts.size(), 1u);
  EXPECT_EQ(fonts[0].familia, "Rótulo");
  EXPECT_EQ(fonts[0].ruta, folder + "\\rótulo €.ttf");
  FontBytes read = readSystemFont(fonts[0].ruta, 0, dirs);
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.bytes, font);
  // Another spelling of a path outside the folders is still outside.
  EXPECT_EQ(readSystemFont(folder + "\\..\\..\\..\\..\\x.ttf", 0, dirs).error, "fuente no encontrada");
}
#endif

TEST(FontDirs, LinuxFoldersFromTheEnvironment) {
  struct Case {
    const char *home, *xdg;
    std::vector<std::string> dirs;
  };
  // The two system folders always come first, then the two home folders, then each XDG entry with
  // "/fonts" appended. Empty entries and relative entries are dropped. A path already listed is
  // not repeated, which is why "/usr/share/" and the second "/snap/share" add nothing, and no
  // trailing slash is doubled.
  const Case cases[] = {
      {"/home/ana",
       nullptr,
       {"/usr/share/fonts", "/usr/local/share/fonts", "/home/ana/.local/share/fonts", "/home/ana/.fonts"}},
      {nullptr, "", {"/usr/share/fonts", "/usr/local/share/fonts"}},
      {"",
       "/opt/share:/usr/share/:relative/share::/home/ana/.local/share",
       {"/usr/share/fonts", "/usr/local/share/fonts", "/opt/share/fonts", "/home/ana/.local/share/fonts"}},
      {"/root/",
       "/snap/share:/opt/share:/snap/share",
       {"/usr/share/fonts", "/usr/local/share/fonts", "/root/.local/share/fonts", "/root/.fonts",
        "/snap/share/fonts", "/opt/share/fonts"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(linuxFontDirs(c.home, c.xdg), c.dirs)
        << (c.home ? c.home : "(unset)") << " " << (c.xdg ? c.xdg : "(unset)");
}

TEST(FontJson, KeysInOrderAndTextEscaped) {
  EXPECT_EQ(fontsToJson({}), "[]");
  // The fields are given in the same order as the expected keys: path, index, family, full name,
  // PostScript name, weight and italic.
  std::vector<SystemFont> fonts = {
      {"/f/a.ttc", 3, "Caf\xC3\xA9 \"Q\"", "A\\B\n\x01\x1F", "", 1000, true},
      {"/f/\xE9.ttf", 0, "\t", "\x7F", "Ps", 100, false},
  };
  EXPECT_EQ(fontsToJson(fonts),
            "[{\"ruta\":\"/f/a.ttc\",\"indice\":3,\"familia\":\"Caf\xC3\xA9 \\\"Q\\\"\","
            "\"completo\":\"A\\\\B\\u000a\\u0001\\u001f\",\"postscript\":\"\",\"peso\":1000,\"cursiva\":true},"
            "{\"ruta\":\"/f/\xEF\xBF\xBD.ttf\",\"indice\":0,\"familia\":\"\\u0009\",\"completo\":\"\x7F\","
            "\"postscript\":\"Ps\",\"peso\":100,\"cursiva\":false}]");
}

}  // namespace
