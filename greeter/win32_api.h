// The Win32 API for the greeter: the system's own on Windows, our layer over X11 elsewhere.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "x11_win32_layer.h"
#endif
