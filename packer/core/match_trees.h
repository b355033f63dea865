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
#include <cstdint>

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
  void insert_node(std::uint32_t position);
  // Removes the string at `position` from its tree; no effect if it is in none.
  void delete_node(std::uint32_t position);

 private:
  // In node `above`, the link that holds `old_child` takes `new_child`.
  void replace_child(std::uint32_t above, std::uint32_t old_child, std::uint32_t new_child);
};

}  // namespace crushlet
