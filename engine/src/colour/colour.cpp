// The colour engine on Little CMS 2 (see trazalia/colour/colour.h).
#include <trazalia/colour/colour.h>

#include <lcms2.h>

#include "grid.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace trazalia::colour {

namespace {

// Deleter that lets a std::unique_ptr<void> own a Little CMS profile handle; a null pointer is
// skipped, so an empty ProfilePtr can be reset or destroyed freely.
struct ProfileCloser {
  void operator()(void* p) const {
    if (p) cmsCloseProfile(p);
  }
};
// Same pattern for transform handles; these are the values of the transform and grid-building
// caches.
struct TransformDeleter {
  void operator()(void* t) const {
    if (t) cmsDeleteTransform(t);
  }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;
using TransformPtr = std::unique_ptr<void, TransformDeleter>;

// Little CMS reports problems through a global handler; this engine reports
// its own messages instead, so the handler stays silent.
void quiet(cmsContext, cmsUInt32Number, const char*) {}
// Shared by every Engine, so the silent handler is installed once per process, however many
// engines are made.
std::once_flag quietOnce;

// Real CMYK output profiles are a few megabytes at most.
constexpr std::size_t kLargestProfile = 32u << 20;

// User-facing failure texts, in Spanish like every message this engine returns; an empty string
// means success.
const char* const kNotIcc = "El archivo no es un perfil ICC válido.";
const char* const kNoProfile = "El perfil de color no está disponible.";
const char* const kNoTransform = "No se pudo crear la conversión de color con ese perfil.";

// Names a colour space for the message addProfile gives when a profile is not CMYK; any signature
// not listed gives "?".
std::string spaceName(cmsColorSpaceSignature s) {
  switch (s) {
    case cmsSigXYZData: return "XYZ";
    case cmsSigLabData: return "Lab";
    case cmsSigLuvData: return "Luv";
    case cmsSigYCbCrData: return "YCbr";
    case cmsSigYxyData: return "Yxy";
    case cmsSigRgbData: return "RGB";
    case cmsSigGrayData: return "GRAY";
    case cmsSigHsvData: return "HSV";
    case cmsSigHlsData: return "HLS";
    case cmsSigCmykData: return "CMYK";
    case cmsSigCmyData: return "CMY";
    default: return "?";
  }
}

std::string descriptionOf(cmsHPROFILE p) {
  char buf[256] = {};
  // Reads the profile's English description into a zeroed 256-byte buffer; a zero return means
  // there is none, giving an empty string.
  const cmsUInt32Number n = cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", buf, sizeof buf);
  return n ? std::string(buf) : std::string();
}

}  // namespace

// Numbers 0…3 map straight onto Intent; anything else, negative or 4 and above, falls back to
// Perceptual.
Intent intentFrom(int number) { return number >= 0 && number <= 3 ? static_cast<Intent>(number) : Intent::Perceptual; }

// Holds the working RGB profile (built-in sRGB unless setWorkingSpace installs another), the CMYK
// profiles by id, and the caches. The caches are mutable so the const conversion methods can fill
// them on first use.
struct Engine::State {
  ProfilePtr srgb;
  std::map<std::string, ProfilePtr> profiles;
  // Transforms by kind (below), profile id, intent and black-point flag.
  mutable std::map<std::tuple<int, std::string, int, bool>, TransformPtr> transforms;

  // Single colours, unrounded between the two steps as Little CMS's own
  // tools convert them: kind 4 RGB → CMYK percentages, 1 CMYK percentages → RGB.
  cmsHTRANSFORM transform(int kind, const std::string& id, const Settings& s) const {
    // The cache is checked first. An entry lives until setWorkingSpace clears everything or
    // addProfile replaces that id.
    const auto key = std::make_tuple(kind, id, static_cast<int>(s.intent), s.bpc);
    if (auto it = transforms.find(key); it != transforms.end()) return it->second.get();
    const auto p = profiles.find(id);
    // An unknown id gives null and caches nothing.
    if (p == profiles.end()) return nullptr;
    const cmsUInt32Number flags = s.bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
    const auto intent = static_cast<cmsUInt32Number>(s.intent);
    // Kind 1 reads CMYK doubles and writes 8-bit RGB. Any other kind goes the other way. Little
    // CMS's double CMYK format uses 0…100 per ink, which is why callers speak in percentages.
    cmsHTRANSFORM t = kind == 1
                          ? cmsCreateTransform(p->second.get(), TYPE_CMYK_DBL, srgb.get(), TYPE_RGB_8, intent, flags)
                          : cmsCreateTransform(srgb.get(), TYPE_RGB_8, p->second.get(), TYPE_CMYK_DBL, intent, flags);
    // A failed creation is not cached, so the next call tries again.
    if (!t) return nullptr;
    transforms.emplace(key, TransformPtr(t));
    return t;
  }

  // Bitmaps go through grids: kind 0 RGB → CMYK, 2 the soft proof with the
  // display step relative colorimetric, 3 the same absolute (paper white).
  // The print step takes the document's intent, as the exports do.
  mutable std::map<std::tuple<int, std::string, int, bool>, std::unique_ptr<Grid>> grids;

  // The grid of that kind, sampled from a floating-point transform (the same
  // arithmetic as Little CMS's command-line tools) the first time it is asked for.
  const Grid* grid(int kind, const std::string& id, const Settings& s, std::string& error) const {
    const auto key = std::make_tuple(kind, id, static_cast<int>(s.intent), s.bpc);
    if (auto it = grids.find(key); it != grids.end()) return it->second.get();
    const auto p = profiles.find(id);
    if (p == profiles.end()) {
      error = kNoProfile;
      return nullptr;
    }
    const cmsUInt32Number flags = s.bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
    const auto intent = static_cast<cmsUInt32Number>(s.intent);
    // Kind 0 is a plain RGB→CMYK float transform. Kinds 2 and 3 are soft-proofing transforms from
    // the working RGB back to itself through the CMYK profile. Kind 3 renders the proof step
    // absolute colorimetric so paper white shows.
    TransformPtr t(kind == 0 ? cmsCreateTransform(srgb.get(), TYPE_RGB_FLT, p->second.get(), TYPE_CMYK_FLT, intent, flags)
                             : cmsCreateProofingTransform(srgb.get(), TYPE_RGB_FLT, srgb.get(), TYPE_RGB_FLT, p->second.get(),
                                                          intent,
                                                          kind == 3 ? INTENT_ABSOLUTE_COLORIMETRIC : INTENT_RELATIVE_COLORIMETRIC,
                                                          flags | cmsFLAGS_SOFTPROOFING));
    if (!t) {
      error = kNoTransform;
      return nullptr;
    }
    // CMYK grids carry four outputs per sample and proof grids three.
    const int channels = kind == 0 ? 4 : 3;
    auto g = std::make_unique<Grid>(channels, [&](std::span<const float> rgb, std::span<float> out) {
      cmsDoTransform(t.get(), rgb.data(), out.data(), static_cast<cmsUInt32Number>(rgb.size() / 3));
      // Little CMS gives float CMYK as 0…100. Dividing by 100 puts the inks on the 0…1 scale the
      // grid stores.
      if (kind == 0)
        for (float& v : out) v /= 100.0f;  // ink percentages
    });
    // emplace returns the new node, so the pointer handed back is the one the cache owns.
    return grids.emplace(key, std::move(g)).first->second.get();
  }

  // The transform of that kind, or null with `error` saying why.
  cmsHTRANSFORM ready(int kind, const std::string& id, const Settings& s, std::string& error) const {
    // Checked here so a missing profile and a failed transform give different messages.
    if (!profiles.count(id)) {
      error = kNoProfile;
      return nullptr;
    }
    cmsHTRANSFORM t = transform(kind, id, s);
    if (!t) error = kNoTransform;
    return t;
  }
};

Engine::Engine() : state_(std::make_unique<State>()) {
  // Installs the silent log handler before any Little CMS call of this engine can report.
  std::call_once(quietOnce, [] { cmsSetLogErrorHandler(quiet); });
  state_->srgb.reset(cmsCreate_sRGBProfile());
}

Engine::~Engine() = default;

bool Engine::setWorkingSpace(std::span<const std::uint8_t> icc) {
  // Every cached transform and grid was built against the old working space, so all are dropped
  // before the switch, even when the new profile turns out unusable.
  state_->transforms.clear();
  state_->grids.clear();
  if (!icc.empty()) {
    cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    // Only an RGB profile becomes the working space. Anything else, including an empty span,
    // reverts to built-in sRGB and returns false.
    if (p && cmsGetColorSpace(p) == cmsSigRgbData) {
      state_->srgb.reset(p);
      return true;
    }
    if (p) cmsCloseProfile(p);
  }
  state_->srgb.reset(cmsCreate_sRGBProfile());
  return false;
}

std::string Engine::addProfile(const std::string& id, std::span<const std::uint8_t> icc) {
  // An ICC file has a 128-byte header and a 4-byte tag count, so anything shorter cannot be a
  // profile.
  if (icc.size() < 132) return kNotIcc;
  if (icc.size() > kLargestProfile) return "El archivo es demasiado grande para ser un perfil ICC (más de 32 MB).";
  // The header gives the profile's size: fewer bytes means a cut-off copy.
  const std::size_t declared = (std::size_t{icc[0]} << 24) | (std::size_t{icc[1]} << 16) | (std::size_t{icc[2]} << 8) | icc[3];
  if (icc[36] == 'a' && icc[37] == 'c' && icc[38] == 's' && icc[39] == 'p' && declared > icc.size())
    return "El perfil está cortado (se copió o se descargó a medias).";
  ProfilePtr p(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
  if (!p) return kNotIcc;
  // The checks run in a fixed order: device link, abstract, colour space, output class, then table
  // support. So a non-CMYK link profile gets the link message rather than the colour-space one.
  const cmsProfileClassSignature cls = cmsGetDeviceClass(p.get());
  if (cls == cmsSigLinkClass) return "Es un perfil de enlace entre dispositivos; hace falta un perfil de salida CMYK.";
  if (cls == cmsSigAbstractClass) return "Es un perfil abstracto; hace falta un perfil de salida CMYK.";
  if (cmsGetColorSpace(p.get()) != cmsSigCmykData)
    return "Este perfil es " + spaceName(cmsGetColorSpace(p.get())) + ". Para imprimir necesitas un perfil CMYK (el que te da la imprenta).";
  if (cls != cmsSigOutputClass) return "El perfil CMYK no es de salida (de impresión); hace falta un perfil de salida CMYK.";
  // At least one of relative colorimetric or perceptual must work with the profile used as output.
  if (!cmsIsIntentSupported(p.get(), INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_OUTPUT) &&
      !cmsIsIntentSupported(p.get(), INTENT_PERCEPTUAL, LCMS_USED_AS_OUTPUT))
    return "El perfil no tiene las tablas para convertir colores a CMYK.";
  // Cached entries for this id are dropped only after every check passed, so a rejected file
  // leaves the previous profile and its caches in place.
  for (auto it = state_->transforms.begin(); it != state_->transforms.end();)
    it = std::get<1>(it->first) == id ? state_->transforms.erase(it) : std::next(it);
  for (auto it = state_->grids.begin(); it != state_->grids.end();)
    it = std::get<1>(it->first) == id ? state_->grids.erase(it) : std::next(it);
  state_->profiles[id] = std::move(p);
  return {};
}

bool Engine::has(const std::string& id) const { return state_->profiles.count(id) > 0; }

std::string Engine::description(const std::string& id) const {
  const auto it = state_->profiles.find(id);
  return it == state_->profiles.end() ? std::string() : descriptionOf(it->second.get());
}

std::string Engine::rgbToCmyk(const std::string& id, const Settings& s, std::span<const std::uint8_t> rgb,
                              std::span<double> cmyk) const {
  // Bytes beyond a whole number of RGB triples are ignored; the output needs four doubles per
  // triple.
  const std::size_t n = rgb.size() / 3;
  if (cmyk.size() < n * 4) return "Faltan valores CMYK para la conversión.";
  std::string error;
  cmsHTRANSFORM t = state_->ready(4, id, s, error);
  if (!t) return error;
  cmsDoTransform(t, rgb.data(), cmyk.data(), static_cast<cmsUInt32Number>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const bool black = s.pureBlack && rgb[i * 3] == 0 && rgb[i * 3 + 1] == 0 && rgb[i * 3 + 2] == 0;
    for (int k = 0; k < 4; ++k) {
      double& c = cmyk[i * 4 + k];
      // Each ink is clamped to 0…100 and rounded to one decimal (45.67 → 45.7). With pureBlack,
      // exact RGB 0,0,0 becomes 0, 0, 0, 100 regardless of the profile.
      c = black ? (k == 3 ? 100.0 : 0.0) : std::round(std::clamp(c, 0.0, 100.0) * 10) / 10;
    }
  }
  return {};
}

std::string Engine::cmykToRgb(const std::string& id, const Settings& s, std::span<const double> cmyk,
                              std::span<std::uint8_t> rgb) const {
  const std::size_t n = cmyk.size() / 4;
  if (rgb.size() < n * 3) return "Faltan valores RGB para la conversión.";
  std::string error;
  cmsHTRANSFORM t = state_->ready(1, id, s, error);
  if (!t) return error;
  std::vector<double> clamped(n * 4);
  // Works on a copy so the caller's values stay as given. Example: 120 → 100, −5 → 0, NaN → 0.
  for (std::size_t i = 0; i < n * 4; ++i) clamped[i] = std::isfinite(cmyk[i]) ? std::clamp(cmyk[i], 0.0, 100.0) : 0.0;
  cmsDoTransform(t, clamped.data(), rgb.data(), static_cast<cmsUInt32Number>(n));
  return {};
}

std::string Engine::imageToCmyk(const std::string& id, const Settings& s, std::span<const std::uint8_t> rgba,
                                std::span<std::uint8_t> cmyk, bool overWhite) const {
  const std::size_t n = rgba.size() / 4;
  if (cmyk.size() < n * 4) return "Faltan valores CMYK para la conversión.";
  std::string error;
  const Grid* g = state_->grid(0, id, s, error);
  if (!g) return error;
  // Over white in chunks: channel × a + 255 × (1 − a), truncated.
  constexpr std::size_t kChunk = 4096;
  std::uint8_t rgb[kChunk * 3];
  for (std::size_t start = 0; start < n; start += kChunk) {
    const std::size_t m = std::min(kChunk, n - start);
    const std::uint8_t* in = rgba.data() + start * 4;
    for (std::size_t i = 0; i < m; ++i, in += 4) {
      // Without overWhite every pixel is taken as opaque and its stored colour used as is.
      const unsigned a = overWhite ? in[3] : 255u;
      if (a == 255) {
        rgb[i * 3] = in[0];
        rgb[i * 3 + 1] = in[1];
        rgb[i * 3 + 2] = in[2];
      } else {
        const unsigned white = 255u * (255u - a);
        for (int k = 0; k < 3; ++k) rgb[i * 3 + k] = static_cast<std::uint8_t>((in[k] * a + white) / 255u);
      }
    }
    // Three bytes a pixel go in and four ink bytes a pixel come out, written straight into the
    // caller's CMYK buffer.
    g->run(rgb, 3, cmyk.data() + start * 4, 4, m);
  }
  return {};
}

std::string Engine::softProof(const std::string& id, const Settings& s, bool paperWhite,
                              std::span<std::uint8_t> rgba) const {
  std::string error;
  // Kind 3 when paper white is simulated, kind 2 otherwise; both use the document's intent for the
  // print step.
  const Grid* g = state_->grid(paperWhite ? 3 : 2, id, s, error);
  if (!g) return error;
  // The colours are read off before the chunk is written over; alpha stays.
  constexpr std::size_t kChunk = 4096;
  std::uint8_t rgb[kChunk * 3];
  const std::size_t n = rgba.size() / 4;
  for (std::size_t start = 0; start < n; start += kChunk) {
    const std::size_t m = std::min(kChunk, n - start);
    std::uint8_t* p = rgba.data() + start * 4;
    for (std::size_t i = 0; i < m; ++i) {
      rgb[i * 3] = p[i * 4];
      rgb[i * 3 + 1] = p[i * 4 + 1];
      rgb[i * 3 + 2] = p[i * 4 + 2];
    }
    // The grid writes RGB back into the pixels themselves with a four-byte step, leaving each
    // alpha byte untouched. That is why the colours were copied out first.
    g->run(rgb, 3, p, 4, m);
  }
  return {};
}

std::string Engine::plateView(const std::string& id, const Settings& s, int plate,
                              const std::array<std::uint8_t, 3>& ink, bool pureBlack,
                              std::span<std::uint8_t> rgba) const {
  // Plate 0…3 indexes the ink in the grid's CMYK output: cyan, magenta, yellow, black.
  if (plate < 0 || plate > 3) return "No existe esa plancha.";
  std::string error;
  const Grid* g = state_->grid(0, id, s, error);
  if (!g) return error;
  // The displayed colour of each coverage byte, per channel.
  std::array<std::array<std::uint8_t, 256>, 3> shade;
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v)
      shade[c][v] = static_cast<std::uint8_t>(std::lround(255.0 - (255.0 - ink[c]) * v / 255.0));
  constexpr std::size_t kChunk = 4096;
  std::uint8_t rgb[kChunk * 3];
  std::uint8_t cmyk[kChunk * 4];
  const std::size_t n = rgba.size() / 4;
  for (std::size_t start = 0; start < n; start += kChunk) {
    const std::size_t m = std::min(kChunk, n - start);
    std::uint8_t* p = rgba.data() + start * 4;
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint8_t* q = p + i * 4;
      const unsigned a = q[3];
      // Unlike imageToCmyk, this always composites over white before separating.
      const unsigned white = 255u * (255u - a);
      for (int k = 0; k < 3; ++k) rgb[i * 3 + k] = static_cast<std::uint8_t>((q[k] * a + white) / 255u);
    }
    g->run(rgb, 3, cmyk, 4, m);
    for (std::size_t i = 0; i < m; ++i) {
      std::uint8_t* q = p + i * 4;
      std::uint8_t v = cmyk[i * 4 + plate];
      // The test reads the pixel's stored colour, still unwritten here, whatever its alpha. Pure
      // black then shows full coverage on the black plate and none on the others.
      if (pureBlack && q[0] == 0 && q[1] == 0 && q[2] == 0) v = plate == 3 ? 255 : 0;
      q[0] = shade[0][v];
      q[1] = shade[1][v];
      q[2] = shade[2][v];
    }
  }
  return {};
}

}  // namespace trazalia::colour
