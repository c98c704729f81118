// The installed-font scanner behind the commands `fuentes_sistema` and
// `leer_fuente_sistema`: finds the font folders, lists every face of every
// TrueType/OpenType file or collection in them by reading only headers, the
// name table and the start of the OS/2 table, and cuts single faces out of
// collections for the editor's font parser. Plain C++, no window system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace trazalia::host {

// One face of an installed font file, as the editor receives it.
struct SystemFont {
  std::string ruta;          // path as found by the walk (UTF-8, U+FFFD for bytes that are not text)
  std::uint32_t indice = 0;  // face index: 0 for a single face, position in a collection's offset table
  std::string familia, completo, postscript;
  std::uint16_t peso = 400;  // 100 to 1000
  bool cursiva = false;
};

// Windows font folders from the two environment values (nullptr = unset):
// WINDIR (or "C:\Windows") + "Fonts", then LOCALAPPDATA +
// "Microsoft\Windows\Fonts" when set. Pure; joins with backslashes. An empty
// value counts as unset.
std::vector<std::string> windowsFontDirs(const char* windir, const char* localappdata);

// Linux font folders: /usr/share/fonts, /usr/local/share/fonts,
// HOME/.local/share/fonts, HOME/.fonts, then each absolute entry of
// XDG_DATA_DIRS (default "/usr/local/share:/usr/share" when unset or empty)
// + "/fonts". Duplicates are removed keeping the first; the HOME entries are
// left out when home is null or empty. Pure.
std::vector<std::string> linuxFontDirs(const char* home, const char* xdgDataDirs);

// This platform's font folders from the real environment.
std::vector<std::string> systemFontDirs();

// True when the extension is ttf, otf, ttc or otc in any case.
bool isFontFile(const std::filesystem::path& p);

// Every face of every font file under the folders (walked four levels deep),
// in folder, walk and face order. Never fails as a whole: folders, files and
// faces that cannot be read are skipped.
std::vector<SystemFont> listSystemFonts(const std::vector<std::string>& dirs);

// Describes the face whose table directory starts at `offset` of an in-memory
// font file, by the same rules as the listing; nullopt when it yields no record.
std::optional<SystemFont> describeFaceBytes(std::span<const std::uint8_t> file, std::uint64_t offset,
                                            const std::string& ruta, std::uint32_t indice);

struct FontBytes {
  std::vector<std::uint8_t> bytes;
  std::string error;  // the Spanish text shown to the user; empty on success
  bool ok() const { return error.empty(); }
};

// `leer_fuente_sistema`: the bytes of face `indice` of the font file `ruta` as
// a standalone single-face file, provided the file really lies inside one of
// the folders (after resolving links and relative parts).
FontBytes readSystemFont(const std::string& ruta, std::uint32_t indice, const std::vector<std::string>& dirs);

// Cuts face `indice` out of a collection already in memory; any other file is
// returned unchanged.
FontBytes extractFace(std::span<const std::uint8_t> file, std::uint32_t indice);

// The JSON list answered by `fuentes_sistema`: one object per record with the
// keys ruta, indice, familia, completo, postscript, peso, cursiva in that order.
std::string fontsToJson(const std::vector<SystemFont>& fonts);

}  // namespace trazalia::host
