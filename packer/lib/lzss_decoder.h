// The LZSS decoder: a packed stream back to its bytes.
//
// The decoder never reads outside the stream it is given and never writes outside its own
// buffers and the area it is asked to fill, whatever the stream holds; a stream that does not
// account for exactly `unpacked_size` bytes is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace crushlet {

enum class DecodeStatus {
  ok,
  out_of_memory,
  size_beyond_stream,  // unpacked_size is more than any stream of this length can produce
  truncated_stream,    // the codes run out before unpacked_size bytes are produced
  reference_past_end,  // a reference copies past unpacked_size
};

// The most bytes that a stream of `stream_bytes` bytes can produce: as many 17-bit references
// of 18 bytes as fit, and one 9-bit literal in what is left.
std::uint64_t max_unpacked_size(std::uint64_t stream_bytes);

inline constexpr std::uint32_t DECODE_PIECE_SIZE = 256 * 1024;
inline constexpr std::uint32_t DECODE_INPUT_SIZE = 64 * 1024;

// A decoding that is fed the stream and gives up its output a piece at a time, in buffers of a
// fixed size whatever the sizes of the stream and the output (under 400 KiB in all). The one
// decoding of the packer: the unpacker, the buffer function and through them the program all
// go through it.
//
// Use: write() stream bytes while it takes them; read() the output into the caller's area;
// repeat; end_input() once the stream has ended, and read() until complete(). read() is made
// of the steps below it (run(), output() and take(), run_into()), which stop when the output
// piece is full and not yet taken, when more of the stream is needed, when the output is
// complete, or at the first fault.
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

  // Copies decoded bytes into the `capacity` bytes at `destination`, decoding as it goes
  // (straight into the destination where it has room enough), and returns their number. Fills
  // the destination unless the output is complete, more of the stream is needed, or the stream
  // is found damaged (`status`; the bytes counted are final all the same).
  std::size_t read(std::uint8_t* destination, std::size_t capacity, DecodeStatus& status);

  // Decodes as far as it can; ok unless the stream is found damaged.
  DecodeStatus run();
  // Decoded bytes not yet taken; each is final.
  std::span<const std::uint8_t> output() const;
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

}  // namespace crushlet
