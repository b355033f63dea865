// Whole buffers through the library's encoder and decoder, for the tests and the benchmark: the
// same StreamEncoder and StreamDecoder calls as the C interface makes, with the thread count
// and the sizes of the pieces in the caller's hands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "lib/byte_block.h"
#include "lib/lzss_decoder.h"

namespace crushlet::testing {

// A packed stream in memory, as the encoder makes it.
struct PackedBuffer {
  std::uint32_t packed_size = 0;    // stream bytes at the start of `data`
  std::uint32_t unpacked_size = 0;  // bytes that the stream unpacks to
  ByteBlock data;                   // the stream area; zero after the last code
};

// Codes the `length` bytes at `data` into a new stream area of the worst-case size, zero after
// the last code, through a StreamEncoder fed in one piece. Returns nullopt only when memory
// is exhausted. An empty input gives packed_size 0 and an area of one zero byte. The search
// runs on as StreamEncoder::Settings says for `thread_count` processors.
std::optional<PackedBuffer> compress_buffer(const std::uint8_t* data, std::uint32_t length,
                                            unsigned thread_count = 1);

// compress_buffer with the search on exactly `thread_count` threads (1 searches on the calling
// thread), whatever the input's size; for tests and benchmarks that compare thread counts.
std::optional<PackedBuffer> compress_buffer_on_threads(const std::uint8_t* data,
                                                       std::uint32_t length, unsigned thread_count);

struct DecodeResult {
  DecodeStatus status = DecodeStatus::ok;
  ByteBlock bytes;  // exactly unpacked_size bytes when status is ok
};

// Decodes `stream` into one block of `unpacked_size` bytes through a StreamDecoder, written
// the stream as fast as it takes it and read `read_piece` bytes at a time: pieces smaller than
// StreamDecoder::DIRECT_MIN_ROOM go through the decoder's own piece, larger ones straight into
// the block. A size beyond what the stream can produce is refused before anything is decoded.
DecodeResult expand_buffer(std::span<const std::uint8_t> stream, std::uint32_t unpacked_size,
                           std::size_t read_piece = std::numeric_limits<std::size_t>::max());

}  // namespace crushlet::testing
