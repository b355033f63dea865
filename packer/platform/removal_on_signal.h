// Files that a termination signal removes before it ends the process (POSIX).
//
// A temporary file must not outlive the process that made it, whichever of the process's
// threads the signal lands on and whichever thread made the file. The file is created and
// registered in one step that no termination signal can split: the creating thread blocks the
// signals while it creates the file, and a handler that runs meanwhile on any other thread
// waits for the creation to end before it looks. The handler is installed once, before the
// first such file is created, and stays: with no file registered it ends the process exactly
// as the default action would.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT are handled, and SIGPIPE where the process has not
// ignored it; a signal ignored when the handler is installed (nohup, a background job of a
// script) stays ignored, and one that already has a handler of its own keeps it. The handler
// removes every registered file, then ends the process by the same signal with its default
// action, so that a shell sees how it ended.
#pragma once

#include <string>

namespace crushlet::platform {

class RemovalOnSignal {
 public:
  RemovalOnSignal() = default;
  // Withdraws the registration, if any.
  ~RemovalOnSignal() { withdraw(); }
  RemovalOnSignal(const RemovalOnSignal&) = delete;
  RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;

  // Creates the file `name` in the open folder `folder` with openat(folder, name, flags, mode)
  // and, when that succeeds, registers it for removal: no termination signal ends the process
  // between the two. Returns the new descriptor, or -1 with errno set (EMFILE when too many
  // files are registered at once).
  int create(int folder, const std::string& name, int flags, unsigned mode);
  // Ends the registration once the file is gone or has been renamed into its place. The
  // folder must stay open until then.
  void withdraw();

 private:
  int slot_ = -1;  // the registration, or none
};

}  // namespace crushlet::platform
