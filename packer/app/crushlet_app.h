// The packer's two flows, from a classified command line to an exit code.
#pragma once

#include <cstdio>

#include "app/command_line.h"

namespace crushlet {

enum ExitCode : int {
  EXIT_OK = 0,
  EXIT_FAILED = 1,    // a file could not be read, written or decoded
  EXIT_NO_INPUT = 2,  // no input name: the usage text was printed
};

// Packs or unpacks as the command line says. Prints the usage text and the status report on
// `out`, and one line per failure on `err`.
int run_crushlet(CommandLineState arguments, std::FILE* out, std::FILE* err);

}  // namespace crushlet
