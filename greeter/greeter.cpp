// The greeter, written once against the Win32 API for every system it is built for.
#include "greeter.h"

namespace {

constexpr char CLASS_NAME[] = "GreetBox";
constexpr char WINDOW_TITLE[] = "Hello!";
constexpr char GREETING[] = "Hello from Win32 assembly program!";

// One of each for the whole run.
HINSTANCE instance;
WNDCLASSA window_class;
HWND main_window;
MSG message_record;

}  // namespace

extern "C" void WINAPI greeter_main() {
  instance = GetModuleHandleA(nullptr);

  window_class.style = CS_VREDRAW | CS_HREDRAW;
  window_class.lpfnWndProc = greeter_window_proc;
  window_class.cbClsExtra = 0;
  window_class.cbWndExtra = 0;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // A system colour is given as its index plus one: the menu colour.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_MENU + 1));
  window_class.lpszMenuName = nullptr;
  window_class.lpszClassName = CLASS_NAME;
  // Without the class or the window no message would ever come, and the loop below would wait
  // for ever.
  if (!RegisterClassA(&window_class)) ExitProcess(1);

  main_window = CreateWindowExA(0, CLASS_NAME, WINDOW_TITLE, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                instance, nullptr);
  if (!main_window) ExitProcess(1);
  // No UpdateWindow: the first paint comes through the loop.
  ShowWindow(main_window, SW_SHOWNORMAL);

  while (GetMessageA(&message_record, nullptr, 0, 0)) {
    TranslateMessage(&message_record);
    DispatchMessageA(&message_record);
  }
  ExitProcess(static_cast<UINT>(message_record.wParam));
}

LRESULT CALLBACK greeter_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC device = BeginPaint(window, &paint);
      // The whole client area, not the paint's update area, so the line stays centred.
      RECT client;
      GetClientRect(window, &client);
      DrawTextA(device, GREETING, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      EndPaint(window, &paint);
      return 0;
    }
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}
