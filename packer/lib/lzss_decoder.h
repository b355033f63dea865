// The LZSS decoder: a packed stream back to its bytes.
//
// The decoder never reads outside `stream` and never writes outside its own buffers, whatever
// the stream holds; a stream that does not account for exactly `unpacked_size` bytes is refused.
#pragma once

#include <cstdint>
#include <span>

#include "byte_block.h"

namespace crushlet {

enum class DecodeStatus {
  ok,
  out_of_memory,
  size_beyond_stream,  // unpacked_size is more than any stream of this length can produce
  truncated_stream,    // the codes run out before unpacked_size bytes are produced
  reference_past_end,  // a reference copies past unpacked_size
  output_refused,      // the receiver of the bytes could not take a piece
  input_failed,        // the stream's bytes could not be had
};

// Where the stream comes from: its bytes in order, a piece at a time. A source that fails
// keeps its own account of why.
class StreamSource {
 public:
  // Fills all of `area` with the stream's next bytes; false when they cannot be had.
  virtual bool fill(std::span<std::uint8_t> area) = 0;

 protected:
  ~StreamSource() = default;
};

// Where decoded bytes go: in order, a piece at a time, each piece final when it is handed
// over. A receiver that fails keeps its own account of why.
class DecodedBytesSink {
 public:
  // Takes the next piece; false stops the decoding.
  virtual bool take(std::span<const std::uint8_t> piece) = 0;

 protected:
  ~DecodedBytesSink() = default;
};

// The most bytes that a stream of `stream_bytes` bytes can produce: as many 17-bit references
// of 18 bytes as fit, and one 9-bit literal in what is left.
std::uint64_t max_unpacked_size(std::uint64_t stream_bytes);

// Decodes codes from the `stream_size` bytes of `source` until `unpacked_size` bytes are
// produced, handing them to `sink` in pieces of at most DECODE_PIECE_SIZE + 53 bytes. It asks
// the source for pieces of at most DECODE_INPUT_SIZE bytes, so it works in buffers of a fixed
// size, whatever the sizes of the stream and the output. A size beyond what the stream can
// produce is refused before anything is read or handed over; a stream found damaged later has
// handed over part of its output, which the receiver must discard.
DecodeStatus expand_stream(StreamSource& source, std::uint64_t stream_size,
                           std::uint32_t unpacked_size, DecodedBytesSink& sink);
inline constexpr std::uint32_t DECODE_PIECE_SIZE = 256 * 1024;
inline constexpr std::uint32_t DECODE_INPUT_SIZE = 64 * 1024;

// expand_stream from a stream that is already in memory.
DecodeStatus expand_stream(std::span<const std::uint8_t> stream, std::uint32_t unpacked_size,
                           DecodedBytesSink& sink);

struct DecodeResult {
  DecodeStatus status = DecodeStatus::ok;
  ByteBlock bytes;  // exactly unpacked_size bytes when status is ok
};

// expand_stream into one block of memory of the output's size.
DecodeResult expand_buffer(std::span<const std::uint8_t> stream, std::uint32_t unpacked_size);

}  // namespace crushlet
