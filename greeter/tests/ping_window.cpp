// Pings a window the way a window manager does (_NET_WM_PING: a WM_PROTOCOLS client message
// with a timestamp) and waits for the answer that the window's client sends to the root
// window. Test helper: a window manager that hears no answer takes the program for hung.
//
// Usage: ping_window WINDOW_ID SECONDS   (the id decimal or 0x-prefixed hexadecimal)
// Exit code 0 when the answer came within the time, 1 when it did not, 2 on wrong usage.
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Any value will do, as long as the answer can be told apart from another ping's.
constexpr long PING_TIMESTAMP = 0x5EED;

bool is_answer(const XEvent& event, Window root, Atom protocols, Atom ping, Window window) {
  const XClientMessageEvent& message = event.xclient;
  return event.type == ClientMessage && message.window == root &&
         message.message_type == protocols && message.format == 32 &&
         static_cast<Atom>(message.data.l[0]) == ping && message.data.l[1] == PING_TIMESTAMP &&
         static_cast<Window>(message.data.l[2]) == window;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ping_window WINDOW_ID SECONDS\n");
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "ping_window: cannot open display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  // The answer is sent to the root window for its substructure's listeners.
  XSelectInput(display, root, SubstructureNotifyMask);

  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping);
  event.xclient.data.l[1] = PING_TIMESTAMP;
  event.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);

  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    while (!answered && XPending(display) > 0) {
      XNextEvent(display, &event);
      answered = is_answer(event, root, protocols, ping, window);
    }
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    if (!answered) poll(&connection, 1, 100);
  }
  XCloseDisplay(display);
  if (!answered) std::fprintf(stderr, "ping_window: no answer from window 0x%lx\n", window);
  return answered ? 0 : 1;
}
