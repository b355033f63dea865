// The greeter's window procedure, driven through the Win32 layer over a recording host: a
// paint draws the greeting centred in the client area, in a font whose size follows the
// screen's density, WM_DESTROY ends the message loop with code 0, also when another client
// destroys the window, and every other message gets the default handling, which closes the
// window exactly when it is asked to be closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "greeter.h"
#include "recording_window_host.h"

namespace {

constexpr char GREETING[] = "Hello from Win32 assembly program!";
constexpr Rgb BLACK{0, 0, 0};
constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb MENU_GREY{240, 240, 240};

bool operator==(const HostRect& a, const HostRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

class GreeterWindowTest : public testing::Test {
 protected:
  // The greeter's class as greeter_main registers it; a class name is registered only once.
  static void SetUpTestSuite() {
    static const ATOM registered = [] {
      WNDCLASSA window_class{};
      window_class.style = CS_VREDRAW | CS_HREDRAW;
      window_class.lpfnWndProc = greeter_window_proc;
      window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
      window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_MENU + 1));
      window_class.lpszClassName = "GreetBox";
      return RegisterClassA(&window_class);
    }();
    ASSERT_NE(registered, 0);
  }

  void TearDown() override {
    DestroyWindow(window);  // refused if the test already closed it
    MSG last;
    run_message_loop(last);
    RecordingWindowHost& host = recording_host();
    host.density = RecordingWindowHost::DEFAULT_DENSITY;
    host.has_fonts = true;
    host.events.clear();
    host.font_requests.clear();
    host.shown.clear();
    host.destroyed.clear();
    host.fills.clear();
    host.texts.clear();
  }

  void make_window(int x, int y, int width, int height) {
    window = CreateWindowExA(0, "GreetBox", "Hello!", WS_OVERLAPPEDWINDOW, x, y, width, height,
                             nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    host_window = recording_host().created.size();
  }

  // greeter_main's loop: returns 0 once it has taken the quit message into last, or -1 when
  // the recording host has run out of events and nothing else is queued.
  static BOOL run_message_loop(MSG& last) {
    BOOL result;
    while ((result = GetMessageA(&last, nullptr, 0, 0)) > 0) {
      TranslateMessage(&last);
      DispatchMessageA(&last);
    }
    return result;
  }

  bool window_is_alive() const {
    RECT ignored;
    return GetClientRect(window, &ignored) != 0;
  }

  HWND window = nullptr;
  HostWindowId host_window = 0;
};

TEST_F(GreeterWindowTest, DefaultPlacementIsThreeQuartersOfTheScreenCentredAndHiddenUntilShown) {
  make_window(CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
  const HostWindowRequest& request = recording_host().created.back();
  EXPECT_EQ(request.title, "Hello!");
  EXPECT_EQ(request.class_name, "GreetBox");
  EXPECT_TRUE(request.area == (HostRect{128, 96, 768, 576}));
  EXPECT_TRUE(request.redraw_on_resize);
  EXPECT_TRUE(request.arrow_cursor);
  EXPECT_TRUE(recording_host().shown.empty());

  EXPECT_EQ(ShowWindow(window, SW_SHOWNORMAL), 0);
  EXPECT_EQ(recording_host().shown, std::vector<HostWindowId>{host_window});
}

struct PaintCase {
  const char* name;
  HostSize created;
  // Resized to this without any Expose, or, if empty, exposed in two halves.
  std::optional<HostSize> resized_to;
};

void PrintTo(const PaintCase& paint_case, std::ostream* out) {
  *out << paint_case.name;
}

class GreeterPaintTest : public GreeterWindowTest, public testing::WithParamInterface<PaintCase> {};

TEST_P(GreeterPaintTest, OnePaintErasesInTheMenuColourAndCentresTheGreeting) {
  const PaintCase& paint_case = GetParam();
  make_window(0, 0, paint_case.created.width, paint_case.created.height);
  ShowWindow(window, SW_SHOWNORMAL);
  RecordingWindowHost& host = recording_host();
  HostSize client = paint_case.created;
  if (paint_case.resized_to) {
    client = *paint_case.resized_to;
    host.events.push_back(WindowResized{host_window, client});
  } else {
    const int half = client.height / 2;
    host.events.push_back(WindowExposed{host_window, {0, 0, client.width, half}});
    host.events.push_back(
        WindowExposed{host_window, {0, half, client.width, client.height - half}});
  }
  const HostRect whole_client{0, 0, client.width, client.height};

  MSG message;
  ASSERT_EQ(GetMessageA(&message, nullptr, 0, 0), 1);
  ASSERT_EQ(message.hwnd, window);
  ASSERT_EQ(message.message, WM_PAINT);
  EXPECT_EQ(DispatchMessageA(&message), 0);

  // The background first, then the line's opaque white cell, then the line itself.
  ASSERT_EQ(host.fills.size(), 2u);
  EXPECT_TRUE(host.fills[0].area == whole_client);
  EXPECT_EQ(host.fills[0].colour, MENU_GREY);
  EXPECT_EQ(host.fills[1].colour, WHITE);

  ASSERT_EQ(host.texts.size(), 1u);
  const RecordingWindowHost::Text& text = host.texts[0];
  EXPECT_EQ(text.text, GREETING);
  EXPECT_EQ(text.font, host.font_requests.size()) << "not in the font opened for the window";
  EXPECT_EQ(text.colour, BLACK);
  EXPECT_TRUE(text.clip == whole_client);

  const int line_width =
      static_cast<int>(std::string(GREETING).size()) * RecordingWindowHost::GLYPH_WIDTH;
  const int line_height = RecordingWindowHost::ASCENT + RecordingWindowHost::DESCENT;
  const int top = text.baseline - RecordingWindowHost::ASCENT;
  EXPECT_TRUE(host.fills[1].area == (HostRect{text.x, top, line_width, line_height}));
  const int left_margin = text.x;
  const int right_margin = client.width - (text.x + line_width);
  const int bottom_margin = client.height - (top + line_height);
  EXPECT_LE(std::abs(left_margin - right_margin), 1) << "left " << left_margin;
  EXPECT_LE(std::abs(top - bottom_margin), 1) << "top " << top;

  // The paint validated the window: no second WM_PAINT follows.
  EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, GreeterPaintTest,
    testing::Values(PaintCase{"ExposedInTwoHalves", {400, 300}, std::nullopt},
                    PaintCase{"MadeWiderToAnOddWidth", {400, 300}, HostSize{641, 300}},
                    PaintCase{"MadeLower", {400, 300}, HostSize{400, 151}},
                    PaintCase{"NarrowerThanTheLine", {400, 300}, HostSize{100, 40}}),
    [](const testing::TestParamInfo<PaintCase>& info) { return std::string(info.param.name); });

struct FontSizeCase {
  const char* name;
  ScreenDensity density;
  int pixel_size;
};

void PrintTo(const FontSizeCase& font_case, std::ostream* out) {
  *out << font_case.name;
}

class GreeterFontSizeTest : public GreeterWindowTest,
                            public testing::WithParamInterface<FontSizeCase> {};

// The greeting keeps the physical size it has at 96 dpi, where its font is 16 px.
TEST_P(GreeterFontSizeTest, TheWindowsFontFollowsTheDensityAndHasTheGreetingsCharacters) {
  const FontSizeCase& font_case = GetParam();
  recording_host().density = font_case.density;
  make_window(0, 0, 400, 300);
  ASSERT_EQ(recording_host().font_requests.size(), 1u);
  const FontRequest& request = recording_host().font_requests[0];
  EXPECT_EQ(request.pixel_size, font_case.pixel_size);
  for (const char c : std::string(GREETING)) {
    EXPECT_NE(request.characters.find(c), std::string::npos) << "'" << c << "' not asked for";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Densities, GreeterFontSizeTest,
    testing::Values(
        // 768 pixels over 203 mm are about 96 dpi, over 101 mm about 193 dpi.
        FontSizeCase{"ScreenOf96Dpi", {std::nullopt, 768, 203}, 16},
        FontSizeCase{"ScreenOf192Dpi", {std::nullopt, 1536, 203}, 32},
        FontSizeCase{"ScreenWithoutPhysicalSize", {std::nullopt, 768, 0}, 16},
        FontSizeCase{"Configured96DpiOnAScreenOf193Dpi", {96.0, 768, 101}, 16},
        FontSizeCase{"Configured192DpiOnAScreenOf96Dpi", {192.0, 768, 203}, 32},
        FontSizeCase{"Configured120Dpi", {120.0, 768, 203}, 20}),
    [](const testing::TestParamInfo<FontSizeCase>& info) { return std::string(info.param.name); });

TEST_F(GreeterWindowTest, WithoutAFontThereIsNoWindow) {
  recording_host().has_fonts = false;
  EXPECT_EQ(CreateWindowExA(0, "GreetBox", "Hello!", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                            nullptr, GetModuleHandleA(nullptr), nullptr),
            nullptr);
  EXPECT_EQ(win32_layer_start_failure(), LayerFailure::no_font);
}

TEST_F(GreeterWindowTest, DestroyPostsQuitWithCodeZero) {
  make_window(0, 0, 200, 100);
  EXPECT_EQ(greeter_window_proc(window, WM_DESTROY, 0, 0), 0);
  MSG message;
  EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.wParam, 0u);
}

struct DefaultHandlingCase {
  const char* name;
  // A message handed straight to the window procedure, or, if message is 0, an event from the
  // window system that reaches it through the message loop.
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  HostEvent (*event)(HostWindowId);
  bool closes;
  // The host window was destroyed by someone else, so the host is not asked to destroy it.
  bool destroyed_from_outside = false;
};

void PrintTo(const DefaultHandlingCase& handling, std::ostream* out) {
  *out << handling.name;
}

class GreeterDefaultHandlingTest : public GreeterWindowTest,
                                   public testing::WithParamInterface<DefaultHandlingCase> {};

TEST_P(GreeterDefaultHandlingTest, ClosesTheWindowAndEndsTheLoopOnlyWhenAskedToClose) {
  const DefaultHandlingCase& handling = GetParam();
  make_window(0, 0, 200, 100);
  ShowWindow(window, SW_SHOWNORMAL);
  if (handling.event) {
    recording_host().events.push_back(handling.event(host_window));
  } else {
    EXPECT_EQ(greeter_window_proc(window, handling.message, handling.wParam, handling.lParam), 0);
  }

  MSG last;
  const BOOL loop_end = run_message_loop(last);
  if (handling.closes) {
    EXPECT_EQ(loop_end, 0);
    EXPECT_EQ(last.message, WM_QUIT);
    EXPECT_EQ(last.wParam, 0u);
    EXPECT_FALSE(window_is_alive());
    const std::vector<HostWindowId> destroyed_by_the_layer =
        handling.destroyed_from_outside ? std::vector<HostWindowId>{}
                                        : std::vector<HostWindowId>{host_window};
    EXPECT_EQ(recording_host().destroyed, destroyed_by_the_layer);
  } else {
    EXPECT_EQ(loop_end, -1);
    EXPECT_TRUE(window_is_alive());
    EXPECT_TRUE(recording_host().destroyed.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, GreeterDefaultHandlingTest,
    testing::Values(
        DefaultHandlingCase{"Close", WM_CLOSE, 0, 0, nullptr, true},
        DefaultHandlingCase{"CloseCommand", WM_SYSCOMMAND, SC_CLOSE, 0, nullptr, true},
        DefaultHandlingCase{"AltF4Key", WM_SYSKEYDOWN, VK_F4, 1 | ALT_CONTEXT_CODE, nullptr, true},
        DefaultHandlingCase{"F4WithoutAlt", WM_KEYDOWN, VK_F4, 1, nullptr, false},
        DefaultHandlingCase{"MouseMove", WM_MOUSEMOVE, 0, 0, nullptr, false},
        DefaultHandlingCase{"WindowManagerDeleteWindow", 0, 0, 0,
                            [](HostWindowId id) -> HostEvent { return WindowCloseRequested{id}; },
                            true},
        DefaultHandlingCase{"DestroyedByAnotherClient", 0, 0, 0,
                            [](HostWindowId id) -> HostEvent { return WindowDestroyed{id}; }, true,
                            true},
        DefaultHandlingCase{"AltF4Pressed", 0, 0, 0,
                            [](HostWindowId id) -> HostEvent {
                              return KeyPressed{id, HostKey::f4, true};
                            },
                            true},
        DefaultHandlingCase{"F4Pressed", 0, 0, 0,
                            [](HostWindowId id) -> HostEvent {
                              return KeyPressed{id, HostKey::f4, false};
                            },
                            false}),
    [](const testing::TestParamInfo<DefaultHandlingCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
