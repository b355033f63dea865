// Compiled with the program's include directories, this must not compile: the program sees
// crushlet.h and the platform layer, never the library's inner headers.
#include "lib/container_format.h"
