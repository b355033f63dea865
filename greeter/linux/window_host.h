// What the Win32 layer needs from the window system beneath it: top-level windows, their
// events, fonts, and drawing of rectangles and one line of text.
//
// The layer keeps every Win32 rule (classes, the message queue, painting, text layout) and
// asks the host only for these plain operations. The program links the X11 host; the tests
// link a recording host, so the layer can be exercised without a display.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "x11_win32_layer.h"

using HostWindowId = std::uint64_t;
using HostFontId = std::uint64_t;

struct HostRect {
  int x;
  int y;
  int width;
  int height;
};

struct HostSize {
  int width;
  int height;
};

struct Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// How densely the screen is set to show things: the density the user configured, where there
// is one (X11's Xft.dpi resource), and the screen's height in pixels and in millimetres, for
// the density of the screen itself (millimetres 0 when the screen does not say).
struct ScreenDensity {
  std::optional<double> configured_dpi;
  int height_pixels;
  int height_millimetres;
};

struct FontRequest {
  int pixel_size;          // the height of the font's em square
  std::string characters;  // every one of them must have a glyph in the font
  friend bool operator==(const FontRequest&, const FontRequest&) = default;
};

struct HostWindowRequest {
  std::string title;       // 8-bit text, taken as Latin-1
  std::string class_name;  // for the window manager, e.g. WM_CLASS
  HostRect area;           // the client area on the screen
  bool redraw_on_resize;   // a size change discards the contents and exposes the whole window
  bool arrow_cursor;       // the standard arrow inside the window, else the parent's cursor
};

// Events the host reports, already reduced to what the layer acts on.
struct WindowExposed {
  HostWindowId window;
  HostRect area;
};
struct WindowResized {
  HostWindowId window;
  HostSize size;
};
struct WindowCloseRequested {
  HostWindowId window;
};
// Destroyed by someone else, such as another client or a session manager: the host window is
// gone, and nothing of it may be asked for any more.
struct WindowDestroyed {
  HostWindowId window;
};
enum class HostKey { f4 };
struct KeyPressed {
  HostWindowId window;
  HostKey key;
  bool alt_held;
};
using HostEvent =
    std::variant<WindowExposed, WindowResized, WindowCloseRequested, WindowDestroyed, KeyPressed>;

// Size of one line of text in a font: advance width, and the font's extent above and below the
// baseline (the line's cell is ascent + descent high).
struct TextExtent {
  int width;
  int ascent;
  int descent;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  virtual HostSize screen_size() = 0;
  virtual ScreenDensity screen_density() = 0;
  // A sans-serif font of the size asked for that has all of the characters; empty if the
  // system has none. Fonts stay open for the life of the host.
  virtual std::optional<HostFontId> open_font(const FontRequest& request) = 0;

  // Creates the window unmapped; empty if the host refuses.
  virtual std::optional<HostWindowId> create_window(const HostWindowRequest& request) = 0;
  virtual void show_window(HostWindowId window) = 0;
  virtual void destroy_window(HostWindowId window) = 0;

  // The next event; with wait false, empty when none is pending. With wait true, empty only
  // when no event can ever come.
  virtual std::optional<HostEvent> next_event(bool wait) = 0;

  virtual TextExtent measure_text(HostFontId font, std::string_view text) = 0;
  // Drawing in window coordinates, nothing outside clip.
  virtual void fill_rect(HostWindowId window, HostRect area, Rgb colour, HostRect clip) = 0;
  virtual void draw_text(HostWindowId window, HostFontId font, int x, int baseline,
                         std::string_view text, Rgb colour, HostRect clip) = 0;
};

struct HostConnection {
  std::unique_ptr<WindowHost> host;  // null on failure
  LayerFailure failure;              // why, when host is null
};

// Connects to the window system. Each build links exactly one definition: the X11 host in the
// program, a recording host in the tests.
HostConnection connect_window_host();

// For the host to call when its connection to the window system breaks: nothing of the
// program's windows is left to work with. Reports the loss and ends the process with code 1.
[[noreturn]] void window_host_connection_lost();
