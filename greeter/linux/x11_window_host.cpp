// The window host over Xlib, with Xft for anti-aliased text.
//
// One connection, the fonts the layer opens (usually one), one XftDraw per window. The windows
// are plain top-level InputOutput windows on the default screen; the window manager, if any,
// adds the frame. Their background is None: the layer erases through WM_ERASEBKGND, as a Win32
// window does, so the server never paints over the program. Text bytes are Latin-1 to Xft,
// which is what an 8-bit ANSI string is for the characters the greeter uses.
//
// A desktop learns about the program from its window: the process and machine that own it
// (_NET_WM_PID, WM_CLIENT_MACHINE), so that the window manager can offer to end a program that
// hangs, and the answer to _NET_WM_PING, which tells it whether the program still reads its
// events. The font is asked of fontconfig by family, size and the characters it must have:
// with the characters in the pattern, fontconfig prefers a font that has them over the family
// named, so a configuration that maps sans-serif to a symbol font still yields a text font.
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "window_host.h"

namespace {

constexpr const char* FONT_FAMILY = "sans-serif";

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

FcCharSet* charset_of(std::string_view characters) {
  FcCharSet* charset = FcCharSetCreate();
  for (const unsigned char c : characters) FcCharSetAddChar(charset, c);
  return charset;
}

int ignore_error(Display*, XErrorEvent*) {
  return 0;
}

int end_for_lost_connection(Display*) {
  window_host_connection_lost();
}

class X11WindowHost final : public WindowHost {
 public:
  explicit X11WindowHost(Display* display)
      : display_(display),
        screen_(DefaultScreen(display)),
        wm_protocols_(XInternAtom(display, "WM_PROTOCOLS", False)),
        wm_delete_window_(XInternAtom(display, "WM_DELETE_WINDOW", False)),
        net_wm_ping_(XInternAtom(display, "_NET_WM_PING", False)),
        net_wm_name_(XInternAtom(display, "_NET_WM_NAME", False)),
        net_wm_pid_(XInternAtom(display, "_NET_WM_PID", False)),
        utf8_string_(XInternAtom(display, "UTF8_STRING", False)),
        arrow_(XCreateFontCursor(display, XC_left_ptr)) {}

  ~X11WindowHost() override {
    for (auto& [window, draw] : draws_) XftDrawDestroy(draw);
    for (auto& [rgb, colour] : colours_) {
      XftColorFree(display_, visual(), colormap(), &colour);
    }
    for (auto& [request, font] : fonts_) XftFontClose(display_, font);
    XFreeCursor(display_, arrow_);
    XCloseDisplay(display_);
    // Fontconfig keeps its configuration until told to let go; leak checkers would count it.
    FcFini();
  }

  HostSize screen_size() override {
    return {DisplayWidth(display_, screen_), DisplayHeight(display_, screen_)};
  }

  ScreenDensity screen_density() override {
    return {configured_dpi(), DisplayHeight(display_, screen_), DisplayHeightMM(display_, screen_)};
  }

  std::optional<HostFontId> open_font(const FontRequest& request) override {
    for (size_t index = 0; index < fonts_.size(); ++index) {
      if (fonts_[index].first == request) return index + 1;
    }
    XftFont* font = covering_font(request);
    if (!font) return std::nullopt;
    fonts_.emplace_back(request, font);
    return fonts_.size();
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

  TextExtent measure_text(HostFontId font_id, std::string_view text) override {
    XftFont* font = font_of(font_id);
    XGlyphInfo glyphs{};
    XftTextExtents8(display_, font, bytes(text), static_cast<int>(text.size()), &glyphs);
    return {glyphs.xOff, font->ascent, font->descent};
  }

  void fill_rect(HostWindowId window, HostRect area, Rgb colour, HostRect clip) override {
    XftDraw* draw = clipped_draw(window, clip);
    if (!draw || area.width <= 0 || area.height <= 0) return;
    XftDrawRect(draw, xft_colour(colour), area.x, area.y, static_cast<unsigned>(area.width),
                static_cast<unsigned>(area.height));
  }

  void draw_text(HostWindowId window, HostFontId font, int x, int baseline, std::string_view text,
                 Rgb colour, HostRect clip) override {
    XftDraw* draw = clipped_draw(window, clip);
    if (!draw) return;
    XftDrawString8(draw, xft_colour(colour), font_of(font), x, baseline, bytes(text),
                   static_cast<int>(text.size()));
  }

 private:
  static const FcChar8* bytes(std::string_view text) {
    return reinterpret_cast<const FcChar8*>(text.data());
  }

  Visual* visual() const { return DefaultVisual(display_, screen_); }
  Colormap colormap() const { return DefaultColormap(display_, screen_); }
  XftFont* font_of(HostFontId font) const { return fonts_[font - 1].second; }

  // Xft.dpi from the resources (the server's RESOURCE_MANAGER, else ~/.Xdefaults), as Xft and
  // the desktops read it; empty where it is missing or no positive number.
  std::optional<double> configured_dpi() {
    const char* value = XGetDefault(display_, "Xft", "dpi");
    if (!value) return std::nullopt;
    char* end = nullptr;
    const double dpi = std::strtod(value, &end);
    if (end == value || !std::isfinite(dpi) || dpi <= 0) return std::nullopt;
    return dpi;
  }

  // The font that fontconfig finds best for the family, size and characters asked for, if it
  // has every one of the characters: the best may still lack some when no font has them all.
  XftFont* covering_font(const FontRequest& request) {
    FcCharSet* wanted = charset_of(request.characters);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(FONT_FAMILY));
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, request.pixel_size);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcResult result;
    FcPattern* match = XftFontMatch(display_, screen_, pattern, &result);
    FcPatternDestroy(pattern);
    XftFont* font = match ? XftFontOpenPattern(display_, match) : nullptr;
    if (match && !font) FcPatternDestroy(match);  // else the font owns it
    const bool covers = font && FcCharSetIsSubset(wanted, font->charset);
    FcCharSetDestroy(wanted);
    if (font && !covers) {
      XftFontClose(display_, font);
      return nullptr;
    }
    return font;
  }

  void describe_to_window_manager(Window window, const HostWindowRequest& request) {
    const std::string utf8_title = latin1_to_utf8(request.title);
    XChangeProperty(display_, window, net_wm_name_, utf8_string_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8_title.data()),
                    static_cast<int>(utf8_title.size()));

    // The process, with WM_CLIENT_MACHINE below: a pid means nothing without its machine.
    const long pid = getpid();
    XChangeProperty(display_, window, net_wm_pid_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);

    Atom protocols[] = {wm_delete_window_, net_wm_ping_};
    XSetWMProtocols(display_, window, protocols, 2);

    // WM_CLASS: the instance is named after the program, as ICCCM suggests; the class is the
    // window class.
    std::string instance_name = program_invocation_short_name;
    std::string class_name = request.class_name;
    XClassHint class_hint{instance_name.data(), class_name.data()};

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

    // WM_NAME in Latin-1 (STRING), and with it WM_CLIENT_MACHINE, this machine's name. No
    // WM_COMMAND: the program takes no command line to be started again with.
    char* title_text = const_cast<char*>(request.title.c_str());
    XTextProperty title{};
    XStringListToTextProperty(&title_text, 1, &title);
    XSetWMProperties(display_, window, &title, nullptr, nullptr, 0, &size_hints, &wm_hints,
                     &class_hint);
    XFree(title.value);
  }

  // EWMH: the ping goes back to the root window, otherwise unchanged.
  void answer_ping(const XClientMessageEvent& ping) {
    XEvent answer{};
    answer.xclient = ping;
    answer.xclient.window = RootWindow(display_, screen_);
    XSendEvent(display_, answer.xclient.window, False,
               SubstructureNotifyMask | SubstructureRedirectMask, &answer);
    XFlush(display_);
  }

  // The window is gone, and the server freed its Render picture with it; XftDrawDestroy frees
  // that picture once more, and the error that comes back says no more than that.
  void forget_destroyed_window(Window window) {
    const auto found = draws_.find(window);
    if (found == draws_.end()) return;
    const auto previous_handler = XSetErrorHandler(ignore_error);
    XftDrawDestroy(found->second);
    XSync(display_, False);
    XSetErrorHandler(previous_handler);
    draws_.erase(found);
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
      case DestroyNotify: {
        const Window window = event.xdestroywindow.window;
        forget_destroyed_window(window);
        return WindowDestroyed{window};
      }
      case ClientMessage: {
        const XClientMessageEvent& message = event.xclient;
        if (message.message_type != wm_protocols_ || message.format != 32) return std::nullopt;
        const auto protocol = static_cast<Atom>(message.data.l[0]);
        if (protocol == wm_delete_window_) return WindowCloseRequested{message.window};
        if (protocol == net_wm_ping_) answer_ping(message);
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
  Atom wm_protocols_;
  Atom wm_delete_window_;
  Atom net_wm_ping_;
  Atom net_wm_name_;
  Atom net_wm_pid_;
  Atom utf8_string_;
  Cursor arrow_;
  std::vector<std::pair<FontRequest, XftFont*>> fonts_;  // a font's id is its index + 1
  std::map<Window, XftDraw*> draws_;
  std::map<std::uint32_t, XftColor> colours_;
};

}  // namespace

HostConnection connect_window_host() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {nullptr, LayerFailure::no_display};
  // In place of Xlib's own handler, which prints its message and exits.
  XSetIOErrorHandler(end_for_lost_connection);
  return {std::make_unique<X11WindowHost>(display), {}};
}
