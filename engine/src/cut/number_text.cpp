// Natively the standard's locale-free <charconv> does the work. The C++ library
// of the WebAssembly toolchain has no floating-point <charconv>; there the C
// functions serve, as a WebAssembly module always runs in the "C" locale.
#include "number_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

namespace trazalia::cut {

#if defined(__EMSCRIPTEN__)

namespace {
double readBack(const char* s) { return std::strtod(s, nullptr); }

// The common case of path data, read exactly without strtod (which is slow
// in the WebAssembly C library): at most 15 significant digits and a small
// power of ten. Both the digits and the power are exact doubles then, so one
// correctly rounded multiplication or division gives the correctly rounded
// value. Returns false when the token needs the general reader.
bool fastDecimal(std::string_view t, double& out) {
  static const double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  std::uint64_t m = 0;
  int digits = 0, scale = 0;
  bool any = false;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, any = true) {
    if (m == 0 && t[i] == '0') continue;  // leading zeros carry nothing
    if (++digits > 15) return false;
    m = m * 10 + static_cast<std::uint64_t>(t[i] - '0');
  }
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, any = true) {
      if (m == 0 && t[i] == '0') {
        --scale;
        continue;
      }
      if (++digits > 15) return false;
      m = m * 10 + static_cast<std::uint64_t>(t[i] - '0');
      --scale;
    }
  }
  if (!any) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) eneg = t[i++] == '-';
    int e = 0;
    bool edigits = false;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, edigits = true) {
      if (e > 1000) return false;
      e = e * 10 + (t[i] - '0');
    }
    if (!edigits) return false;
    scale += eneg ? -e : e;
  }
  if (i != t.size()) return false;
  double v = static_cast<double>(m);
  if (m == 0) {
    v = 0;
  } else if (scale >= 0 && scale <= 22) {
    v *= pow10[scale];
  } else if (scale < 0 && scale >= -22) {
    v /= pow10[-scale];
  } else {
    return false;
  }
  out = neg ? -v : v;
  return true;
}
}  // namespace

double parseDecimal(std::string_view token) {
  if (token.empty()) return std::nan("");
  if (double fast; fastDecimal(token, fast)) return fast;
  // Number tokens are short: a buffer on the stack spares an allocation per
  // number (path data holds millions of them).
  char small[64];
  std::string large;
  const char* text;
  if (token.size() < sizeof small) {
    std::memcpy(small, token.data(), token.size());
    small[token.size()] = 0;
    text = small;
  } else {
    large.assign(token);
    text = large.c_str();
  }
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text) return std::nan("");
  return v;  // strtod already gives +/-HUGE_VAL on overflow and 0 on underflow
}

void appendShortest(std::string& out, double v) {
  char buf[40];
  for (int p = 1; p <= 17; ++p) {
    std::snprintf(buf, sizeof buf, "%.*g", p, v);
    if (readBack(buf) == v || std::isnan(v)) break;
  }
  out += buf;
}

std::string shortestFixed(double v) {
  char buf[400];
  for (int p = 0; p <= 340; ++p) {
    std::snprintf(buf, sizeof buf, "%.*f", p, v);
    if (readBack(buf) == v) break;
  }
  return buf;
}

std::string fixedDigits(double v, int precision) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", precision, v);
  return buf;
}

#else

double parseDecimal(std::string_view tok) {
  if (!tok.empty() && tok.front() == '+') tok.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Out of range either way: a negative exponent underflows to zero,
    // anything else overflows.
    auto e = tok.find_first_of("eE");
    bool negExp = e != std::string_view::npos && e + 1 < tok.size() && tok[e + 1] == '-';
    if (negExp) return 0.0;
    return tok.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  if (ec != std::errc() || ptr == tok.data()) return std::nan("");
  return v;
}

void appendShortest(std::string& out, double v) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::string shortestFixed(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string fixedDigits(double v, int precision) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
  return std::string(buf, r.ptr);
}

#endif

}  // namespace trazalia::cut
