/*
 * Starts a program through the shell in a temporary folder and collects its exit code and output.
 * ScratchFolder owns the folder, which a test can fill before a run and list after it.
 * ProgramUnderTest takes the program from the environment, command() builds one shell line from
 * it, and run() wraps that line in redirections, waits for it and reads the captures back.
 */
#include "program_runner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace crushlet::testing {

namespace fs = std::filesystem;

namespace {

// A file that can't be opened reads as an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  return quoted;
}

ScratchFolder::ScratchFolder() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id keeps test processes that run at the same time apart. Two folders alive in one
  // test would share this path, and the second would empty the first.
  std::string name = "crushlet-" + std::to_string(::getpid()) + "-";
  name += test ? std::string(test->test_suite_name()) + "." + test->name() : "scratch";
  for (char& c : name) {
    if (c == '/') c = '_';  // parameterised test names hold slashes
  }
  path_ = fs::temp_directory_path() / name;
  fs::remove_all(path_);
  fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  // The error code overload keeps a failed removal from throwing out of the destructor, which
  // would end the whole test process.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void ScratchFolder::write(const std::string& name, const Bytes& bytes) const {
  fs::create_directories((path_ / name).parent_path());
  std::ofstream(path_ / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes ScratchFolder::contents(const std::string& name) const {
  return read_file((path_ / name).string());
}

std::set<std::string> ScratchFolder::files() const {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(path_)) {
    if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), path_).generic_string());
  }
  return names;
}

void ScratchFolder::clear() const {
  fs::remove_all(path_);
  fs::create_directories(path_);
}

ProgramUnderTest ProgramUnderTest::from_environment() {
  ProgramUnderTest program;
  // Made absolute here because the command changes folder before it starts the program.
  if (const char* path = std::getenv("CRUSHLET_PROGRAM")) program.program_ = fs::absolute(path);
  if (const char* runner = std::getenv("CRUSHLET_RUNNER")) program.runner_ = runner;
  return program;
}

std::string ProgramUnderTest::command(const fs::path& folder,
                                      const std::vector<std::string>& arguments,
                                      const RunOptions& options) const {
  // The setup text goes in unquoted, so it must bring its own separator, such as a final
  // semicolon.
  std::string command = options.shell_setup + " cd ";
  command += shell_quote(folder.string());
  command += " && exec ";
  // Wrapper and runner stay unquoted so that the shell splits them into words; the wrapper comes
  // first and so starts the runner.
  if (!options.wrapper.empty()) command += options.wrapper + " ";
  if (!runner_.empty()) command += runner_ + " ";
  command += shell_quote(program_);
  for (const auto& argument : arguments) command.append(" ").append(shell_quote(argument));
  return command;
}

ProgramRun ProgramUnderTest::run(const fs::path& folder, const std::vector<std::string>& arguments,
                                 const RunOptions& options) const {
  // The captures sit beside the folder, so that they never count among its files.
  const std::string capture = folder.string() + ".capture";
  std::string line = "(";  // built piece by piece: GCC 12 misreports "a" + string
  line += command(folder, arguments, options);
  // The parentheses put the setup commands and cd under the same redirections as the program.
  line += ") >";
  line += shell_quote(capture + ".out") + " 2>" + shell_quote(capture + ".err") + " </dev/null";
  const int status = std::system(line.c_str());
  ProgramRun result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_text(capture + ".out");
  result.err = read_text(capture + ".err");
  std::error_code ignored;
  fs::remove(capture + ".out", ignored);
  fs::remove(capture + ".err", ignored);
  return result;
}

}  // namespace crushlet::testing
