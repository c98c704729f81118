// zlib compression, as the PDF filter FlateDecode and TIFF compression 8 read it.
#include <trazalia/print/print.h>

#include <zlib.h>

#include <algorithm>

namespace trazalia::print {

Bytes deflate(std::span<const std::uint8_t> bytes, int level) {
  z_stream z{};
  if (deflateInit(&z, std::clamp(level, 0, 9)) != Z_OK) return {};
  // zlib counts in 32-bit units: input and output move at most 1 GB a call.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  Bytes out(static_cast<std::size_t>(deflateBound(&z, static_cast<uLong>(bytes.size()))) + 64);
  std::size_t in = 0, produced = 0;
  for (;;) {
    const std::size_t feed = std::min(bytes.size() - in, kChunk);
    const bool last = in + feed == bytes.size();
    if (produced == out.size()) out.resize(out.size() + out.size() / 2 + 64);
    const std::size_t room = std::min(out.size() - produced, kChunk);
    z.next_in = const_cast<Bytef*>(bytes.data() + in);
    z.avail_in = static_cast<uInt>(feed);
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(room);
    const int rc = ::deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    produced += room - z.avail_out;
    in += feed - z.avail_in;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      deflateEnd(&z);
      return {};
    }
  }
  deflateEnd(&z);
  out.resize(produced);
  return out;
}

}  // namespace trazalia::print
