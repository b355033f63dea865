// Painting: BeginPaint and EndPaint, the client rectangle, DrawTextA's layout of one line and
// the default erase. The host only fills rectangles and draws a line of text at a point; every
// Win32 rule of where things go is worked out here.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "layer_state.h"

namespace {

RECT intersect(const RECT& a, const RECT& b) {
  RECT both{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
  if (both.right < both.left) both.right = both.left;
  if (both.bottom < both.top) both.bottom = both.top;
  return both;
}

HostRect to_host(const RECT& rect) {
  return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

// A class background given as a system colour index plus one; the colours of current Windows.
std::optional<Rgb> system_colour_of_brush(HBRUSH brush) {
  constexpr std::array<std::pair<int, Rgb>, 2> system_colours{{
      {COLOR_MENU, {240, 240, 240}},
      {COLOR_WINDOW, {255, 255, 255}},
  }};
  const auto value = reinterpret_cast<UINT_PTR>(brush);
  for (const auto& [index, colour] : system_colours) {
    if (value == static_cast<UINT_PTR>(index) + 1) return colour;
  }
  return std::nullopt;
}

DeviceContext* find_device_context(HDC device) {
  const auto found = layer().device_contexts.find(device);
  return found == layer().device_contexts.end() ? nullptr : &found->second;
}

}  // namespace

RECT client_rect(const WindowRecord& window) {
  return {0, 0, window.client.width, window.client.height};
}

void invalidate(WindowRecord& window, const RECT& area, bool erase) {
  const RECT clipped = intersect(area, client_rect(window));
  if (clipped.left == clipped.right || clipped.top == clipped.bottom) return;
  if (window.update) {
    RECT& update = *window.update;
    update = {std::min(update.left, clipped.left), std::min(update.top, clipped.top),
              std::max(update.right, clipped.right), std::max(update.bottom, clipped.bottom)};
  } else {
    window.update = clipped;
  }
  window.erase_pending = window.erase_pending || erase;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  WindowRecord* record = find_window(window);
  if (!record || !paint) return nullptr;
  // Taking the update area validates it, so the paint is not asked for again.
  const RECT update = record->update.value_or(RECT{0, 0, 0, 0});
  const bool erase = record->erase_pending;
  record->update.reset();
  record->erase_pending = false;

  const auto device = reinterpret_cast<HDC>(new_handle_value());
  layer().device_contexts.emplace(device, DeviceContext{.window = window, .clip = update});
  *paint = PAINTSTRUCT{};
  paint->hdc = device;
  paint->rcPaint = update;
  // fErase tells the procedure whether the background is still its own to erase.
  paint->fErase =
      erase && send_message(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(device), 0) == 0;
  return device;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  return paint && layer().device_contexts.erase(paint->hdc) == 1;
}

void release_device_contexts(HWND window) {
  std::erase_if(layer().device_contexts,
                [window](const auto& entry) { return entry.second.window == window; });
}

BOOL GetClientRect(HWND window, RECT* rect) {
  const WindowRecord* record = find_window(window);
  if (!record || !rect) return 0;
  *rect = client_rect(*record);
  return 1;
}

LRESULT erase_background(HWND window, HDC device) {
  const WindowRecord* record = find_window(window);
  const DeviceContext* context = find_device_context(device);
  if (!record || !context) return 0;
  const auto colour = system_colour_of_brush(record->window_class.background);
  if (!colour) return 0;
  layer().host->fill_rect(record->host_window, to_host(client_rect(*record)), *colour,
                          to_host(context->clip));
  return 1;
}

int DrawTextA(HDC device, LPCSTR text, int length, RECT* rect, UINT format) {
  const DeviceContext* context = find_device_context(device);
  if (!context || !text || !rect) return 0;
  const WindowRecord* record = find_window(context->window);
  if (!record) return 0;

  const std::string_view line(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
  WindowHost& host = *layer().host;
  const TextExtent extent = host.measure_text(record->font, line);
  const int line_height = extent.ascent + extent.descent;

  // The line's cell is placed whole, even when it is larger than the rectangle: clipping then
  // shows its middle.
  int left = rect->left;
  if (format & DT_CENTER) {
    left = rect->left + (rect->right - rect->left - extent.width) / 2;
  } else if (format & DT_RIGHT) {
    left = rect->right - extent.width;
  }
  int top = rect->top;
  const bool aligned_vertically = (format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM));
  if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) {
    top = rect->top + (rect->bottom - rect->top - line_height) / 2;
  } else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM)) {
    top = rect->bottom - line_height;
  }

  const RECT clip = (format & DT_NOCLIP) ? context->clip : intersect(context->clip, *rect);
  if (context->opaque_background) {
    host.fill_rect(record->host_window, {left, top, extent.width, line_height},
                   context->background_colour, to_host(clip));
  }
  host.draw_text(record->host_window, record->font, left, top + extent.ascent, line,
                 context->text_colour, to_host(clip));
  return aligned_vertically ? top + line_height - rect->top : line_height;
}
