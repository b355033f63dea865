// The Win32 layer's process-wide state, shared by its window half (x11_win32_layer.cpp) and its
// painting half (win32_painting.cpp). Not for the program: it sees only x11_win32_layer.h.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "window_host.h"
#include "x11_win32_layer.h"

struct WindowClass {
  std::string name;
  UINT style;
  WNDPROC procedure;
  HBRUSH background;
  HCURSOR cursor;
};

struct WindowRecord {
  WindowClass window_class;  // a copy: classes are never unregistered or changed
  HostWindowId host_window = 0;
  HostFontId font = 0;  // the system font at the screen's density when the window was made
  HostSize client{};
  bool visible = false;
  bool being_destroyed = false;
  // The area awaiting WM_PAINT, as one bounding rectangle rather than a region.
  std::optional<RECT> update{};
  bool erase_pending = false;
};

// The state of a device context. Nothing can be selected into it, so it keeps the defaults
// of a fresh one: black text on an opaque white cell, in its window's system font.
struct DeviceContext {
  HWND window;
  RECT clip;  // the paint's update area
  Rgb text_colour{0, 0, 0};
  Rgb background_colour{255, 255, 255};
  bool opaque_background = true;
};

struct LayerState {
  std::vector<WindowClass> classes;
  std::map<HWND, WindowRecord> windows;
  std::map<HDC, DeviceContext> device_contexts;
  std::deque<MSG> posted;
  std::optional<int> quit_code;
  std::unique_ptr<WindowHost> host;
  UINT_PTR last_handle = 0;
};

LayerState& layer();

// Handles are numbers that are never reused, so a stale handle finds nothing.
UINT_PTR new_handle_value();
WindowRecord* find_window(HWND window);

// Calls the window's procedure directly, as SendMessage does for a window of this thread.
LRESULT send_message(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Adds area (clipped to the client area) to what the next WM_PAINT must draw.
void invalidate(WindowRecord& window, const RECT& area, bool erase);
RECT client_rect(const WindowRecord& window);

// DefWindowProcA's WM_ERASEBKGND: fills the update area with the class background.
LRESULT erase_background(HWND window, HDC device);
// Ends every paint of a window that is going away.
void release_device_contexts(HWND window);
