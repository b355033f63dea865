// Output that can never be half written: a full disk leaves the old file as it was, a
// termination signal while the output is being written leaves no temporary file behind (and
// one that was ignored stays ignored), a lost status report fails the run, and device nodes
// are never replaced by files.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/program_runner.h"
#include "support/reference_encoder.h"
#include "support/sample_inputs.h"

namespace crushlet {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

Bytes packed_file(const Bytes& input) {
  Bytes file = {'L', 'Z', 'S', 'S'};
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(input.size() >> (8 * i)));
  const Bytes stream = testing::reference_compress(input);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

// A small tmpfs mounted for the length of a test; needs root.
class SmallFilesystem {
 public:
  SmallFilesystem(const fs::path& where, std::size_t bytes) : where_(where) {
    fs::create_directories(where);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallFilesystem() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path where_;
  bool mounted_ = false;
  std::string error_;
};

// 256 KiB of space holds the old output (100 KiB) or the new one (about 200 KiB), never both:
// an output that is rewritten in place would be lost, one written beside it cannot be.
TEST(CrashSafety, AFullDiskLeavesTheOldOutputIntactAndNoTemporary) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small filesystem needs root";
  const auto program = testing::ProgramUnderTest::from_environment();
  ASSERT_FALSE(program.empty()) << "CRUSHLET_PROGRAM names the program under test";
  const testing::ScratchFolder folder;
  const SmallFilesystem small(folder.path() / "small", 256 * 1024);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << small.error();

  const Bytes old_output(100 * 1024, 'o');
  folder.write("random.bin", testing::random_bytes(180 * 1024, 1));
  folder.write("letters.lzss", packed_file(Bytes(200 * 1024, 'z')));
  const struct {
    std::string what;
    std::vector<std::string> arguments;
    std::string output;
  } cases[] = {
      {"pack", {"random.bin", "small/out.lzss"}, "small/out.lzss"},
      {"unpack", {"-u", "letters.lzss", "small/out"}, "small/out.out"},
  };
  for (const auto& c : cases) {
    for (const auto& entry : fs::directory_iterator(folder.path() / "small")) {
      fs::remove_all(entry.path());
    }
    folder.write(c.output, old_output);
    const testing::ProgramRun r = program.run(folder.path(), c.arguments);
    EXPECT_EQ(r.exit_code, 1) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.rfind("crushlet: cannot ", 0), 0u) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("'" + c.output + "'"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    EXPECT_EQ(folder.contents(c.output), old_output) << c.what;
    std::vector<std::string> in_small;
    for (const auto& entry : fs::directory_iterator(folder.path() / "small")) {
      in_small.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(in_small, std::vector<std::string>{fs::path(c.output).filename().string()})
        << c.what << ": nothing but the old output may remain";
  }
}

// Binds the calling process to one processor for the scope's lifetime.
class PinnedToOneProcessor {
 public:
  explicit PinnedToOneProcessor(int processor) {
    ::sched_getaffinity(0, sizeof previous_, &previous_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    ::sched_setaffinity(0, sizeof one, &one);
  }
  ~PinnedToOneProcessor() { ::sched_setaffinity(0, sizeof previous_, &previous_); }
  PinnedToOneProcessor(const PinnedToOneProcessor&) = delete;
  PinnedToOneProcessor& operator=(const PinnedToOneProcessor&) = delete;

 private:
  cpu_set_t previous_{};
};

int first_usable_processor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ::sched_getaffinity(0, sizeof allowed, &allowed);
  for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
    if (CPU_ISSET(processor, &allowed)) return processor;
  }
  return 0;
}

// Waits until a file whose name begins with `prefix` is created in the watched folder.
bool wait_for_creation(int watch, const std::string& prefix, int timeout_ms) {
  alignas(inotify_event) char events[4096];
  pollfd ready{watch, POLLIN, 0};
  while (::poll(&ready, 1, timeout_ms) == 1) {
    const ssize_t got = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && std::string(event->name).rfind(prefix, 0) == 0) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

class Interrupted : public ::testing::TestWithParam<int> {};

// A child process replaces a file with a large output and receives the signal while the
// temporary exists. To keep the moment inside the write even on a busy machine, the child
// shares one processor with this process at the lowest priority, so that this process runs
// as soon as the temporary appears and the child writes little more before the signal lands.
TEST_P(Interrupted, WhileWritingLeavesNoTemporaryAndTheOldFile) {
  const int signal_number = GetParam();
  const testing::ScratchFolder folder;
  const Bytes old_contents = testing::bytes_of("the old contents");
  folder.write("target.bin", old_contents);
  const std::string target = (folder.path() / "target.bin").string();

  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0) << std::strerror(errno);
  ASSERT_GE(::inotify_add_watch(watch, folder.path().c_str(), IN_CREATE), 0);

  const PinnedToOneProcessor pinned(first_usable_processor());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    ::setpriority(PRIO_PROCESS, 0, 19);
    const rlimit no_core{0, 0};  // SIGQUIT would dump one
    ::setrlimit(RLIMIT_CORE, &no_core);
    const std::vector<std::uint8_t> mebibyte(1 << 20, 0x5A);
    const std::vector<std::span<const std::uint8_t>> pieces(512, mebibyte);  // 512 MiB
    const Failure failure = platform::replace_file(target, pieces, 0600);
    ::_exit(failure ? 3 : 4);  // either way the signal came too late
  }

  const bool temporary_seen = wait_for_creation(watch, ".crushlet-", 30000);
  ::kill(child, signal_number);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(watch);

  EXPECT_TRUE(temporary_seen);
  ASSERT_TRUE(WIFSIGNALED(status))
      << "the child ended by itself, with code " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), signal_number) << "the handler ends the process by the same signal";
  EXPECT_EQ(folder.files(), std::set<std::string>{"target.bin"});
  EXPECT_EQ(folder.contents("target.bin"), old_contents);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

class IgnoredAtStart : public ::testing::TestWithParam<int> {};

// A signal that the process ignored from its start (nohup; SIGINT in a background job of a
// script) stays ignored while a temporary exists: the output is completed and put in place.
TEST_P(IgnoredAtStart, StaysIgnoredWhileWriting) {
  const int signal_number = GetParam();
  const testing::ScratchFolder folder;
  folder.write("target.bin", testing::bytes_of("the old contents"));
  const std::string target = (folder.path() / "target.bin").string();
  constexpr std::size_t kMebibytes = 64;

  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0) << std::strerror(errno);
  ASSERT_GE(::inotify_add_watch(watch, folder.path().c_str(), IN_CREATE), 0);

  const PinnedToOneProcessor pinned(first_usable_processor());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    ::signal(signal_number, SIG_IGN);
    ::setpriority(PRIO_PROCESS, 0, 19);
    const std::vector<std::uint8_t> mebibyte(1 << 20, 0x5A);
    const std::vector<std::span<const std::uint8_t>> pieces(kMebibytes, mebibyte);
    const Failure failure = platform::replace_file(target, pieces, 0600);
    ::_exit(failure ? 3 : 0);
  }

  const bool temporary_seen = wait_for_creation(watch, ".crushlet-", 30000);
  ::kill(child, signal_number);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(watch);

  EXPECT_TRUE(temporary_seen);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(folder.files(), std::set<std::string>{"target.bin"});
  EXPECT_EQ(fs::file_size(folder.path() / "target.bin"), kMebibytes << 20);
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredAtStart,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// Runs the program in `folder` with its standard output closed or a pipe whose reader is
// already gone, and its standard error into `err`; returns its wait status.
int run_with_lost_output(const std::string& program, const fs::path& folder,
                         const std::vector<std::string>& arguments, bool broken_pipe,
                         std::string& err) {
  int pipe_ends[2] = {-1, -1};
  if (broken_pipe && ::pipe(pipe_ends) != 0) return -1;
  const std::string err_path = folder.string() + ".err";
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    const int err_file = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err_file, 2);
    if (broken_pipe) {
      ::close(pipe_ends[0]);
      ::dup2(pipe_ends[1], 1);
    } else {
      ::close(1);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  if (broken_pipe) {
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  const Bytes err_bytes = testing::read_file(err_path);
  err.assign(err_bytes.begin(), err_bytes.end());
  fs::remove(err_path);
  return status;
}

// A status report that cannot be written (standard output closed, or a pipe whose reader has
// gone) fails the run with one line on standard error; the packed file is complete all the
// same, and no temporary is left.
TEST(CrashSafety, ALostStatusReportFailsTheRunButNotTheOutput) {
  const auto program = testing::ProgramUnderTest::from_environment();
  ASSERT_FALSE(program.empty()) << "CRUSHLET_PROGRAM names the program under test";
  const char* program_path = std::getenv("CRUSHLET_PROGRAM");
  const testing::ScratchFolder folder;
  const Bytes input = testing::bytes_of("abcabcabcabc");
  folder.write("a.txt", input);
  for (const bool broken_pipe : {false, true}) {
    const char* what = broken_pipe ? "broken pipe" : "closed output";
    fs::remove(folder.path() / "a.lzss");
    std::string err;
    const int status = run_with_lost_output(fs::absolute(program_path), folder.path(), {"a.txt"},
                                            broken_pipe, err);
    ASSERT_TRUE(WIFEXITED(status)) << what << ": ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << what;
    EXPECT_EQ(err.rfind("crushlet: cannot write the status report: ", 0), 0u)
        << what << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << what << ": " << err;
    EXPECT_EQ(folder.contents("a.lzss"), packed_file(input)) << what;
    EXPECT_EQ(folder.files(), (std::set<std::string>{"a.txt", "a.lzss"})) << what;
  }
}

// A private mount namespace with a tmpfs that allows device nodes, for the length of a test;
// needs root. Nothing of it is seen outside this process and its children.
class PrivateDeviceFolder {
 public:
  explicit PrivateDeviceFolder(const fs::path& where) {
    fs::create_directories(where);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID, "size=1m,mode=0755") != 0) {
      error_ = std::strerror(errno);
    }
  }
  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

// Device nodes as outputs, made with mknod in a private tmpfs: a character device (here the
// null device) is written into and stays a device; a block device is refused, before packing,
// and stays as it was. Replacing either by a file would destroy what the user named.
TEST(CrashSafety, DeviceNodesAsOutputs) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private mount and mknod need root";
  const auto program = testing::ProgramUnderTest::from_environment();
  ASSERT_FALSE(program.empty()) << "CRUSHLET_PROGRAM names the program under test";
  const testing::ScratchFolder folder;
  const PrivateDeviceFolder devices(folder.path() / "dev");
  if (!devices.ready()) GTEST_SKIP() << "no private mount: " << devices.error();
  folder.write("a.txt", testing::bytes_of("abc"));
  const struct {
    std::string name;
    mode_t type;
    dev_t device;
    int exit_code;
    std::string err;
  } cases[] = {
      {"dev/null.lzss", S_IFCHR, makedev(1, 3), 0, ""},
      {"dev/block.lzss", S_IFBLK, makedev(7, 0), 1,
       "crushlet: cannot create 'dev/block.lzss': it is neither a file, a character device nor "
       "a FIFO\n"},
  };
  for (const auto& c : cases) {
    const std::string node = (folder.path() / c.name).string();
    ASSERT_EQ(::mknod(node.c_str(), c.type | 0600, c.device), 0) << std::strerror(errno);
    const testing::ProgramRun r = program.run(folder.path(), {"a.txt", c.name});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.name;
    struct stat status {};
    ASSERT_EQ(::lstat(node.c_str(), &status), 0) << c.name;
    EXPECT_EQ(status.st_mode & S_IFMT, c.type) << c.name << " is no longer the device node";
    EXPECT_EQ(status.st_rdev, c.device) << c.name;
  }
  std::vector<std::string> in_dev;
  for (const auto& entry : fs::directory_iterator(folder.path() / "dev")) {
    in_dev.push_back(entry.path().filename().string());
  }
  std::sort(in_dev.begin(), in_dev.end());
  EXPECT_EQ(in_dev, (std::vector<std::string>{"block.lzss", "null.lzss"})) << "nothing left beside";
}

}  // namespace
}  // namespace crushlet
