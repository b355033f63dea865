// Running the real crushlet program from a test, in a scratch folder of its own.
//
// CRUSHLET_PROGRAM names the program and CRUSHLET_RUNNER, when set, a command to run it through
// (such as "wine"), so the same tests check every build of the program.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "sample_inputs.h"

namespace crushlet::testing {

struct ProgramRun {
  int exit_code = -1;  // as the shell reports it: 128 + n after signal n
  std::string out;
  std::string err;
};

// How to start the program beyond its arguments.
struct RunOptions {
  std::string shell_setup;  // shell commands run first, such as "ulimit -v 100000;"
  std::string wrapper;      // a command that starts the program, such as "setpriv ..."
};

// A fresh, empty folder named for the running test, removed again with the object.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const Bytes& bytes) const;
  Bytes contents(const std::string& name) const;
  // The regular files below the folder, as relative names.
  std::set<std::string> files() const;
  // Empties the folder.
  void clear() const;

 private:
  std::filesystem::path path_;
};

class ProgramUnderTest {
 public:
  // The program that CRUSHLET_PROGRAM and CRUSHLET_RUNNER name; empty() when unset.
  static ProgramUnderTest from_environment();

  bool empty() const { return program_.empty(); }
  bool under_runner() const { return !runner_.empty(); }

  // Runs the program in `folder` with `arguments`, stdin empty, and waits for it.
  ProgramRun run(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                 const RunOptions& options = {}) const;
  // The shell command that starts the program in `folder`; output is left to the caller.
  std::string command(const std::filesystem::path& folder,
                      const std::vector<std::string>& arguments,
                      const RunOptions& options = {}) const;

 private:
  std::string program_;
  std::string runner_;
};

std::string shell_quote(const std::string& text);

}  // namespace crushlet::testing
