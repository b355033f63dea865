// The Linux entry. On Windows the loader starts greeter_main directly; here main does, after
// arranging for a failed start to be put into words. greeter_main ends the process itself and
// learns no more than that the window could not be made, so the reason is printed on the way
// out, from what the layer recorded.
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
  }
  return "cannot start";
}

void explain_failed_start() {
  if (const auto failure = win32_layer_start_failure()) {
    std::fprintf(stderr, "greeter: %s\n", describe(*failure));
  }
}

}  // namespace

int main() {
  std::atexit(explain_failed_start);
  greeter_main();
}
