// The LZSS encoder: input bytes to the exact packed stream.
#pragma once

#include <cstdint>
#include <optional>

#include "packed_buffer.h"

namespace crushlet {

// Codes `length` bytes at `data` (each read exactly once, in order) into a new stream. The
// codes are fully determined by the input. Returns nullopt only when memory is exhausted.
// An empty input gives packed_size 0 and a stream area of one zero byte. Large inputs are
// searched on as many threads as the process may run on; the stream is the same either way.
std::optional<PackedBuffer> compress_buffer(const std::uint8_t* data, std::uint32_t length);

// compress_buffer with the search on `thread_count` threads (1 searches on the calling thread),
// whatever the input's size; for tests and benchmarks that compare thread counts.
std::optional<PackedBuffer> compress_buffer_on_threads(const std::uint8_t* data,
                                                       std::uint32_t length, unsigned thread_count);

}  // namespace crushlet
