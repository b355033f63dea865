// The part of the Win32 API that the greeter calls, provided on Linux over X11.
//
// Names, types and values follow the Windows documentation so that the same program source
// builds against <windows.h> on Windows and against this header here. Only what the greeter
// needs is present; where a call is narrower than its Windows namesake, its comment says how.
// How each call maps onto X11 is told at the top of x11_win32_layer.cpp.
#pragma once

#include <cstdint>
#include <optional>

// Calling conventions mean nothing on this ABI.
#define WINAPI
#define CALLBACK

using BOOL = int;
using BYTE = std::uint8_t;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ATOM = std::uint16_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using LPCSTR = const char*;
using LPVOID = void*;

// Handles are opaque and of distinct types, so that one cannot be passed for another.
using HWND = struct WindowHandleTag*;
using HINSTANCE = struct InstanceHandleTag*;
using HMODULE = HINSTANCE;
using HICON = struct IconHandleTag*;
using HCURSOR = struct CursorHandleTag*;
using HBRUSH = struct BrushHandleTag*;
using HMENU = struct MenuHandleTag*;
using HDC = struct DeviceContextHandleTag*;

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

struct POINT {
  LONG x;
  LONG y;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;

inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOW = 5;

// Resource names given as integers, as MAKEINTRESOURCEA makes them.
inline const LPCSTR IDI_APPLICATION = reinterpret_cast<LPCSTR>(UINT_PTR{32512});
inline const LPCSTR IDC_ARROW = reinterpret_cast<LPCSTR>(UINT_PTR{32512});

inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);
inline constexpr int SW_SHOWNORMAL = 1;

inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;

inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM VK_F4 = 0x73;
// Not a Win32 name: bit 29 of a key message's lParam, the context code, set while Alt is held.
inline constexpr LPARAM ALT_CONTEXT_CODE = LPARAM{1} << 29;

inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_BOTTOM = 0x0008;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_NOCLIP = 0x0100;

// The program's own module; any name other than null is not found.
HMODULE GetModuleHandleA(LPCSTR module_name);
// Only the system's stock resources (null instance): IDI_APPLICATION, IDC_ARROW.
HICON LoadIconA(HINSTANCE instance, LPCSTR icon_name);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR cursor_name);

// Class names compare without regard to case, as on Windows. Fails (0) for a missing name or
// procedure and for a name already registered.
ATOM RegisterClassA(const WNDCLASSA* window_class);

// Top-level windows only: the parent, menu and creation parameter are not used. The window
// manager draws the frame outside the X window, so an explicit size is the client area's size.
// The display is opened on the first call; failing that, the call returns null.
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID parameter);
// Every show command shows the window; returns whether it was visible before.
BOOL ShowWindow(HWND window, int show_command);
// Sends WM_DESTROY to the window and removes it.
BOOL DestroyWindow(HWND window);

// The window filter and the message range are not applied: every message is retrieved.
// Returns 0 for WM_QUIT, -1 when nothing can ever arrive (no display, nothing queued).
BOOL GetMessageA(MSG* message, HWND window_filter, UINT first_message, UINT last_message);
// Posts no character messages (the layer has no keyboard text input); returns 0.
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageA(const MSG* message);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exit_code);

HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
BOOL GetClientRect(HWND window, RECT* rect);
// One line in the device context's default font and colours. The line is never broken; without
// DT_SINGLELINE the vertical alignment flags are ignored, as on Windows. Returns the text's
// height, or with DT_VCENTER or DT_BOTTOM the offset from the top of rect to the bottom of the
// drawn text; 0 on failure.
int DrawTextA(HDC device, LPCSTR text, int length, RECT* rect, UINT format);

[[noreturn]] void ExitProcess(UINT exit_code);

// Not of Win32: why the window could not be made, for the program's entry to put into words,
// since a Win32 program learns no more than a null result.
enum class LayerFailure {
  no_display,
  no_font,
  invalid_class,
  class_already_registered,
  class_not_registered,
  window_not_created,
  connection_lost,
};
// The reason the last RegisterClassA or CreateWindowExA call failed; empty once either succeeds.
std::optional<LayerFailure> win32_layer_start_failure();
// When the connection to the display breaks, the window is lost without a message that a Win32
// program could act on, and the process cannot go on. The layer then calls report with
// LayerFailure::connection_lost and ends the process with exit code 1 at once, running no exit
// handlers or destructors.
void win32_layer_on_fatal_failure(void (*report)(LayerFailure));
