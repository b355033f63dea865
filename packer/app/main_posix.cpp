// The packer's entry on POSIX systems: the shell has already split the command line, so the
// arguments are the tokens, argv[0] being the program name.
#include <cstdio>
#include <string>
#include <vector>

#include "app/crushlet_app.h"

int main(int argc, char** argv) {
  const std::vector<std::string> tokens(argv, argv + argc);
  return crushlet::run_crushlet(crushlet::classify_arguments(tokens, crushlet::PACKED_EXTENSION),
                                stdout, stderr);
}
