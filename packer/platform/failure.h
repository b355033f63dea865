// A failed step of the packer, as a value: which step, and the system's words for why.
#pragma once

#include <string>

namespace crushlet {

enum class FailureStage {
  none,
  open,           // the input cannot be opened
  read,           // the input cannot be read whole
  too_large,      // the input is 4 GiB or more, which the format cannot describe
  out_of_memory,  // no memory for a buffer
  damaged,        // a packed file that does not decode to its header's size
  create,         // the output (or its temporary) cannot be created or put in place
  write,          // the output cannot be written whole
};

struct Failure {
  FailureStage stage = FailureStage::none;
  std::string reason;  // e.g. "No such file or directory"; may be empty
  explicit operator bool() const noexcept { return stage != FailureStage::none; }
};

}  // namespace crushlet
