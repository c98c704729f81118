// The PDF object writer: bodies by object number, then one file with a
// byte-exact cross-reference table.
#include <trazalia/print/print.h>

#include <cstdio>
#include <string>

namespace trazalia::print {

namespace {

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

}  // namespace

// Object numbers are 1-based: the new, empty body's number equals the new count.
int PdfWriter::reserve() {
  bodies_.emplace_back();
  return static_cast<int>(bodies_.size());
}

// Returns an empty string on success and a message for an unreserved number; setting an object
// again replaces its earlier bytes.
std::string PdfWriter::set(int n, std::string_view dict, std::span<const std::uint8_t> stream, bool hasStream) {
  if (n < 1 || n > static_cast<int>(bodies_.size()))
    return "El objeto PDF " + std::to_string(n) + " no está reservado.";
  Body& b = bodies_[static_cast<std::size_t>(n) - 1];
  b.bytes.clear();
  // The extra 64 bytes leave room for the object header and stream keywords.
  b.bytes.reserve(dict.size() + stream.size() + 64);
  append(b.bytes, std::to_string(n) + " 0 obj\n");
  append(b.bytes, dict);
  append(b.bytes, "\n");
  if (hasStream) {
    append(b.bytes, "stream\n");
    b.bytes.insert(b.bytes.end(), stream.begin(), stream.end());
    append(b.bytes, "\nendstream\n");
  }
  append(b.bytes, "endobj\n");
  b.set = true;
  return {};
}

int PdfWriter::add(std::string_view dict, std::span<const std::uint8_t> stream, bool hasStream) {
  const int n = reserve();
  set(n, dict, stream, hasStream);
  return n;
}

// Rejects a catalogue or info object that has no body and an ID of any length other than 0 or 16.
// Otherwise it lays out the header, every object in number order, the cross-reference table and
// the trailer.
PdfWriter::Built PdfWriter::build(int catalogue, int info, std::span<const std::uint8_t> id) const {
  Built r;
  auto hasBody = [&](int n) { return n >= 1 && n <= static_cast<int>(bodies_.size()) && bodies_[n - 1].set; };
  if (!hasBody(catalogue)) {
    r.error = "El catálogo del PDF (objeto " + std::to_string(catalogue) + ") no tiene contenido.";
    return r;
  }
  if (!hasBody(info)) {
    r.error = "La información del PDF (objeto " + std::to_string(info) + ") no tiene contenido.";
    return r;
  }
  if (!id.empty() && id.size() != 16) {
    r.error = "El identificador del PDF debe tener 16 bytes.";
    return r;
  }
  // Size estimate: header, trailer slack, 20 bytes per cross-reference entry and about 32 bytes
  // per placeholder object.
  std::size_t total = 19 + 64 + 20 * (bodies_.size() + 1) + 256;
  for (const Body& b : bodies_) total += b.set ? b.bytes.size() : 32;
  Bytes& out = r.file;
  out.reserve(total);
  // Fixed 19-byte file header.
  static const std::uint8_t kHeader[] = {0x25, 0x50, 0x44, 0x46, 0x2D, 0x31, 0x2E, 0x36, 0x0A, 0x25,
                                         0xC3, 0xA2, 0xC3, 0xA3, 0xC3, 0x8F, 0xC3, 0x93, 0x0A};
  out.assign(std::begin(kHeader), std::end(kHeader));
  std::vector<std::size_t> offsets(bodies_.size());
  for (std::size_t i = 0; i < bodies_.size(); ++i) {
    offsets[i] = out.size();
    if (bodies_[i].set)
      out.insert(out.end(), bodies_[i].bytes.begin(), bodies_[i].bytes.end());
    else
      append(out, std::to_string(i + 1) + " 0 obj\nnull\nendobj\n");
  }
  const std::size_t xref = out.size();
  // Cross-reference offsets have ten digits.
  if (xref > 9999999999ULL) {
    r.file.clear();
    r.error = "El PDF es demasiado grande.";
    return r;
  }
  const std::string count = std::to_string(bodies_.size() + 1);
  // Entry 0 is the free-list head, so the count is one more than the number of objects.
  append(out, "xref\n0 " + count + "\n0000000000 65535 f \n");
  char entry[32];
  for (std::size_t off : offsets) {
    // Each entry is exactly 20 bytes: ten-digit offset, space, five-digit generation, space,
    // keyword, space, newline.
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(off));
    append(out, entry);
  }
  std::string trailer = "trailer\n<< /Size " + count + " /Root " + std::to_string(catalogue) + " 0 R /Info " +
                        std::to_string(info) + " 0 R";
  if (!id.empty()) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (std::uint8_t b : id) {
      hex += kHex[b >> 4];
      hex += kHex[b & 0xF];
    }
    trailer += " /ID [<" + hex + "> <" + hex + ">]";
  }
  // startxref gives the byte offset of the xref keyword.
  trailer += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  append(out, trailer);
  return r;
}

}  // namespace trazalia::print
