// The colour engine on Little CMS 2 (see trazalia/colour/colour.h).
#include <trazalia/colour/colour.h>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace trazalia::colour {

namespace {

struct ProfileCloser {
  void operator()(void* p) const {
    if (p) cmsCloseProfile(p);
  }
};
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
std::once_flag quietOnce;

// Real CMYK output profiles are a few megabytes at most.
constexpr std::size_t kLargestProfile = 32u << 20;

const char* const kNotIcc = "El archivo no es un perfil ICC válido.";
const char* const kNoProfile = "El perfil de color no está disponible.";
const char* const kNoTransform = "No se pudo crear la conversión de color con ese perfil.";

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
  const cmsUInt32Number n = cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", buf, sizeof buf);
  return n ? std::string(buf) : std::string();
}

}  // namespace

Intent intentFrom(int number) { return number >= 0 && number <= 3 ? static_cast<Intent>(number) : Intent::Perceptual; }

struct Engine::State {
  ProfilePtr srgb;
  std::map<std::string, ProfilePtr> profiles;
  // Transforms by direction (0: RGB → CMYK, 1: CMYK → RGB), profile id, intent and black-point flag.
  mutable std::map<std::tuple<int, std::string, int, bool>, TransformPtr> transforms;

  // Kinds: 0 RGB → CMYK bytes (bitmaps), 4 RGB → CMYK percentages and
  // 1 CMYK percentages → RGB (single colours, unrounded in between, as
  // Little CMS's own tools convert them), 2 the soft proof with the display
  // step relative colorimetric, 3 the same absolute.
  cmsHTRANSFORM transform(int kind, const std::string& id, const Settings& s) const {
    const auto key = std::make_tuple(kind, id, static_cast<int>(s.intent), s.bpc);
    if (auto it = transforms.find(key); it != transforms.end()) return it->second.get();
    const auto p = profiles.find(id);
    if (p == profiles.end()) return nullptr;
    const cmsUInt32Number flags = s.bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
    const auto intent = static_cast<cmsUInt32Number>(s.intent);
    cmsHTRANSFORM t = nullptr;
    if (kind == 0) t = cmsCreateTransform(srgb.get(), TYPE_RGB_8, p->second.get(), TYPE_CMYK_8, intent, flags);
    else if (kind == 1) t = cmsCreateTransform(p->second.get(), TYPE_CMYK_DBL, srgb.get(), TYPE_RGB_8, intent, flags);
    else if (kind == 4) t = cmsCreateTransform(srgb.get(), TYPE_RGB_8, p->second.get(), TYPE_CMYK_DBL, intent, flags);
    else
      // The print step takes the document's intent, as the exports do; the
      // display step is colorimetric.
      t = cmsCreateProofingTransform(srgb.get(), TYPE_RGBA_8, srgb.get(), TYPE_RGBA_8, p->second.get(), intent,
                                     kind == 3 ? INTENT_ABSOLUTE_COLORIMETRIC : INTENT_RELATIVE_COLORIMETRIC,
                                     flags | cmsFLAGS_SOFTPROOFING | cmsFLAGS_COPY_ALPHA);
    if (!t) return nullptr;
    transforms.emplace(key, TransformPtr(t));
    return t;
  }

  // The transform of that kind, or null with `error` saying why.
  cmsHTRANSFORM ready(int kind, const std::string& id, const Settings& s, std::string& error) const {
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
  std::call_once(quietOnce, [] { cmsSetLogErrorHandler(quiet); });
  state_->srgb.reset(cmsCreate_sRGBProfile());
}

Engine::~Engine() = default;

bool Engine::setWorkingSpace(std::span<const std::uint8_t> icc) {
  state_->transforms.clear();
  if (!icc.empty()) {
    cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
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
  if (icc.size() < 132) return kNotIcc;
  if (icc.size() > kLargestProfile) return "El archivo es demasiado grande para ser un perfil ICC (más de 32 MB).";
  // The header gives the profile's size: fewer bytes means a cut-off copy.
  const std::size_t declared = (std::size_t{icc[0]} << 24) | (std::size_t{icc[1]} << 16) | (std::size_t{icc[2]} << 8) | icc[3];
  if (icc[36] == 'a' && icc[37] == 'c' && icc[38] == 's' && icc[39] == 'p' && declared > icc.size())
    return "El perfil está cortado (se copió o se descargó a medias).";
  ProfilePtr p(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
  if (!p) return kNotIcc;
  const cmsProfileClassSignature cls = cmsGetDeviceClass(p.get());
  if (cls == cmsSigLinkClass) return "Es un perfil de enlace entre dispositivos; hace falta un perfil de salida CMYK.";
  if (cls == cmsSigAbstractClass) return "Es un perfil abstracto; hace falta un perfil de salida CMYK.";
  if (cmsGetColorSpace(p.get()) != cmsSigCmykData)
    return "Este perfil es " + spaceName(cmsGetColorSpace(p.get())) + ". Para imprimir necesitas un perfil CMYK (el que te da la imprenta).";
  if (cls != cmsSigOutputClass) return "El perfil CMYK no es de salida (de impresión); hace falta un perfil de salida CMYK.";
  if (!cmsIsIntentSupported(p.get(), INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_OUTPUT) &&
      !cmsIsIntentSupported(p.get(), INTENT_PERCEPTUAL, LCMS_USED_AS_OUTPUT))
    return "El perfil no tiene las tablas para convertir colores a CMYK.";
  for (auto it = state_->transforms.begin(); it != state_->transforms.end();)
    it = std::get<1>(it->first) == id ? state_->transforms.erase(it) : std::next(it);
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
  for (std::size_t i = 0; i < n * 4; ++i) clamped[i] = std::isfinite(cmyk[i]) ? std::clamp(cmyk[i], 0.0, 100.0) : 0.0;
  cmsDoTransform(t, clamped.data(), rgb.data(), static_cast<cmsUInt32Number>(n));
  return {};
}

std::string Engine::imageToCmyk(const std::string& id, const Settings& s, std::span<const std::uint8_t> rgba,
                                std::span<std::uint8_t> cmyk) const {
  const std::size_t n = rgba.size() / 4;
  if (cmyk.size() < n * 4) return "Faltan valores CMYK para la conversión.";
  std::string error;
  cmsHTRANSFORM t = state_->ready(0, id, s, error);
  if (!t) return error;
  // Over white: channel × a + 255 × (1 − a), truncated.
  std::vector<std::uint8_t> rgb(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned a = rgba[i * 4 + 3];
    for (int k = 0; k < 3; ++k)
      rgb[i * 3 + k] = static_cast<std::uint8_t>((rgba[i * 4 + k] * a + 255u * (255u - a)) / 255u);
  }
  cmsDoTransform(t, rgb.data(), cmyk.data(), static_cast<cmsUInt32Number>(n));
  return {};
}

std::string Engine::softProof(const std::string& id, const Settings& s, bool paperWhite,
                              std::span<std::uint8_t> rgba) const {
  std::string error;
  cmsHTRANSFORM t = state_->ready(paperWhite ? 3 : 2, id, s, error);
  if (!t) return error;
  cmsDoTransform(t, rgba.data(), rgba.data(), static_cast<cmsUInt32Number>(rgba.size() / 4));
  return {};
}

}  // namespace trazalia::colour
