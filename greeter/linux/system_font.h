// The font that a fresh device context draws with, standing in for the Windows system font.
#pragma once

#include "window_host.h"

// A sans-serif font whose size on the screen stays what 16 px are at 96 dpi: the density the
// user configured decides, else the screen's own, else 96 dpi. It must have every printable
// ASCII character.
FontRequest system_font_request(const ScreenDensity& density);
