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

  cmsHTRANSFORM transform(int direction, const std::string& id, const Settings& s) const {
    const auto key = std::make_tuple(direction, id, static_cast<int>(s.intent), s.bpc);
    if (auto it = transforms.find(key); it != transforms.end()) return it->second.get();
    const auto p = profiles.find(id);
    if (p == profiles.end()) return nullptr;
    const cmsUInt32Number flags = (s.bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0) | cmsFLAGS_NOCACHE;
    cmsHTRANSFORM t = direction == 0
        ? cmsCreateTransform(srgb.get(), TYPE_RGB_8, p->second.get(), TYPE_CMYK_DBL, static_cast<cmsUInt32Number>(s.intent), flags)
        : cmsCreateTransform(p->second.get(), TYPE_CMYK_DBL, srgb.get(), TYPE_RGB_8, static_cast<cmsUInt32Number>(s.intent), flags);
    if (!t) return nullptr;
    transforms.emplace(key, TransformPtr(t));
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
  if (icc.size() < 132) return "El archivo no es un perfil ICC (es demasiado corto o está cortado).";
  if (icc.size() > kLargestProfile) return "El archivo es demasiado grande para ser un perfil ICC (más de 32 MB).";
  // The header gives the profile's size: fewer bytes means a cut-off copy.
  const std::size_t declared = (std::size_t{icc[0]} << 24) | (std::size_t{icc[1]} << 16) | (std::size_t{icc[2]} << 8) | icc[3];
  if (icc[36] == 'a' && icc[37] == 'c' && icc[38] == 's' && icc[39] == 'p' && declared > icc.size())
    return "El perfil está cortado (se copió o se descargó a medias).";
  ProfilePtr p(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
  if (!p) return "El archivo no es un perfil ICC válido (está dañado o es de otro tipo).";
  const cmsProfileClassSignature cls = cmsGetDeviceClass(p.get());
  if (cls == cmsSigLinkClass) return "Es un perfil de enlace entre dispositivos; hace falta un perfil de salida CMYK.";
  if (cls == cmsSigAbstractClass) return "Es un perfil abstracto; hace falta un perfil de salida CMYK.";
  if (cmsGetColorSpace(p.get()) != cmsSigCmykData) return "El perfil no es CMYK; hace falta un perfil de salida CMYK.";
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
  if (!has(id)) return "El perfil de color no está disponible.";
  cmsHTRANSFORM t = state_->transform(0, id, s);
  if (!t) return "No se pudo preparar la conversión con este perfil.";
  cmsDoTransform(t, rgb.data(), cmyk.data(), static_cast<cmsUInt32Number>(n));
  for (std::size_t i = 0; i < n; ++i) {
    double* c = cmyk.data() + i * 4;
    if (s.pureBlack && rgb[i * 3] == 0 && rgb[i * 3 + 1] == 0 && rgb[i * 3 + 2] == 0) {
      c[0] = c[1] = c[2] = 0;
      c[3] = 100;
    }
    for (int k = 0; k < 4; ++k) c[k] = std::clamp(c[k], 0.0, 100.0);
  }
  return {};
}

std::string Engine::cmykToRgb(const std::string& id, const Settings& s, std::span<const double> cmyk,
                              std::span<std::uint8_t> rgb) const {
  const std::size_t n = cmyk.size() / 4;
  if (rgb.size() < n * 3) return "Faltan valores RGB para la conversión.";
  if (!has(id)) return "El perfil de color no está disponible.";
  cmsHTRANSFORM t = state_->transform(1, id, s);
  if (!t) return "No se pudo preparar la conversión con este perfil.";
  std::vector<double> clamped(cmyk.begin(), cmyk.begin() + static_cast<std::ptrdiff_t>(n * 4));
  for (double& v : clamped) v = std::isfinite(v) ? std::clamp(v, 0.0, 100.0) : 0.0;
  cmsDoTransform(t, clamped.data(), rgb.data(), static_cast<cmsUInt32Number>(n));
  return {};
}

}  // namespace trazalia::colour
