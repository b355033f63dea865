// The LZSS encoder: input bytes to the exact packed stream.
#pragma once

#include <cstdint>
#include <optional>

#include "packed_buffer.h"

namespace crushlet {

// Codes `length` bytes at `data` (each read exactly once, in order) into a new stream. The
// codes are fully determined by the input. Returns nullopt only when memory is exhausted.
// An empty input gives packed_size 0 and a stream area of one zero byte.
std::optional<PackedBuffer> compress_buffer(const std::uint8_t* data, std::uint32_t length);

}  // namespace crushlet
