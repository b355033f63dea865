// What the packer needs from the operating system, behind names of its own.
//
// One implementation file per system provides these (POSIX or Win32); this header includes no
// system header, so the core can use it and stay portable. Failures are values carrying the
// system's own words for the reason, for the program's edge to print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/byte_block.h"
#include "core/failure.h"

namespace crushlet::platform {

// Milliseconds since some fixed moment, wrapping at 2^32 like a tick counter.
std::uint32_t tick_count_ms() noexcept;

// The number of processors that this process may run on (its affinity), at least 1.
unsigned usable_cpu_count() noexcept;

// Permission bits of a file, in the system's own encoding; carried from an input file to the
// output made from it. Ignored where the system has no such bits.
using FilePermissions = std::uint32_t;

struct FileContents {
  Failure failure;
  ByteBlock bytes;
  FilePermissions permissions = 0;
};

// Reads the whole file in one go into a zero-filled block of exactly its size. A file larger
// than `max_size` bytes is refused (too_large) before anything is allocated; a read that
// delivers fewer bytes than the file's size is a failure.
FileContents read_whole_file(const std::string& name, std::uint64_t max_size);

// Replaces (or creates) the file `name` with the concatenation of `pieces`, safely: the bytes
// go to a new temporary file in the same folder, which is renamed over the target once it is
// complete (and, when it replaces an existing file, flushed to disk first). On any failure the
// temporary is removed and an existing target is left as it was. A new file gets
// `permissions`.
Failure replace_file(const std::string& name, std::span<const std::span<const std::uint8_t>> pieces,
                     FilePermissions permissions);

}  // namespace crushlet::platform
