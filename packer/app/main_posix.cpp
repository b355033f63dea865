// The packer's entry on POSIX systems: the shell has already split the command line, so the
// arguments are the tokens, argv[0] being the program name.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/crushlet_app.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // Started with a standard descriptor closed, the program could have its own files on it; with
  // no null device to put there instead, it cannot run safely, nor say why.
  if (!crushlet::platform::open_missing_standard_descriptors()) return crushlet::EXIT_FAILED;
  // A reader that goes away (a FIFO as the output, `| head` on the report) makes writes fail
  // with EPIPE, which is reported like any write failure and leaves no temporary; SIGPIPE
  // would end the process on the spot instead.
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> tokens(argv, argv + argc);
  return crushlet::run_crushlet(tokens, stdout, stderr);
}
