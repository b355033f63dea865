// The platform layer over POSIX: memory, time, processors and reading files. Writing files is
// in file_replacement.cpp, over the steps of replacement_steps_posix.cpp.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/descriptor_links.h"
#include "platform/platform.h"

namespace crushlet::platform {

std::uint32_t tick_count_ms() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000);
}

bool is_terminal(std::FILE* stream) noexcept {
  return stream != nullptr && ::isatty(::fileno(stream)) == 1;
}

bool names_standard_output(const std::string& name) {
  struct stat named {};
  struct stat standard {};
  return ::stat(name.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &standard) == 0 &&
         named.st_dev == standard.st_dev && named.st_ino == standard.st_ino;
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

// The standard descriptors that the process was started without, now on the null device.
bool closed_at_start[3] = {false, false, false};

const char* const STANDARD_NAMES[3] = {"standard input", "standard output", "standard error"};

}  // namespace

bool open_missing_standard_descriptors() noexcept {
  // In order: a descriptor opened takes the lowest free number, which is then this one.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
    closed_at_start[fd] = true;
  }
  return true;
}

Failure refusal_of_closed_standard_name(const std::string& name, FailureStage stage) {
  if (!closed_at_start[0] && !closed_at_start[1] && !closed_at_start[2]) return {};
  const std::optional<int> fd = descriptor_named(name);
  if (!fd || *fd < STDIN_FILENO || *fd > STDERR_FILENO || !closed_at_start[*fd]) return {};
  return {stage, std::string(STANDARD_NAMES[*fd]) + " is closed"};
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

}  // namespace

struct FileReader::State {
  Descriptor file{-1};
  std::uint64_t size = 0;
  FilePermissions permissions = 0;
  struct stat opened {};  // what check_unchanged() compares with
};

namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileReader::FileReader() : state_(std::make_unique<State>()) {}
FileReader::~FileReader() = default;

namespace {

// Opens `name` for reading. A pipe, a socket or a device that one of the process's descriptors
// has open and that `name` stands for (/dev/stdin) is read through that descriptor: opened again
// by its name, a pipe of another user refuses us (EACCES) and a socket cannot be opened at all.
// A file is opened again, so that it is read from its start, by its size.
int open_for_reading(const std::string& name) {
  if (const std::optional<int> descriptor = descriptor_named(name)) {
    struct stat status {};
    if (::fstat(*descriptor, &status) == 0 && !S_ISREG(status.st_mode) &&
        !S_ISDIR(status.st_mode)) {
      return ::fcntl(*descriptor, F_DUPFD_CLOEXEC, 0);
    }
  }
  return ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

Failure FileReader::open(const std::string& name, std::uint64_t max_size) {
  state_ = std::make_unique<State>();
  next_offset_ = 0;
  if (Failure refused = refusal_of_closed_standard_name(name, FailureStage::open)) return refused;
  const int fd = open_for_reading(name);
  if (fd < 0) return failure(FailureStage::open, errno);
  state_->file.reset(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return failure(FailureStage::read, errno);
  if (S_ISDIR(status.st_mode)) return failure(FailureStage::read, EISDIR);
  state_->size = static_cast<std::uint64_t>(status.st_size);
  if (state_->size > max_size) return file_too_large(max_size);
  state_->permissions = status.st_mode & 07777;
  state_->opened = status;
  return {};
}

Failure FileReader::check_unchanged() const {
  // A writer changes the modification time, and a writer that puts it back (touch -r, tar)
  // still changes the change time, which only the system sets. Time stamps are as fine as the
  // file system keeps them: a change within the same tick of a coarse clock goes unseen, as
  // it does for every archiver that checks this way.
  const struct stat& then = state_->opened;
  // A pipe or a device has no contents at rest to compare, and its times move with every write.
  if (!S_ISREG(then.st_mode)) return {};
  struct stat now {};
  if (::fstat(state_->file.get(), &now) != 0) return failure(FailureStage::read, errno);
  if (now.st_size != then.st_size || !same_time(now.st_mtim, then.st_mtim) ||
      !same_time(now.st_ctim, then.st_ctim)) {
    return {FailureStage::read, "the file changed while it was read"};
  }
  return {};
}

bool FileReader::is_file() const {
  return S_ISREG(state_->opened.st_mode);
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

}  // namespace crushlet::platform
