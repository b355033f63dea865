// The steps of a file replacement over POSIX.
//
// Everything happens relative to a descriptor of the target's folder (openat, renameat,
// unlinkat): the temporary's name is then short whatever the length of the target's, and the
// folder cannot be swapped for another between the steps. The temporary is created with
// O_EXCL under a random name, and renamed over the target, which replaces it in one step.
//
// While a temporary exists, a termination signal removes it before the process ends by the
// same signal, whichever thread takes the signal (see removal_on_signal.h).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/background_flush.h"
#include "platform/descriptor_links.h"
#include "platform/removal_on_signal.h"
#include "platform/replacement_steps.h"

namespace crushlet::platform {
namespace {

constexpr int MOST_LINKS_FOLLOWED = 40;  // as the kernel follows in one path: ELOOP after

Failure failure(FailureStage stage, int error) {
  return {stage, std::strerror(error)};
}

std::string folder_of(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

std::string last_component_of(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Where a symbolic link at `link` points, as a name usable from the current folder, or
// nothing (with errno) when it cannot be read.
std::optional<std::string> link_destination(const std::string& link) {
  std::string destination(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(link.c_str(), destination.data(), destination.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < destination.size()) {
      destination.resize(static_cast<std::size_t>(length));
      break;
    }
    destination.resize(destination.size() * 2);
  }
  if (destination.starts_with('/')) return destination;
  return folder_of(link) + "/" + destination;
}

// Six characters for a temporary's name, different on every call and in every process.
std::string random_suffix() {
  static std::atomic<std::uint64_t> calls{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t mix = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
                      static_cast<std::uint64_t>(::getpid()) ^ (calls.fetch_add(1) << 40);
  mix *= 0x9E3779B97F4A7C15u;
  constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    suffix += kDigits[(mix >> 58) % 62];
    mix *= 0x9E3779B97F4A7C15u;
    mix ^= mix >> 29;
  }
  return suffix;
}

}  // namespace

class ReplacementSteps {
 public:
  ~ReplacementSteps() {
    static_cast<void>(discard_temporary(*this));
    if (folder >= 0) ::close(folder);
  }

  std::string path;         // the target after following links, as the system takes it
  std::string folder_name;  // its folder, for messages
  std::string final_name;   // its last component, within `folder`
  int folder = -1;          // the target's folder, open
  int output = -1;          // the file being written
  int descriptor = -1;      // the process's own descriptor that the target names, if any
  std::string temporary;    // the temporary's name within `folder`
  bool temporary_exists = false;
  std::optional<struct stat> kept;  // the replaced file's attributes, when they could be read
  RemovalOnSignal removal;          // of the temporary, while it exists
  // Flushes the output while it is written, once start_write_back asks; stopped before the
  // output is closed.
  std::optional<BackgroundFlush> early_flush;
};

void ReplacementStepsDeleter::operator()(ReplacementSteps* steps) const {
  delete steps;
}

ReplacementStepsPtr make_replacement_steps() {
  return ReplacementStepsPtr(new ReplacementSteps);
}

bool is_name_separator(char c) {
  return c == '/';
}

Failure examine_target(ReplacementSteps& steps, const std::string& name, TargetKind& kind) {
  // What the name leads to, followed the way the system follows it, even through links that
  // are not names (/dev/stdout leads through /proc/self/fd/1 to "pipe:[...]").
  struct stat status {};
  if (::stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    kind = S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode) ? TargetKind::stream
           : S_ISDIR(status.st_mode)                           ? TargetKind::folder
                                                               : TargetKind::other;
    steps.path = name;
    // A pipe that the name stands for (/dev/stdout) is written through the descriptor, which
    // a pipe of another user does not refuse as an opening by name does.
    if (kind == TargetKind::stream) steps.descriptor = descriptor_named(name).value_or(-1);
    return {};
  }
  // A file that one of the process's descriptors has open, named as that descriptor
  // (/dev/stdout with standard output on a file): the descriptor is written into, where it
  // stands and as it was opened (appending, say), as the shell's `>` or `>>` asked. Replacing
  // the file it leads to would drop what the descriptor wrote before and what it writes after.
  if (const std::optional<int> descriptor = descriptor_named(name)) {
    kind = TargetKind::stream;
    steps.path = name;
    steps.descriptor = *descriptor;
    return {};
  }
  // A file, or nothing yet: follow the links one by one, to replace the file at their end (or
  // to create it there) and leave the links as they are.
  std::string path = name;
  for (int followed = 0;; ++followed) {
    if (::lstat(path.c_str(), &status) != 0) {
      // A name that cannot be examined is taken for an existing file: it is then flushed like
      // one, rather than left unflushed as a new file.
      kind = errno == ENOENT ? TargetKind::missing : TargetKind::regular;
      break;
    }
    if (!S_ISLNK(status.st_mode)) {
      kind = S_ISREG(status.st_mode) ? TargetKind::regular : TargetKind::other;
      if (kind == TargetKind::regular) steps.kept = status;
      break;
    }
    if (followed == MOST_LINKS_FOLLOWED) return failure(FailureStage::create, ELOOP);
    std::optional<std::string> destination = link_destination(path);
    if (!destination) return failure(FailureStage::create, errno);
    path = std::move(*destination);
  }
  steps.path = path;
  steps.folder_name = folder_of(path);
  steps.final_name = last_component_of(path);
  steps.folder = ::open(steps.folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (steps.folder < 0) return failure(FailureStage::create, errno);
  return {};
}

Failure open_stream_target(ReplacementSteps& steps) {
  if (steps.descriptor >= 0) {
    const int flags = ::fcntl(steps.descriptor, F_GETFL);
    if (flags == -1) return failure(FailureStage::create, errno);
    if ((flags & O_ACCMODE) == O_RDONLY) return failure(FailureStage::create, EBADF);
    steps.output = ::fcntl(steps.descriptor, F_DUPFD_CLOEXEC, 0);
    if (steps.output < 0) return failure(FailureStage::create, errno);
    return {};
  }
  steps.output = ::open(steps.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (steps.output < 0) return failure(FailureStage::create, errno);
  return {};
}

Failure create_temporary(ReplacementSteps& steps, FilePermissions permissions, bool replacing) {
  // A new file is created with the input's permission bits, which the umask narrows as it
  // does for every new file; set-id bits are never carried over.
  const mode_t mode = replacing ? 0600 : static_cast<mode_t>(permissions & 0777);
  int error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    steps.temporary = ".crushlet-" + random_suffix();
    steps.output = steps.removal.create(steps.folder, steps.temporary,
                                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    error = errno;
    if (steps.output >= 0 || error != EEXIST) break;
  }
  steps.temporary_exists = steps.output >= 0;
  if (steps.output < 0) return failure(FailureStage::create, error);
  if (steps.kept) {
    // Owner and group first, since a change of owner clears set-id bits. The process may set
    // the owner only as root, and the group only to one of its own; what it may not set stays
    // its own, like any file it makes. The permission bits are kept, the set-id bits are not:
    // the kernel, too, drops them when someone else writes to such a file, as new contents
    // should not run with the old file's privileges.
    const struct stat& old = *steps.kept;
    if (::fchown(steps.output, old.st_uid, old.st_gid) != 0) {
      static_cast<void>(::fchown(steps.output, static_cast<uid_t>(-1), old.st_gid));
    }
    if (::fchmod(steps.output, old.st_mode & 0777) != 0) {
      return failure(FailureStage::write, errno);
    }
  }
  return {};
}

Failure write_output(ReplacementSteps& steps, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // In pieces of at most 1 MiB: one write of tens of megabytes into a new file is several
    // times slower here than the same bytes in pieces.
    const ssize_t written =
        ::write(steps.output, bytes.data(), std::min<std::size_t>(bytes.size(), 1 << 20));
    if (written < 0) {
      if (errno == EINTR) continue;
      return failure(FailureStage::write, errno);
    }
    // A write that takes nothing would take nothing again: going on would never end.
    if (written == 0) return {FailureStage::write, "the system took none of the bytes"};
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Failure write_output_at(ReplacementSteps& steps, std::uint64_t offset,
                        std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written =
        ::pwrite(steps.output, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return failure(FailureStage::write, errno);
    }
    if (written == 0) return {FailureStage::write, "the system took none of the bytes"};
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

void start_write_back(ReplacementSteps& steps, std::uint64_t offset, std::uint64_t length) {
#if defined(__linux__)
  ::sync_file_range(steps.output, static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
  static_cast<void>(offset);
  static_cast<void>(length);
#endif
  // Started writes only reach the disk's cache; the flush that makes them durable costs in
  // proportion to what came since the last flush, so it goes on beside the writing too.
  if (!steps.early_flush) {
    steps.early_flush.emplace([output = steps.output]() -> Failure {
      if (::fdatasync(output) != 0) return failure(FailureStage::write, errno);
      return {};
    });
  }
  steps.early_flush->request();
}

namespace {

// Ends the flushing beside the writing, with its first failure, before the output is flushed
// or closed.
Failure stop_early_flush(ReplacementSteps& steps) {
  if (!steps.early_flush) return {};
  Failure failure = steps.early_flush->stop();
  steps.early_flush.reset();
  return failure;
}

}  // namespace

Failure flush_output(ReplacementSteps& steps) {
  if (Failure failure = stop_early_flush(steps)) return failure;
  if (::fsync(steps.output) != 0) return failure(FailureStage::write, errno);
  return {};
}

Failure close_output(ReplacementSteps& steps) {
  if (Failure failure = stop_early_flush(steps)) {
    ::close(std::exchange(steps.output, -1));
    return failure;
  }
  // The descriptor is gone after close() whatever it returns; it must not be closed again.
  if (::close(std::exchange(steps.output, -1)) != 0) return failure(FailureStage::write, errno);
  return {};
}

Failure move_temporary_over_target(ReplacementSteps& steps, bool /*replacing*/) {
  // A signal between the rename and the withdrawal removes nothing: the name is gone.
  if (::renameat(steps.folder, steps.temporary.c_str(), steps.folder, steps.final_name.c_str()) !=
      0) {
    return failure(FailureStage::create, errno);
  }
  steps.temporary_exists = false;
  steps.removal.withdraw();
  return {};
}

Failure flush_target_folder(ReplacementSteps& steps) {
  // A file system that cannot flush a folder says EINVAL; it has nothing to flush then.
  if (::fsync(steps.folder) != 0 && errno != EINVAL) {
    const std::string reason = std::strerror(errno);
    return {FailureStage::write,
            "the new file is in place, but its folder could not be flushed to disk: " + reason};
  }
  return {};
}

std::string discard_temporary(ReplacementSteps& steps) {
  static_cast<void>(stop_early_flush(steps));
  if (steps.output >= 0) ::close(std::exchange(steps.output, -1));
  std::string left;
  if (std::exchange(steps.temporary_exists, false) &&
      ::unlinkat(steps.folder, steps.temporary.c_str(), 0) != 0) {
    left = "the temporary '" + steps.folder_name + "/" + steps.temporary +
           "' could not be removed: " + std::strerror(errno);
  }
  steps.removal.withdraw();
  return left;
}

}  // namespace crushlet::platform
