// Number forms of PDF content, path operators and text strings.
#include <trazalia/print/print.h>

#include <cmath>
#include <string>

#include "../cut/number_text.h"

namespace trazalia::print {

namespace {

// Ties go up (towards +∞), as JavaScript's Math.round does.
double roundHalfUp(double v) {
  double r = std::floor(v);
  if (v - r >= 0.5) r += 1;
  return r;
}

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

// `v` rounded half up to `decimals` places, written without exponent and
// without trailing zeros; never "-0". Integers are exact below 2^53, so the
// scaled value is written digit by digit; for values too large to keep
// those decimals the decimals are dropped one by one.
void appendDecimal(std::string& out, double v, int decimals) {
  if (!std::isfinite(v)) {
    out += '0';
    return;
  }
  double k = roundHalfUp(v * kPow10[decimals]);
  while (std::abs(k) >= 9e15 && decimals > 0) k = roundHalfUp(v * kPow10[--decimals]);
  if (std::abs(k) >= 9e15) {
    out += cut::shortestFixed(k);
    return;
  }
  long long n = static_cast<long long>(k);
  if (n == 0) {
    out += '0';
    return;
  }
  if (n < 0) {
    out += '-';
    n = -n;
  }
  const long long scale = static_cast<long long>(kPow10[decimals]);
  out += std::to_string(n / scale);
  long long frac = n % scale;
  if (frac == 0) return;
  std::string digits(static_cast<std::size_t>(decimals), '0');
  for (int i = decimals - 1; i >= 0; --i, frac /= 10) digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + frac % 10);
  digits.erase(digits.find_last_not_of('0') + 1);
  out += '.';
  out += digits;
}

// Decimals that keep 6 significant digits, at least 3 and at most 10: the
// magnitude is found by comparison, not by a logarithm, so that every
// platform picks the same count.
int matrixDecimals(double v) {
  const double a = std::abs(v);
  if (a >= 100) return 3;
  if (a >= 10) return 4;
  if (a >= 1) return 5;
  if (a >= 0.1) return 6;
  if (a >= 0.01) return 7;
  if (a >= 0.001) return 8;
  if (a >= 0.0001) return 9;
  return 10;
}

void appendHex4(std::string& out, unsigned unit) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

}  // namespace

std::string f3(double v) {
  std::string s;
  appendDecimal(s, v, 3);
  return s;
}

std::string fm(double v) {
  std::string s;
  appendDecimal(s, v, matrixDecimals(v));
  return s;
}

std::string pathOps(std::span<const std::uint8_t> codes, std::span<const double> coords, double dx, double dy) {
  std::string out;
  std::size_t at = 0;
  double cx = 0, cy = 0;        // current point
  double sx = 0, sy = 0;        // start of the current subpath
  auto point = [&](std::size_t k, double& x, double& y) {
    x = coords[at + k] - dx;
    y = coords[at + k + 1] - dy;
  };
  auto numbers = [&](std::initializer_list<double> values, const char* op) {
    for (double v : values) {
      appendDecimal(out, v, 3);
      out += ' ';
    }
    out += op;
    out += '\n';
  };
  for (std::uint8_t code : codes) {
    const std::size_t need = code == 'M' || code == 'L' ? 2 : code == 'C' ? 6 : code == 'Q' ? 4 : code == 'Z' ? 0 : SIZE_MAX;
    if (need == SIZE_MAX || coords.size() - at < need) break;
    double x1, y1, x2, y2, x, y;
    switch (code) {
      case 'M':
        point(0, x, y);
        numbers({x, y}, "m");
        cx = sx = x;
        cy = sy = y;
        break;
      case 'L':
        point(0, x, y);
        numbers({x, y}, "l");
        cx = x;
        cy = y;
        break;
      case 'C':
        point(0, x1, y1);
        point(2, x2, y2);
        point(4, x, y);
        numbers({x1, y1, x2, y2, x, y}, "c");
        cx = x;
        cy = y;
        break;
      case 'Q': {
        double qx, qy;
        point(0, qx, qy);
        point(2, x, y);
        // The same curve as a cubic: each control two thirds of the way
        // from its end point to the quadratic's control.
        numbers({cx + 2.0 / 3.0 * (qx - cx), cy + 2.0 / 3.0 * (qy - cy), x + 2.0 / 3.0 * (qx - x),
                 y + 2.0 / 3.0 * (qy - y), x, y},
                "c");
        cx = x;
        cy = y;
        break;
      }
      default:  // 'Z'
        out += "h\n";
        cx = sx;
        cy = sy;
        break;
    }
    at += need;
  }
  return out;
}

std::string pdfTextHex(std::string_view s) {
  std::string out = "<FEFF";
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    unsigned c = b[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    unsigned cp = 0xFFFD;
    if (len == 1) {
      cp = c;
    } else if (len > 1 && i + len <= n) {
      cp = c & (0x7F >> len);
      bool ok = true;
      for (std::size_t k = 1; k < len; ++k) {
        if ((b[i + k] & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (b[i + k] & 0x3F);
      }
      static const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
        len = 1;  // resynchronise on the next byte
      }
    } else {
      len = 1;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      appendHex4(out, 0xD800 + (cp >> 10));
      appendHex4(out, 0xDC00 + (cp & 0x3FF));
    } else {
      appendHex4(out, cp);
    }
  }
  out += '>';
  return out;
}

}  // namespace trazalia::print
