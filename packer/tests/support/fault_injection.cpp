// A fault injector for the file calls of a program, loaded into it with LD_PRELOAD.
//
// CRUSHLET_FAULTS lists faults, separated by commas, each as "CALL N EFFECT": the Nth call of
// CALL (counted from 1 in each process), or with "N+" that call and every later one, has
// EFFECT instead of its own result:
//   an errno name (EIO, ENOSPC, EDQUOT, EINTR, EPERM, EACCES, EPIPE)  fails with it
//   short    read, pread, write, pwrite: moves half the bytes asked for (at least one)
//   zero     read, pread, write, pwrite: returns 0 without moving anything
//   changed  read, pread: succeeds, then the file is rewritten in place (its first byte
//            flipped, its modification time moved), as by another program
//   a signal name (SIGINT, SIGTERM, SIGHUP, SIGQUIT)  the process sends itself the signal
//            first, and the call then goes ahead: a signal that arrives at exactly that point,
//            even inside a signal handler that makes the call
//   then-SIG... (then-SIGINT, then-SIGTERM, ...)  the call goes ahead, and then the process as
//            a whole is sent the signal, as by another program: any of its threads that does
//            not block the signal may take it, not only the one that made the call
// CRUSHLET_FAULT_LOG names a file to which every wrapped call appends one line: the call's
// name and, for a call on a descriptor, the kind of file ("file", "folder", "fifo", "other"),
// followed by "standard" when the descriptor is 0, 1 or 2.
// The wrapped calls go to the next definition (libc's) through dlsym.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum Call {
  OPEN,
  OPENAT,
  READ,
  PREAD,
  WRITE,
  PWRITE,
  FSYNC,
  FDATASYNC,
  CLOSE,
  RENAME,
  RENAMEAT,
  UNLINK,
  UNLINKAT,
  STAT,
  LSTAT,
  FSTAT,
  FCHMOD,
  FCHOWN,
  READLINK,
  MKOSTEMP,
  CALL_COUNT
};
constexpr const char* CALL_NAMES[CALL_COUNT] = {
    "open",      "openat", "read",   "pread",    "write",    "pwrite",   "fsync",
    "fdatasync", "close",  "rename", "renameat", "unlink",   "unlinkat", "stat",
    "lstat",     "fstat",  "fchmod", "fchown",   "readlink", "mkostemp"};

enum class Effect { error, short_count, zero, changed, signal, signal_after };

struct Fault {
  Call call;
  unsigned nth;
  bool onwards;
  Effect effect;
  int error;  // or the signal to send
};

std::vector<Fault>* faults = nullptr;  // parsed once, before main
std::atomic<unsigned> counts[CALL_COUNT];
int log_fd = -1;

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int real_fstat(int fd, struct stat* status) {
  static const auto function = real<int (*)(int, struct stat*)>("fstat");
  return function(fd, status);
}

int error_named(const std::string& name) {
  static const struct {
    const char* name;
    int value;
  } kErrors[] = {{"EIO", EIO},     {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EINTR", EINTR},
                 {"EPERM", EPERM}, {"EACCES", EACCES}, {"EPIPE", EPIPE}};
  for (const auto& error : kErrors) {
    if (name == error.name) return error.value;
  }
  return 0;
}

__attribute__((constructor)) void read_settings() {
  faults = new std::vector<Fault>;
  if (const char* log = std::getenv("CRUSHLET_FAULT_LOG")) {
    static const auto open_function = real<int (*)(const char*, int, ...)>("open");
    const int opened = open_function(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Far from the numbers that the program's own files take, and off a standard descriptor
    // that the program was started without.
    if (opened >= 0) {
      log_fd = ::fcntl(opened, F_DUPFD_CLOEXEC, 200);
      static const auto close_function = real<int (*)(int)>("close");
      close_function(opened);
    }
  }
  const char* text = std::getenv("CRUSHLET_FAULTS");
  if (text == nullptr) return;
  std::string list = text;
  for (std::size_t start = 0; start < list.size();) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    char call[32] = {}, nth[16] = {}, effect[16] = {};
    if (std::sscanf(list.substr(start, end - start).c_str(), " %31s %15s %15s", call, nth,
                    effect) == 3) {
      for (int c = 0; c < CALL_COUNT; ++c) {
        if (std::strcmp(call, CALL_NAMES[c]) != 0) continue;
        Fault fault{static_cast<Call>(c), static_cast<unsigned>(std::atoi(nth)),
                    std::strchr(nth, '+') != nullptr, Effect::error, error_named(effect)};
        if (std::strcmp(effect, "short") == 0) fault.effect = Effect::short_count;
        if (std::strcmp(effect, "zero") == 0) fault.effect = Effect::zero;
        if (std::strcmp(effect, "changed") == 0) fault.effect = Effect::changed;
        const bool after = std::strncmp(effect, "then-", 5) == 0;
        const char* signal_name = after ? effect + 5 : effect;
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
          if (std::strcmp(signal_name, sigabbrev_np(signal_number)) == 0 ||
              (std::strncmp(signal_name, "SIG", 3) == 0 &&
               std::strcmp(signal_name + 3, sigabbrev_np(signal_number)) == 0)) {
            fault.effect = after ? Effect::signal_after : Effect::signal;
            fault.error = signal_number;
          }
        }
        faults->push_back(fault);
      }
    }
    start = end + 1;
  }
}

void note(Call call, int fd = -1) {
  if (log_fd < 0) return;
  std::string line = CALL_NAMES[call];
  struct stat status {};
  if (fd >= 0 && real_fstat(fd, &status) == 0) {
    line += S_ISREG(status.st_mode)    ? " file"
            : S_ISDIR(status.st_mode)  ? " folder"
            : S_ISFIFO(status.st_mode) ? " fifo"
                                       : " other";
    if (fd <= STDERR_FILENO) line += " standard";
  }
  line += '\n';
  static const auto write_function = real<ssize_t (*)(int, const void*, size_t)>("write");
  write_function(log_fd, line.data(), line.size());
}

// Counts the call and returns the fault that applies to it, if any.
const Fault* fault_for(Call call, int fd = -1) {
  note(call, fd);
  const unsigned number = counts[call].fetch_add(1) + 1;
  if (faults == nullptr) return nullptr;
  for (const Fault& fault : *faults) {
    if (fault.call != call || !(number == fault.nth || (fault.onwards && number > fault.nth))) {
      continue;
    }
    if (fault.effect != Effect::signal) return &fault;
    ::raise(fault.error);
    return nullptr;
  }
  return nullptr;
}

// Sends the signal to the whole process once a call has gone ahead, keeping the call's errno.
void signal_process(int signal_number) {
  const int saved = errno;
  ::kill(::getpid(), signal_number);
  errno = saved;
}

int fail_with(int error) {
  errno = error;
  return -1;
}

// Rewrites the file open as `fd` in place, as another program would: its first byte changes,
// and its modification time differs from before even where time stamps are coarse.
void change_file(int fd) {
  static const auto open_function = real<int (*)(const char*, int, ...)>("open");
  static const auto pread_function = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  static const auto close_function = real<int (*)(int)>("close");
  static const auto pwrite_function = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int writer = open_function(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (writer < 0) return;
  unsigned char first = 0;
  if (pread_function(fd, &first, 1, 0) == 1) {
    first ^= 0xFF;
    static_cast<void>(pwrite_function(writer, &first, 1, 0));
  }
  struct stat status {};
  real_fstat(writer, &status);
  const timespec times[2] = {{0, UTIME_OMIT}, {status.st_mtim.tv_sec - 1, status.st_mtim.tv_nsec}};
  ::futimens(writer, times);
  close_function(writer);
}

template <typename Function, typename... Arguments>
ssize_t transfer(Call call, const char* name, int fd, void* buffer, size_t count,
                 Arguments... more) {
  static const auto function = real<Function>(name);
  const Fault* fault = fault_for(call, fd);
  if (fault == nullptr) return function(fd, buffer, count, more...);
  switch (fault->effect) {
    case Effect::error:
      return fail_with(fault->error);
    case Effect::zero:
      return 0;
    case Effect::short_count:
      return function(fd, buffer, count > 1 ? count / 2 : count, more...);
    case Effect::signal_after: {
      const ssize_t result = function(fd, buffer, count, more...);
      signal_process(fault->error);
      return result;
    }
    case Effect::signal:  // handled by fault_for()
    case Effect::changed: {
      const ssize_t result = function(fd, buffer, count, more...);
      change_file(fd);
      return result;
    }
  }
  return -1;
}

// For calls that only succeed or fail: the fault's error, or the call itself (followed by a
// signal to the process for then-SIG...).
#define FAIL_OR(call, fd, ...)                                  \
  do {                                                          \
    if (const Fault* fault = fault_for(call, fd)) {             \
      if (fault->effect == Effect::signal_after) {              \
        const auto result = __VA_ARGS__;                        \
        signal_process(fault->error);                           \
        return result;                                          \
      }                                                         \
      return fail_with(fault->error != 0 ? fault->error : EIO); \
    }                                                           \
    return __VA_ARGS__;                                         \
  } while (false)

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  static const auto function = real<int (*)(const char*, int, ...)>("open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
                          ? static_cast<mode_t>(va_arg(arguments, unsigned))
                          : 0;
  va_end(arguments);
  FAIL_OR(OPEN, -1, function(path, flags, mode));
}

int openat(int folder, const char* path, int flags, ...) {
  static const auto function = real<int (*)(int, const char*, int, ...)>("openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
                          ? static_cast<mode_t>(va_arg(arguments, unsigned))
                          : 0;
  va_end(arguments);
  FAIL_OR(OPENAT, -1, function(folder, path, flags, mode));
}

ssize_t read(int fd, void* buffer, size_t count) {
  return transfer<ssize_t (*)(int, void*, size_t)>(READ, "read", fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  return transfer<ssize_t (*)(int, void*, size_t, off_t)>(PREAD, "pread", fd, buffer, count,
                                                          offset);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  return transfer<ssize_t (*)(int, void*, size_t)>(WRITE, "write", fd, const_cast<void*>(buffer),
                                                   count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return transfer<ssize_t (*)(int, void*, size_t, off_t)>(PWRITE, "pwrite", fd,
                                                          const_cast<void*>(buffer), count, offset);
}

int fsync(int fd) {
  static const auto function = real<int (*)(int)>("fsync");
  FAIL_OR(FSYNC, fd, function(fd));
}

int fdatasync(int fd) {
  static const auto function = real<int (*)(int)>("fdatasync");
  FAIL_OR(FDATASYNC, fd, function(fd));
}

int close(int fd) {
  static const auto function = real<int (*)(int)>("close");
  if (fd == log_fd) return fail_with(EBADF);  // the log outlives the program's own closing
  if (const Fault* fault = fault_for(CLOSE, fd)) {
    const int result = function(fd);  // the descriptor is gone whatever close() reports
    if (fault->effect == Effect::signal_after) {
      signal_process(fault->error);
      return result;
    }
    return fail_with(fault->error != 0 ? fault->error : EIO);
  }
  return function(fd);
}

int rename(const char* from, const char* to) noexcept {
  static const auto function = real<int (*)(const char*, const char*)>("rename");
  FAIL_OR(RENAME, -1, function(from, to));
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) noexcept {
  static const auto function = real<int (*)(int, const char*, int, const char*)>("renameat");
  FAIL_OR(RENAMEAT, from_folder, function(from_folder, from, to_folder, to));
}

int unlink(const char* path) noexcept {
  static const auto function = real<int (*)(const char*)>("unlink");
  FAIL_OR(UNLINK, -1, function(path));
}

int unlinkat(int folder, const char* path, int flags) noexcept {
  static const auto function = real<int (*)(int, const char*, int)>("unlinkat");
  FAIL_OR(UNLINKAT, folder, function(folder, path, flags));
}

int stat(const char* path, struct stat* status) noexcept {
  static const auto function = real<int (*)(const char*, struct stat*)>("stat");
  FAIL_OR(STAT, -1, function(path, status));
}

int lstat(const char* path, struct stat* status) noexcept {
  static const auto function = real<int (*)(const char*, struct stat*)>("lstat");
  FAIL_OR(LSTAT, -1, function(path, status));
}

int fstat(int fd, struct stat* status) noexcept {
  FAIL_OR(FSTAT, fd, real_fstat(fd, status));
}

int fchmod(int fd, mode_t mode) noexcept {
  static const auto function = real<int (*)(int, mode_t)>("fchmod");
  FAIL_OR(FCHMOD, fd, function(fd, mode));
}

int fchown(int fd, uid_t owner, gid_t group) noexcept {
  static const auto function = real<int (*)(int, uid_t, gid_t)>("fchown");
  FAIL_OR(FCHOWN, fd, function(fd, owner, group));
}

ssize_t readlink(const char* path, char* buffer, size_t size) noexcept {
  static const auto function = real<ssize_t (*)(const char*, char*, size_t)>("readlink");
  FAIL_OR(READLINK, -1, function(path, buffer, size));
}

int mkostemp(char* name, int flags) {
  static const auto function = real<int (*)(char*, int)>("mkostemp");
  FAIL_OR(MKOSTEMP, -1, function(name, flags));
}

}  // extern "C"
