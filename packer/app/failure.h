// A failed step of the program, as a value: a step of the platform layer's, or one that only
// the program knows of (no memory for the coding, a damaged packed file), and the words for
// why.
#pragma once

#include <string>
#include <utility>

#include "platform/failure.h"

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
  Failure() = default;
  Failure(FailureStage failed_stage, std::string why = {})
      : stage(failed_stage), reason(std::move(why)) {}
  // The platform layer's failures are the program's as they stand.
  Failure(platform::Failure failure)
      : stage(stage_of(failure.stage)), reason(std::move(failure.reason)) {}

  FailureStage stage = FailureStage::none;
  std::string reason;  // e.g. "No such file or directory"; may be empty
  explicit operator bool() const noexcept { return stage != FailureStage::none; }

 private:
  static FailureStage stage_of(platform::FailureStage stage) {
    switch (stage) {
      case platform::FailureStage::none:
        return FailureStage::none;
      case platform::FailureStage::open:
        return FailureStage::open;
      case platform::FailureStage::read:
        return FailureStage::read;
      case platform::FailureStage::too_large:
        return FailureStage::too_large;
      case platform::FailureStage::create:
        return FailureStage::create;
      case platform::FailureStage::write:
        return FailureStage::write;
    }
    return FailureStage::none;
  }
};

}  // namespace crushlet
