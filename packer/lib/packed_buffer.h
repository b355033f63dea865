// A packed stream in memory, as the encoder makes it and the container stores it.
#pragma once

#include <cstdint>

#include "byte_block.h"

namespace crushlet {

struct PackedBuffer {
  std::uint32_t packed_size = 0;    // stream bytes at the start of `data`
  std::uint32_t unpacked_size = 0;  // bytes that the stream unpacks to
  ByteBlock data;                   // the stream area; zero after the last code
};

// The worst-case stream area for `length` input bytes: every byte a 9-bit literal, plus the one
// byte that the stored-length rule may add. Computed in 64 bits; it exceeds 32 bits near 4 GiB.
inline std::uint64_t stream_area_size(std::uint32_t length) {
  return std::uint64_t{length} + length / 8 + 1;
}

}  // namespace crushlet
