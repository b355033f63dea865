// The LZSS decoder: a packed stream back to its bytes.
//
// The decoder never reads outside `stream` and never writes outside the result, whatever the
// stream holds; a stream that does not account for exactly `unpacked_size` bytes is refused.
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
};

struct DecodeResult {
  DecodeStatus status = DecodeStatus::ok;
  ByteBlock bytes;  // exactly unpacked_size bytes when status is ok
};

// The most bytes that a stream of `stream_bytes` bytes can produce: as many 17-bit references
// of 18 bytes as fit, and one 9-bit literal in what is left.
std::uint64_t max_unpacked_size(std::uint64_t stream_bytes);

// Decodes codes from `stream` until `unpacked_size` bytes are produced.
DecodeResult expand_buffer(std::span<const std::uint8_t> stream, std::uint32_t unpacked_size);

}  // namespace crushlet
