// The Win32 calls of the greeter, over X11.
//
// A Windows program pulls messages from its thread's queue and hands each to the procedure of
// the window it is for; an X11 program reads events from its connection to the server. This
// layer is the queue between the two. It keeps the Win32 side itself (classes, window records,
// posted messages, the quit flag, invalid areas) and asks a WindowHost (window_host.h; the X11
// one in x11_window_host.cpp) only for windows, events and drawing. Call by call:
//
// - GetModuleHandleA, LoadIconA, LoadCursorA: there is no module or resource file to load from,
//   so they return fixed tokens. The arrow cursor becomes X's left_ptr on the window; the icon is
//   left to the window manager's default.
// - RegisterClassA: the class is remembered here; nothing reaches the X server.
// - CreateWindowExA: opens the display on first use, then opens the system font for the
//   screen's density at that moment (system_font.cpp) and creates an unmapped top-level X
//   window whose WM_NAME and _NET_WM_NAME carry the title, WM_CLASS the class name,
//   WM_CLIENT_MACHINE and _NET_WM_PID the process, and WM_PROTOCOLS WM_DELETE_WINDOW and
//   _NET_WM_PING. CW_USEDEFAULT gives three quarters of the screen, centred, near what Windows
//   picks. CS_HREDRAW or CS_VREDRAW sets ForgetGravity: X then discards the contents on any size
//   change and exposes the whole window, shrinking included.
// - ShowWindow: maps the window. The Expose that follows brings the first paint; no
//   UpdateWindow is needed.
// - GetMessageA: posted messages first, then the quit message, then X events turned into Win32
//   terms (Expose: an invalid area; a size change: the new client size, and with CS_HREDRAW or
//   CS_VREDRAW the whole client area invalid; WM_DELETE_WINDOW: WM_CLOSE; Alt+F4:
//   WM_SYSKEYDOWN; the X window destroyed by another client: WM_DESTROY, sent at once, since
//   on Windows a window's destruction always ends in it), and last WM_PAINT for a window with an
//   invalid area. _NET_WM_PING is answered by the host as it reads it, so a window manager sees
//   an answer exactly while the program keeps taking its messages. Since WM_PAINT is made
//   from the invalid area and not queued per Expose, a burst of Exposes becomes one paint. With
//   nothing to deliver it blocks in XNextEvent.
// - DispatchMessageA: calls the procedure of the message's window.
// - DefWindowProcA: WM_CLOSE destroys the window; Alt+F4 becomes WM_SYSCOMMAND SC_CLOSE, which
//   becomes WM_CLOSE; WM_ERASEBKGND fills with the class background colour; WM_PAINT validates.
// - DestroyWindow: destroys the X window, then sends WM_DESTROY.
// - PostQuitMessage sets the quit flag; ExitProcess is exit(). A broken connection to the
//   display ends the process with 1, after the entry has said why.
// - BeginPaint, EndPaint, GetClientRect, DrawTextA: win32_painting.cpp. Text is drawn with Xft,
//   anti-aliased, in a sans-serif font that stands in for the system font: 16 px at 96 dpi.
//
// All of it runs on the one thread of the program, as the window procedure expects.
#include <strings.h>

#include <cstdlib>

#include "layer_state.h"
#include "system_font.h"

namespace {

LayerState state;

// Why the window could not be made. A plain value with nothing to tear down, so that the
// entry's exit handler can read it whatever the order of destruction at exit.
std::optional<LayerFailure> start_failure;

void (*report_fatal_failure)(LayerFailure) = nullptr;

// Stand-ins for handles that Windows would give: there is one module and one stock icon and
// cursor, and all that is asked of them is to be themselves.
char program_module;
char standard_icon;
char standard_cursor;

bool is_stock_resource(HINSTANCE instance, LPCSTR name, LPCSTR stock_name) {
  return instance == nullptr && name == stock_name;
}

WindowClass* find_class(LPCSTR name) {
  for (WindowClass& window_class : state.classes) {
    if (strcasecmp(window_class.name.c_str(), name) == 0) return &window_class;
  }
  return nullptr;
}

// The live window that a host window stands for; null once it is being destroyed, so late
// events for it are dropped.
HWND window_of_host(HostWindowId host_window) {
  for (const auto& [handle, record] : state.windows) {
    if (record.host_window == host_window && !record.being_destroyed) return handle;
  }
  return nullptr;
}

template <typename T>
T fail_start(LayerFailure failure) {
  start_failure = failure;
  return T{};
}

bool connect_host() {
  if (state.host) return true;
  HostConnection connection = connect_window_host();
  if (!connection.host) return fail_start<bool>(connection.failure);
  state.host = std::move(connection.host);
  return true;
}

HostRect default_placement(int x, int y, int width, int height) {
  const HostSize screen = state.host->screen_size();
  HostRect area{x, y, width, height};
  if (width == CW_USEDEFAULT) area = {0, 0, screen.width * 3 / 4, screen.height * 3 / 4};
  if (x == CW_USEDEFAULT) {
    area.x = (screen.width - area.width) / 2;
    area.y = (screen.height - area.height) / 2;
  }
  return area;
}

void post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  state.posted.push_back(MSG{window, message, wParam, lParam, 0, {0, 0}});
}

void apply(const WindowExposed& event) {
  if (WindowRecord* record = find_window(window_of_host(event.window))) {
    const HostRect& area = event.area;
    invalidate(*record, {area.x, area.y, area.x + area.width, area.y + area.height}, true);
  }
}

void apply(const WindowResized& event) {
  WindowRecord* record = find_window(window_of_host(event.window));
  if (!record) return;
  const bool wider_or_narrower = event.size.width != record->client.width;
  const bool taller_or_lower = event.size.height != record->client.height;
  record->client = event.size;
  const UINT style = record->window_class.style;
  if ((wider_or_narrower && (style & CS_HREDRAW)) || (taller_or_lower && (style & CS_VREDRAW))) {
    invalidate(*record, client_rect(*record), true);
  }
}

void apply(const WindowCloseRequested& event) {
  if (const HWND window = window_of_host(event.window)) post(window, WM_CLOSE, 0, 0);
}

// WM_DESTROY, then the window is forgotten. Its host window is gone already or going.
void end_window(HWND window, WindowRecord& record) {
  record.being_destroyed = true;
  send_message(window, WM_DESTROY, 0, 0);
  release_device_contexts(window);
  state.windows.erase(window);
}

void apply(const WindowDestroyed& event) {
  const HWND window = window_of_host(event.window);
  if (WindowRecord* record = find_window(window)) end_window(window, *record);
}

void apply(const KeyPressed& event) {
  const HWND window = window_of_host(event.window);
  if (!window || event.key != HostKey::f4) return;
  // A key message's lParam: repeat count 1, and the context code while Alt is held.
  if (event.alt_held) {
    post(window, WM_SYSKEYDOWN, VK_F4, 1 | ALT_CONTEXT_CODE);
  } else {
    post(window, WM_KEYDOWN, VK_F4, 1);
  }
}

// Turns host events into posted messages and invalid areas: with wait, at least one event,
// blocking for it; then whatever else is already pending. False if no event could be had.
bool take_host_events(bool wait) {
  if (!state.host) return false;
  std::optional<HostEvent> event = state.host->next_event(wait);
  if (!event) return false;
  do {
    std::visit([](const auto& each) { apply(each); }, *event);
    event = state.host->next_event(false);
  } while (event);
  return true;
}

HWND window_needing_paint() {
  for (const auto& [handle, record] : state.windows) {
    if (record.update && !record.being_destroyed) return handle;
  }
  return nullptr;
}

}  // namespace

LayerState& layer() {
  return state;
}

UINT_PTR new_handle_value() {
  return ++state.last_handle;
}

WindowRecord* find_window(HWND window) {
  const auto found = state.windows.find(window);
  return found == state.windows.end() ? nullptr : &found->second;
}

LRESULT send_message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const WindowRecord* record = find_window(window);
  if (!record) return 0;
  return record->window_class.procedure(window, message, wParam, lParam);
}

std::optional<LayerFailure> win32_layer_start_failure() {
  return start_failure;
}

void win32_layer_on_fatal_failure(void (*report)(LayerFailure)) {
  report_fatal_failure = report;
}

void window_host_connection_lost() {
  if (report_fatal_failure) report_fatal_failure(LayerFailure::connection_lost);
  // At once: exit handlers and destructors would send requests to the lost server again.
  std::_Exit(1);
}

HMODULE GetModuleHandleA(LPCSTR module_name) {
  return module_name ? nullptr : reinterpret_cast<HMODULE>(&program_module);
}

HICON LoadIconA(HINSTANCE instance, LPCSTR icon_name) {
  return is_stock_resource(instance, icon_name, IDI_APPLICATION)
             ? reinterpret_cast<HICON>(&standard_icon)
             : nullptr;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR cursor_name) {
  return is_stock_resource(instance, cursor_name, IDC_ARROW)
             ? reinterpret_cast<HCURSOR>(&standard_cursor)
             : nullptr;
}

ATOM RegisterClassA(const WNDCLASSA* window_class) {
  if (!window_class || !window_class->lpszClassName || !*window_class->lpszClassName ||
      !window_class->lpfnWndProc) {
    return fail_start<ATOM>(LayerFailure::invalid_class);
  }
  if (find_class(window_class->lpszClassName)) {
    return fail_start<ATOM>(LayerFailure::class_already_registered);
  }
  state.classes.push_back(WindowClass{window_class->lpszClassName, window_class->style,
                                      window_class->lpfnWndProc, window_class->hbrBackground,
                                      window_class->hCursor});
  start_failure.reset();
  // Registered classes are numbered from 0xC000 up, as Windows numbers its class atoms.
  return static_cast<ATOM>(0xC000 + state.classes.size() - 1);
}

HWND CreateWindowExA(DWORD, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
                     int width, int height, HWND, HMENU, HINSTANCE, LPVOID) {
  const WindowClass* window_class = class_name ? find_class(class_name) : nullptr;
  if (!window_class) return fail_start<HWND>(LayerFailure::class_not_registered);
  if (!connect_host()) return nullptr;
  const std::optional<HostFontId> font =
      state.host->open_font(system_font_request(state.host->screen_density()));
  if (!font) return fail_start<HWND>(LayerFailure::no_font);

  const HostWindowRequest request{
      .title = window_name ? window_name : "",
      .class_name = window_class->name,
      .area = default_placement(x, y, width, height),
      .redraw_on_resize = (window_class->style & (CS_HREDRAW | CS_VREDRAW)) != 0,
      .arrow_cursor = window_class->cursor == reinterpret_cast<HCURSOR>(&standard_cursor),
  };
  const std::optional<HostWindowId> host_window = state.host->create_window(request);
  if (!host_window) return fail_start<HWND>(LayerFailure::window_not_created);

  const auto window = reinterpret_cast<HWND>(new_handle_value());
  state.windows.emplace(window, WindowRecord{.window_class = *window_class,
                                             .host_window = *host_window,
                                             .font = *font,
                                             .client = {request.area.width, request.area.height}});
  start_failure.reset();
  if (style & WS_VISIBLE) ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

BOOL ShowWindow(HWND window, int) {
  WindowRecord* record = find_window(window);
  if (!record) return 0;
  const bool was_visible = record->visible;
  if (!was_visible) state.host->show_window(record->host_window);
  record->visible = true;
  return was_visible;
}

BOOL DestroyWindow(HWND window) {
  WindowRecord* record = find_window(window);
  if (!record || record->being_destroyed) return 0;
  state.host->destroy_window(record->host_window);
  end_window(window, *record);
  return 1;
}

BOOL GetMessageA(MSG* message, HWND, UINT, UINT) {
  if (!message) return -1;
  for (;;) {
    if (!state.posted.empty()) {
      *message = state.posted.front();
      state.posted.pop_front();
      return 1;
    }
    if (state.quit_code) {
      *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(*state.quit_code), 0, 0, {0, 0}};
      state.quit_code.reset();
      return 0;
    }
    // An event may post a message or, through a WM_DESTROY it sends, the quit message.
    take_host_events(false);
    if (!state.posted.empty() || state.quit_code) continue;
    if (const HWND window = window_needing_paint()) {
      *message = MSG{window, WM_PAINT, 0, 0, 0, {0, 0}};
      return 1;
    }
    if (!take_host_events(true)) return -1;
  }
}

BOOL TranslateMessage(const MSG*) {
  return 0;
}

LRESULT DispatchMessageA(const MSG* message) {
  return message ? send_message(message->hwnd, message->message, message->wParam, message->lParam)
                 : 0;
}

void PostQuitMessage(int exit_code) {
  state.quit_code = exit_code;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are the system's own.
      if ((wParam & 0xFFF0) == SC_CLOSE) send_message(window, WM_CLOSE, 0, 0);
      return 0;
    case WM_SYSKEYDOWN:
      if (wParam == VK_F4 && (lParam & ALT_CONTEXT_CODE)) {
        send_message(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_ERASEBKGND:
      return erase_background(window, reinterpret_cast<HDC>(wParam));
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    default:
      return 0;
  }
}

void ExitProcess(UINT exit_code) {
  std::exit(static_cast<int>(exit_code));
}
