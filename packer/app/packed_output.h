// Where a packing goes: the packed file as the library makes it, a piece at a time.
//
// When the input's size is known up front, the header is the first of those bytes and the
// file goes out as it is made. When it is not (a pipe), 8 zero bytes stand in for the header
// until the input has ended; a file target then gets the header written over them, while a
// device or a FIFO, whose start cannot be written again, gets nothing until the end: the
// stream waits in a temporary file without a name (platform::SpoolFile) and follows the header
// once the size is known. Memory stays bounded either way.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "app/failure.h"
#include "crushlet.h"
#include "platform/platform.h"

namespace crushlet {

class PackedOutput {
 public:
  // Begins the output `name` (see platform::FileReplacement). A stream that must wait needs a
  // temporary file, which is made here, before any input is read; where none can be made, this
  // fails.
  Failure begin(const std::string& name, platform::FilePermissions permissions, bool size_known);
  // The next packed bytes.
  Failure append(std::span<const std::uint8_t> bytes);
  // Once all bytes are in: the header takes its place, if it was not the first of them.
  Failure complete(std::span<const std::uint8_t, CRUSHLET_HEADER_SIZE> header);
  // Puts the output in the target's place, once the input is closed.
  Failure commit();

 private:
  platform::FileReplacement file_;
  bool size_known_ = true;
  bool spooled_ = false;
  platform::SpoolFile spool_;
};

}  // namespace crushlet
