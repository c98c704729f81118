// Reading the DXF text: lines into group pairs (code, value), pairs into the
// header values, the layer table, block definitions and entity records. Each
// finished entity of the ENTITIES section is drawn at once and forgotten;
// block definitions are kept for the INSERTs that use them.
#include "reader_state.h"

#include "../cut/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace trazalia::dxf {
namespace detail {

namespace {

// Upper bound on one text line while carry holds it across chunks; a longer line stops reading
// with a damaged-file error.
constexpr std::size_t kMaxLine = 1 << 20;  // no DXF line comes near a megabyte

// Strips spaces and tabs at both ends, but a carriage return only at the end, so a value line like
// " 10\r" compares as "10".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Takes an optional sign and at least one digit, and stops at the first non-digit, which must be a
// '.' or the end. Example: "  -42.0" is trimmed, sets neg, reads 42, stops at '.' and yields -42.
// "12abc", "+" and ".5" are rejected and leave out unchanged.
bool parseInt(std::string_view s, long long& out) {
  s = trim(s);
  if (s.empty()) return false;
  bool neg = false;
  std::size_t i = 0;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    ++i;
  }
  if (i == s.size() || s[i] < '0' || s[i] > '9') return false;
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // This runs before each multiply. Once the value passes 10¹² no further digit is taken, so an
    // accepted value stays near 10¹³ at most, far below long long overflow.
    if (v > 1'000'000'000'000LL) return false;
    v = v * 10 + (s[i] - '0');
  }
  // Some writers put "1.0" in integer groups: the fraction is ignored.
  if (i < s.size() && s[i] != '.') return false;
  out = neg ? -v : v;
  return true;
}

// Unparsable text counts as 0. The clamp keeps the int cast in range, so "9999999999" becomes
// 2,000,000,000.
int intValue(std::string_view s) {
  long long v = 0;
  if (!parseInt(s, v)) return 0;
  return static_cast<int>(std::clamp<long long>(v, -2'000'000'000LL, 2'000'000'000LL));
}

double number(std::string_view s) { return cut::parseDecimal(trim(s)); }

// What a number of an entity means, for the range it must keep.
enum class Range : std::uint8_t {
  Unused,      // not used by the kind: never checked
  Coordinate,  // coordinates, radii, spacings, knots, extrusion and tangent components
  Angle,       // degrees or radians
  Bulge,
  Scale,   // an INSERT's X or Y scale: non-zero
  ScaleZ,  // an INSERT's Z scale: zero flattens what Z is dropped from anyway
  Ratio,   // an ellipse's minor to major axis
  Weight,  // a spline's control point weight (their ratio is checked when drawn)
};

// Bounds of the ranges: far past anything drawn, far from where products of
// them overflow. A bulge of 10⁶ is an arc of 359.9998°; angles past a
// million turns or degrees only lose precision.
constexpr double kMaxAngle = 1e6;
constexpr double kMaxBulge = 1e6;
constexpr double kMaxScale = 1e12;
constexpr double kMinScale = 1e-12;
constexpr double kMaxRatio = 1e6;

// Picks the range check for a group value from the entity kind and the group code. Extrusion codes
// 210/220/230 are checked as coordinates only for the kinds listed. Any code not named for a kind
// is Unused and passes.
Range rangeOf(Kind k, int c) {
  if (c == 210 || c == 220 || c == 230)
    return (k == Kind::Circle || k == Kind::Arc || k == Kind::Ellipse || k == Kind::Insert || k == Kind::Polyline ||
            k == Kind::LwPolyline)
               ? Range::Coordinate
               : Range::Unused;
  switch (k) {
    case Kind::Line:
      return (c == 10 || c == 20 || c == 30 || c == 11 || c == 21 || c == 31) ? Range::Coordinate : Range::Unused;
    case Kind::Circle:
    case Kind::Arc:
      if (c == 10 || c == 20 || c == 30 || c == 40) return Range::Coordinate;
      return (k == Kind::Arc && (c == 50 || c == 51)) ? Range::Angle : Range::Unused;
    case Kind::Ellipse:
      if (c == 10 || c == 20 || c == 30 || c == 11 || c == 21 || c == 31) return Range::Coordinate;
      if (c == 40) return Range::Ratio;
      return (c == 41 || c == 42) ? Range::Angle : Range::Unused;
    case Kind::Insert:
      if (c == 10 || c == 20 || c == 30 || c == 44 || c == 45) return Range::Coordinate;
      if (c == 41 || c == 42) return Range::Scale;
      if (c == 43) return Range::ScaleZ;
      return c == 50 ? Range::Angle : Range::Unused;
    case Kind::Polyline:
      return c == 30 ? Range::Coordinate : Range::Unused;  // 10 and 20 are dummies; 30 is the elevation
    case Kind::Vertex:
      if (c == 10 || c == 20 || c == 30) return Range::Coordinate;
      return c == 42 ? Range::Bulge : Range::Unused;
    case Kind::LwPolyline:
      if (c == 10 || c == 20 || c == 38) return Range::Coordinate;
      return c == 42 ? Range::Bulge : Range::Unused;
    case Kind::Spline:
      // Spline codes 10–13, 20–23 and 30–33 are the control, fit and two tangent points that
      // entityGroup stores; 40 is a knot.
      if ((c >= 10 && c <= 13) || (c >= 20 && c <= 23) || (c >= 30 && c <= 33) || c == 40) return Range::Coordinate;
      return c == 41 ? Range::Weight : Range::Unused;
    default:
      return Range::Unused;
  }
}

// Whether v is within its range (false for NaN and infinities).
bool inRange(Range r, double v) {
  // Each bounded case compares the magnitude, and any comparison with NaN is false, so NaN fails
  // them; infinity fails by passing the bound. Weight tests the signed value instead, so zero and
  // negative weights fail too.
  double a = std::fabs(v);
  switch (r) {
    case Range::Unused: return true;
    case Range::Coordinate: return a <= kMaxFileCoordinate;
    case Range::Angle: return a <= kMaxAngle;
    case Range::Bulge: return a <= kMaxBulge;
    case Range::Scale: return a >= kMinScale && a <= kMaxScale;
    case Range::ScaleZ: return a <= kMaxScale;
    case Range::Ratio: return a <= kMaxRatio;
    case Range::Weight: return v > 0 && std::isfinite(v);
  }
  // Reached only for a value outside the enumerators.
  return false;
}

// An exact, case-sensitive match of the entity name after group 0. Any other name, lower case
// included, becomes Kind::Other and keeps only the common groups.
Kind kindOf(std::string_view name) {
  static const std::pair<std::string_view, Kind> table[] = {
      {"LINE", Kind::Line},       {"LWPOLYLINE", Kind::LwPolyline}, {"POLYLINE", Kind::Polyline},
      {"VERTEX", Kind::Vertex},   {"SEQEND", Kind::SeqEnd},         {"CIRCLE", Kind::Circle},
      {"ARC", Kind::Arc},         {"ELLIPSE", Kind::Ellipse},       {"SPLINE", Kind::Spline},
      {"INSERT", Kind::Insert},   {"ATTRIB", Kind::Attrib},         {"VIEWPORT", Kind::Viewport},
  };
  for (const auto& [n, k] : table)
    if (n == name) return k;
  return Kind::Other;
}

// Encodes one code point in one to four UTF-8 bytes, chosen by its size. For example 0xE9 gives
// 0xC3 (0xC0 | 0xE9>>6) and then 0xA9 (0x80 | 0x29).
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Checks only byte structure: each lead byte's pattern gives the sequence length, and every
// following byte of the sequence must have 10 as its top two bits.
bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // A lead byte below 0x80 gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4. A
    // stray continuation byte or 11111xxx gives 0, which makes the string invalid.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!len || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += len;
  }
  return true;
}

// Windows-1252 0x80…0x9F; the rest of the upper half is Latin-1.
constexpr std::uint16_t kCp1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                       0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// Returns the value of one hex digit in either case, or -1, which decodeName uses to reject an
// escape.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Works in two passes. First the raw bytes become UTF-8: they are kept as they are when the file
// is UTF-8 and the bytes are valid, and otherwise mapped byte by byte (below 0x80 unchanged,
// 0x80–0x9F through kCp1252, 0xA0–0xFF as the same code point). So a UTF-8 file with a bad name
// still yields valid text. Then each "\U+" followed by four hex digits becomes that character.
std::string decodeName(std::string_view raw, bool utf8) {
  std::string text;
  if (utf8 && validUtf8(raw)) {
    text.assign(raw);
  } else {
    for (char ch : raw) {
      auto c = static_cast<unsigned char>(ch);
      appendUtf8(text, c < 0x80 ? c : c < 0xA0 ? kCp1252[c - 0x80] : c);
    }
  }
  // Most names hold no escape and return here without a second copy.
  if (text.find("\\U+") == std::string::npos) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The escape needs all seven characters present; a "\U+" too near the end is copied as it
    // stands.
    if (text.compare(i, 3, "\\U+") == 0 && i + 7 <= text.size()) {
      std::uint32_t cp = 0;
      bool ok = true;
      for (std::size_t k = 3; k < 7; ++k) {
        int h = hexDigit(text[i + k]);
        ok = ok && h >= 0;
        // A bad digit only clears ok. max keeps the arithmetic defined, and the partial value is
        // thrown away.
        cp = cp * 16 + static_cast<std::uint32_t>(std::max(h, 0));
      }
      // Example: "A\U+00E9B" reads cp 0xE9, appends its two UTF-8 bytes and skips the escape. With
      // a non-hex digit, the backslash is copied and scanning resumes at the next character.
      if (ok) {
        appendUtf8(out, cp);
        // Together with the loop's ++i, this moves past all seven characters of the escape.
        i += 6;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Trims, then upper-cases ASCII letters only and keeps other bytes as they are. So "Walls" and
// "WALLS" share a key, while non-ASCII letters match only by exact bytes.
std::string upperKey(std::string_view raw) {
  std::string k(trim(raw));
  for (char& c : k)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return k;
}

// Once an error message is set, a later failure leaves it in place, so the first error is the one
// reported. Each call leaves reading stopped.
void ReaderState::fail(std::string message) {
  if (stopped && !out.error.empty()) return;
  out.error = std::move(message);
  stopped = true;
}

// ------------------------------------------------------------------ lines

void ReaderState::feedBytes(const std::uint8_t* data, std::size_t n) {
  // Splits the chunk at each '\n'. A line wholly inside the chunk is passed as a view of the
  // input, with no copy. A line begun in an earlier chunk is completed in carry. The unfinished
  // tail stays in carry for the next call or for finishInput. The loop ends as soon as a group
  // stops reading.
  const char* p = reinterpret_cast<const char*>(data);
  std::size_t i = 0;
  while (i < n && !stopped) {
    const void* hit = std::memchr(p + i, '\n', n - i);
    if (!hit) {
      // lineNo counts the lines already handed on, so lineNo + 1 is the number of the line being
      // gathered.
      if (carry.size() + (n - i) > kMaxLine) {
        fail("El DXF está dañado: la línea " + groupedThousands(lineNo + 1) + " es demasiado larga.");
        return;
      }
      carry.append(p + i, n - i);
      return;
    }
    std::size_t j = static_cast<std::size_t>(static_cast<const char*>(hit) - p);
    std::string_view line;
    if (carry.empty()) {
      line = std::string_view(p + i, j - i);
    } else {
      if (carry.size() + (j - i) > kMaxLine) {
        fail("El DXF está dañado: la línea " + groupedThousands(lineNo + 1) + " es demasiado larga.");
        return;
      }
      carry.append(p + i, j - i);
      line = carry;
    }
    // Drops one carriage return so that CRLF files read like LF ones.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    onLine(line);
    // Cleared only after onLine, because line may be a view of carry.
    carry.clear();
    i = j + 1;
  }
}

// Lines alternate between a group code and its value, tracked by expectCode. A code must parse as
// an integer from 0 to 1071; a "1.0" code reads as 1. The byte-order mark is removed only from the
// first line.
void ReaderState::onLine(std::string_view line) {
  ++lineNo;
  if (expectCode) {
    if (lineNo == 1 && line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    long long c = 0;
    if (!parseInt(line, c) || c < 0 || c > 1071) {
      if (lineNo == 1 && line.substr(0, 18) == "AutoCAD Binary DXF")
        fail("Es un DXF binario: guárdalo como DXF de texto (ASCII) y vuelve a abrirlo.");
      else if (!sawGroup)
        fail("No es un archivo DXF de texto.");
      else
        fail("El DXF está dañado: en la línea " + groupedThousands(lineNo) + " se esperaba un código de grupo.");
      return;
    }
    code = static_cast<int>(c);
    expectCode = false;
    return;
  }
  // This is a value line: the pending code and this value form one group.
  expectCode = true;
  onGroup(code, line);
}

// The last line need not end in '\n', so whatever is left in carry goes through onLine like any
// other line. It is moved to a local and carry is then cleared, so carry is empty whatever the
// move left behind.
void ReaderState::finishInput() {
  if (!stopped && !carry.empty()) {
    std::string last = std::move(carry);
    carry.clear();
    if (!last.empty() && last.back() == '\r') last.pop_back();
    onLine(last);
  }
  // Past this point no EOF marker was read, since reading it stops reading.
  if (stopped) return;  // an error, or the EOF marker was read
  if (!sawGroup) {
    fail("No es un archivo DXF de texto.");
    return;
  }
  // Cut short: what was complete stays, the entity being read goes.
  if (section != Section::None || haveEntity || inPolyline || !expectCode) out.incomplete = true;
}

// ----------------------------------------------------------------- groups

void ReaderState::onGroup(int c, std::string_view v) {
  // The first group that is not a 999 comment must be 0 SECTION, or the input is rejected as
  // non-DXF. After that, 999 groups are skipped everywhere and every code 0 goes to onZero.
  if (!sawGroup) {
    if (c == 999) return;
    if (c != 0 || trim(v) != "SECTION") {
      fail("No es un archivo DXF de texto.");
      return;
    }
    sawGroup = true;
  }
  if (c == 0) {
    onZero(trim(v));
    return;
  }
  if (c == 999) return;
  // The group after 0 SECTION names the section. If it is not code 2, the whole section is treated
  // as Other and its groups are ignored.
  if (awaitingSectionName) {
    awaitingSectionName = false;
    if (c != 2) {
      section = Section::Other;
      return;
    }
    std::string_view name = trim(v);
    section = name == "HEADER"     ? Section::Header
              : name == "TABLES"   ? Section::Tables
              : name == "BLOCKS"   ? Section::Blocks
              : name == "ENTITIES" ? Section::Entities
                                   : Section::Other;
    return;
  }
  switch (section) {
    case Section::Header:
      // Code 9 names the header variable that the following groups belong to, so each value is
      // matched against the most recent variable name.
      if (c == 9) {
        headerVar.assign(trim(v));
      } else if (headerVar == "$INSUNITS" && c == 70) {
        out.insunits = intValue(v);
        out.mmPerUnit = millimetresPerUnit(out.insunits);
      } else if (headerVar == "$ACADVER" && c == 1) {
        acadver.assign(trim(v));
        // AC1021 (R2007) and later write UTF-8.
        utf8 = acadver.size() == 6 && acadver.compare(0, 2, "AC") == 0 && acadver.compare(2, 4, "1021") >= 0;
      }
      return;
    case Section::Tables:
      // After 0 TABLE only the code 2 that names the table matters; groups before it are skipped.
      if (awaitingTableName) {
        if (c == 2) {
          inLayerTable = upperKey(v) == "LAYER";
          awaitingTableName = false;
        }
        return;
      }
      // Only groups of a LAYER record inside the LAYER table are kept. The display name is
      // decoded, while the key is built from the raw text.
      if (!layerRecord) return;
      if (c == 2) {
        record.name = decodeName(v, utf8);
        recordKey = upperKey(v);
      } else if (c == 62) {
        recordAci = intValue(v);
      } else if (c == 420) {
        long long t = 0;
        // Only the low 24 bits of a true colour are kept.
        if (parseInt(v, t)) recordTrue = t & 0xFFFFFF;
      } else if (c == 70) {
        recordFlags = intValue(v);
      }
      return;
    case Section::Blocks:
      // Groups between 0 BLOCK and the block's first entity describe the block. The name is kept
      // raw and turned into a key later, in commitBlock.
      if (inBlockHeader) {
        if (c == 2) {
          block.name.assign(v);
        } else if (c == 10 || c == 20 || c == 30) {
          double x = number(v);
          // badBase is sticky: one bad coordinate marks the block, whatever later ones read.
          block.badBase = block.badBase || !inRange(Range::Coordinate, x);
          (c == 10 ? block.base.x : c == 20 ? block.base.y : block.base.z) = x;
        } else if (c == 70) {
          block.flags = intValue(v);
        }
        return;
      }
      if (haveEntity) entityGroup(c, v);
      return;
    case Section::Entities:
      if (haveEntity) entityGroup(c, v);
      return;
    default:
      return;
  }
}

// An entity ends at the next code 0, so the open one is finished first. This happens while section
// still holds its old value, so deliver routes the entity to its block or draws it. That may stop
// reading, hence the check that follows. A pending layer record is committed the same way.
void ReaderState::onZero(std::string_view name) {
  if (haveEntity) entityDone();
  if (stopped) return;
  if (layerRecord) commitLayerRecord();
  if (name == "EOF") {
    // A POLYLINE left without SEQEND is still delivered before reading stops.
    if (inPolyline) deliver(polyline);
    inPolyline = false;
    sawEof = true;
    section = Section::None;
    stopped = true;
    return;
  }
  if (name == "SECTION") {
    awaitingSectionName = true;
    section = Section::None;
    return;
  }
  if (name == "ENDSEC") {
    // The pending polyline and block are closed before section is reset, because deliver drops
    // entities outside BLOCKS and ENTITIES.
    if (inPolyline) deliver(polyline);
    inPolyline = false;
    if (inBlock || inBlockHeader) commitBlock();
    section = Section::None;
    return;
  }
  switch (section) {
    case Section::Tables:
      if (name == "TABLE") {
        awaitingTableName = true;
        inLayerTable = false;
      } else if (name == "ENDTAB") {
        inLayerTable = false;
      } else if (inLayerTable && name == "LAYER") {
        // A fresh record starts with ACI 7, no true colour and no flags, the values used when the
        // file omits them.
        layerRecord = true;
        record = LayerInfo{};
        recordKey.clear();
        recordAci = 7;
        recordTrue = -1;
        recordFlags = 0;
      }
      return;
    case Section::Blocks:
      if (name == "BLOCK") {
        if (inPolyline) deliver(polyline);
        inPolyline = false;
        // A BLOCK with no ENDBLK before it still commits the block before it.
        if (inBlock || inBlockHeader) commitBlock();
        block = Block{};
        inBlockHeader = true;
        return;
      }
      if (name == "ENDBLK") {
        if (inPolyline) deliver(polyline);
        inPolyline = false;
        commitBlock();
        return;
      }
      // Any other name inside BLOCKS ends the block header and starts an entity of the current
      // block.
      inBlockHeader = false;
      inBlock = true;
      startEntity(name);
      return;
    case Section::Entities:
      startEntity(name);
      return;
    default:
      return;
  }
}

// A record without a name is dropped, and among records with the same key only the first is kept.
// A negative ACI marks the layer off; flag bit 1 marks it frozen. The colour is the true colour
// when given, else the absolute ACI if it is from 1 to 255, else 7. Example: ACI -3 with no 420
// gives an off layer with ACI 3's colour.
void ReaderState::commitLayerRecord() {
  layerRecord = false;
  if (recordKey.empty() || layerByKey.count(recordKey)) return;
  LayerInfo l = record;
  l.off = recordAci < 0;
  l.frozen = (recordFlags & 1) != 0;
  int aci = std::abs(recordAci);
  l.rgb = recordTrue >= 0 ? static_cast<std::uint32_t>(recordTrue) : aciToRgb(aci >= 1 && aci <= 255 ? aci : 7);
  // layers is a deque, so push_back leaves earlier elements in place and the pointers in
  // layerByKey and lastLayer stay valid.
  layers.push_back(std::move(l));
  layerByKey[recordKey] = &layers.back();
}

// The raw text is compared with the last lookup before any key is built, which pays off when
// consecutive entities repeat a layer name. A layer the table never defined is created on first
// use with ACI 7's colour, and an empty name becomes "0".
LayerInfo* ReaderState::layerNamed(std::string_view raw) {
  if (lastLayer && raw == lastLayerRaw) return lastLayer;
  std::string key = upperKey(raw);
  auto it = layerByKey.find(key);
  LayerInfo* l;
  if (it != layerByKey.end()) {
    l = it->second;
  } else {
    LayerInfo fresh;
    fresh.name = decodeName(std::string(trim(raw)), utf8);
    if (fresh.name.empty()) fresh.name = "0";
    fresh.rgb = aciToRgb(7);
    layers.push_back(std::move(fresh));
    l = &layers.back();
    layerByKey[key] = l;
  }
  lastLayerRaw.assign(raw);
  lastLayer = l;
  return l;
}

// Blocks are keyed by upper-cased name and stored as an index into blocks, not a pointer, since
// the vector may reallocate. Unnamed blocks and later definitions of a known name are dropped. The
// block state is reset in every case.
void ReaderState::commitBlock() {
  // Blocks after the first INSERT was drawn would change sizes already used.
  if ((inBlock || inBlockHeader) && !blocksAnalysed) {
    std::string key = upperKey(block.name);
    if (!key.empty() && !blockByKey.count(key)) {
      blockByKey[key] = blocks.size();
      blocks.push_back(std::move(block));
    }
  }
  block = Block{};
  inBlock = inBlockHeader = false;
}

// --------------------------------------------------------------- entities

void ReaderState::startEntity(std::string_view name) {
  // Resets every field so nothing carries over from the previous entity. Defaults for groups a
  // file may omit then follow by kind.
  cur = Entity{};
  cur.kind = kindOf(name);
  cur.type.assign(name);
  switch (cur.kind) {
    case Kind::Insert:
      cur.g41 = cur.g42 = cur.g43 = 1;
      cur.flags = 1;  // column count
      cur.g71 = 1;    // row count
      break;
    case Kind::Ellipse:
      // Ratio 1 with parameters from 0 to 2π: without its groups an ellipse is a full one.
      cur.g40 = 1;
      cur.g41 = 0;
      cur.g42 = 2 * 3.14159265358979323846;
      break;
    case Kind::Spline:
      // A spline's code 71 is 3 unless the file gives it.
      cur.g71 = 3;
      break;
    default:
      cur.g41 = cur.g42 = cur.g43 = 0;
      break;
  }
  haveEntity = true;
}

// size is the count an entity's list would reach. This fails above opt.maxPoints, or when size
// plus the points already stored in blocks passes one and a half times that limit. Example with
// maxPoints 1,000,000 and 800,000 stored: growing to 700,001 fails, since 1,500,001 > 1,500,000.
bool ReaderState::growVertices(std::size_t size) {
  if (size > opt.maxPoints || storedPoints + size > opt.maxPoints + opt.maxPoints / 2) {
    fail("El dibujo tiene demasiados puntos (más de " + groupedThousands(opt.maxPoints) +
         "): simplifícalo o divídelo en varios archivos.");
    return false;
  }
  return true;
}

// An out-of-range value is still stored. It only sets a damage bit, with a separate bit for
// bulges, and the drawing stage acts on it.
double ReaderState::checked(int c, std::string_view v) {
  double x = number(v);
  Range r = rangeOf(cur.kind, c);
  if (!inRange(r, x)) cur.damage |= r == Range::Bulge ? kBadBulge : kBadNumber;
  return x;
}

// Layer, colour, true colour, paper space, visibility and extrusion are kept for every kind. The
// other groups depend on the kind, and kinds not listed below keep nothing else.
void ReaderState::entityGroup(int c, std::string_view v) {
  Entity& e = cur;
  switch (c) {
    case 8:
      e.layer.assign(v);
      return;
    case 62:
      e.color = intValue(v);
      return;
    case 420: {
      long long t = 0;
      if (parseInt(v, t)) e.trueColor = t & 0xFFFFFF;
      return;
    }
    case 67:
      e.paperSpace = intValue(v) != 0;
      return;
    case 60:
      e.invisible = intValue(v) != 0;
      return;
    case 210:
      e.extrusion.x = checked(c, v);
      return;
    case 220:
      e.extrusion.y = checked(c, v);
      return;
    case 230:
      e.extrusion.z = checked(c, v);
      return;
    default:
      break;
  }
  switch (e.kind) {
    case Kind::Line:
    case Kind::Circle:
    case Kind::Arc:
    case Kind::Ellipse:
    case Kind::Insert:
    case Kind::Polyline:
    case Kind::Vertex:
      switch (c) {
        // These kinds share one fixed set of fields. A code that rangeOf leaves Unused, such as a
        // LINE's 40, still goes through checked and passes.
        case 10: e.p10.x = checked(c, v); return;
        case 20: e.p10.y = checked(c, v); return;
        case 30: e.p10.z = checked(c, v); return;
        case 11: e.p11.x = checked(c, v); return;
        case 21: e.p11.y = checked(c, v); return;
        case 31: e.p11.z = checked(c, v); return;
        case 40: e.g40 = checked(c, v); e.has40 = true; return;
        case 41: e.g41 = checked(c, v); e.has41 = true; return;
        case 42: e.g42 = checked(c, v); e.has42 = true; return;
        case 43: e.g43 = checked(c, v); return;
        case 44: e.g44 = checked(c, v); return;
        case 45: e.g45 = checked(c, v); return;
        case 50: e.g50 = checked(c, v); return;
        case 51: e.g51 = checked(c, v); return;
        case 66: e.attribsFollow = intValue(v) != 0; return;
        case 70: e.flags = intValue(v); return;
        case 71: e.g71 = intValue(v); e.has71 = true; return;
        case 2: e.name.assign(v); return;
        default: return;
      }
    case Kind::LwPolyline:
      switch (c) {
        // Each 10 starts a vertex, and 20 and 42 fill in the last one; a 20 or 42 that comes
        // before any 10 is dropped.
        case 10:
          if (!growVertices(e.verts.size() + 1)) return;
          e.verts.push_back(Vertex{checked(c, v), 0, 0, 0, 0});
          return;
        case 20:
          if (!e.verts.empty()) e.verts.back().y = checked(c, v);
          return;
        case 42:
          if (!e.verts.empty()) e.verts.back().bulge = checked(c, v);
          return;
        case 38: e.elevation = checked(c, v); return;
        case 70: e.flags = intValue(v); return;
        case 90: {
          // The vertex count, when it is to be believed, saves growing the
          // array step by step (a third of the time of a two-million-vertex
          // polyline). Only for entities drawn at once: a block keeps its
          // entities, and with them any room a false count would reserve.
          long long n = 0;
          // The reserve is capped at opt.maxPoints, so a huge count never reserves more than the
          // point limit.
          if (section == Section::Entities && parseInt(v, n) && n > 0)
            e.verts.reserve(static_cast<std::size_t>(std::min<long long>(n, static_cast<long long>(opt.maxPoints))));
          return;
        }
        default: return;
      }
    case Kind::Spline:
      switch (c) {
        case 10:
          // Control points and fit points count against the limit together; knots and weights are
          // counted separately.
          if (!growVertices(e.verts.size() + e.fit.size() + 1)) return;
          e.verts.push_back(Vertex{checked(c, v), 0, 0, 0, 0});
          return;
        case 20: if (!e.verts.empty()) e.verts.back().y = checked(c, v); return;
        case 30: if (!e.verts.empty()) e.verts.back().z = checked(c, v); return;
        case 11:
          if (!growVertices(e.verts.size() + e.fit.size() + 1)) return;
          e.fit.push_back(Vec3{checked(c, v), 0, 0});
          return;
        case 21: if (!e.fit.empty()) e.fit.back().y = checked(c, v); return;
        case 31: if (!e.fit.empty()) e.fit.back().z = checked(c, v); return;
        case 12: e.p12.x = checked(c, v); e.has12 = true; return;
        case 22: e.p12.y = checked(c, v); return;
        case 32: e.p12.z = checked(c, v); return;
        case 13: e.p13.x = checked(c, v); e.has13 = true; return;
        case 23: e.p13.y = checked(c, v); return;
        case 33: e.p13.z = checked(c, v); return;
        case 40:
          if (!growVertices(e.knots.size() + 1)) return;
          e.knots.push_back(checked(c, v));
          return;
        case 41:
          if (!growVertices(e.weights.size() + 1)) return;
          e.weights.push_back(checked(c, v));
          return;
        case 70: e.flags = intValue(v); return;
        case 71: e.g71 = intValue(v); return;
        default: return;
      }
    default:
      return;
  }
}

// Assembles old-style polylines. The POLYLINE header waits in polyline; each VERTEX adds its
// point, bulge (42) and flags and passes on its damage; SEQEND delivers the result. A new POLYLINE
// or any other entity delivers a pending one first. A VERTEX or SEQEND with no polyline pending is
// dropped.
void ReaderState::entityDone() {
  haveEntity = false;
  Entity& e = cur;
  switch (e.kind) {
    case Kind::Vertex:
      if (inPolyline) {
        if (!growVertices(polyline.verts.size() + 1)) return;
        polyline.verts.push_back(Vertex{e.p10.x, e.p10.y, e.p10.z, e.g42, e.flags});
        polyline.damage |= e.damage;
      }
      return;
    case Kind::SeqEnd:
      if (inPolyline) {
        inPolyline = false;
        deliver(polyline);
      }
      return;
    case Kind::Polyline:
      if (inPolyline) deliver(polyline);
      // cur is left moved-from; startEntity resets it before it is used again.
      polyline = std::move(e);
      inPolyline = true;
      return;
    default:
      if (inPolyline) {
        inPolyline = false;
        deliver(polyline);
      }
      deliver(e);
      return;
  }
}

// In BLOCKS, an entity is stored in the open block after its verts, fit and knots counts are added
// to storedPoints; entities before any BLOCK header are dropped. In ENTITIES, it is drawn at once
// with an identity transform, no layer-0 substitute, ACI 7 as the BYBLOCK colour and depth 0.
// Anywhere else it is dropped.
void ReaderState::deliver(Entity& e) {
  if (stopped) return;
  if (section == Section::Blocks) {
    if (!inBlock) return;
    std::size_t pts = e.verts.size() + e.fit.size() + e.knots.size();
    storedPoints += pts;
    // With size 0 this checks only the total stored in blocks against one and a half times
    // maxPoints.
    if (!growVertices(0)) return;
    block.entities.push_back(std::move(e));
    return;
  }
  if (section != Section::Entities) return;
  draw(e, Context{{}, nullptr, aciToRgb(7), 0});
  if (sink.overflow())
    fail("El dibujo tiene demasiados puntos (más de " + groupedThousands(opt.maxPoints) +
         "): simplifícalo o divídelo en varios archivos.");
}

}  // namespace detail

// ------------------------------------------------------------------ public

struct Reader::State : detail::ReaderState {
  using detail::ReaderState::ReaderState;
};

// Reader owns all reading state through s_; State only takes over ReaderState's constructor.
Reader::Reader(const Options& options) : s_(std::make_unique<State>(options)) {}
Reader::~Reader() = default;

// Returns false once reading has stopped, by an error or at the EOF marker; after that, calls do
// nothing.
bool Reader::feed(std::span<const std::uint8_t> bytes) {
  if (!s_->stopped) s_->feedBytes(bytes.data(), bytes.size());
  return !s_->stopped;
}

// Must come after the last feed. It reads a final line that lacks '\n' and sets the non-DXF error
// or the incomplete flag before handing over the result.
Drawing Reader::finish() {
  s_->finishInput();
  return s_->takeResult();
}

// Reads in one pass. feed's return value is not checked; finish runs either way.
Drawing read(std::span<const std::uint8_t> bytes, const Options& options) {
  Reader r(options);
  r.feed(bytes);
  return r.finish();
}

}  // namespace trazalia::dxf
