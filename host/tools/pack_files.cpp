// Build step: packs every file under a folder into the blob the Host embeds.
//   trazalia-pack DIR OUT
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include "packaged.h"

// Reads every regular file under DIR into memory, keyed by its path from DIR, and writes the blob
// buildPack makes from them to OUT.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "uso: trazalia-pack CARPETA SALIDA\n";
    return 2;
  }
  namespace fs = std::filesystem;
  fs::path root = argv[1];
  // A sorted map, so buildPack receives the files in path order whatever order the directory walk
  // yields.
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::error_code ec;
  // The error_code overloads stop the walk at the first failure instead of throwing; ec is checked
  // after the loop.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    if (it->path().extension() == ".map") continue;  // source maps stay out of the executable
    std::ifstream in(it->path(), std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keys use forward slashes and a leading slash, so DIR/icc/sRGB.icc becomes "/icc/sRGB.icc".
    files["/" + fs::relative(it->path(), root).generic_string()] = std::move(data);
  }
  // A failed walk exits without writing OUT.
  if (ec) {
    std::cerr << "no se pudo leer " << root << ": " << ec.message() << "\n";
    return 1;
  }
  auto blob = trazalia::host::buildPack(files);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  // Catches a failure to open OUT as well as a failed write.
  if (!out) {
    std::cerr << "no se pudo escribir " << argv[2] << "\n";
    return 1;
  }
  std::cout << files.size() << " archivos empaquetados (" << blob.size() << " bytes)\n";
  return 0;
}
