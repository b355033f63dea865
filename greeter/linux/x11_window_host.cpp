// The window host over Xlib, with Xft for anti-aliased text.
//
// One connection, one font, one XftDraw per window. The windows are plain top-level
// InputOutput windows on the default screen; the window manager, if any, adds the frame.
// Their background is None: the layer erases through WM_ERASEBKGND, as a Win32 window does,
// so the server never paints over the program. Text bytes are Latin-1 to Xft, which is what
// an 8-bit ANSI string is for the characters the greeter uses.
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "window_host.h"

namespace {

// Stands in for the Windows system font: a sans-serif face with a 16 px line.
constexpr const char* DEFAULT_FONT_FAMILY = "sans-serif";
constexpr double DEFAULT_FONT_PIXELS = 16.0;

std::string latin1_to_utf8(std::string_view text) {
  std::string utf8;
  for (const unsigned char byte : text) {
    if (byte < 0x80) {
      utf8 += static_cast<char>(byte);
    } else {
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

class X11WindowHost final : public WindowHost {
 public:
  X11WindowHost(Display* display, XftFont* font)
      : display_(display),
        screen_(DefaultScreen(display)),
        font_(font),
        wm_protocols_(XInternAtom(display, "WM_PROTOCOLS", False)),
        wm_delete_window_(XInternAtom(display, "WM_DELETE_WINDOW", False)),
        net_wm_name_(XInternAtom(display, "_NET_WM_NAME", False)),
        utf8_string_(XInternAtom(display, "UTF8_STRING", False)),
        arrow_(XCreateFontCursor(display, XC_left_ptr)) {}

  ~X11WindowHost() override {
    for (auto& [window, draw] : draws_) XftDrawDestroy(draw);
    for (auto& [rgb, colour] : colours_) {
      XftColorFree(display_, visual(), colormap(), &colour);
    }
    XftFontClose(display_, font_);
    XFreeCursor(display_, arrow_);
    XCloseDisplay(display_);
    // Fontconfig keeps its configuration until told to let go; leak checkers would count it.
    FcFini();
  }

  HostSize screen_size() override {
    return {DisplayWidth(display_, screen_), DisplayHeight(display_, screen_)};
  }

  std::optional<HostWindowId> create_window(const HostWindowRequest& request) override {
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.bit_gravity = request.redraw_on_resize ? ForgetGravity : NorthWestGravity;
    attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask;
    attributes.cursor = arrow_;
    const unsigned long attribute_mask =
        CWBackPixmap | CWBitGravity | CWEventMask | (request.arrow_cursor ? CWCursor : 0);
    const Window window =
        XCreateWindow(display_, RootWindow(display_, screen_), request.area.x, request.area.y,
                      static_cast<unsigned>(std::max(request.area.width, 1)),
                      static_cast<unsigned>(std::max(request.area.height, 1)), 0, CopyFromParent,
                      InputOutput, CopyFromParent, attribute_mask, &attributes);
    if (window == None) return std::nullopt;
    XftDraw* draw = XftDrawCreate(display_, window, visual(), colormap());
    if (!draw) {
      XDestroyWindow(display_, window);
      return std::nullopt;
    }
    draws_[window] = draw;
    describe_to_window_manager(window, request);
    return window;
  }

  void show_window(HostWindowId window) override { XMapWindow(display_, window); }

  void destroy_window(HostWindowId window) override {
    if (const auto found = draws_.find(window); found != draws_.end()) {
      XftDrawDestroy(found->second);
      draws_.erase(found);
    }
    XDestroyWindow(display_, window);
    XFlush(display_);
  }

  std::optional<HostEvent> next_event(bool wait) override {
    while (wait || XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (std::optional<HostEvent> translated = translate(event)) return translated;
    }
    return std::nullopt;
  }

  TextExtent measure_text(std::string_view text) override {
    XGlyphInfo glyphs{};
    XftTextExtents8(display_, font_, bytes(text), static_cast<int>(text.size()), &glyphs);
    return {glyphs.xOff, font_->ascent, font_->descent};
  }

  void fill_rect(HostWindowId window, HostRect area, Rgb colour, HostRect clip) override {
    XftDraw* draw = clipped_draw(window, clip);
    if (!draw || area.width <= 0 || area.height <= 0) return;
    XftDrawRect(draw, xft_colour(colour), area.x, area.y, static_cast<unsigned>(area.width),
                static_cast<unsigned>(area.height));
  }

  void draw_text(HostWindowId window, int x, int baseline, std::string_view text, Rgb colour,
                 HostRect clip) override {
    XftDraw* draw = clipped_draw(window, clip);
    if (!draw) return;
    XftDrawString8(draw, xft_colour(colour), font_, x, baseline, bytes(text),
                   static_cast<int>(text.size()));
  }

 private:
  static const FcChar8* bytes(std::string_view text) {
    return reinterpret_cast<const FcChar8*>(text.data());
  }

  Visual* visual() const { return DefaultVisual(display_, screen_); }
  Colormap colormap() const { return DefaultColormap(display_, screen_); }

  void describe_to_window_manager(Window window, const HostWindowRequest& request) {
    XStoreName(display_, window, request.title.c_str());
    const std::string utf8_title = latin1_to_utf8(request.title);
    XChangeProperty(display_, window, net_wm_name_, utf8_string_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8_title.data()),
                    static_cast<int>(utf8_title.size()));

    // WM_CLASS: the instance is named after the program, as ICCCM suggests; the class is the
    // window class.
    std::string instance_name = program_invocation_short_name;
    std::string class_name = request.class_name;
    XClassHint class_hint{instance_name.data(), class_name.data()};
    XSetClassHint(display_, window, &class_hint);

    Atom protocols[] = {wm_delete_window_};
    XSetWMProtocols(display_, window, protocols, 1);

    XWMHints wm_hints{};
    wm_hints.flags = InputHint | StateHint;
    wm_hints.input = True;
    wm_hints.initial_state = NormalState;
    XSetWMHints(display_, window, &wm_hints);

    // The program, not the user, chose the place and size: a window manager may move it.
    XSizeHints size_hints{};
    size_hints.flags = PPosition | PSize;
    size_hints.x = request.area.x;
    size_hints.y = request.area.y;
    size_hints.width = request.area.width;
    size_hints.height = request.area.height;
    XSetWMNormalHints(display_, window, &size_hints);
  }

  std::optional<HostEvent> translate(XEvent& event) {
    switch (event.type) {
      case Expose: {
        const XExposeEvent& expose = event.xexpose;
        return WindowExposed{expose.window, {expose.x, expose.y, expose.width, expose.height}};
      }
      case ConfigureNotify: {
        const XConfigureEvent& configure = event.xconfigure;
        return WindowResized{configure.window, {configure.width, configure.height}};
      }
      case ClientMessage: {
        const XClientMessageEvent& message = event.xclient;
        if (message.message_type == wm_protocols_ && message.format == 32 &&
            static_cast<Atom>(message.data.l[0]) == wm_delete_window_) {
          return WindowCloseRequested{message.window};
        }
        return std::nullopt;
      }
      case KeyPress: {
        if (XLookupKeysym(&event.xkey, 0) != XK_F4) return std::nullopt;
        return KeyPressed{event.xkey.window, HostKey::f4, (event.xkey.state & Mod1Mask) != 0};
      }
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }

  XftDraw* clipped_draw(HostWindowId window, HostRect clip) {
    const auto found = draws_.find(window);
    if (found == draws_.end()) return nullptr;
    XRectangle rectangle{static_cast<short>(clip.x), static_cast<short>(clip.y),
                         static_cast<unsigned short>(std::max(clip.width, 0)),
                         static_cast<unsigned short>(std::max(clip.height, 0))};
    XftDrawSetClipRectangles(found->second, 0, 0, &rectangle, 1);
    return found->second;
  }

  // Colours are allocated once each and kept for the life of the connection.
  const XftColor* xft_colour(Rgb rgb) {
    const std::uint32_t key = (rgb.red << 16) | (rgb.green << 8) | rgb.blue;
    if (const auto found = colours_.find(key); found != colours_.end()) return &found->second;
    // XRender channels are 16-bit: 0xFF becomes 0xFFFF.
    const XRenderColor value{static_cast<unsigned short>(rgb.red * 257),
                             static_cast<unsigned short>(rgb.green * 257),
                             static_cast<unsigned short>(rgb.blue * 257), 0xFFFF};
    XftColor colour{};
    XftColorAllocValue(display_, visual(), colormap(), &value, &colour);
    return &colours_.emplace(key, colour).first->second;
  }

  Display* display_;
  int screen_;
  XftFont* font_;
  Atom wm_protocols_;
  Atom wm_delete_window_;
  Atom net_wm_name_;
  Atom utf8_string_;
  Cursor arrow_;
  std::map<Window, XftDraw*> draws_;
  std::map<std::uint32_t, XftColor> colours_;
};

}  // namespace

HostConnection connect_window_host() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {nullptr, LayerFailure::no_display};
  XftFont* font =
      XftFontOpen(display, DefaultScreen(display), XFT_FAMILY, XftTypeString, DEFAULT_FONT_FAMILY,
                  XFT_PIXEL_SIZE, XftTypeDouble, DEFAULT_FONT_PIXELS, nullptr);
  if (!font) {
    XCloseDisplay(display);
    return {nullptr, LayerFailure::no_font};
  }
  return {std::make_unique<X11WindowHost>(display, font), {}};
}
