// The platform layer over POSIX.
//
// Files are read with open/fstat/read and written through a temporary file in the target's
// folder (mkstemp), which is written whole and renamed over the target, so that the target is
// either its old self or the complete new file, never something between. When a file is being
// replaced, the temporary is flushed with fsync before the rename: otherwise a power loss soon
// after could leave neither the old contents nor the new. A file that did not exist before is
// not flushed, as no other tool flushes its output: a crash can cost only the new file, whose
// source is still there, and flushing would double the time of a large unpack.
// While a temporary exists, SIGINT, SIGTERM and SIGHUP remove it before the process ends.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace crushlet::platform {

std::uint32_t tick_count_ms() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000);
}

unsigned usable_cpu_count() noexcept {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

namespace {

Failure failure(FailureStage stage, int error) {
  return {stage, std::strerror(error)};
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The temporary file that a signal must remove: a path that stays valid while it is published.
std::atomic<const char*> pending_temporary{nullptr};

extern "C" void remove_temporary_and_reraise(int signal_number) {
  if (const char* path = pending_temporary.exchange(nullptr)) ::unlink(path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Publishes a temporary file for removal on a termination signal, for the scope's lifetime.
class TemporaryGuard {
 public:
  explicit TemporaryGuard(const std::string& path) {
    pending_temporary.store(path.c_str());
    for (int signal_number : kSignals) {
      struct sigaction action {};
      action.sa_handler = remove_temporary_and_reraise;
      sigemptyset(&action.sa_mask);
      sigaction(signal_number, &action, &previous_[index(signal_number)]);
    }
  }
  TemporaryGuard(const TemporaryGuard&) = delete;
  TemporaryGuard& operator=(const TemporaryGuard&) = delete;
  ~TemporaryGuard() {
    pending_temporary.store(nullptr);
    for (int signal_number : kSignals) {
      sigaction(signal_number, &previous_[index(signal_number)], nullptr);
    }
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  static int index(int signal_number) {
    for (int i = 0; i < 3; ++i) {
      if (kSignals[i] == signal_number) return i;
    }
    return 0;
  }
  struct sigaction previous_[3]{};
};

bool write_all(int fd, std::span<const std::uint8_t> bytes, int& error) {
  while (!bytes.empty()) {
    // In pieces of at most 1 MiB: one write of tens of megabytes into a new file is several
    // times slower here than the same bytes in pieces.
    const ssize_t written = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), 1 << 20));
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

std::string folder_of(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

}  // namespace

struct FileReader::State {
  Descriptor file{-1};
  std::uint64_t size = 0;
  FilePermissions permissions = 0;
};

FileReader::FileReader() : state_(std::make_unique<State>()) {}
FileReader::~FileReader() = default;

Failure FileReader::open(const std::string& name, std::uint64_t max_size) {
  state_ = std::make_unique<State>();
  next_offset_ = 0;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(FailureStage::open, errno);
  state_->file.reset(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return failure(FailureStage::read, errno);
  if (S_ISDIR(status.st_mode)) return failure(FailureStage::read, EISDIR);
  state_->size = static_cast<std::uint64_t>(status.st_size);
  if (state_->size > max_size) return {FailureStage::too_large, "the file is 4 GiB or larger"};
  state_->permissions = status.st_mode & 07777;
  return {};
}

std::uint64_t FileReader::size() const {
  return state_->size;
}

FilePermissions FileReader::permissions() const {
  return state_->permissions;
}

void FileReader::close() {
  state_->file.reset(-1);
}

Failure FileReader::read_at(std::uint64_t offset, std::span<std::uint8_t> area) const {
  while (!area.empty()) {
    const ssize_t got =
        ::pread(state_->file.get(), area.data(), area.size(), static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(FailureStage::read, errno);
    }
    if (got == 0) return {FailureStage::read, "the file became shorter while it was read"};
    area = area.subspan(static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

Failure FileReader::read_until_end(std::span<std::uint8_t> area, std::size_t& got) {
  got = 0;
  bool sequential = false;  // a pipe or a terminal: no offsets, read() takes what comes
  while (got < area.size()) {
    const std::span<std::uint8_t> rest = area.subspan(got);
    ssize_t count = sequential ? ::read(state_->file.get(), rest.data(), rest.size())
                               : ::pread(state_->file.get(), rest.data(), rest.size(),
                                         static_cast<off_t>(next_offset_));
    if (count < 0 && !sequential && errno == ESPIPE) {
      sequential = true;
      continue;
    }
    if (count < 0) {
      if (errno == EINTR) continue;
      return failure(FailureStage::read, errno);
    }
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
    next_offset_ += static_cast<std::uint64_t>(count);
  }
  return {};
}

struct FileReplacement::State {
  std::string name;
  std::string temporary;  // stays unchanged while it is published to the signal handlers
  int fd = -1;
  bool temporary_exists = false;
  bool replacing = false;
  std::optional<TemporaryGuard> guard;
  Failure failure;  // the first one; every later step reports it again

  ~State() { discard(); }
  // Closes and removes the temporary, if it is still there.
  void discard() {
    if (fd >= 0) ::close(std::exchange(fd, -1));
    if (std::exchange(temporary_exists, false)) ::unlink(temporary.c_str());
  }
  Failure fail(FailureStage stage, int error) {
    failure = platform::failure(stage, error);
    discard();
    return failure;
  }
};

FileReplacement::FileReplacement() = default;
FileReplacement::~FileReplacement() = default;

Failure FileReplacement::begin(const std::string& name, FilePermissions permissions) {
  state_ = std::make_unique<State>();
  State& state = *state_;
  struct stat existing {};
  state.replacing = ::stat(name.c_str(), &existing) == 0;
  state.name = name;
  state.temporary = folder_of(name) + "/.crushlet-XXXXXX";
  // Block termination signals until the guard is in place, so no temporary can be left behind.
  sigset_t termination, previous;
  sigemptyset(&termination);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&termination, signal_number);
  sigprocmask(SIG_BLOCK, &termination, &previous);
  state.fd = ::mkostemp(state.temporary.data(), O_CLOEXEC);
  const int create_error = errno;
  if (state.fd >= 0) {
    state.temporary_exists = true;
    state.guard.emplace(state.temporary);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (state.fd < 0) return state.fail(FailureStage::create, create_error);
  if (::fchmod(state.fd, permissions & 0777) != 0) return state.fail(FailureStage::write, errno);
  return {};
}

Failure FileReplacement::append(std::span<const std::uint8_t> bytes) {
  State& state = *state_;
  if (state.failure) return state.failure;
  int error = 0;
  if (!write_all(state.fd, bytes, error)) return state.fail(FailureStage::write, error);
  return {};
}

Failure FileReplacement::overwrite_start(std::span<const std::uint8_t> bytes) {
  State& state = *state_;
  if (state.failure) return state.failure;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written =
        ::pwrite(state.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (written < 0) {
      if (errno == EINTR) continue;
      return state.fail(FailureStage::write, errno);
    }
    done += static_cast<std::size_t>(written);
  }
  return {};
}

Failure FileReplacement::commit() {
  State& state = *state_;
  if (state.failure) return state.failure;
  if (state.replacing && ::fsync(state.fd) != 0) return state.fail(FailureStage::write, errno);
  if (::close(std::exchange(state.fd, -1)) != 0) return state.fail(FailureStage::write, errno);
  if (::rename(state.temporary.c_str(), state.name.c_str()) != 0) {
    return state.fail(FailureStage::create, errno);
  }
  state.temporary_exists = false;
  return {};
}

}  // namespace crushlet::platform
