// The packed file's bytes in order, a piece at a time, for the unpacking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "app/failure.h"
#include "platform/platform.h"

namespace crushlet {

class PieceInput {
 public:
  virtual ~PieceInput() = default;
  // The next piece: `piece_size` bytes (the size the input was made with), fewer at the end,
  // none after it. The bytes stay valid until the next call.
  virtual Failure next(std::span<const std::uint8_t>& piece) = 0;
};

// The pieces of `bytes`, in place.
std::unique_ptr<PieceInput> make_memory_input(std::span<const std::uint8_t> bytes,
                                              std::size_t piece_size);

// The first `size` bytes of `file`, from its start: each piece is read on a thread of its own
// while the caller works on the one before, so the reading overlaps the decoding. Two areas
// of `piece_size`. Reads on the caller's thread when no thread can be started. `file` must
// outlive the input.
std::unique_ptr<PieceInput> make_read_ahead_input(const platform::FileReader& file,
                                                  std::uint64_t size, std::size_t piece_size);

// What `file` delivers until it ends, read on the caller's thread: for a pipe or a device,
// which has no size to read ahead by. One area of `piece_size`. Pieces are full but for the
// last, which may be empty.
std::unique_ptr<PieceInput> make_sequential_input(platform::FileReader& file,
                                                  std::size_t piece_size);

}  // namespace crushlet
