/*
 * Counts the literals and references of a stream by reading the fields of one code after another.
 */
#include "support/code_walk.h"

#include <vector>

#include "lib/coder_constants.h"
#include "support/bit_cursor.h"

namespace crushlet::testing {

CodeCounts walk_codes(std::span<const std::uint8_t> stream, std::uint32_t unpacked_size) {
  std::vector<std::uint8_t> copy(stream.begin(), stream.end());
  BitCursor cursor = bit_cursor_open(copy.data(), copy.size());
  CodeCounts counts;
  // Signed, because the last reference may stand for more bytes than remain: 2 left minus a longer
  // match goes below zero and ends the loop.
  std::int64_t remaining = unpacked_size;
  while (remaining > 0 && !cursor.overrun) {
    if (get_bits(cursor, FLAG_BITS) == 0) {
      ++counts.literals;
      get_bits(cursor, LITERAL_BITS);
      remaining -= 1;
    } else {
      ++counts.references;
      get_bits(cursor, POSITION_BITS);
      remaining -= get_bits(cursor, LENGTH_BITS) + MIN_MATCH_LENGTH;
    }
  }
  return counts;
}

}  // namespace crushlet::testing
