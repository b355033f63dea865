// Keys of the match trees' strings, and their comparison.
//
// A tree node stands for the 18-byte string at its window position; the trees are ordered by
// bytes 1 to 17 (byte 0 picks the tree), compared as unsigned bytes in order. Comparisons
// load eight bytes at a time as big-endian numbers, so that one integer comparison orders
// them and the count of leading zero bits of their difference gives the bytes in common.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "coder_constants.h"
#include "wide_load.h"

namespace crushlet::match_trees_detail {

// Bytes at `bytes` as one number whose most significant byte is the first, so that comparing
// two such numbers orders the strings as unsigned bytes compared in order.
inline std::uint64_t load_u64_ordered(const std::uint8_t* bytes) {
  return load_u64_be(bytes);
}

// The first bytes of a key as the match trees' walk compares them: bytes 1 to 8 where registers
// are 64 bits wide, bytes 1 to 4 on 32-bit processors, where a 64-bit head would take two of
// their few registers and the walk's values would no longer fit in them.
using WalkHead = std::conditional_t<(sizeof(void*) >= 8), std::uint64_t, std::uint32_t>;
// The walk's other counts, of the same width.
using WalkWord = WalkHead;
inline constexpr std::uint32_t WALK_HEAD_BYTES = sizeof(WalkHead);

inline WalkHead load_walk_head(const std::uint8_t* bytes) {
  if constexpr (WALK_HEAD_BYTES == 8) {
    return load_u64_ordered(bytes);
  } else {
    return load_u32_be(bytes);
  }
}

// Bytes 1 to 17 of a string held as two ordered words (bytes 1-8, 9-16) and byte 17.
struct StringKey {
  std::uint64_t head;
  std::uint64_t middle;
  std::uint8_t last;

  explicit StringKey(const std::uint8_t* string)
      : head(load_u64_ordered(string + 1)),
        middle(load_u64_ordered(string + 9)),
        last(string[17]) {}
};

// Compares bytes 9 to 17 of `key`'s string with those of `node`, whose bytes 0 to 8 agree.
// Returns the number of leading bytes that agree (9 to 18) and, through `key_is_greater`,
// whether the key orders after the node at the first byte that differs.
inline std::uint32_t common_prefix_past_head(const StringKey& key, const std::uint8_t* node,
                                             bool& key_is_greater) {
  const std::uint64_t middle = load_u64_ordered(node + 9);
  if (key.middle != middle) {
    key_is_greater = key.middle > middle;
    return 9 + static_cast<std::uint32_t>(std::countl_zero(key.middle ^ middle)) / 8;
  }
  key_is_greater = key.last > node[17];
  return key.last != node[17] ? 17 : LOOKAHEAD_SIZE;
}

// Compares bytes WALK_HEAD_BYTES + 1 to 17 of `key`'s string with those of `node`, whose bytes
// 0 to WALK_HEAD_BYTES agree, as common_prefix_past_head does.
inline std::uint32_t common_prefix_past_walk_head(const StringKey& key, const std::uint8_t* node,
                                                  bool& key_is_greater) {
  if constexpr (WALK_HEAD_BYTES == 4) {
    const auto key_bytes = static_cast<std::uint32_t>(key.head);  // bytes 5 to 8
    const std::uint32_t node_bytes = load_walk_head(node + 5);
    if (key_bytes != node_bytes) {
      key_is_greater = key_bytes > node_bytes;
      return 5 + static_cast<std::uint32_t>(std::countl_zero(key_bytes ^ node_bytes)) / 8;
    }
  }
  return common_prefix_past_head(key, node, key_is_greater);
}

}  // namespace crushlet::match_trees_detail
