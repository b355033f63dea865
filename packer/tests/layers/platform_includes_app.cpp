// Compiled with the platform layer's include directories, this must not compile: the platform
// layer sees its own headers only, neither the program's nor the library's.
#include "app/crushlet_app.h"
