// The greeter: one window titled "Hello!" with a greeting in its middle, until it is closed.
#pragma once

#include "win32_api.h"

// The process entry. Registers the window class, makes and shows the window and runs the
// message loop; ends the process with the quit message's code, or with 1 if the window cannot
// be made. Never returns.
extern "C" [[noreturn]] void WINAPI greeter_main();

// The window procedure of the greeter's class: paints the greeting, turns the window's
// destruction into the end of the message loop, and leaves everything else to the system.
LRESULT CALLBACK greeter_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
