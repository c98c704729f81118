/*
 * Writes and reads one packed blob: the 8-byte magic, a 4-byte file count, then per file a 2-byte
 * path length, the path, and 8-byte offset, packed size and original size (all little-endian),
 * followed by every compressed body in table order. `buildPack` writes this layout and the
 * `PackagedFiles` constructor parses it into `entries_`, keeping only a view of the blob. Bodies
 * are decompressed one request at a time by `unpack`. `serve` consults the models folder first,
 * then defers to `lookup`, whose last resort is "/index.html".
 */
#include "packaged.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "paths.h"
#include "percent.h"

namespace trazalia::host {
namespace {

constexpr char kMagic[8] = {'T', 'R', 'Z', 'P', 'A', 'C', 'K', '1'};

// Appends the low `bytes` bytes of `v`, least significant first; put(out, 0x0102, 2) appends 0x02
// then 0x01.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Fails without touching `at` or `v` when fewer than `bytes` bytes remain, so every caller can
// stop at the first short read.
bool get(std::span<const std::uint8_t> in, std::size_t& at, int bytes, std::uint64_t& v) {
  if (at + static_cast<std::size_t>(bytes) > in.size()) return false;
  v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(in[at + static_cast<std::size_t>(i)]) << (8 * i);
  at += static_cast<std::size_t>(bytes);
  return true;
}

}  // namespace

std::vector<std::uint8_t> buildPack(const std::map<std::string, std::vector<std::uint8_t>>& files, int quality) {
  std::vector<std::vector<std::uint8_t>> packed;
  for (const auto& [path, data] : files) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    // A bound of zero would give an empty output buffer, so a margin over the input size is used
    // instead.
    if (size == 0) size = data.size() + 1024;
    std::vector<std::uint8_t> out(size);
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(), data.data(), &size,
                               out.data()))
      throw std::runtime_error("brotli: no se pudo comprimir " + path);
    out.resize(size);
    packed.push_back(std::move(out));
  }
  std::vector<std::uint8_t> blob(kMagic, kMagic + 8);
  put(blob, files.size(), 4);
  // Table size, needed before any offset is known: 12 for magic and count, and per file 2 + path
  // length + 24. One file "/a.js" gives 12 + 2 + 5 + 24 = 43, so its body starts at byte 43.
  std::size_t header = 12;
  for (const auto& [path, data] : files) header += 2 + path.size() + 24;
  // Offsets count from the start of the blob, not from the end of the table.
  std::uint64_t offset = header;
  std::size_t k = 0;
  for (const auto& [path, data] : files) {
    put(blob, path.size(), 2);
    blob.insert(blob.end(), path.begin(), path.end());
    put(blob, offset, 8);
    put(blob, packed[k].size(), 8);
    put(blob, data.size(), 8);
    offset += packed[k].size();
    ++k;
  }
  for (const auto& p : packed) blob.insert(blob.end(), p.begin(), p.end());
  return blob;
}

std::string mimeType(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".icc", "application/vnd.iccprofile"},
      {".onnx", "application/octet-stream"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (auto [ext, type] : types)
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return std::string(type);
  return "application/octet-stream";
}

PackagedFiles::PackagedFiles(std::span<const std::uint8_t> blob) : blob_(blob) {
  // Without the magic the table stays empty, so every lookup yields nothing.
  if (blob.size() < 12 || std::memcmp(blob.data(), kMagic, 8) != 0) return;
  std::size_t at = 8;
  std::uint64_t count = 0;
  get(blob, at, 4, count);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t len = 0, off = 0, packed = 0, original = 0;
    // A truncated table stops parsing but keeps the entries already read.
    if (!get(blob, at, 2, len) || at + len > blob.size()) return;
    std::string path(reinterpret_cast<const char*>(blob.data() + at), static_cast<std::size_t>(len));
    at += static_cast<std::size_t>(len);
    if (!get(blob, at, 8, off) || !get(blob, at, 8, packed) || !get(blob, at, 8, original)) return;
    // Compared by subtraction so that off + packed cannot overflow.
    if (off > blob.size() || packed > blob.size() - off) return;
    entries_[path] = Entry{off, packed, original};
  }
}

std::optional<Served> PackagedFiles::unpack(const std::string& path) const {
  auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  const Entry& e = it->second;
  // The body is sized from the stored original size; anything but an exact fill counts as failure.
  Served s{path, mimeType(path), std::vector<std::uint8_t>(static_cast<std::size_t>(e.original))};
  std::size_t size = s.body.size();
  if (BrotliDecoderDecompress(static_cast<std::size_t>(e.packed), blob_.data() + e.offset, &size, s.body.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != s.body.size())
    return std::nullopt;
  return s;
}

namespace {

// The request's path without query and fragment, percent-escapes decoded, starting with "/".
std::string requestPath(std::string_view request) {
  auto cut = request.find_first_of("?#");
  if (cut != std::string_view::npos) request = request.substr(0, cut);
  // A path whose escapes do not decode is used as written.
  std::string path = percentDecode(request).value_or(std::string(request));
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

}  // namespace

std::optional<Served> PackagedFiles::serve(std::string_view request, const std::string& modelsDir) const {
  const std::string path = requestPath(request);
  constexpr std::string_view prefix = "/models/", suffix = ".onnx";
  // A packaged entry with the same path takes precedence over a file in the models folder. The
  // length test keeps the name non-empty: "/models/a.onnx" is 14 characters against 13.
  if (!modelsDir.empty() && !entries_.count(path) && path.size() > prefix.size() + suffix.size() &&
      path.compare(0, prefix.size(), prefix) == 0 &&
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    const std::string name = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    bool valid = true;
    for (char c : name)
      valid = valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
    std::error_code ec;
    const std::filesystem::path file = pathFromUtf8(modelsDir) / (name + ".onnx");
    if (valid && std::filesystem::is_regular_file(file, ec)) {
      if (auto body = readWholeFile(file)) return Served{path, mimeType(path), std::move(*body)};
    }
  }
  return lookup(request);
}

std::optional<Served> PackagedFiles::lookup(std::string_view request) const {
  std::string path = requestPath(request);
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // For "/docs/" the candidates are "/docs/", "/docs.html" and "/docs/index.html"; for "/" the
  // third is "/index.html".
  for (const std::string& candidate : {path, trimmed + ".html", (trimmed == "/" ? "" : trimmed) + "/index.html"}) {
    if (entries_.count(candidate)) return unpack(candidate);
  }
  // Any unmatched path gets the start page, so client-side routes still load the editor.
  return unpack("/index.html");
}

}  // namespace trazalia::host
