// The encoder's window and its 256 binary search trees of window strings.
//
// The window is a 4096-byte ring followed by an 18-byte mirror of ring positions 0 to 17, so
// that the 18-byte string of any position p is window[p] .. window[p + 17] without wrapping.
// Every position that holds coded or look-ahead bytes is a node standing for its 18-byte
// string. Strings are grouped by their first byte: root 4097 + c holds the tree of the strings
// that begin with c, so a search never compares byte 0, and each tree is ordered by bytes 1 to
// 17 compared as unsigned values. Inserting a string walks down its tree and remembers the
// longest match met on the way (the first one met wins a tie, since only a strictly longer
// match replaces the best); a string equal in all 18 bytes replaces the node it meets, so the
// tree keeps the nearest copy and never holds duplicates.
//
// The exact shape of the trees decides which of several equally long matches is sent, and the
// format's output is fully determined by it, so every link operation below is the precise one
// the format prescribes, not merely a valid binary-tree operation.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "coder_constants.h"

namespace crushlet {

inline constexpr std::uint32_t TREE_ROOT_BASE = WINDOW_SIZE + 1;  // root of byte c: 4097 + c

struct MatchTrees {
  std::array<std::uint8_t, WINDOW_SIZE + LOOKAHEAD_SIZE> window{};
  // Links hold a node (0 to 4095), NO_NODE or, in `parent`, a root. Index 4096 is the NO_NODE
  // slot: it may be written while links move but is never read for a decision. Each node keeps
  // its two child links (indexed LEFT, RIGHT) beside bytes 1 to 4 of its string (as a number
  // ordered like the bytes), in 8 bytes: a search step reads one record and can often choose
  // its direction from it without reading the window. Entries 4097 + c are the roots; only
  // their right link is used.
  static constexpr unsigned LEFT = 0;
  static constexpr unsigned RIGHT = 1;
  struct alignas(8) Node {
    std::uint16_t child[2];
    std::uint32_t head;  // bytes 1 to 4, the first as the most significant
  };
  std::array<Node, TREE_ROOT_BASE + 256> nodes{};
  std::array<std::uint16_t, WINDOW_SIZE + 1> parent{};
  std::uint32_t match_length = 0;    // longest match found by the last insert_node
  std::uint32_t match_position = 0;  // the node where that match was found

  // Empties all trees.
  void init_tree();
  // Inserts the string at `position` into the tree of its first byte and leaves the longest
  // match met on the way in match_length and match_position.
  void insert_node(std::uint32_t position) {
    insert_string(position, &window[position],
                  [this](std::uint32_t node) { return &window[node]; });
  }
  // insert_node for a caller that keeps the strings elsewhere than in `window`: `string` is
  // the 18 bytes of the string at `position`, and string_of(node) gives those of a node.
  template <typename StringOf>
  void insert_string(std::uint32_t position, const std::uint8_t* string, StringOf string_of);
  // Removes the string at `position` from its tree; no effect if it is in none.
  void delete_node(std::uint32_t position);

 private:
  // In node `above`, the link that holds `old_child` takes `new_child`.
  void replace_child(std::uint32_t above, std::uint32_t old_child, std::uint32_t new_child);
};

namespace match_trees_detail {

static_assert(std::endian::native == std::endian::little,
              "a node record is read as one little-endian number");

// Bytes at `bytes` as one number whose most significant byte is the first, so that comparing
// two such numbers orders the strings as unsigned bytes compared in order.
inline std::uint64_t load_u64_ordered(const std::uint8_t* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  return value;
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

// Compares bytes 1 to 17 of `key`'s string with those of `node`, whose byte 0 agrees. Returns
// the number of leading bytes that agree (1 to 18) and, through `key_is_greater`, whether the
// key orders after the node at the first byte that differs.
inline std::uint32_t common_prefix(const StringKey& key, const std::uint8_t* node,
                                   bool& key_is_greater) {
  const std::uint64_t head = load_u64_ordered(node + 1);
  if (key.head != head) [[likely]] {
    key_is_greater = key.head > head;
    return 1 + static_cast<std::uint32_t>(std::countl_zero(key.head ^ head)) / 8;
  }
  const std::uint64_t middle = load_u64_ordered(node + 9);
  if (key.middle != middle) {
    key_is_greater = key.middle > middle;
    return 9 + static_cast<std::uint32_t>(std::countl_zero(key.middle ^ middle)) / 8;
  }
  key_is_greater = key.last > node[17];
  return key.last != node[17] ? 17 : LOOKAHEAD_SIZE;
}

// A node record as one number: the left link in bits 0-15, the right link in 16-31, the head in
// 32-63, so that a search step picks its next link with a shift.
inline std::uint64_t node_bits(const MatchTrees::Node& node) {
  std::uint64_t bits;
  std::memcpy(&bits, &node, sizeof bits);
  return bits;
}

}  // namespace match_trees_detail

template <typename StringOf>
void MatchTrees::insert_string(std::uint32_t position, const std::uint8_t* string,
                               StringOf string_of) {
  using namespace match_trees_detail;
  const StringKey key(string);
  const auto key_head = static_cast<std::uint32_t>(key.head >> 32);
  nodes[position] = Node{{NO_NODE, NO_NODE}, key_head};

  std::uint32_t best_length = 0;
  std::uint32_t best_position = 0;
  std::uint32_t current = TREE_ROOT_BASE + string[0];
  unsigned direction = RIGHT;  // the root's one link is its right link
  std::uint64_t record = node_bits(nodes[current]);
  for (;;) {
    const auto next = static_cast<std::uint32_t>(record >> (16 * direction)) & 0xFFFF;
    if (next == NO_NODE) {
      nodes[current].child[direction] = static_cast<std::uint16_t>(position);
      parent[position] = static_cast<std::uint16_t>(current);
      match_length = best_length;
      match_position = best_position;
      return;
    }
    current = next;
    record = node_bits(nodes[current]);
    const auto head = static_cast<std::uint32_t>(record >> 32);
    std::uint32_t length;
    bool key_is_greater;
    if (head != key_head) [[likely]] {
      // Bytes 1 to 4 decide; the window need not be read.
      key_is_greater = key_head > head;
      length = 1 + static_cast<std::uint32_t>(std::countl_zero(key_head ^ head)) / 8;
    } else {
      length = common_prefix(key, string_of(current), key_is_greater);
    }
    // Only a strictly longer match replaces the best, so the node nearest the root wins a tie.
    // Written as selections rather than a branch: whether a node improves is hard to predict.
    const std::uint32_t longer = 0u - static_cast<std::uint32_t>(length > best_length);
    best_position ^= (best_position ^ current) & longer;
    best_length ^= (best_length ^ length) & longer;
    if (length == LOOKAHEAD_SIZE) break;
    direction = key_is_greater ? RIGHT : LEFT;
  }
  match_length = best_length;
  match_position = best_position;

  // The new string equals `current` in all 18 bytes: it takes that node's place, so the tree
  // keeps the nearer copy while the reference sent for this step still names the older one.
  const std::uint32_t left = nodes[current].child[LEFT];
  const std::uint32_t right = nodes[current].child[RIGHT];
  const std::uint32_t above = parent[current];
  parent[position] = static_cast<std::uint16_t>(above);
  nodes[position].child[LEFT] = static_cast<std::uint16_t>(left);
  nodes[position].child[RIGHT] = static_cast<std::uint16_t>(right);
  parent[left] = static_cast<std::uint16_t>(position);
  parent[right] = static_cast<std::uint16_t>(position);
  replace_child(above, current, position);
  parent[current] = NO_NODE;
  nodes[current].child[LEFT] = NO_NODE;
  nodes[current].child[RIGHT] = NO_NODE;
}

}  // namespace crushlet
