// Bit fields laid end to end in a byte area, least significant bit first, in the stream's bit
// order (lib/bit_stream.h), with random access: the tests' own bit writer and reader, for
// building streams field by field and walking them, apart from the library's. The cursor
// keeps its position as 32-bit words (`word`, `bit_offset`), the terms of the stream's stored
// length.
//
// The cursor knows how large its area is: stores and loads touch only the bytes that hold the
// bits of their field, and a load that would reach past the area yields zero bits for the
// missing part and marks the cursor as overrun, so that a damaged stream can never make a reader
// look outside its buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/bit_stream.h"

namespace crushlet::testing {

struct BitCursor {
  std::uint8_t* begin = nullptr;  // first byte of the area: the first word of the stream
  std::uint8_t* word = nullptr;   // first byte of the word that holds the next bit
  std::uint32_t bit_offset = 0;   // position of the next bit within that word, 0 to 31
  std::size_t area_size = 0;      // bytes at `begin` that the cursor may touch
  bool overrun = false;           // a load asked for bits past the end of the area
};

// A cursor at bit 0 of `area`, which holds `area_size` bytes that belong to the caller.
inline BitCursor bit_cursor_open(std::uint8_t* area, std::size_t area_size) {
  return BitCursor{area, area, 0, area_size, false};
}

// The cursor's position in bits from the start of the stream.
inline std::uint64_t bit_cursor_position(const BitCursor& cursor) {
  return 8 * static_cast<std::uint64_t>(cursor.word - cursor.begin) + cursor.bit_offset;
}

namespace detail {
inline void advance(BitCursor& cursor, unsigned n) {
  cursor.bit_offset += n;
  if (cursor.bit_offset >= 32) {
    cursor.bit_offset -= 32;
    cursor.word += 4;
  }
}
}  // namespace detail

// Stores the low `n` bits of `value` (n from 1 to 31) at the cursor and moves past them. The
// stream bits are replaced, ones included; no other bit of the area changes. The caller keeps
// the stream inside the area.
inline void put_bits(BitCursor& cursor, std::uint32_t value, unsigned n) {
  const std::uint64_t position = bit_cursor_position(cursor);
  std::uint8_t* first = cursor.begin + (position >> 3);
  const unsigned shift = position & 7;
  const unsigned byte_count = (shift + n + 7) >> 3;  // at most 5
  const std::uint64_t mask = ((std::uint64_t{1} << n) - 1) << shift;
  std::uint64_t bits = 0;
  for (unsigned i = 0; i < byte_count; ++i) bits |= std::uint64_t{first[i]} << (8 * i);
  bits = (bits & ~mask) | ((std::uint64_t{value} << shift) & mask);
  for (unsigned i = 0; i < byte_count; ++i) first[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  detail::advance(cursor, n);
}

// Takes the next `n` bits (n from 1 to 31), the first as the least significant, and moves past
// them. Bits past the end of the area read as zero and set `overrun`.
inline std::uint32_t get_bits(BitCursor& cursor, unsigned n) {
  const std::uint64_t position = bit_cursor_position(cursor);
  const std::uint64_t first_byte = position >> 3;
  const unsigned shift = position & 7;
  const unsigned byte_count = (shift + n + 7) >> 3;
  if (first_byte + byte_count > cursor.area_size) cursor.overrun = true;
  std::uint64_t bits = 0;
  for (unsigned i = 0; i < byte_count; ++i) {
    if (first_byte + i < cursor.area_size) {
      bits |= std::uint64_t{cursor.begin[first_byte + i]} << (8 * i);
    }
  }
  detail::advance(cursor, n);
  return static_cast<std::uint32_t>((bits >> shift) & ((std::uint64_t{1} << n) - 1));
}

// The stored length of the stream up to the cursor (stored_stream_length).
inline std::uint32_t bit_cursor_length(const BitCursor& cursor) {
  return static_cast<std::uint32_t>(stored_stream_length(bit_cursor_position(cursor)));
}

}  // namespace crushlet::testing
