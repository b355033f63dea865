// A failed step of the platform layer, as a value: which step, and the system's words for why.
#pragma once

#include <cstdint>
#include <string>

namespace crushlet::platform {

enum class FailureStage {
  none,
  open,       // the input cannot be opened
  read,       // the input cannot be read whole
  too_large,  // the input is larger than its reader allows
  create,     // the output (or its temporary) cannot be created or put in place
  write,      // the output cannot be written whole
};

struct Failure {
  FailureStage stage = FailureStage::none;
  std::string reason;  // e.g. "No such file or directory"; may be empty
  explicit operator bool() const noexcept { return stage != FailureStage::none; }
};

// A file larger than the `max_size` bytes that its reader allows.
inline Failure file_too_large(std::uint64_t max_size) {
  return {FailureStage::too_large,
          "the file is larger than " + std::to_string(max_size) + " bytes"};
}

}  // namespace crushlet::platform
