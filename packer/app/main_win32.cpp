// The packer's entry on Windows. The program receives its command line as one text and cuts it
// into tokens by its own quoting rules, not the C runtime's; token 0 is the program name.
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "app/command_line.h"
#include "app/crushlet_app.h"

int main() {
  // The usage text and the status report carry their own CR LF line ends; in binary mode the
  // runtime passes them on unchanged instead of making each LF a CR LF of its own. The messages
  // on stderr end in a bare LF, which text mode turns into the console's CR LF.
  _setmode(_fileno(stdout), _O_BINARY);

  const int exit_code =
      crushlet::run_crushlet(crushlet::split_command_line(GetCommandLineA()), stdout, stderr);
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(exit_code));
}
