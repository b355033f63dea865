// The packed file: an 8-byte header, then the stream, running to the end of the file.
//
//   offset 0, 4 bytes: signature "LZSS" (not checked when reading)
//   offset 4, 4 bytes: unpacked size, unsigned 32-bit little-endian
//   offset 8:          the LZSS bit stream
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "crushlet.h"

namespace crushlet {

inline constexpr std::size_t PACKED_HEADER_SIZE = 8;
inline constexpr std::array<std::uint8_t, 4> PACKED_SIGNATURE = {'L', 'Z', 'S', 'S'};
// Sizes are 32-bit: a larger input cannot be described by the header.
inline constexpr std::uint64_t MAX_UNPACKED_SIZE = CRUSHLET_MAX_INPUT_SIZE;

using PackedHeader = std::array<std::uint8_t, PACKED_HEADER_SIZE>;

// The longest stream of `length` input bytes: every byte a 9-bit literal, plus the one byte
// that the stored-length rule may add. Computed in 64 bits; it exceeds 32 bits near 4 GiB.
inline std::uint64_t stream_area_size(std::uint32_t length) {
  return std::uint64_t{length} + length / 8 + 1;
}

PackedHeader make_packed_header(std::uint32_t unpacked_size);

// The header's unpacked size, or nullopt when the file is shorter than a header.
std::optional<std::uint32_t> read_unpacked_size(std::span<const std::uint8_t> file);

}  // namespace crushlet
