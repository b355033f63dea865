// The LZSS decoder: a packed stream back to its bytes.
//
// The decoder never reads outside `stream` and never writes outside its own buffers, whatever
// the stream holds; a stream that does not account for exactly `unpacked_size` bytes is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

// The most bytes that a stream of `stream_bytes` bytes can produce: as many 17-bit references
// of 18 bytes as fit, and one 9-bit literal in what is left.
std::uint64_t max_unpacked_size(std::uint64_t stream_bytes);

inline constexpr std::uint32_t DECODE_PIECE_SIZE = 256 * 1024;
inline constexpr std::uint32_t DECODE_INPUT_SIZE = 64 * 1024;

// A decoding that is fed the stream and gives up its output a piece at a time, in buffers of a
// fixed size whatever the sizes of the stream and the output (under 400 KiB in all). The one
// decoding of the packer: the program, the library's functions and the tests all go through
// it.
//
// Use: write() stream bytes while it takes them; run(); take what output() holds; repeat;
// end_input() once the stream has ended. run() stops when its output piece is full and not yet
// taken, when it needs more of the stream, when the output is complete, or at the first fault.
class StreamDecoder {
 public:
  // A decoder of `unpacked_size` bytes from a stream of `stream_size` bytes, or of a size known
  // only at its end (nullopt). A known size that cannot hold the output is refused at once.
  // Sets `status` to ok, size_beyond_stream or out_of_memory; null unless ok.
  static std::unique_ptr<StreamDecoder> create(std::uint32_t unpacked_size,
                                               std::optional<std::uint64_t> stream_size,
                                               DecodeStatus& status);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Copies as many of `bytes` into the input area as fit and returns their number (bytes past
  // a known stream size are not taken).
  std::size_t write(std::span<const std::uint8_t> bytes);
  // The stream has no more bytes.
  void end_input() { input_ended_ = true; }
  bool input_ended() const { return input_ended_; }
  // Stream bytes taken so far.
  std::uint64_t stream_bytes() const { return stream_bytes_; }

  // Decodes as far as it can; ok unless the stream is found damaged.
  DecodeStatus run();
  // Decoded bytes not yet taken; each is final.
  std::span<const std::uint8_t> output() const;
  // At least this many bytes are waiting in output(): the piece is full, or the output is
  // complete, so run() makes no more until they are taken.
  bool output_blocked() const;
  void take(std::size_t count) { taken_ += static_cast<std::uint32_t>(count); }

  // With all output taken, decodes straight into `destination` (room for `room` bytes, at
  // least DIRECT_MIN_ROOM), which saves copying the output out of the decoder's piece, and
  // returns the number of bytes made there; 0 when it cannot (room too small, output not
  // taken or complete). Stops as run() does; `status` tells of a fault.
  std::size_t run_into(std::uint8_t* destination, std::size_t room, DecodeStatus& status);
  static constexpr std::size_t DIRECT_MIN_ROOM = 8 * 1024;
  // All unpacked_size bytes were made and taken.
  bool complete() const;

 private:
  struct State;
  explicit StreamDecoder(std::unique_ptr<State> state);
  // Makes the current piece's output the history of an empty piece; all of it must be taken.
  void rebase();
  std::unique_ptr<State> state_;
  std::uint32_t taken_ = 0;  // bytes of the current piece given up
  bool input_ended_ = false;
  std::uint64_t stream_bytes_ = 0;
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

// Decodes codes from the `stream_size` bytes of `source` until `unpacked_size` bytes are
// produced, through a StreamDecoder, handing them to `sink` in pieces of at most
// DECODE_PIECE_SIZE + 20 bytes. It asks the source for pieces of at most DECODE_INPUT_SIZE
// bytes. A size beyond what the stream can produce is refused before anything is read or
// handed over; a stream found damaged later has handed over part of its output, which the
// receiver must discard.
DecodeStatus expand_stream(StreamSource& source, std::uint64_t stream_size,
                           std::uint32_t unpacked_size, DecodedBytesSink& sink);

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
