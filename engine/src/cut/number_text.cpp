// Natively the standard's locale-free <charconv> does the work. The C++ library
// of the WebAssembly toolchain has no floating-point <charconv>; there the C
// functions serve, as a WebAssembly module always runs in the "C" locale.
#include "number_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace trazalia::cut {

#if defined(__EMSCRIPTEN__)

namespace {
double readBack(const char* s) { return std::strtod(s, nullptr); }
}  // namespace

double parseDecimal(std::string_view token) {
  std::string s(token);
  if (s.empty()) return std::nan("");
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str()) return std::nan("");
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
