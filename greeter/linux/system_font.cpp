// The system font's size follows the screen's density, as a high-density desktop expects of
// every program: the user's configured density first (the one that desktops set and that other
// programs' text follows), then the density worked out from the screen's physical height.
// Some screens report no physical size; they are taken to be of 96 dpi, the density at which
// the font is 16 px.
//
// The layer opens this one font before it knows any text, so it asks for the characters that
// every ANSI code page has in common, printable ASCII: a font that lacks any of them (a symbol
// font) would draw ordinary text as symbols.
#include "system_font.h"

#include <cmath>

namespace {

constexpr double REFERENCE_DPI = 96.0;
constexpr double PIXELS_AT_REFERENCE_DPI = 16.0;
constexpr double MILLIMETRES_PER_INCH = 25.4;

std::string printable_ascii() {
  std::string characters;
  for (char c = ' '; c <= '~'; ++c) characters += c;
  return characters;
}

double dots_per_inch(const ScreenDensity& density) {
  if (density.configured_dpi) return *density.configured_dpi;
  if (density.height_millimetres > 0) {
    return density.height_pixels * MILLIMETRES_PER_INCH / density.height_millimetres;
  }
  return REFERENCE_DPI;
}

}  // namespace

FontRequest system_font_request(const ScreenDensity& density) {
  const double pixels = PIXELS_AT_REFERENCE_DPI * dots_per_inch(density) / REFERENCE_DPI;
  return {static_cast<int>(std::lround(pixels)), printable_ascii()};
}
