// A temporary file without a name over POSIX.
//
// Linux makes such a file in one step (O_TMPFILE): it never has a name, so no signal, crash or
// kill can leave it behind. Where the file system cannot (or the system has no O_TMPFILE), the
// file is created under a random name and that name is removed at once, with the termination
// signals held off in between; from then on the open descriptor is all that keeps it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace crushlet::platform {
namespace {

std::string temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

Failure cannot_make(const std::string& folder, int error) {
  return {FailureStage::create,
          "no temporary file can be made in '" + folder + "': " + std::strerror(error)};
}

// Creates a file under a random name in `folder` and removes the name at once.
int create_and_unlink(const std::string& folder, int& error) {
  std::string name = folder + "/.crushlet-spool-XXXXXX";
  sigset_t termination, previous;
  sigemptyset(&termination);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&termination, signal_number);
  }
  sigprocmask(SIG_BLOCK, &termination, &previous);
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  error = errno;
  if (fd >= 0 && ::unlink(name.c_str()) != 0) {
    error = errno;
    ::close(fd);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return -1;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return fd;
}

}  // namespace

struct SpoolFile::State {
  int fd = -1;
};

SpoolFile::SpoolFile() : state_(std::make_unique<State>()) {}

SpoolFile::~SpoolFile() {
  if (state_->fd >= 0) ::close(state_->fd);
}

Failure SpoolFile::create() {
  const std::string folder = temporary_folder();
  int fd = -1;
  int error = 0;
#if defined(O_TMPFILE)
  fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  error = errno;
  // A file system without unnamed files says so in one of these ways; a folder that is missing
  // or closed to us fails the same way by name.
  const bool unsupported = error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
  if (fd < 0 && !unsupported) return cannot_make(folder, error);
#endif
  if (fd < 0) fd = create_and_unlink(folder, error);
  if (fd < 0) return cannot_make(folder, error);
  state_->fd = fd;
  return {};
}

Failure SpoolFile::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(state_->fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return {FailureStage::write, std::string("a temporary file: ") + std::strerror(errno)};
    }
    if (written == 0) return {FailureStage::write, "a temporary file took none of the bytes"};
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    size_ += static_cast<std::uint64_t>(written);
  }
  return {};
}

Failure SpoolFile::read_at(std::uint64_t offset, std::span<std::uint8_t> area) const {
  while (!area.empty()) {
    const ssize_t got = ::pread(state_->fd, area.data(), area.size(), static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return {FailureStage::write, std::string("a temporary file: ") + std::strerror(errno)};
    }
    if (got == 0) return {FailureStage::write, "a temporary file became shorter"};
    area = area.subspan(static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

}  // namespace crushlet::platform
