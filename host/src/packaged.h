// The editor's files packed into the executable: a table keyed by request
// path, each file brotli-compressed at build time and decompressed when
// served.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trazalia::host {

// Packs files (request path -> contents) into one blob.
std::vector<std::uint8_t> buildPack(const std::map<std::string, std::vector<std::uint8_t>>& files, int quality = 9);

struct Served {
  std::string path;  // the entry that answered
  std::string mime;
  std::vector<std::uint8_t> body;
};

// Content type of a request path by its extension.
std::string mimeType(std::string_view path);

class PackagedFiles {
 public:
  // Reads the table of a blob made by buildPack; an unreadable blob gives an
  // empty table.
  explicit PackagedFiles(std::span<const std::uint8_t> blob);

  // The file for a request path (query and fragment ignored, percent-escapes
  // decoded): the path itself, path + ".html", path + "/index.html", and
  // finally "/index.html", so an unknown path yields the start page. Nothing
  // only when even the start page is missing or a file cannot be unpacked.
  std::optional<Served> lookup(std::string_view requestPath) const;

  bool contains(const std::string& path) const { return entries_.count(path) != 0; }

  // The answer to a request: as `lookup`, except that "/models/{name}.onnx"
  // which the packaged files do not hold is the model of that name in
  // `modelsDir` (the installation's "modelos" folder, where a user may put a
  // model of their own), when it is there. Names are letters, digits, "-"
  // and "_" only, so a request never reaches outside that folder.
  std::optional<Served> serve(std::string_view requestPath, const std::string& modelsDir) const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint64_t offset, packed, original;
  };
  std::optional<Served> unpack(const std::string& path) const;

  std::span<const std::uint8_t> blob_;
  std::map<std::string, Entry> entries_;
};

}  // namespace trazalia::host
