// Installed-font scanner. Font files are outside input: every offset and
// length read from them is checked in 64-bit arithmetic against what was
// actually read before it is used, so a damaged or hostile file can only make
// a face (or the read request) fail, never crash the Host or read past a buffer.
#include "fonts/font_scanner.h"
#include "paths.h"
#include "percent.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>

#ifndef _WIN32
#include <sys/types.h>  // off_t for fseeko
#endif

namespace trazalia::host {

namespace fs = std::filesystem;

namespace {

// The upper bound on faces listed from one collection, whatever count its header claims.
constexpr std::size_t kMaxCollectionFaces = 64;
// The name table is read up to 1 MiB. Records that point past the bytes read are skipped by
// collectNames.
constexpr std::size_t kMaxNameTableBytes = 1 << 20;
// These bytes cover usWeightClass at bytes 4–5 and fsSelection at bytes 62–63 of the OpenType OS/2
// table. A shorter table is not read.
constexpr std::size_t kOs2BytesRead = 64;
// Walks start at depth 0, and a subfolder is entered while depth ≤ 3, so files up to four folder
// levels below a font folder are found. The limit also stops symlinked folder loops.
constexpr int kMaxWalkDepth = 3;  // deepest folder whose subfolders are still entered

constexpr char32_t kReplacement = 0xFFFD;

// ---- Text ----------------------------------------------------------------


// Valid UTF-8 passes through; each maximal ill-formed subsequence becomes one
// U+FFFD (the usual "lossy" conversion).
std::string sanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    // Only the second byte has a narrowed range. For E0, F0, ED and F4 it excludes overlong forms,
    // surrogates and code points above U+10FFFF. Later bytes need only be 80–BF.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;  // no overlong forms
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      // C0, C1, F5–FF and stray continuation bytes each become one replacement character.
      appendUtf8(out, kReplacement);
      ++i;
      continue;
    }
    std::size_t j = 1;
    // The loop stops at the first byte out of range or at the end of the text. j is then the
    // length of the valid prefix.
    for (; j < len && i + j < s.size(); ++j) {
      auto c = static_cast<unsigned char>(s[i + j]);
      if (c < (j == 1 ? lo : 0x80) || c > (j == 1 ? hi : 0xBF)) break;
    }
    if (j == len)
      out.append(s.substr(i, len));
    else
      appendUtf8(out, kReplacement);
    // Only the valid prefix is skipped. For example, E2 82 41 gives one U+FFFD for E2 82, and then
    // 'A' is read as itself.
    i += j;
  }
  return out;
}

// UTF-16 code units to code points; unpaired surrogates become U+FFFD.
template <typename Unit>
std::u32string decodeUtf16(std::size_t count, Unit unitAt) {
  std::u32string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char32_t u = unitAt(i);
    // A high surrogate followed by a low one makes one code point. For example, D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      char32_t v = unitAt(i + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        out += 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
        ++i;
        continue;
      }
    }
    // A lone high or low surrogate becomes one U+FFFD. Other units pass through as code points.
    out += (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u;
  }
  return out;
}

bool isUnicodeSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trimmedUtf8(const std::u32string& text) {
  // Trims code points, not bytes, so multi-byte spaces such as U+3000 are removed whole.
  std::size_t b = 0, e = text.size();
  while (b < e && isUnicodeSpace(text[b])) ++b;
  while (e > b && isUnicodeSpace(text[e - 1])) --e;
  std::string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) appendUtf8(out, text[i]);
  return out;
}

// Only ASCII words are looked for, and no non-ASCII letter lower-cases to one
// of their letters, so ASCII lower-casing is enough here.
std::string asciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string pathText(const fs::path& p) {
#ifdef _WIN32
  const std::wstring& w = p.native();
  std::string out;
  // Windows paths are UTF-16, so they are converted unit by unit. On other systems the native
  // bytes only need their invalid sequences replaced.
  for (char32_t c : decodeUtf16(w.size(), [&](std::size_t i) { return static_cast<char32_t>(w[i]); }))
    appendUtf8(out, c);
  return out;
#else
  return sanitizeUtf8(p.native());
#endif
}

fs::path pathFromText(const std::string& text) {
  // The text is always taken as UTF-8, on Windows too, rather than in the local code page.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// ---- Byte access ---------------------------------------------------------

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  // Each byte is widened before shifting, so p[0] << 24 cannot overflow a signed int.
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void putBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
bool hasTag(const std::uint8_t* p, const char (&tag)[5]) { return std::memcmp(p, tag, 4) == 0; }

// Random access to a font file held in memory.
class MemoryReader {
 public:
  explicit MemoryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool read(std::uint64_t offset, std::size_t length, std::uint8_t* out) const {
    // Written so that offset + length is never computed: offset is checked first, then length
    // against what remains, so huge values from a file cannot wrap.
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    // With a zero length, out may be null, so memcpy is skipped.
    if (length) std::memcpy(out, bytes_.data() + offset, length);
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openForReading(const fs::path& p) {
#ifdef _WIN32
  return File(_wfopen(p.c_str(), L"rb"));
#else
  return File(std::fopen(p.c_str(), "rb"));
#endif
}

// Random access to a font file on disk by seeking: the listing reads only the
// few pieces it needs, never the outlines.
class FileReader {
 public:
  explicit FileReader(std::FILE* f) : f_(f) {}
  bool read(std::uint64_t offset, std::size_t length, std::uint8_t* out) const {
#ifdef _WIN32
    // An offset that does not fit the signed seek type is refused before the cast.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()) ||
        _fseeki64(f_, static_cast<long long>(offset), SEEK_SET) != 0)
      return false;
#else
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0)
      return false;
#endif
    // A seek past the end still succeeds, so the short fread is what turns an out-of-range piece
    // into failure.
    return std::fread(out, 1, length, f_) == length;
  }

 private:
  std::FILE* f_;
};

// ---- Describing a face ---------------------------------------------------

constexpr std::array<std::uint16_t, 6> kNameIds = {1, 2, 4, 6, 16, 17};

struct Candidate {
  std::string text;
  // Lower wins. 0 is Windows Unicode in US English, 1 is Mac Roman in English, 2 is other Windows
  // Unicode or the Unicode platform, and 3 is Mac Roman in another language.
  int priority = 4;  // 4 = none yet
  bool present() const { return priority < 4; }
};

struct Names {
  std::array<Candidate, kNameIds.size()> byId;
  // Callers pass only IDs listed in kNameIds. collectNames filters records before calling, and the
  // other callers use literal IDs from that list.
  Candidate& slot(std::uint16_t nameId) {
    auto it = std::find(kNameIds.begin(), kNameIds.end(), nameId);
    return byId[static_cast<std::size_t>(it - kNameIds.begin())];
  }
  const Candidate* get(std::uint16_t nameId) const {
    auto it = std::find(kNameIds.begin(), kNameIds.end(), nameId);
    const Candidate& c = byId[static_cast<std::size_t>(it - kNameIds.begin())];
    return c.present() ? &c : nullptr;
  }
};

Names collectNames(const std::vector<std::uint8_t>& table) {
  Names names;
  if (table.size() < 6) return names;
  const std::uint8_t* t = table.data();
  std::size_t count = be16(t + 2);
  // The offset of string storage from the start of the table. Each record's own offset is relative
  // to it.
  std::size_t strings = be16(t + 4);
  for (std::size_t j = 0; j < count; ++j) {
    std::size_t at = 6 + 12 * j;
    // The record loop stops at the end of the bytes read, even when count claims more records.
    if (at + 12 > table.size()) break;
    const std::uint8_t* r = t + at;
    std::uint16_t platform = be16(r), encoding = be16(r + 2), language = be16(r + 4), nameId = be16(r + 6);
    std::size_t length = be16(r + 8), offset = be16(r + 10);
    if (std::find(kNameIds.begin(), kNameIds.end(), nameId) == kNameIds.end()) continue;
    // All three values are at most 16 bits, so the sum cannot overflow, and a string reaching past
    // the table is skipped.
    if (strings + offset + length > table.size()) continue;
    const std::uint8_t* s = t + strings + offset;

    std::u32string text;
    int priority;
    // length / 2 units are decoded, so an odd final byte is dropped.
    auto utf16 = [&] { return decodeUtf16(length / 2, [&](std::size_t i) { return char32_t{be16(s + 2 * i)}; }); };
    if (platform == 3 && (encoding == 1 || encoding == 10)) {
      text = utf16();
      priority = language == 0x0409 ? 0 : 2;
    } else if (platform == 0) {
      text = utf16();
      priority = 2;
    } else if (platform == 1 && encoding == 0) {
      text.assign(s, s + length);  // each byte is the code point of the same value
      priority = language == 0 ? 1 : 3;
    } else {
      continue;
    }
    std::string trimmed = trimmedUtf8(text);
    // A name that is empty after trimming never takes a slot, so a later record for the same ID
    // can still fill it.
    if (trimmed.empty()) continue;
    Candidate& current = names.slot(nameId);
    // A strictly better priority is needed to replace a name, so among equal priorities the first
    // record found is kept.
    if (priority < current.priority) current = {std::move(trimmed), priority};
  }
  return names;
}

bool containsAny(const std::string& haystack, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return haystack.find(w) != std::string::npos; });
}

std::uint16_t mapWeight(std::uint16_t weightClass) {
  if (weightClass < 260) return 100;
  if (weightClass < 290) return 200;
  return std::min<std::uint16_t>(weightClass, 1000);
}

template <typename Reader>
std::optional<SystemFont> describeFace(const Reader& reader, std::uint64_t at, const std::string& ruta,
                                       std::uint32_t indice) {
  std::uint8_t header[12];
  // Guards at + 12 against wrapping before anything is read.
  if (at > std::numeric_limits<std::uint64_t>::max() - 12 || !reader.read(at, sizeof header, header))
    return std::nullopt;
  // Accepts TrueType (0x00010000 or "true") and CFF ("OTTO") faces. Anything else, including a
  // nested "ttcf", gives no face.
  if (be32(header) != 0x00010000 && !hasTag(header, "OTTO") && !hasTag(header, "true")) return std::nullopt;
  std::size_t tableCount = be16(header + 4);
  std::vector<std::uint8_t> directory(16 * tableCount);
  if (!reader.read(at + 12, directory.size(), directory.data())) return std::nullopt;

  auto findTable = [&](const char (&tag)[5]) -> const std::uint8_t* {
    for (std::size_t i = 0; i < tableCount; ++i)
      if (hasTag(&directory[16 * i], tag)) return &directory[16 * i];
    return nullptr;
  };

  const std::uint8_t* nameEntry = findTable("name");
  if (!nameEntry) return std::nullopt;
  // Entry bytes 8–11 hold the table's offset from the start of the file and bytes 12–15 its
  // length; in a collection too, the offset is from the start of the file.
  std::vector<std::uint8_t> nameTable(std::min<std::size_t>(be32(nameEntry + 12), kMaxNameTableBytes));
  if (!reader.read(be32(nameEntry + 8), nameTable.size(), nameTable.data())) return std::nullopt;
  Names names = collectNames(nameTable);

  // The typographic subfamily (ID 17) is preferred over the plain subfamily (ID 2).
  const Candidate* styleName = names.get(17) ? names.get(17) : names.get(2);
  std::string style = styleName ? styleName->text : std::string();
  std::string styleLower = asciiLower(style);

  bool widthStyle = containsAny(styleLower, {"narrow", "condensed", "compressed", "extended", "expanded", "wide"});
  // When the style names a width, the family comes from ID 1 even if ID 16 is present. Otherwise
  // ID 16 is preferred. With neither, the face is not listed.
  const Candidate* family = names.get(16) && !widthStyle ? names.get(16) : names.get(1);
  if (!family) return std::nullopt;

  SystemFont font;
  font.ruta = ruta;
  font.indice = indice;
  font.familia = family->text;
  // Without a full name (ID 4), family and style are joined. For example, "Inter" and "Bold" give
  // "Inter Bold".
  font.completo = names.get(4) ? names.get(4)->text : family->text + " " + style;
  font.postscript = names.get(6) ? names.get(6)->text : std::string();

  // Defaults used when the OS/2 table is missing, shorter than 64 bytes, or unreadable.
  std::uint16_t weightClass = 400;
  bool italic = false;
  if (const std::uint8_t* os2 = findTable("OS/2"); os2 && be32(os2 + 12) >= kOs2BytesRead) {
    std::uint8_t bytes[kOs2BytesRead];
    if (reader.read(be32(os2 + 8), sizeof bytes, bytes)) {
      weightClass = be16(bytes + 4);
      // Bit 0 of fsSelection is the italic flag. It is the low bit of byte 63 because the field is
      // big-endian.
      italic = bytes[63] & 1;
    }
  }
  font.peso = mapWeight(weightClass);
  // A face counts as italic when either the flag is set or the style text says italic or oblique.
  font.cursiva = italic || containsAny(styleLower, {"italic", "oblique"});
  return font;
}

// All faces of one file, or nothing when it cannot be read as a font.
void describeFile(const fs::path& path, std::vector<SystemFont>& out) {
  File file = openForReading(path);
  if (!file) return;
  FileReader reader(file.get());
  std::uint8_t header[12];
  if (!reader.read(0, sizeof header, header)) return;
  std::string ruta = pathText(path);
  if (!hasTag(header, "ttcf")) {
    // A single-face file is described at offset 0 and gets indice 0.
    if (auto face = describeFace(reader, 0, ruta, 0)) out.push_back(std::move(*face));
    return;
  }
  std::size_t faces = std::min<std::size_t>(be32(header + 8), kMaxCollectionFaces);
  std::vector<std::uint8_t> offsets(4 * faces);
  // When the offset table cannot be read in full, none of the collection's faces is listed. A face
  // that fails on its own is skipped, and indice stays its position in the collection.
  if (!reader.read(12, offsets.size(), offsets.data())) return;
  for (std::size_t i = 0; i < faces; ++i)
    if (auto face = describeFace(reader, be32(&offsets[4 * i]), ruta, static_cast<std::uint32_t>(i)))
      out.push_back(std::move(*face));
}

// Appends the font files under `dir` in the file system's own order,
// entering each subfolder as it is met while `depth` allows.
void collectFontFiles(const fs::path& dir, int depth, std::vector<fs::path>& out) {
  std::error_code ec;
  // The error_code overloads are used, so a folder that cannot be read, or an entry that fails
  // mid-walk, just ends that folder's listing without throwing.
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code typeError;
    // is_directory follows symlinks, so linked folders are walked too, within the depth limit.
    if (entry.is_directory(typeError)) {
      if (depth <= kMaxWalkDepth) collectFontFiles(entry.path(), depth + 1, out);
    } else if (isFontFile(entry.path()) && entry.is_regular_file(typeError)) {
      // Regular files only: opening a pipe or device that merely carries a
      // font extension could block the scan.
      out.push_back(entry.path());
    }
  }
}

// ---- Reading one face ----------------------------------------------------

FontBytes failure(std::string text) { return {{}, std::move(text)}; }

bool liesInside(const fs::path& file, const fs::path& dir) {
  // Compared component by component, so "/usr/share/fontsX/a.ttf" does not lie inside
  // "/usr/share/fonts".
  auto f = file.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++f)
    if (f == file.end() || *f != *d) return false;
  // The file needs at least one component beyond the folder, so the folder itself is not inside
  // itself.
  return f != file.end();
}

FontBytes readFontFile(const fs::path& path) {
  auto osError = [](int code) {
    return failure("no se pudo leer la fuente: " + std::generic_category().message(code));
  };
  // errno is cleared first, so a failed open that leaves errno at 0 is reported as EIO.
  errno = 0;
  File file = openForReading(path);
  if (!file) return osError(errno ? errno : EIO);
  FontBytes result;
  std::array<std::uint8_t, 1 << 16> chunk;
  for (;;) {
    std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    result.bytes.insert(result.bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    // A short read ends the loop either at end of file or on an error; ferror below tells the two
    // apart.
    if (got < chunk.size()) break;
  }
  if (std::ferror(file.get())) return osError(errno ? errno : EIO);
  return result;
}

void appendJsonString(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // The text is sanitized first, so the output is valid UTF-8. Non-ASCII bytes then pass through
  // unescaped.
  for (char c : sanitizeUtf8(text)) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string joinBackslash(std::string base, std::string_view tail) {
  // An empty base gets no separator, so the result is the tail alone.
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  return base.append(tail);
}

std::string joinSlash(std::string base, std::string_view tail) {
  // An empty base gives "/" followed by the tail.
  if (base.empty() || base.back() != '/') base += '/';
  return base.append(tail);
}

}  // namespace

// ---- Public surface ------------------------------------------------------

std::vector<std::string> windowsFontDirs(const char* windir, const char* localappdata) {
  std::vector<std::string> dirs;
  // A missing or empty WINDIR falls back to C:\Windows. The per-user folder is added only when
  // LOCALAPPDATA is set.
  dirs.push_back(joinBackslash(windir && *windir ? windir : "C:\\Windows", "Fonts"));
  if (localappdata && *localappdata) dirs.push_back(joinBackslash(localappdata, "Microsoft\\Windows\\Fonts"));
  return dirs;
}

std::vector<std::string> linuxFontDirs(const char* home, const char* xdgDataDirs) {
  std::vector<std::string> dirs = {"/usr/share/fonts", "/usr/local/share/fonts"};
  if (home && *home) {
    dirs.push_back(joinSlash(home, ".local/share/fonts"));
    dirs.push_back(joinSlash(home, ".fonts"));
  }
  // An unset or empty XDG_DATA_DIRS is replaced by its usual default list.
  std::string_view data = xdgDataDirs && *xdgDataDirs ? xdgDataDirs : "/usr/local/share:/usr/share";
  while (!data.empty()) {
    std::size_t colon = data.find(':');
    std::string_view entry = data.substr(0, colon);
    // The last entry has no colon after it, and taking it leaves data empty, which ends the loop.
    data = colon == std::string_view::npos ? std::string_view() : data.substr(colon + 1);
    // Relative entries are invalid in this variable and ignored, as are empty ones.
    if (entry.empty() || entry.front() != '/') continue;
    dirs.push_back(joinSlash(std::string(entry), "fonts"));
  }
  std::vector<std::string> unique;
  // The first occurrence of each folder is kept, in order. For example, an XDG entry "/usr/share/"
  // joins to "/usr/share/fonts", which is already present, so it is dropped.
  for (std::string& d : dirs)
    if (std::find(unique.begin(), unique.end(), d) == unique.end()) unique.push_back(std::move(d));
  return unique;
}

std::vector<std::string> systemFontDirs() {
#ifdef _WIN32
  // The values as UTF-8 (getenv would give them in the ANSI code page).
  const auto windir = environmentText("WINDIR");
  const auto local = environmentText("LOCALAPPDATA");
  return windowsFontDirs(windir ? windir->c_str() : nullptr, local ? local->c_str() : nullptr);
#else
  return linuxFontDirs(std::getenv("HOME"), std::getenv("XDG_DATA_DIRS"));
#endif
}

bool isFontFile(const fs::path& p) {
  // Compared on the native characters, so a name that is not valid text
  // still gets a plain answer.
  const auto ext = p.extension().native();
  // The extension must be exactly a dot and three ASCII letters. ".woff2" and ".tt" are refused.
  if (ext.size() != 4 || ext[0] != '.') return false;
  std::string lower;
  for (std::size_t i = 1; i < 4; ++i) {
    auto c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<decltype(c)>(c - 'A' + 'a');
    if (c < 'a' || c > 'z') return false;
    lower += static_cast<char>(c);
  }
  return lower == "ttf" || lower == "otf" || lower == "ttc" || lower == "otc";
}

std::vector<SystemFont> listSystemFonts(const std::vector<std::string>& dirs) {
  std::vector<SystemFont> fonts;
  for (const std::string& dir : dirs) {
    std::vector<fs::path> files;
    // Each font folder is fully walked before any of its files is opened.
    collectFontFiles(pathFromText(dir), 0, files);
    for (const fs::path& file : files) describeFile(file, fonts);
  }
  return fonts;
}

std::optional<SystemFont> describeFaceBytes(std::span<const std::uint8_t> file, std::uint64_t offset,
                                            const std::string& ruta, std::uint32_t indice) {
  return describeFace(MemoryReader(file), offset, ruta, indice);
}

FontBytes readSystemFont(const std::string& ruta, std::uint32_t indice, const std::vector<std::string>& dirs) {
  std::error_code ec;
  // canonical resolves symlinks and ".." and fails for a missing file, so the checks below apply
  // to the real file.
  fs::path resolved = fs::canonical(pathFromText(ruta), ec);
  if (ec) return failure("fuente no encontrada");
  // The extension check is made on the resolved path, so a link named .ttf that points at some
  // other file is refused.
  if (!isFontFile(resolved)) return failure("ruta de fuente no permitida");
  bool allowed = std::any_of(dirs.begin(), dirs.end(), [&](const std::string& dir) {
    std::error_code dirError;
    // A configured folder that does not exist matches nothing rather than failing the request.
    fs::path root = fs::canonical(pathFromText(dir), dirError);
    return !dirError && liesInside(resolved, root);
  });
  if (!allowed) return failure("ruta de fuente no permitida");
  FontBytes whole = readFontFile(resolved);
  if (!whole.ok()) return whole;
  // The whole file is read, and then the requested face is cut out of it.
  return extractFace(whole.bytes, indice);
}

FontBytes extractFace(std::span<const std::uint8_t> file, std::uint32_t indice) {
  const std::uint64_t size = file.size();
  // A file that is not a collection is returned whole, whatever indice is asked for.
  if (size < 4 || !hasTag(file.data(), "ttcf")) return {{file.begin(), file.end()}, {}};
  const std::uint8_t* b = file.data();
  // Reading the offset at 12 + 4 × indice needs 16 + 4 × indice bytes. For example, indice 2 needs
  // 24 bytes. The arithmetic is done in 64 bits so it cannot wrap.
  if (size < 16 + 4 * std::uint64_t{indice}) return failure("índice fuera de la colección");
  const std::uint64_t at = be32(b + 12 + 4 * std::uint64_t{indice});
  // Bytes 4–5 of the face header hold its table count, so six bytes must be there.
  if (size < at + 6) return failure("colección dañada");
  const std::uint64_t tableCount = be16(b + at + 4);
  const std::uint64_t directoryBytes = 16 * tableCount;
  // The face's 12-byte header and its 16-byte directory entries must all lie within the file.
  if (at + 12 + directoryBytes > size) return failure("colección dañada");
  const std::uint8_t* entries = b + at + 12;

  // Lay out the tables first so that a damaged entry fails before anything
  // is allocated. The tables of one face are distinct stretches of the
  // collection, so together they never hold more bytes than the file: a face
  // claiming more has tables laid over one another, which would let a small
  // file demand gigabytes here. And a single-face file addresses its tables
  // with 32-bit offsets, so a face that would not fit in that space cannot
  // be cut out either.
  std::uint64_t total = 12 + directoryBytes, tableBytes = 0;
  std::vector<std::uint32_t> newOffsets(tableCount);
  for (std::uint64_t i = 0; i < tableCount; ++i) {
    std::uint64_t offset = be32(entries + 16 * i + 8), length = be32(entries + 16 * i + 12);
    if (offset + length > size) return failure("colección dañada");
    tableBytes += length;
    if (tableBytes > size || total > std::numeric_limits<std::uint32_t>::max()) return failure("colección dañada");
    // Tables are packed in directory order right after the new directory, each padded to 4 bytes.
    // For example, two tables of lengths 10 and 5 after a 44-byte header and directory get offsets
    // 44 and 56, and total ends at 64.
    newOffsets[i] = static_cast<std::uint32_t>(total);
    total += (length + 3) & ~std::uint64_t{3};
  }
  if (total > std::numeric_limits<std::uint32_t>::max()) return failure("colección dañada");

  FontBytes out;
  // The output is zero-filled, so the padding between tables is zeros.
  out.bytes.assign(total, 0);
  std::uint8_t* o = out.bytes.data();
  // The face header is copied unchanged, including its table count.
  std::memcpy(o, b + at, 12);
  for (std::uint64_t i = 0; i < tableCount; ++i) {
    const std::uint8_t* e = entries + 16 * i;
    std::uint8_t* d = o + 12 + 16 * i;
    // Checksums stay valid because each table's bytes are copied unchanged; only the offsets are
    // new.
    std::memcpy(d, e, 8);  // tag and checksum
    putBe32(d + 8, newOffsets[i]);
    std::memcpy(d + 12, e + 12, 4);  // length
    std::uint32_t length = be32(e + 12);
    if (length) std::memcpy(o + newOffsets[i], b + be32(e + 8), length);
  }
  return out;
}

std::string fontsToJson(const std::vector<SystemFont>& fonts) {
  // Fields are written in a fixed order. Every string goes through appendJsonString, so bad UTF-8
  // from a font or a path cannot break the JSON.
  std::string out = "[";
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    const SystemFont& f = fonts[i];
    if (i) out += ',';
    out += "{\"ruta\":";
    appendJsonString(out, f.ruta);
    out += ",\"indice\":" + std::to_string(f.indice);
    out += ",\"familia\":";
    appendJsonString(out, f.familia);
    out += ",\"completo\":";
    appendJsonString(out, f.completo);
    out += ",\"postscript\":";
    appendJsonString(out, f.postscript);
    out += ",\"peso\":" + std::to_string(f.peso);
    out += ",\"cursiva\":";
    out += f.cursiva ? "true" : "false";
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace trazalia::host
