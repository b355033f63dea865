// The Linux entry. On Windows the loader starts greeter_main directly; here main does, after
// arranging for a failed start and a lost display to be put into words. greeter_main ends the
// process itself and learns no more than that the window could not be made, so the reason is
// printed on the way out, from what the layer recorded; a lost display the layer reports
// itself, just before it ends the process.
#include <cstdio>
#include <cstdlib>

#include "greeter.h"

namespace {

const char* describe(LayerFailure failure) {
  switch (failure) {
    case LayerFailure::no_display:
      return "cannot open display";
    case LayerFailure::no_font:
      return "no font to draw with";
    case LayerFailure::invalid_class:
      return "invalid window class";
    case LayerFailure::class_already_registered:
      return "window class already registered";
    case LayerFailure::class_not_registered:
      return "window class not registered";
    case LayerFailure::window_not_created:
      return "cannot create the window";
    case LayerFailure::connection_lost:
      return "lost the connection to the display";
  }
  return "cannot start";
}

void report(LayerFailure failure) {
  std::fprintf(stderr, "greeter: %s\n", describe(failure));
}

void explain_failed_start() {
  if (const auto failure = win32_layer_start_failure()) report(*failure);
}

}  // namespace

int main() {
  std::atexit(explain_failed_start);
  win32_layer_on_fatal_failure(report);
  greeter_main();
}
