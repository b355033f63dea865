// The encoder's window and its 256 binary search trees of window strings.
//
// The window is a ring followed by an 18-byte mirror of ring positions 0 to 17, so that the
// 18-byte string of any position p is window[p] .. window[p + 17] without wrapping.
// Every position that holds coded or look-ahead bytes is a node standing for its 18-byte
// string. Strings are grouped by their first byte: root c holds the tree of the strings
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

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "coder_constants.h"

namespace crushlet {

// `RingSize` is the number of nodes, a multiple of the 4096-byte window: the coding loop's
// walk keeps one node per window position; a walk that stores its window ahead in long runs
// keeps a longer ring (tree_walk.h), whose node p stands for window position p mod 4096.
template <std::uint32_t RingSize>
struct BasicMatchTrees {
  static_assert(RingSize % WINDOW_SIZE == 0 && RingSize + 257 <= 0x10000);
  static constexpr std::uint32_t RING_SIZE = RingSize;
  // The empty link; it indexes a spare slot of each link array.
  static constexpr std::uint32_t NO_NODE = RingSize;
  static constexpr std::uint32_t ROOT_BASE = RingSize + 1;  // root of byte c: ROOT_BASE + c

  std::array<std::uint8_t, RingSize + LOOKAHEAD_SIZE> window{};
  // Links hold a node, NO_NODE or, in `parent`, a root. Index NO_NODE is a spare slot: it may
  // be written while links move, and read ahead of a decision, but never decides one. Each
  // node keeps its two child links (indexed LEFT, RIGHT) side by side in 4 bytes, and nothing
  // else: the live part of links, parents and window (30 KB) then stays in the first-level
  // cache together, and a search step reads a node's string from the window. Entries
  // ROOT_BASE + c are the roots; only their right link is used.
  static constexpr unsigned LEFT = 0;
  static constexpr unsigned RIGHT = 1;
  struct alignas(4) Node {
    std::uint16_t child[2];
  };
  std::array<Node, ROOT_BASE + 256> nodes{};
  std::array<std::uint16_t, RingSize + 1> parent{};
  std::uint32_t match_length = 0;    // longest match found by the last insert_node
  std::uint32_t match_position = 0;  // the node where that match was found

  // Empties all trees.
  void init_tree();
  // Inserts the string at `position` into the tree of its first byte and leaves the longest
  // match met on the way in match_length and match_position.
  void insert_node(std::uint32_t position);
  // Removes the string at `position` from its tree; no effect if it is in none.
  void delete_node(std::uint32_t position);

 private:
  // In node `above`, the link that holds `old_child` takes `new_child`.
  void replace_child(std::uint32_t above, std::uint32_t old_child, std::uint32_t new_child);
  // The new string at `position` equals the one at `current` in all 18 bytes: it takes that
  // node's place in the tree.
  void replace_node(std::uint32_t current, std::uint32_t position);
};

// The trees of the coding loop's walk: one node per window position.
using MatchTrees = BasicMatchTrees<WINDOW_SIZE>;
// The trees of a walk that stores its window 8192 bytes at a time (tree_walk.h).
using LongRingMatchTrees = BasicMatchTrees<4 * WINDOW_SIZE>;

namespace match_trees_detail {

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

// `if_set` where `mask` is all ones, `if_clear` where it is zero. Written with masks so that
// the compiler keeps it a selection: as a branch on an unpredictable direction it would be
// mispredicted on about every other step.
template <typename Value>
Value select(std::uint64_t mask, Value if_set, Value if_clear) {
  return static_cast<Value>(if_clear ^ ((if_clear ^ if_set) & mask));
}

// A node's two links as one number: the left link in bits 0-15, the right link in 16-31.
template <typename Node>
std::uint32_t link_bits(const Node& node) {
  std::uint32_t bits;
  std::memcpy(&bits, &node, sizeof bits);
  if constexpr (std::endian::native == std::endian::big) bits = bits >> 16 | bits << 16;
  return bits;
}

}  // namespace match_trees_detail

template <std::uint32_t RingSize>
inline void BasicMatchTrees<RingSize>::insert_node(std::uint32_t position) {
  using namespace match_trees_detail;
  const std::uint8_t* string = &window[position];
  const StringKey key(string);
  nodes[position] = Node{{NO_NODE, NO_NODE}};
  const std::uint32_t root = ROOT_BASE + string[0];
  std::uint32_t current = nodes[root].child[RIGHT];
  if (current == NO_NODE) {
    nodes[root].child[RIGHT] = static_cast<std::uint16_t>(position);
    parent[position] = static_cast<std::uint16_t>(root);
    match_length = 0;
    match_position = 0;
    return;
  }

  // A step is bound by the time from knowing a node to knowing the next, so it does not wait
  // for its direction to start loading: the links and string heads (bytes 1 to 8) of both
  // children are asked for as soon as the node's links are known, and the direction then
  // only selects among loaded values. An empty link names the NO_NODE slot, whose loads stay
  // inside the arrays and go unused. Only strings that agree in bytes 1 to 8 compare further.
  std::uint32_t links = link_bits(nodes[current]);
  std::uint64_t head = load_u64_ordered(&window[current + 1]);
  // The best match so far as one number that orders matches as the search prefers them: the
  // length in bits 32 and up, then a rank that falls with every step (a tie goes to the node
  // nearer the root), then the node in bits 0 to 15. The best match is then a maximum.
  std::uint64_t best = 0;
  std::uint64_t rank = std::uint64_t{0xFFFF} << 16;
  for (;;) {
    const std::uint32_t left = links & 0xFFFF;
    const std::uint32_t right = links >> 16;
    const std::uint32_t left_links = link_bits(nodes[left]);
    const std::uint32_t right_links = link_bits(nodes[right]);
    const std::uint64_t left_head = load_u64_ordered(&window[left + 1]);
    const std::uint64_t right_head = load_u64_ordered(&window[right + 1]);
    std::uint64_t length;
    std::uint64_t go_right;  // all ones when the key orders after the node
    if (head != key.head) [[likely]] {
      go_right = 0 - std::uint64_t{key.head > head};
      length = 1 + static_cast<std::uint32_t>(std::countl_zero(key.head ^ head)) / 8;
    } else {
      bool key_is_greater;
      length = common_prefix_past_head(key, &window[current], key_is_greater);
      if (length == LOOKAHEAD_SIZE) {
        // A longer match than any before, since no earlier node agreed in all 18 bytes.
        match_length = LOOKAHEAD_SIZE;
        match_position = current;
        replace_node(current, position);
        return;
      }
      go_right = 0 - std::uint64_t{key_is_greater};
    }
    best = std::max(best, length << 32 | rank | current);
    rank -= std::uint64_t{1} << 16;
    const std::uint32_t next = select(go_right, right, left);
    if (next == NO_NODE) {
      nodes[current].child[go_right & 1] = static_cast<std::uint16_t>(position);
      parent[position] = static_cast<std::uint16_t>(current);
      match_length = static_cast<std::uint32_t>(best >> 32);
      match_position = static_cast<std::uint32_t>(best) & 0xFFFF;
      return;
    }
    current = next;
    links = select(go_right, right_links, left_links);
    head = select(go_right, right_head, left_head);
  }
}

}  // namespace crushlet
