// A window host without a display: it records what the layer asks of it and hands back the
// events a test queues. Linking it gives the layer its host (connect_window_host).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "window_host.h"

class RecordingWindowHost final : public WindowHost {
 public:
  // A fixed-pitch font, so that a test can work out where a line must go.
  static constexpr int GLYPH_WIDTH = 8;
  static constexpr int ASCENT = 12;
  static constexpr int DESCENT = 4;
  static constexpr HostSize SCREEN{1024, 768};

  struct Fill {
    HostWindowId window;
    HostRect area;
    Rgb colour;
    HostRect clip;
  };
  struct Text {
    HostWindowId window;
    HostFontId font;
    int x;
    int baseline;
    std::string text;
    Rgb colour;
    HostRect clip;
  };

  // No configured density, and a screen of 768 pixels over 203 mm: about 96 dpi.
  static constexpr ScreenDensity DEFAULT_DENSITY{std::nullopt, SCREEN.height, 203};

  // What the next window's font is chosen by.
  ScreenDensity density = DEFAULT_DENSITY;
  // Whether open_font finds a font.
  bool has_fonts = true;

  std::deque<HostEvent> events;
  std::vector<FontRequest> font_requests;
  std::vector<HostWindowRequest> created;
  std::vector<HostWindowId> shown;
  std::vector<HostWindowId> destroyed;
  std::vector<Fill> fills;
  std::vector<Text> texts;

  HostSize screen_size() override { return SCREEN; }
  ScreenDensity screen_density() override { return density; }
  std::optional<HostFontId> open_font(const FontRequest& request) override {
    font_requests.push_back(request);
    if (!has_fonts) return std::nullopt;
    return font_requests.size();
  }

  std::optional<HostWindowId> create_window(const HostWindowRequest& request) override {
    created.push_back(request);
    return created.size();
  }
  void show_window(HostWindowId window) override { shown.push_back(window); }
  void destroy_window(HostWindowId window) override { destroyed.push_back(window); }

  // Nothing is ever waited for: with no event queued, none will come.
  std::optional<HostEvent> next_event(bool) override {
    if (events.empty()) return std::nullopt;
    HostEvent event = events.front();
    events.pop_front();
    return event;
  }

  TextExtent measure_text(HostFontId, std::string_view text) override {
    return {static_cast<int>(text.size()) * GLYPH_WIDTH, ASCENT, DESCENT};
  }
  void fill_rect(HostWindowId window, HostRect area, Rgb colour, HostRect clip) override {
    fills.push_back({window, area, colour, clip});
  }
  void draw_text(HostWindowId window, HostFontId font, int x, int baseline, std::string_view text,
                 Rgb colour, HostRect clip) override {
    texts.push_back({window, font, x, baseline, std::string(text), colour, clip});
  }
};

// The host that the layer connects to, made on first use, so that a test can set it up before
// the layer has connected.
RecordingWindowHost& recording_host();
