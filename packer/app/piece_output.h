// Areas for the unpacked output to be decoded into, and where each goes once it is full.
//
// The unpacking fills an area, releases it as the next piece of the output and fills the next
// one. Pieces go to a PieceSink in their order; a failure of the sink ends the output,
// which the next acquire() shows and finish() tells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "app/piece_sink.h"

namespace crushlet {

class PieceOutput {
 public:
  virtual ~PieceOutput() = default;
  // The area to fill next, of the size the output was made with; empty once the sink has
  // failed.
  virtual std::span<std::uint8_t> acquire() = 0;
  // The first `count` bytes of the acquired area are the next piece.
  virtual void release(std::size_t count) = 0;
  // Once every piece is released: waits until the sink has taken them all, and gives its first
  // failure.
  virtual Failure finish() = 0;
};

// Hands each piece to `sink` from release(), on the caller's thread.
std::unique_ptr<PieceOutput> make_direct_output(PieceSink& sink, std::size_t area_size);

// Hands pieces to `sink` on a thread of its own, so that the sink's work (writing a file, in
// the system's page cache mostly) overlaps decoding the next piece: two areas, one being
// filled while the other is taken. Falls back to the caller's thread when no thread can be
// started.
std::unique_ptr<PieceOutput> make_write_behind_output(PieceSink& sink, std::size_t area_size);

}  // namespace crushlet
