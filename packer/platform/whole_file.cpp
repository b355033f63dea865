// Reading a file whole, the same on every system: a FileReader and one block of its size.
#include <limits>

#include "platform/platform.h"

namespace crushlet::platform {

FileContents read_whole_file(const std::string& name, std::uint64_t max_size) {
  FileContents contents;
  FileReader file;
  if ((contents.failure = file.open(name, max_size))) return contents;
  contents.permissions = file.permissions();
  // A 32-bit process cannot hold more than its address space, whatever the system has.
  if (file.size() > std::numeric_limits<std::size_t>::max()) {
    contents.failure = {FailureStage::out_of_memory, {}};
    return contents;
  }
  contents.bytes = ByteBlock::allocate(static_cast<std::size_t>(file.size()));
  if (!contents.bytes) {
    contents.failure = {FailureStage::out_of_memory, {}};
    return contents;
  }
  contents.failure = file.read(contents.bytes.span());
  return contents;
}

}  // namespace crushlet::platform
