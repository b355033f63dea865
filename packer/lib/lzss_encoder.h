// The LZSS encoder: input bytes to the exact packed stream, fed and drained a piece at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "bit_stream.h"

namespace crushlet {

// How many codes of each kind the encoder has written.
struct CodeCounts {
  std::uint32_t literals = 0;
  std::uint32_t references = 0;
};

// The encoder over an input that comes in pieces, with bounded memory: the input goes into a
// ring (input_ring.h) that is given back as the search and the coding loop pass it, and the
// stream comes out through a small area that read() empties. The codes are fully determined by
// the input, whatever the pieces and the thread count.
//
// Use: write() input while it takes it, read() the stream, and so on; finish() at the end of
// the input (implied once an announced length is reached); read() until complete(). One
// thread at a time; the search's worker threads are the encoder's own.
class StreamEncoder {
 public:
  struct Settings {
    // Processors the search may use: inputs of 128 KiB and more are then searched on up to
    // two worker threads more than that, one per 64 KiB of input at most.
    unsigned thread_count = 1;
    // Exactly thread_count workers whatever the input's size (1: the calling thread), for the
    // tests, fuzzers and benchmarks that compare thread counts; only an input that has ended
    // before the search starts gets no more workers than it has byte values, and one that
    // starts with a segment of one byte value is searched on the calling thread until it
    // changes.
    bool exact_workers = false;
    // The input ring's largest capacity (a power of two, 8 KiB or more); 0 for the default of
    // 16 MiB. Tests make it small to wrap it often.
    std::uint32_t ring_capacity = 0;
    // How often the parallel search shares the byte values out anew, in input bytes (a
    // multiple of 4096); 0 for the default of 1 MiB. Tests make it small to change the sharing
    // often on small inputs.
    std::uint32_t sharing_segment = 0;
  };

  // An encoder for an input of `length` bytes, or of a length known only at its end
  // (nullopt). Null when memory is exhausted.
  static std::unique_ptr<StreamEncoder> create(std::optional<std::uint32_t> length,
                                               const Settings& settings);
  ~StreamEncoder();
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;

  // Takes up to `size` input bytes and returns how many it took: fewer while the ring is full
  // (read() makes room), none past an announced length. The input must stay below 4 GiB.
  std::size_t write(const std::uint8_t* bytes, std::size_t size);
  // The input has ended.
  void finish();
  bool input_ended() const { return ended_; }
  // Input bytes taken so far.
  std::uint32_t input_length() const { return written_; }

  // Codes what it can and copies the next stream bytes to `output`, up to `capacity`; returns
  // their number. Fills `output` unless it needs more input first, or the stream ends.
  std::size_t read(std::uint8_t* output, std::size_t capacity);
  // The whole stream has been read.
  bool complete() const;
  // The stream's stored length once it is complete; the codes written so far.
  std::uint64_t stream_length() const { return stream_length_; }
  CodeCounts counts() const { return counts_; }

 private:
  struct Search;
  StreamEncoder(const Settings& settings, std::optional<std::uint32_t> length,
                std::uint32_t ring_capacity);
  // Starts the search once enough input is in to choose how; false while it is not.
  bool start_search();
  // Ring bytes below this index may be overwritten.
  std::uint32_t released() const;
  std::uint32_t ready() const;
  // Codes positions up to `ready` into the `room` bytes at `area`, as far as they go; returns
  // the bytes written.
  std::size_t code_into(std::uint8_t* area, std::size_t room, std::uint32_t ready);

  Settings settings_;
  std::optional<std::uint32_t> announced_;
  std::unique_ptr<Search> search_;
  std::uint32_t written_ = 0;
  bool ended_ = false;
  std::uint64_t length_;  // the input's length once it has ended, else UNKNOWN_LENGTH
  bool search_started_ = false;
  std::uint32_t index_ = 0;  // the next input position to code
  std::uint64_t stream_length_ = 0;
  bool stream_finished_ = false;
  CodeCounts counts_;
  BitWriter writer_;  // the bits of the word in progress between calls
  // Stream bytes made but not yet read, for a caller with little room: output_[taken_, made_).
  std::unique_ptr<std::uint8_t[]> output_;
  std::size_t taken_ = 0;
  std::size_t made_ = 0;
};

}  // namespace crushlet
