// Listing the installed fonts of a large system: 2,000 font files (three in
// four single faces, one in four collections of three faces), each carrying
// about 100 KB of outline data ahead of its name table, as real fonts do. The
// scan reads headers, names and OS/2 by seeking; the second figure reads every
// file whole, the cost the scan avoids.
#include "fonts/font_scanner.h"
#include "font_bytes.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace trazalia::host;
using namespace trazalia::host::fontbytes;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 2000;
constexpr std::size_t kOutlineBytes = 100 * 1024;

// Windows US-English and Macintosh records for family, style, full and
// PostScript names, as common fonts carry them.
Bytes nameTable(const std::string& family, const std::string& style) {
  const std::string texts[] = {family, style, family + " " + style, family + "-" + style};
  const std::uint16_t ids[] = {1, 2, 4, 6};
  std::vector<Name> names;
  for (int i = 0; i < 4; ++i) names.push_back(mac(ids[i], texts[i]));
  for (int i = 0; i < 4; ++i) names.push_back(win(ids[i], std::u16string(texts[i].begin(), texts[i].end())));
  return fontbytes::nameTable(names);
}

Bytes os2(std::uint16_t weight, bool italic) {
  Bytes t(96, 0);
  t[1] = 4;
  t[4] = static_cast<std::uint8_t>(weight >> 8);
  t[5] = static_cast<std::uint8_t>(weight);
  t[63] = italic ? 1 : 0;
  return t;
}

// A font file of `faces` faces (a collection when more than one). All faces
// share one outline table placed first; each has its own OS/2 and name.
Bytes fontFile(int number, int faces) {
  static const char* const styles[] = {"Regular", "Bold", "Italic", "Light", "Black Italic"};
  static const std::uint16_t weights[] = {400, 700, 400, 300, 900};
  const bool collection = faces > 1;
  const std::size_t header = collection ? 12 + 4 * static_cast<std::size_t>(faces) : 0;
  const std::size_t directory = 12 + 16 * 3;
  Bytes out(header + directory * static_cast<std::size_t>(faces), 0);
  if (collection) {
    std::copy_n("ttcf", 4, out.begin());
    set32(out, 4, 0x00010000);
    set32(out, 8, static_cast<std::uint32_t>(faces));
  }
  const std::uint32_t glyfAt = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < kOutlineBytes; ++i) out.push_back(static_cast<std::uint8_t>(i * 31 + number));

  for (int f = 0; f < faces; ++f) {
    const std::size_t at = header + directory * static_cast<std::size_t>(f);
    if (collection) set32(out, 12 + 4 * static_cast<std::size_t>(f), static_cast<std::uint32_t>(at));
    const int s = (number + f) % 5;
    Bytes tables[] = {os2(weights[s], s == 2 || s == 4), {},
                      nameTable("Familia " + std::to_string(number), styles[s])};
    set32(out, at, 0x00010000);
    out[at + 5] = 3;
    const char* tags[] = {"OS/2", "glyf", "name"};
    for (int t = 0; t < 3; ++t) {
      const std::size_t e = at + 12 + 16 * static_cast<std::size_t>(t);
      std::copy_n(tags[t], 4, out.begin() + static_cast<std::ptrdiff_t>(e));
      if (t == 1) {
        set32(out, e + 8, glyfAt);
        set32(out, e + 12, static_cast<std::uint32_t>(kOutlineBytes));
        continue;
      }
      pad4(out);
      set32(out, e + 8, static_cast<std::uint32_t>(out.size()));
      set32(out, e + 12, static_cast<std::uint32_t>(tables[t].size()));
      out.insert(out.end(), tables[t].begin(), tables[t].end());
    }
  }
  return out;
}

// The generated folder, made on first use and removed when the program ends.
struct FontFolder {
  fs::path root;
  std::size_t faces = 0;

  FontFolder() {
    std::string tmpl = (fs::temp_directory_path() / "trazalia-font-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    for (int n = 0; n < kFiles; ++n) {
      const int faceCount = n % 4 == 3 ? 3 : 1;
      fs::path dir = root / ("grupo" + std::to_string(n % 20));
      fs::create_directories(dir);
      Bytes bytes = fontFile(n, faceCount);
      std::ofstream(dir / ("fuente" + std::to_string(n) + (faceCount > 1 ? ".ttc" : ".ttf")), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      faces += static_cast<std::size_t>(faceCount);
    }
  }
  ~FontFolder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const FontFolder& folder() {
  static FontFolder f;
  return f;
}

void BM_ListSystemFonts(benchmark::State& state) {
  const FontFolder& f = folder();
  const std::vector<std::string> dirs = {f.root.string()};
  std::size_t found = 0;
  for (auto _ : state) {
    auto fonts = listSystemFonts(dirs);
    found = fonts.size();
    benchmark::DoNotOptimize(fonts.data());
  }
  if (found != f.faces) state.SkipWithError("the scan missed faces");
  state.counters["faces"] = static_cast<double>(found);
  state.counters["files"] = kFiles;
}

// Reference: the same files read whole, as a scan that loaded them would.
void BM_ReadEveryFileWhole(benchmark::State& state) {
  const FontFolder& f = folder();
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(f.root)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
      bytes += data.size();
      benchmark::DoNotOptimize(data.data());
    }
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

}  // namespace

BENCHMARK(BM_ListSystemFonts)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK(BM_ReadEveryFileWhole)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

BENCHMARK_MAIN();
