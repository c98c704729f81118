// Colour management on Little CMS 2: CMYK output profiles kept by id, the
// sRGB working space, and conversions between them with transforms made
// once per profile, direction, intent and black-point flag and then reused.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace trazalia::colour {

// Rendering intents, numbered as Little CMS numbers them.
enum class Intent : int { Perceptual = 0, Relative = 1, Saturation = 2, Absolute = 3 };

// Any number outside 0…3 counts as perceptual.
Intent intentFrom(int number);

struct Settings {
  Intent intent = Intent::Perceptual;
  bool bpc = true;        // black-point compensation
  bool pureBlack = true;  // RGB 0, 0, 0 prints as K only: C 0, M 0, Y 0, K 100
};

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The RGB working space from profile bytes; Little CMS's own sRGB when the
  // bytes are empty or cannot be used. Returns false when it fell back.
  bool setWorkingSpace(std::span<const std::uint8_t> icc);

  // Opens CMYK output profile bytes under `id` (replacing one of the same
  // id). Returns the failure in Spanish, empty on success. Only profiles that
  // can convert colours into print are taken: CMYK, output class, with the
  // tables to convert into them; device links and abstract profiles are not.
  std::string addProfile(const std::string& id, std::span<const std::uint8_t> icc);
  bool has(const std::string& id) const;
  // The profile's own description (empty when it has none or is unknown).
  std::string description(const std::string& id) const;

  // RGB triples (0…255) to CMYK percentages (0…100 with one decimal, four
  // per colour). Returns the failure in Spanish, empty on success.
  std::string rgbToCmyk(const std::string& id, const Settings& s, std::span<const std::uint8_t> rgb,
                        std::span<double> cmyk) const;
  // CMYK percentages (four per colour, clamped to 0…100 and taken as they
  // are, not rounded to bytes) to RGB triples (0…255).
  std::string cmykToRgb(const std::string& id, const Settings& s, std::span<const double> cmyk,
                        std::span<std::uint8_t> rgb) const;
  // A block of RGBA pixels, each composited over white with its alpha, to
  // CMYK bytes (four per pixel, 0…255 = 0…100 % ink). Without `overWhite`
  // the colours are converted as they are and alpha is left to whoever
  // carries it (a soft mask), so that it is not applied twice. `cmyk` may be
  // the same memory as `rgba` (converted in place).
  std::string imageToCmyk(const std::string& id, const Settings& s, std::span<const std::uint8_t> rgba,
                          std::span<std::uint8_t> cmyk, bool overWhite = true) const;
  // RGBA pixels in place as they will print: converted into the profile
  // with the settings' intent, and back to the screen relative
  // colorimetric (absolute when `paperWhite`, to show the paper's colour).
  // Alpha stays as it was.
  std::string softProof(const std::string& id, const Settings& s, bool paperWhite, std::span<std::uint8_t> rgba) const;
  // RGBA pixels in place as one ink plate shows them: each pixel's coverage k
  // of that ink (0…3: C, M, Y, K), over white as in `imageToCmyk`, painted
  // 255 − (255 − ink) × k per channel in the ink's display colour. With
  // `pureBlack` a pixel shown exactly black is full K and no other ink, as it
  // prints. Alpha stays as it was.
  std::string plateView(const std::string& id, const Settings& s, int plate, const std::array<std::uint8_t, 3>& ink,
                        bool pureBlack, std::span<std::uint8_t> rgba) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace trazalia::colour
