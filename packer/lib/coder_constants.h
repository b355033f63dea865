// The constants that the encoder, the decoder and the packed format share.
#pragma once

#include <cstdint>

namespace crushlet {

// Size of the ring of already-coded bytes that references point into.
inline constexpr std::uint32_t WINDOW_SIZE = 4096;
// The longest match, the largest look-ahead, and the length of a tree node's string.
inline constexpr std::uint32_t LOOKAHEAD_SIZE = 18;
// A match of this many bytes or fewer is cheaper as literals than as a 17-bit reference.
inline constexpr std::uint32_t MATCH_THRESHOLD = 2;
// Ring position of the first input byte: the look-ahead ends exactly at the end of the ring.
inline constexpr std::uint32_t START_POSITION = WINDOW_SIZE - LOOKAHEAD_SIZE;
// Ring positions wrap with this mask.
inline constexpr std::uint32_t WINDOW_MASK = WINDOW_SIZE - 1;

// Code shapes: a 1-bit flag, then an 8-bit literal or a 12-bit position and 4-bit length field.
inline constexpr unsigned FLAG_BITS = 1;
inline constexpr unsigned LITERAL_BITS = 8;
inline constexpr unsigned POSITION_BITS = 12;
inline constexpr unsigned LENGTH_BITS = 4;
inline constexpr unsigned LITERAL_CODE_BITS = FLAG_BITS + LITERAL_BITS;
inline constexpr unsigned REFERENCE_CODE_BITS = FLAG_BITS + POSITION_BITS + LENGTH_BITS;
// The shortest reference the format can express: a length field of 0.
inline constexpr std::uint32_t MIN_MATCH_LENGTH = MATCH_THRESHOLD + 1;

}  // namespace crushlet
