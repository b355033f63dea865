// The packer's run, from the command line's tokens to an exit code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace crushlet {

enum ExitCode : int {
  EXIT_OK = 0,
  EXIT_FAILED = 1,    // a file could not be read, written or decoded
  EXIT_NO_INPUT = 2,  // no input name: the usage text was printed
};

// Packs or unpacks as the command line `tokens` says (token 0 is the program name). Prints the
// usage text and the status report on `out`, and one line per failure on `err`.
int run_crushlet(const std::vector<std::string>& tokens, std::FILE* out, std::FILE* err);

}  // namespace crushlet
