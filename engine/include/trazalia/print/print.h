// Print-shop output written byte by byte: the number forms of PDF content,
// zlib compression, a minimal PDF object writer, a baseline TIFF writer for
// CMYK and 1-bit images, halftone screening of ink coverage into 1-bit film
// rows, the coverage and ink-plane kernels that feed it, and PDF path
// operators and text strings.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trazalia::print {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Numbers in PDF content.

// Rounded half up to 3 decimals, shortest text, no exponent, no trailing
// zeros, never "-0" ("1.5", "0.333", "2"). Non-finite numbers give "0".
std::string f3(double v);

// Transformation-matrix numbers: at least 6 significant digits and at least 3
// decimals (at most 10), rounded half up, in the same text form as `f3`
// (0.0225 → "0.0225", 850.3937 → "850.394").
std::string fm(double v);

// ---------------------------------------------------------------------------
// Compression.

// zlib format (RFC 1950) at the given level; empty only when zlib failed
// (out of memory): a valid stream is never empty.
Bytes deflate(std::span<const std::uint8_t> bytes, int level = 6);

// ---------------------------------------------------------------------------
// PDF object writer: object bodies by number (0 is never used); a reserved
// number has no body until it is set and is written as null if it never is.
class PdfWriter {
 public:
  // The next object number, without body.
  int reserve();
  // Stores the body of a reserved number: the dictionary text (UTF-8, the
  // caller writes /Length) and, with `hasStream`, the stream bytes as they
  // are. Returns the failure, empty on success.
  std::string set(int n, std::string_view dict, std::span<const std::uint8_t> stream = {}, bool hasStream = false);
  // Reserve and set; returns the number.
  int add(std::string_view dict, std::span<const std::uint8_t> stream = {}, bool hasStream = false);
  // Number of objects including the unused 0 (the cross-reference /Size).
  int count() const { return static_cast<int>(bodies_.size()) + 1; }

  struct Built {
    Bytes file;
    std::string error;  // empty on success
  };
  // The whole file: header, the objects in number order, the cross-reference
  // table and the trailer naming the catalogue and the information
  // dictionary (both must have bodies); with a 16-byte `id`, the trailer
  // also carries /ID with it twice.
  Built build(int catalogue, int info, std::span<const std::uint8_t> id = {}) const;

 private:
  struct Body {
    Bytes bytes;
    bool set = false;
  };
  std::vector<Body> bodies_;  // object n at n − 1
};

// ---------------------------------------------------------------------------
// TIFF: one little-endian baseline image, zlib-compressed strips (CMYK,
// chunky, 8 bits a sample, InkSet CMYK; or 1 bit, white is zero).
struct TiffImage {
  int width = 0;
  int height = 0;
  int dpi = 0;
  int rowsPerStrip = 0;
  std::span<const std::uint8_t> icc;  // embedded profile; none when empty
  bool bilevel = false;
};

struct TiffResult {
  Bytes file;
  std::string error;  // empty on success
};

// The file from its compressed strips, which must number
// ceil(height / rowsPerStrip).
TiffResult buildTiff(const TiffImage& image, std::span<const Bytes> strips);

// ---------------------------------------------------------------------------
// Halftone screening.

enum class Dot { Round, Elliptic, Line };

// A halftone screen: the 256 × 256 threshold matrix of a dot shape, built
// once, and the cell size in output pixels (dpi / lpi). Each cell's spot
// value is rounded to 9 decimals and the cells are ranked highest first,
// equal values in cell order, so the matrix is the same on every platform.
class Screen {
 public:
  Screen(Dot dot, double dpi, double lpi);
  // Empty when the screen can be used; else why not (dpi or lpi not positive).
  const std::string& error() const { return error_; }

  // Rank (0 … 65535) of cell (i, j): i along the screen's u axis, j along v.
  int rank(int i, int j) const { return rank_[static_cast<std::size_t>(i) * 256 + j]; }

  // Screens `rows` rows of coverage (one byte per pixel, 0 no ink … 255 full
  // ink, `width` per row) whose first row is the film's row `y0`, at the
  // angle in degrees, into packed 1-bit rows (most significant bit first,
  // each row padded to whole bytes, 1 = ink). Empty with `error` set when
  // the coverage does not hold width × rows bytes.
  Bytes screenRows(std::span<const std::uint8_t> coverage, int width, int rows, int y0, double angleDeg,
                   std::string& error) const;
  // The same rows compressed with `deflate` (level 6): one strip of a film.
  Bytes strip(std::span<const std::uint8_t> coverage, int width, int rows, int y0, double angleDeg,
              std::string& error) const;

 private:
  std::vector<std::uint16_t> rank_;
  std::vector<std::uint8_t> level_;  // a pixel is ink when its coverage reaches its cell's level (1 … 255)
  // Levels of the cells a screen at 0°, 90°, 180° or 270° reaches, ranked
  // among themselves, by the step along the axis (the last few kept).
  const std::vector<std::uint8_t>& levelsFor(std::uint64_t du, std::uint64_t dv) const;
  mutable std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> axisLevels_;
  double cell_ = 1;                         // output pixels per screen cell
  std::string error_;
};

// Cosine and sine of an angle in degrees, computed with a fixed sequence of
// IEEE operations (no library trigonometry), so that native code and the
// WebAssembly module agree to the last bit.
double cosDeg(double deg);
double sinDeg(double deg);

// ---------------------------------------------------------------------------
// Plate kernels.

// Ink coverage of a rendered grey plate, one byte per RGBA pixel:
// (255 − red) × alpha / 255 rounded, then 255 wherever the marks' alpha is
// above 100 (the printer's marks print on every plate). `marksAlpha` is
// empty or one byte per pixel. Empty with `error` set on a size mismatch.
Bytes plateCoverage(std::span<const std::uint8_t> rgba, std::span<const std::uint8_t> marksAlpha,
                    std::string& error);

// The four inks of CMYK bytes (four per pixel) as separate planes; with
// `invert` each byte is 255 − ink (grey plates where white is no ink).
std::array<Bytes, 4> splitInks(std::span<const std::uint8_t> cmyk, bool invert);

// ---------------------------------------------------------------------------
// PDF path operators and text.

// Path operators of a command list: `codes` are 'M', 'L', 'C', 'Q' and 'Z'
// (absolute), `coords` the numbers of each command in order (M and L 2, C 6,
// Q 4, Z none), each coordinate minus (dx, dy). One line per command ending
// in LF: the numbers in `f3` form and "m", "l" or "c" (a quadratic raised
// to a cubic), or "h" alone. Stops at the first command that is unknown or
// lacks numbers, keeping the lines before it.
std::string pathOps(std::span<const std::uint8_t> codes, std::span<const double> coords, double dx, double dy);

// A PDF text string in hexadecimal form: "<FEFF", each UTF-16 code unit of
// the UTF-8 text as four upper-case hexadecimal digits, ">". Invalid UTF-8
// sequences become U+FFFD.
std::string pdfTextHex(std::string_view utf8);

}  // namespace trazalia::print
