// Where the unpacked bytes go, in order, a piece at a time: the one name for an output taken in
// pieces, whether it is a file being replaced (file_operations.cpp) or bytes gathered in memory.
#pragma once

#include <cstdint>
#include <span>

#include "app/failure.h"

namespace crushlet {

class PieceSink {
 public:
  // Takes the next piece; a failure stops the unpacking.
  virtual Failure take(std::span<const std::uint8_t> piece) = 0;

 protected:
  ~PieceSink() = default;
};

}  // namespace crushlet
