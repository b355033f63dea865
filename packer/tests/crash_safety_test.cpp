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
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/container_format.h"
#include "platform/platform.h"
#include "support/program_runner.h"
#include "support/reference_encoder.h"
#include "support/sample_inputs.h"

namespace crushlet {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// Replaces (or creates) `name` with the concatenation of `pieces`, through a FileReplacement.
platform::Failure replace_file(const std::string& name,
                               std::span<const std::span<const std::uint8_t>> pieces,
                               platform::FilePermissions permissions) {
  platform::FileReplacement file;
  if (platform::Failure failure = file.begin(name, permissions)) return failure;
  for (std::span<const std::uint8_t> piece : pieces) {
    if (platform::Failure failure = file.append(piece)) return failure;
  }
  return file.commit();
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
  folder.write("letters.lzss", testing::reference_packed_file(Bytes(200 * 1024, 'z')));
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

// The program with the fault injector (support/fault_injection.cpp) loaded into it.
class FaultyRuns {
 public:
  FaultyRuns() = default;
  bool available() const { return !program_.empty() && !injector_.empty(); }

  // Runs the program with `faults` (CRUSHLET_FAULTS), logging its calls to `log` when given.
  // A run that hangs is ended after 20 s, with exit code 124.
  // `redirections` apply to the program, such as ">&-" to start it with standard output closed.
  testing::ProgramRun run(const fs::path& folder, const std::vector<std::string>& arguments,
                          const std::string& faults, const std::string& log = {},
                          const std::string& redirections = {}) const {
    testing::RunOptions options;
    // A sanitizer's runtime wants to come first among the libraries; here the injector must.
    options.shell_setup =
        "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
        "verify_asan_link_order=0\" LD_PRELOAD=" +
        testing::shell_quote(injector_) + " CRUSHLET_FAULTS=" + testing::shell_quote(faults) +
        (log.empty() ? "" : " CRUSHLET_FAULT_LOG=" + testing::shell_quote(log)) + ";";
    options.wrapper = redirections + " timeout 20";
    return program_.run(folder, arguments, options);
  }

 private:
  testing::ProgramUnderTest program_ = testing::ProgramUnderTest::from_environment();
  std::string injector_ = CRUSHLET_FAULT_INJECTION;
};

// The calls that a run logged, one "name kind" line each.
std::vector<std::string> logged_calls(const std::string& log) {
  const Bytes bytes = testing::read_file(log);
  std::vector<std::string> calls;
  std::string line;
  for (const std::uint8_t byte : bytes) {
    if (byte != '\n') {
      line += static_cast<char>(byte);
    } else {
      calls.push_back(std::exchange(line, {}));
    }
  }
  return calls;
}

std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".crushlet-")) {
      found.push_back(entry.path().filename().string());
    }
  }
  return found;
}

// The two flows into a new and into an existing target.
struct Flow {
  std::string what;
  std::vector<std::string> arguments;
  std::string target;
  bool target_exists;
};

// Large enough to be written in several pieces when unpacked, small enough to pack at once.
const Bytes kFaultInput = testing::random_bytes(700 * 1024, 7, 4);
const Bytes kFaultInputPacked = testing::reference_packed_file(kFaultInput);
const Bytes kOldTarget = testing::bytes_of("the old target");

const Flow kFlows[] = {
    {"pack into a new file", {"in.txt", "out.lzss"}, "out.lzss", false},
    {"pack over a file", {"in.txt", "out.lzss"}, "out.lzss", true},
    {"unpack into a new file", {"-u", "in.lzss", "out"}, "out.out", false},
    {"unpack over a file", {"-u", "in.lzss", "out"}, "out.out", true},
};

// A packing larger than the ring of input the packer keeps, whose output is written while the
// input is still being read.
const Flow kLargePack = {"pack a large file", {"large.bin", "out.lzss"}, "out.lzss", false};

// An unpacked output of several megabytes, which is flushed while it is written when it
// replaces a file.
const Flow kLargeUnpackOver = {
    "unpack a large file over a file", {"-u", "large.lzss", "out"}, "out.out", true};

void prepare(const testing::ScratchFolder& folder, const Flow& flow) {
  folder.clear();
  folder.write("in.txt", kFaultInput);
  folder.write("in.lzss", kFaultInputPacked);
  if (flow.target_exists) folder.write(flow.target, kOldTarget);
}

// Every file call that each flow makes fails in turn, in each way that call can: the run either
// succeeds with the complete output, or fails with exit code 1, one line on standard error and
// the old target as it was (or none, where there was none); it never leaves a temporary, never
// crashes and never hangs. A write or read error always fails the run; an interrupted or short
// read or write never does, as the program goes on with the rest.
TEST(CrashSafety, EveryFailingFileCallFailsCleanly) {
  const FaultyRuns runs;
  if (!runs.available()) GTEST_SKIP() << "CRUSHLET_PROGRAM names the program under test";
  const testing::ScratchFolder folder;
  const std::string log = folder.path().string() + ".log";
  for (const Flow& flow : kFlows) {
    prepare(folder, flow);
    fs::remove(log);
    ASSERT_EQ(runs.run(folder.path(), flow.arguments, "", log).exit_code, 0) << flow.what;
    const Bytes expected = folder.contents(flow.target);
    std::map<std::string, int> calls_of;  // how many calls of each name
    std::vector<std::string> calls = logged_calls(log);
    fs::remove(log);
    ASSERT_FALSE(calls.empty()) << flow.what << ": the injector logged nothing";
    // Packing reads its input until a read returns nothing: a zero from that last read is
    // what the read gives anyway.
    std::string end_of_input;
    if (flow.what.starts_with("pack")) {
      std::map<std::string, int> reads_of;
      for (const std::string& call : calls) {
        const std::string name = call.substr(0, call.find(' '));
        if (name == "read" || name == "pread") {
          end_of_input = name + " " + std::to_string(++reads_of[name]) + " zero";
        }
      }
    }
    std::vector<std::pair<std::string, std::string>> faults;  // the fault, the call's line
    for (const std::string& call : calls) {
      const std::string name = call.substr(0, call.find(' '));
      const std::string nth = std::to_string(++calls_of[name]);
      std::vector<std::string> effects = {"EIO"};
      if (name == "write") effects = {"EIO", "ENOSPC", "EDQUOT", "EINTR", "short", "zero"};
      if (name == "read" || name == "pread") effects = {"EIO", "EINTR", "short", "zero"};
      for (const std::string& effect : effects)
        faults.emplace_back(name + " " + nth + " " + effect, call);
    }
    for (const auto& [fault, call] : faults) {
      const std::string what = flow.what + ", " + fault + " (" + call + ")";
      prepare(folder, flow);
      const testing::ProgramRun r = runs.run(folder.path(), flow.arguments, fault);
      const std::string name = fault.substr(0, fault.find(' '));
      const bool moves_bytes = name == "write" || name == "read" || name == "pread";
      const bool survivable = moves_bytes && (fault.ends_with("EINTR") ||
                                              fault.ends_with("short") || fault == end_of_input);
      const bool fatal = moves_bytes && !survivable;
      // Once the new file has been renamed into place, only the flush of its folder is left.
      const bool after_the_rename = call == "fsync folder";
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << what << ": exit code " << r.exit_code;
      if (survivable) {
        EXPECT_EQ(r.exit_code, 0) << what << ": " << r.err;
      }
      if (fatal || after_the_rename) {
        EXPECT_EQ(r.exit_code, 1) << what;
      }
      if (r.exit_code == 0) {
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(folder.contents(flow.target), expected) << what;
      } else {
        EXPECT_EQ(r.err.rfind("crushlet: ", 0), 0u) << what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
        if (after_the_rename) {
          EXPECT_EQ(folder.contents(flow.target), expected) << what;
        } else if (flow.target_exists) {
          EXPECT_EQ(folder.contents(flow.target), kOldTarget) << what;
        } else {
          EXPECT_FALSE(fs::exists(folder.path() / flow.target)) << what;
        }
      }
      EXPECT_EQ(temporaries_in(folder.path()), std::vector<std::string>{}) << what;
    }
  }
}

// Faults in particular places, with what the program must do about each.
TEST(CrashSafety, ParticularFaults) {
  const FaultyRuns runs;
  if (!runs.available()) GTEST_SKIP() << "CRUSHLET_PROGRAM names the program under test";
  const testing::ScratchFolder folder;
  const std::string log = folder.path().string() + ".log";
  const Flow& pack_new = kFlows[0];
  const Flow& pack_over = kFlows[1];
  const Flow& unpack_new = kFlows[2];
  const Flow& unpack_over = kFlows[3];
  const struct {
    std::string what;
    const Flow& flow;
    std::string faults;
    int exit_code;
    std::string err_start;                // the one line on standard error begins with this
    std::string err_holds;                // ... and holds this
    std::vector<std::string> calls_made;  // calls that the log must show, in this order
    bool temporary_left = false;
    std::string never_after = "";  // a call that the log must not show after the calls made
  } cases[] = {
      {"a write that takes nothing, again and again",
       pack_over,
       "write 1+ zero",
       1,
       "crushlet: cannot write 'out.lzss': ",
       "",
       {}},
      {"a temporary that cannot be removed is named",
       pack_over,
       "write 1 ENOSPC, unlinkat 1+ EPERM, unlink 1+ EPERM",
       1,
       "crushlet: cannot write 'out.lzss': ",
       "the temporary './.crushlet-",
       {},
       true},
      {"an input changed while it is packed",
       pack_new,
       "pread 1 changed",
       1,
       "crushlet: cannot read 'in.txt': the file changed while it was read",
       "",
       {}},
      {"a packed file changed while it is unpacked",
       unpack_over,
       "pread 2 changed",
       1,
       "crushlet: cannot read 'in.lzss': the file changed while it was read",
       "",
       {}},
      // The header of a file whose size is known goes out first, with the stream: nothing is
      // written at offset 0 again afterwards.
      {"the header of a file of known size is written once",
       pack_new,
       "pwrite 1+ EIO",
       0,
       "",
       "",
       {}},
      // The reader of a pipe gone, a full device: nothing more is read or packed for an output
      // that has failed.
      {"a failed output ends the packing at once",
       kLargePack,
       "write 1 EPIPE",
       1,
       "crushlet: cannot write 'out.lzss': Broken pipe",
       "",
       {"write file"},
       false,
       "pread file"},
      {"a replaced file and then its folder are flushed",
       pack_over,
       "",
       0,
       "",
       "",
       {"fsync file", "renameat folder", "fsync folder"}},
      {"a large replaced file is flushed while it is written, then flushed whole",
       kLargeUnpackOver,
       "",
       0,
       "",
       "",
       {"fdatasync file", "fsync file", "renameat folder", "fsync folder"}},
      {"a failed flush while the file is written fails the run",
       kLargeUnpackOver,
       "fdatasync 1 EIO",
       1,
       "crushlet: cannot write 'out.out': ",
       "",
       {"fdatasync file"}},
      {"a target that cannot be examined is flushed like an existing one",
       pack_new,
       "stat 1+ EIO, lstat 1+ EIO",
       0,
       "",
       "",
       {"fsync file", "renameat folder", "fsync folder"}},
      // SIGTERM comes while the handler of SIGINT removes the temporary: it waits until the
      // removal is done, and the process ends by the first signal.
      {"a second signal while the first one's handler runs",
       pack_over,
       "write 1 SIGINT, unlinkat 1 SIGTERM, unlink 1 SIGTERM",
       128 + SIGINT,
       "",
       "",
       {}},
      // The unpacking creates its temporary on the thread that writes the output, while the
      // signal goes to the process and may land on any other thread, even between the
      // temporary's creation and its registration for removal.
      {"a signal to the process as the temporary of an unpacking appears",
       unpack_new,
       "openat 1 then-SIGTERM",
       128 + SIGTERM,
       "",
       "",
       {}},
      {"a signal to the process as the temporary of an unpacking over a file appears",
       unpack_over,
       "openat 1 then-SIGHUP",
       128 + SIGHUP,
       "",
       "",
       {}},
      {"a signal to the process as the temporary of a packing appears",
       pack_new,
       "openat 1 then-SIGINT",
       128 + SIGINT,
       "",
       "",
       {}},
  };
  // 6 MiB of zeros: three times the amount written between flushes.
  const Bytes large_packed = testing::reference_packed_file(Bytes(6u << 20, 0));
  // 24 MiB: more than the packer's ring of 16 MiB.
  const Bytes large_input = testing::random_bytes(24u << 20, 9, 30);
  for (const auto& c : cases) {
    prepare(folder, c.flow);
    if (&c.flow == &kLargeUnpackOver) folder.write("large.lzss", large_packed);
    if (&c.flow == &kLargePack) folder.write("large.bin", large_input);
    fs::remove(log);
    const testing::ProgramRun r = runs.run(folder.path(), c.flow.arguments, c.faults, log);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << ": " << r.err;
    if (c.exit_code == 0 || c.exit_code > 128) {
      EXPECT_EQ(r.err, "") << c.what;
    } else {
      EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << c.what << ": " << r.err;
      EXPECT_NE(r.err.find(c.err_holds), std::string::npos) << c.what << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    }
    if (c.exit_code != 0 && c.flow.target_exists) {
      EXPECT_EQ(folder.contents(c.flow.target), kOldTarget) << c.what;
    }
    const std::vector<std::string> calls = logged_calls(log);
    auto next = calls.begin();
    for (const std::string& call : c.calls_made) {
      next = std::find(next, calls.end(), call);
      EXPECT_NE(next, calls.end()) << c.what << ": no " << call << " in its place";
    }
    if (!c.never_after.empty() && next != calls.end()) {
      EXPECT_EQ(std::find(next, calls.end(), c.never_after), calls.end())
          << c.what << ": " << c.never_after << " after the calls made";
    }
    EXPECT_EQ(temporaries_in(folder.path()).size(), c.temporary_left ? 1u : 0u) << c.what;
  }
  fs::remove(log);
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
    const platform::Failure failure = replace_file(target, pieces, 0600);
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
    const platform::Failure failure = replace_file(target, pieces, 0600);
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
    EXPECT_EQ(folder.contents("a.lzss"), testing::reference_packed_file(input)) << what;
    EXPECT_EQ(folder.files(), (std::set<std::string>{"a.txt", "a.lzss"})) << what;
  }
}

// Started with standard descriptors closed, the program keeps its files off them: the output
// is exactly the packed or unpacked file, a status report that cannot be written fails the
// run, and nothing of the work is written through descriptor 0, 1 or 2 into a file.
TEST(CrashSafety, ClosedStandardStreamsAtStart) {
  const FaultyRuns runs;
  if (!runs.available()) GTEST_SKIP() << "CRUSHLET_PROGRAM names the program under test";
  const testing::ScratchFolder folder;
  const std::string log = folder.path().string() + ".log";
  const Bytes input = testing::random_bytes(100 * 1024, 11, 4);
  const struct {
    std::vector<std::string> arguments;
    std::string redirections;
    int exit_code;  // 1: the status report cannot be written
    std::string output;
    const Bytes& expected;
  } cases[] = {
      {{"a.txt", "a.lzss"}, ">&- 2>&-", 1, "a.lzss", testing::reference_packed_file(input)},
      {{"a.txt", "a.lzss"}, "<&- >&- 2>&-", 1, "a.lzss", testing::reference_packed_file(input)},
      {{"-u", "b.lzss", "a"}, "<&- >&- 2>&-", 0, "a.out", input},
  };
  for (const auto& c : cases) {
    const std::string what = c.arguments.front() + " with " + c.redirections;
    folder.clear();
    folder.write("a.txt", input);
    folder.write("b.lzss", testing::reference_packed_file(input));
    fs::remove(log);
    const testing::ProgramRun r = runs.run(folder.path(), c.arguments, "", log, c.redirections);
    EXPECT_EQ(r.exit_code, c.exit_code) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_TRUE(folder.contents(c.output) == c.expected) << what;
    EXPECT_EQ(folder.files(), (std::set<std::string>{"a.txt", "b.lzss", c.output})) << what;
    const std::vector<std::string> calls = logged_calls(log);
    EXPECT_FALSE(calls.empty()) << what;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "write file standard"), 0) << what;
  }
  fs::remove(log);
}

// A name that leads to a standard stream the program was started without (/dev/stdin,
// /dev/stdout, /dev/fd/N) is refused as the closed stream would have been: the null device
// standing in for it would give an empty input, or swallow the output, with exit code 0. The
// null device named as itself is still an output.
TEST(CrashSafety, NamesOfClosedStandardStreams) {
  const FaultyRuns runs;
  if (!runs.available()) GTEST_SKIP() << "CRUSHLET_PROGRAM names the program under test";
  const testing::ScratchFolder folder;
  const Bytes input = testing::random_bytes(10 * 1024, 12, 4);
  const struct {
    std::vector<std::string> arguments;
    std::string redirections;
    int exit_code;
    std::string err;
  } cases[] = {
      {{"/dev/stdin", "a.lzss"},
       "<&-",
       1,
       "crushlet: cannot open '/dev/stdin': standard input is closed\n"},
      {{"-u", "b.lzss", "/dev/stdin"},
       "<&-",
       1,
       "crushlet: cannot create '/dev/stdin': standard input is closed\n"},
      {{"a.txt", "/dev/stdout"},
       ">&-",
       1,
       "crushlet: cannot create '/dev/stdout': standard output is closed\n"},
      {{"-u", "b.lzss", "/dev/fd/1"},
       ">&-",
       1,
       "crushlet: cannot create '/dev/fd/1': standard output is closed\n"},
      {{"-u", "b.lzss", "/dev/null"}, ">&-", 0, ""},
  };
  for (const auto& c : cases) {
    const std::string what =
        c.arguments[c.arguments.size() - 2] + " " + c.arguments.back() + " with " + c.redirections;
    folder.clear();
    folder.write("a.txt", input);
    folder.write("b.lzss", testing::reference_packed_file(input));
    const testing::ProgramRun r = runs.run(folder.path(), c.arguments, "", "", c.redirections);
    EXPECT_EQ(r.exit_code, c.exit_code) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(folder.files(), (std::set<std::string>{"a.txt", "b.lzss"})) << what;
  }
}

// A private mount namespace with a tmpfs that allows device nodes, for the length of a test;
// needs root. Nothing of it is seen outside this process and its children.
class PrivateDeviceFolder {
 public:
  explicit PrivateDeviceFolder(const fs::path& where) : where_(where) {
    fs::create_directories(where);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID, "size=1m,mode=0755") != 0) {
      error_ = std::strerror(errno);
    }
  }
  ~PrivateDeviceFolder() {
    if (ready()) ::umount2(where_.c_str(), MNT_DETACH);  // so that the scratch folder can go
  }
  PrivateDeviceFolder(const PrivateDeviceFolder&) = delete;
  PrivateDeviceFolder& operator=(const PrivateDeviceFolder&) = delete;
  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  fs::path where_;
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
