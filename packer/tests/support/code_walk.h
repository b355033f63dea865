// A walk of a finished stream that counts its codes as the decoder reads them, producing
// nothing: what the encoder's own counts must equal.
#pragma once

#include <cstdint>
#include <span>

#include "lib/lzss_encoder.h"  // CodeCounts

namespace crushlet::testing {

// Walks the codes of `stream` until they account for `unpacked_size` bytes or the stream
// ends; a code that the stream ends inside counts too, as the bits past the end read as zero.
CodeCounts walk_codes(std::span<const std::uint8_t> stream, std::uint32_t unpacked_size);

}  // namespace crushlet::testing
