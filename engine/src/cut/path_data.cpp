// SVG path data to polylines: tokenising, the command state machine, and the
// flattening of cubic curves (adaptive halving) and elliptical arcs.
#include <trazalia/cut/cut.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "number_text.h"
#include "path_data_internal.h"

namespace trazalia::cut {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// The SVG command letters. 'e' and 'E' are not among them, so numberLength can still read them as
// an exponent.
bool isCommand(char c) {
  switch (c) {
    case 'M': case 'm': case 'L': case 'l': case 'H': case 'h': case 'V': case 'v':
    case 'C': case 'c': case 'S': case 's': case 'Q': case 'q': case 'T': case 't':
    case 'A': case 'a': case 'Z': case 'z':
      return true;
    default:
      return false;
  }
}

// A default Token has kind End, and that is what scan returns once the text runs out.
struct Token {
  enum Kind { End, Command, Number } kind = End;
  char cmd = 0;
  double value = 0;
};

// Reads tokens on demand so that a path of a million points needs no token list.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view s) : s_(s) {}

  // Scans at most once per token: repeated calls return the cached peek_ until consume clears
  // havePeek_. The next peek after a consume overwrites whatever an earlier reference points at.
  const Token& peek() {
    if (!havePeek_) {
      peek_ = scan();
      havePeek_ = true;
    }
    return peek_;
  }
  void consume() { havePeek_ = false; }

 private:
  Token scan() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (isCommand(c)) {
        ++pos_;
        return Token{Token::Command, c, 0};
      }
      if (isSpace(c) || c == ',') {
        ++pos_;
        continue;
      }
      // A sign or dot with no digits gives length 0, so it falls through and is skipped one
      // character at a time.
      std::size_t len = numberLength(pos_);
      if (len > 0) {
        Token t{Token::Number, 0, parseNumber(s_.substr(pos_, len))};
        pos_ += len;
        return t;
      }
      ++pos_;  // any other character is skipped
    }
    return Token{};
  }

  // Length of the SVG number starting at i, or 0 when none starts there.
  std::size_t numberLength(std::size_t i) const {
    std::size_t j = i, n = s_.size();
    if (j < n && (s_[j] == '+' || s_[j] == '-')) ++j;
    std::size_t intStart = j;
    while (j < n && isDigit(s_[j])) ++j;
    bool intDigits = j > intStart;
    bool fracDigits = false;
    // The dot joins the number only when there are digits on at least one side. "5." reads as 5
    // with length 2, a lone "." gives 0, and "1.5.5" reads as 1.5, then .5.
    if (j < n && s_[j] == '.') {
      std::size_t k = j + 1;
      while (k < n && isDigit(s_[k])) ++k;
      fracDigits = k > j + 1;
      if (intDigits || fracDigits) j = k;
    }
    if (!intDigits && !fracDigits) return 0;
    // The exponent is taken only when digits follow it. "2e" reads as 2 with length 1, and the 'e'
    // is then skipped.
    if (j < n && (s_[j] == 'e' || s_[j] == 'E')) {
      std::size_t k = j + 1;
      if (k < n && (s_[k] == '+' || s_[k] == '-')) ++k;
      std::size_t expStart = k;
      while (k < n && isDigit(s_[k])) ++k;
      if (k > expStart) j = k;
    }
    return j - i;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  Token peek_;
  bool havePeek_ = false;
};

using Pt = Point;

Pt operator+(Pt a, Pt b) { return {a.x + b.x, a.y + b.y}; }
Pt operator-(Pt a, Pt b) { return {a.x - b.x, a.y - b.y}; }
Pt operator*(double k, Pt a) { return {k * a.x, k * a.y}; }
Pt mid(Pt a, Pt b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
double len(Pt a) { return std::hypot(a.x, a.y); }
double cross(Pt a, Pt b) { return a.x * b.y - a.y * b.x; }

// Appends points after p0, never p0 itself, and always ends with p3, so the caller must already
// have p0 in out. The depth limit caps one curve at 2^15 points.
void flattenCubic(std::vector<Pt>& out, Pt p0, Pt p1, Pt p2, Pt p3, double tol, int depth) {
  Pt chord = p3 - p0;
  double L = len(chord);
  // A curve that loops back to its start has a zero chord. The tiny length makes d1 and d2 huge
  // unless the control points sit on p0, so the curve is halved instead of being taken as flat.
  if (L == 0) L = 1e-9;
  double d1 = std::abs(cross(p1 - p3, chord)) / L;
  double d2 = std::abs(cross(p2 - p3, chord)) / L;
  double test = d1 + d2;
  // Coordinates too large for the arithmetic give no usable measure: treat
  // the curve as flat rather than halving down to the depth limit.
  if (depth > 14 || !std::isfinite(test) || !std::isfinite(L) ||
      (test <= tol && len(p1 - p0) + len(p3 - p2) < 2 * L + 4 * tol)) {
    out.push_back(p3);
    return;
  }
  // Splits the curve at t = 0.5 by repeated midpoints.
  Pt p01 = mid(p0, p1), p12 = mid(p1, p2), p23 = mid(p2, p3);
  Pt p012 = mid(p01, p12), p123 = mid(p12, p23);
  Pt m = mid(p012, p123);
  flattenCubic(out, p0, p01, p012, m, tol, depth + 1);
  flattenCubic(out, m, p123, p23, p3, tol, depth + 1);
}

double signedAngle(Pt u, Pt v) { return std::atan2(cross(u, v), u.x * v.x + u.y * v.y); }

// Converts the endpoint form of the arc to a centre, a start angle and a sweep, then samples the
// ellipse. It appends points after p0, ending exactly on p1.
void flattenArc(std::vector<Pt>& out, Pt p0, double rx, double ry, double phiDeg, bool fA, bool fS, Pt p1,
                double tol) {
  // A zero radius draws a straight line. Coincident endpoints draw no arc.
  if (rx == 0 || ry == 0 || (p1.x == p0.x && p1.y == p0.y)) {
    out.push_back(p1);
    return;
  }
  rx = std::abs(rx);
  ry = std::abs(ry);
  double phi = phiDeg * std::numbers::pi / 180.0;
  double cp = std::cos(phi), sp = std::sin(phi);
  double hx = (p0.x - p1.x) / 2, hy = (p0.y - p1.y) / 2;
  // (x1, y1) is half the chord, rotated by -phi into the ellipse's own axes.
  double x1 = cp * hx + sp * hy;
  double y1 = -sp * hx + cp * hy;
  double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  // Radii too small to span the endpoints are scaled up just enough to fit. For rx=ry=1 from (0,0)
  // to (4,0), lambda is 4, so both radii become 2, giving a half circle about (2,0).
  if (lambda > 1) {
    double s = std::sqrt(lambda);
    rx *= s;
    ry *= s;
  }
  double rx2 = rx * rx, ry2 = ry * ry;
  double num = rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1;
  double den = rx2 * y1 * y1 + ry2 * x1 * x1;
  // Rounding after the scaling can make num slightly negative, so it is clamped to 0. den is 0
  // only when the endpoints coincide, which was returned early above.
  double k = std::sqrt(std::max(0.0, num / den));
  // Of the two possible centres, this sign picks the one the large-arc and sweep flags describe.
  if (fA == fS) k = -k;
  double cxp = k * rx * y1 / ry;
  double cyp = -k * ry * x1 / rx;
  double cx = cp * cxp - sp * cyp + (p0.x + p1.x) / 2;
  double cy = sp * cxp + cp * cyp + (p0.y + p1.y) / 2;
  Pt u{(x1 - cxp) / rx, (y1 - cyp) / ry};
  Pt v{(-x1 - cxp) / rx, (-y1 - cyp) / ry};
  double theta1 = signedAngle({1, 0}, u);
  double dTheta = signedAngle(u, v);
  // The sweep flag fixes the direction: 0 needs a negative dTheta and 1 a positive one, so a full
  // turn is added or removed.
  if (!fS && dTheta > 0) dTheta -= 2 * std::numbers::pi;
  if (fS && dTheta < 0) dTheta += 2 * std::numbers::pi;
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(theta1) || !std::isfinite(dTheta)) {
    out.push_back(p1);  // radii or coordinates beyond what the arithmetic holds
    return;
  }
  // Each step's chord strays at most tol from the larger circle. For r=10 and tol=0.1, delta is
  // about 0.283, so a half circle takes 12 steps.
  double arg = std::clamp(1 - tol / std::max(rx, ry), -1.0, 1.0);
  double delta = 2 * std::acos(arg);
  // A tolerance of zero or less, or NaN, leaves no usable step.
  if (!(delta > 0)) delta = 0.1;
  double steps = std::ceil(std::abs(dTheta) / delta);
  // Each arc gives between 2 and 720 points.
  int n = steps >= 720 ? 720 : std::max(2, static_cast<int>(steps));
  for (int i = 1; i <= n; ++i) {
    double t = theta1 + dTheta * i / n;
    double ct = std::cos(t), st = std::sin(t);
    out.push_back({cp * rx * ct - sp * ry * st + cx, sp * rx * ct + cp * ry * st + cy});
  }
  // Snapping the last point to p1 keeps trigonometric rounding out of cur for the next command.
  out.back() = p1;
}

// The number of values one segment takes. The command repeats as long as numbers keep following
// it.
int argCount(char cmd) {
  switch (cmd) {
    case 'M': case 'm': case 'L': case 'l': case 'T': case 't': return 2;
    case 'H': case 'h': case 'V': case 'v': return 1;
    case 'C': case 'c': return 6;
    case 'S': case 's': case 'Q': case 'q': return 4;
    case 'A': case 'a': return 7;
    default: return 0;
  }
}

}  // namespace

double parseNumber(std::string_view tok) { return parseDecimal(tok); }

// Only leading white space is trimmed. "x5" gives NaN even though the tokenizer would skip the x
// and read 5.
double parseLeadingNumber(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  s.remove_prefix(i);
  Tokenizer t(s);
  const Token& tok = t.peek();
  // Only a number at the very start counts (like parseFloat).
  if (tok.kind != Token::Number || s.empty() || !(isDigit(s[0]) || s[0] == '.' || s[0] == '+' || s[0] == '-'))
    return std::nan("");
  return tok.value;
}

std::vector<Polyline> pathDataToPolylines(std::string_view d, double tolerance) {
  std::vector<Polyline> result;
  Tokenizer tz(d);
  Pt cur{0, 0}, start{0, 0};
  Pt lastCubic, lastQuad;  // last control points, valid while has* is set
  bool hasCubic = false, hasQuad = false;
  std::vector<Pt> poly;
  bool havePoly = false;
  char cmd = 0;

  // A subpath with fewer than 2 points, such as a lone moveto, is dropped. Clearing after the move
  // leaves poly empty and ready for reuse.
  auto emit = [&](bool closed) {
    if (havePoly && poly.size() >= 2) result.push_back(Polyline{std::move(poly), closed});
    poly.clear();
    havePoly = false;
  };
  // Each moveto closes off the previous subpath as open.
  auto startAt = [&](Pt p) {
    emit(false);
    poly.push_back(p);
    havePoly = true;
    start = p;
  };
  // A drawing command after Z with no moveto starts a new polyline at cur, which is the closed
  // subpath's start.
  auto ensurePoly = [&] {
    if (!havePoly) startAt(cur);
  };

  double a[7];
  for (;;) {
    const Token& tok = tz.peek();
    if (tok.kind == Token::End) break;
    if (tok.kind == Token::Command) {
      cmd = tok.cmd;
      tz.consume();
      if (cmd == 'Z' || cmd == 'z') {
        // The closed flag stands for the closing edge, so no point is appended. Setting cmd to 'Z'
        // makes the loop ignore numbers until the next letter.
        emit(true);
        cur = start;
        hasCubic = false;
        hasQuad = false;
        cmd = 'Z';
      }
      continue;
    }
    if (cmd == 0 || cmd == 'Z') {  // numbers with no command to take them
      tz.consume();
      continue;
    }
    int need = argCount(cmd);
    int got = 0;
    bool bad = false;
    while (got < need) {
      const Token& t = tz.peek();
      if (t.kind != Token::Number) break;
      a[got++] = t.value;
      tz.consume();
      // t still refers to peek_, which consume leaves unchanged.
      if (!std::isfinite(t.value)) bad = true;
    }
    // Whatever was drawn so far is emitted as open at the end, even if the subpath would have
    // closed.
    if (bad) break;  // a number beyond range ends the path, like a parse error
    if (got < need) {
      if (tz.peek().kind == Token::End) break;
      continue;  // a command letter cut the segment short: drop it
    }
    bool rel = cmd >= 'a' && cmd <= 'z';
    // Every point of one relative segment uses cur from before that segment as its origin.
    Pt o = rel ? cur : Pt{0, 0};
    switch (cmd) {
      case 'M': case 'm': {
        Pt p = Pt{a[0], a[1]} + o;
        startAt(p);
        cur = p;
        // Further pairs after a moveto are implicit linetos, and a relative moveto stays relative.
        cmd = rel ? 'l' : 'L';
        hasCubic = false;
        hasQuad = false;
        break;
      }
      // H and V keep cur's other coordinate. From (3,4), "h 2" goes to (5,4).
      case 'L': case 'l': case 'H': case 'h': case 'V': case 'v': {
        Pt p = cur;
        if (cmd == 'L' || cmd == 'l') p = Pt{a[0], a[1]} + o;
        else if (cmd == 'H' || cmd == 'h') p.x = a[0] + o.x;
        else p.y = a[0] + o.y;
        ensurePoly();
        poly.push_back(p);
        cur = p;
        hasCubic = false;
        hasQuad = false;
        break;
      }
      case 'C': case 'c': case 'S': case 's': {
        Pt c1, c2, e;
        if (cmd == 'C' || cmd == 'c') {
          c1 = Pt{a[0], a[1]} + o;
          c2 = Pt{a[2], a[3]} + o;
          e = Pt{a[4], a[5]} + o;
        } else {
          // The first control point mirrors the previous one through cur. After a c2 of (1,1) with
          // cur at (2,2), c1 is (3,3).
          c1 = hasCubic ? 2.0 * cur - lastCubic : cur;
          c2 = Pt{a[0], a[1]} + o;
          e = Pt{a[2], a[3]} + o;
        }
        ensurePoly();
        flattenCubic(poly, cur, c1, c2, e, tolerance, 0);
        lastCubic = c2;
        hasCubic = true;
        hasQuad = false;
        cur = e;
        break;
      }
      case 'Q': case 'q': case 'T': case 't': {
        Pt q, e;
        if (cmd == 'Q' || cmd == 'q') {
          q = Pt{a[0], a[1]} + o;
          e = Pt{a[2], a[3]} + o;
        } else {
          q = hasQuad ? 2.0 * cur - lastQuad : cur;
          e = Pt{a[0], a[1]} + o;
        }
        ensurePoly();
        // Raises the quadratic to an exactly equal cubic. For cur=(0,0), q=(3,0) and e=(3,3), c1
        // is (2,0) and c2 is (3,1).
        Pt c1 = cur + (2.0 / 3.0) * (q - cur);
        Pt c2 = e + (2.0 / 3.0) * (q - e);
        flattenCubic(poly, cur, c1, c2, e, tolerance, 0);
        lastQuad = q;
        hasQuad = true;
        hasCubic = false;
        cur = e;
        break;
      }
      case 'A': case 'a': {
        Pt e = Pt{a[5], a[6]} + o;
        ensurePoly();
        // Any nonzero flag value counts as set.
        flattenArc(poly, cur, a[0], a[1], a[2], a[3] != 0, a[4] != 0, e, tolerance);
        cur = e;
        hasCubic = false;
        hasQuad = false;
        break;
      }
      default:
        break;
    }
  }
  emit(false);
  return result;
}

}  // namespace trazalia::cut
