// What the packer needs from the operating system, behind names of its own.
//
// One implementation file per system provides these (POSIX or Win32); this header includes no
// system header. Failures are values carrying the system's own words for the reason, for the
// program's edge to print. The codec library needs none of this: the program hands it what it
// needs (a thread count, a clock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "platform/failure.h"

namespace crushlet::platform {

// Milliseconds since some fixed moment, wrapping at 2^32 like a tick counter.
std::uint32_t tick_count_ms() noexcept;

// The number of processors that this process may run on (its affinity), at least 1.
unsigned usable_cpu_count() noexcept;

// Opens the null device on each of the standard descriptors 0, 1 and 2 that the process was
// started without, before it opens anything else: otherwise the first files it opens would
// take those numbers, and whatever goes to standard output or error would land in them. Each
// is opened the other way round (the input for writing, the outputs for reading), as coreutils
// do, so that using it fails as it would have failed closed. False when one cannot be opened.
// Windows hands out no such numbers: there is nothing to do.
bool open_missing_standard_descriptors() noexcept;

// Refuses, as a failure of `stage`, a name that leads to one of the standard descriptors that
// open_missing_standard_descriptors() found closed: /dev/stdin, /dev/stdout, /dev/fd/2,
// /proc/self/fd/1 or a link to one of them would otherwise open the null device standing in,
// and read nothing or write into nothing with success. A name given as /dev/null is the user's
// own choice and passes. Windows has no such names: nothing is refused there.
Failure refusal_of_closed_standard_name(const std::string& name, FailureStage stage);

// Permission bits of a file, in the system's own encoding; carried from an input file to the
// output made from it. Ignored where the system has no such bits.
using FilePermissions = std::uint32_t;

// A file read from its start to its end, a piece at a time.
class FileReader {
 public:
  FileReader();
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens `name` for reading. A folder, or a file larger than `max_size` bytes (too_large), is
  // refused.
  Failure open(const std::string& name, std::uint64_t max_size);
  // Whether the file is a plain file, whose size() is its length; a pipe or a device has none.
  bool is_file() const;
  // The file's size and permission bits when it was opened.
  std::uint64_t size() const;
  FilePermissions permissions() const;
  // Fills all of `area` with the file's bytes from `offset` on; a file that ends first is a
  // read failure. Several threads may call it at once.
  Failure read_at(std::uint64_t offset, std::span<std::uint8_t> area) const;
  // Reads the file's next bytes into `area` until it is full or the file ends, whatever size()
  // said (a pipe has none), and sets `got` to their number: fewer than the area holds only at
  // the end of the file.
  Failure read_until_end(std::span<std::uint8_t> area, std::size_t& got);
  // After reading, while the file is still open: fails ("the file changed while it was
  // read") when its size, modification time or change time are no longer those it had when it
  // was opened, as the bytes read may then be a mix of old and new contents that never existed
  // as a whole.
  Failure check_unchanged() const;
  // Closes the file before the reader goes, as a file that is still open cannot be replaced on
  // every system. size() and permissions() stay as they were.
  void close();

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint64_t next_offset_ = 0;  // where read_until_end() goes on
};

// Whether `stream` is a terminal (on Windows a console): where a progress line is meant for
// someone's eyes.
bool is_terminal(std::FILE* stream) noexcept;

// Whether `name` leads (through links) to an existing character device or FIFO (on Windows
// also a console or a pipe), which an output is written straight into, never replaced.
bool names_a_stream(const std::string& name);

// Whether `name` leads to the file that is the process's standard output (/dev/stdout, or the
// FIFO that standard output is): a packed file written there must not be followed by the
// status report.
bool names_standard_output(const std::string& name);

// Refuses an output name that no replacement could ever write, before any work is done for it:
// a name that ends in a separator, and one that names (through links) a folder or anything
// else that is neither a file, a character device nor a FIFO. A name that cannot be examined
// passes; FileReplacement reports it.
Failure check_output_name(const std::string& name);

// A file written in pieces that takes the place of `name` only once it is complete: the bytes
// go to a new temporary file in the folder of the file that `name` finally names (symbolic
// links are followed, and stay), which commit() moves over that file (after flushing it and
// then its folder to disk when it replaces an existing file). Until then the target stays as
// it was; a replacement that fails on the way, or is destroyed before its commit, removes its
// temporary, and a failure says so when it cannot. A replaced file keeps its permission bits
// (not its set-id bits), and its owner and group where the process may set them; a new file
// gets `permissions` without set-id bits, within the umask. A character device or a FIFO is written
// straight into; other targets that are not files are refused.
class FileReplacement {
 public:
  FileReplacement();
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Creates the temporary for `name`.
  Failure begin(const std::string& name, FilePermissions permissions);
  // Appends `bytes` to the temporary.
  Failure append(std::span<const std::uint8_t> bytes);
  // Writes `bytes` over the temporary's first bytes, which must have been appended already:
  // for a header that is known only once the rest has been written. Later appends go on at
  // the end.
  Failure overwrite_start(std::span<const std::uint8_t> bytes);
  // Closes the temporary and puts it in the target's place.
  Failure commit();
  // After a successful begin(): the target is a character device or a FIFO, written straight
  // into, whose start cannot be written again.
  bool is_stream() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A temporary file without a name, in the system's folder for temporary files (TMPDIR, or
// /tmp; on Windows the folder GetTempPath names): for bytes that must wait until something
// known only at the end can go before them. Having no name from the moment it exists (or
// from an instant later, with termination signals held off meanwhile), it is gone when the
// process ends, however it ends.
class SpoolFile {
 public:
  SpoolFile();
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // Makes the file; the failure's words name the folder.
  Failure create();
  // Appends `bytes`.
  Failure append(std::span<const std::uint8_t> bytes);
  // Fills all of `area` with the bytes appended from `offset` on.
  Failure read_at(std::uint64_t offset, std::span<std::uint8_t> area) const;
  // The bytes appended so far.
  std::uint64_t size() const { return size_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint64_t size_ = 0;
};

}  // namespace crushlet::platform
