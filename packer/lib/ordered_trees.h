// A second form of the match trees, for trees that the search would otherwise walk deep.
//
// The shape of each match tree is fixed by the strings that went in and out (match_trees.h),
// and strings that arrive in rising or falling order (counters, timestamps, ramps) make it a
// chain thousands of nodes deep, which every insertion walks. What the search needs of a
// tree, though, is only what an insertion finds, and that can be had without walking it.
//
// Each tree is at every moment the Cartesian tree of its nodes: a search tree by key (bytes 1
// to 17 of the string) and a heap by an "age", older nodes nearer the top, where
//   - a new string gets the newest age,
//   - a string that replaces an equal one (all 18 bytes) takes that node's age,
//   - when a node with two children leaves, its in-order predecessor takes its place and so
//     its age.
// Any ages that order each node before its descendants describe the same tree, so a tree
// taken from the link form gets its depths as ages. The search path of a new key runs through
// its neighbours in key order, so the longest match L is the longer common prefix with the
// predecessor or the successor. The nodes that share L bytes with the key are one run in key
// order next to the key, and the one that the walk meets first is the one nearest the top:
// the oldest of the run. A node has a left (right) child exactly when its predecessor
// (successor) is younger than itself, which decides the age hand-over on removal.
//
// This form keeps each tree as a treap by key (random priorities keep it balanced whatever
// the input), each node also holding the oldest node of its subtree. An insertion is one
// descent that records its path, from which the neighbours and L follow, two short descents
// for the oldest node of the run, and a split along the recorded path; a removal is one
// descent and a merge of the node's subtrees. All are O(log n), whatever the order of the
// keys. The tree's links, which the other form needs, are rebuilt from the key order and the
// ages in one pass when a tree goes back (to_links).
#pragma once

#include <array>
#include <cstdint>

#include "string_key.h"

namespace crushlet {

template <std::uint32_t RingSize>
class OrderedTrees {
 public:
  // The empty link. It indexes a spare slot that is never in a tree and counts as the
  // youngest, so that a missing child can be read like any other.
  static constexpr std::uint16_t NO_SLOT = RingSize;

  // Forgets all trees.
  void clear();
  bool holds(std::uint8_t first_byte) const { return root_[first_byte] != NO_SLOT; }
  std::uint32_t insertions(std::uint8_t first_byte) const { return insertions_[first_byte]; }

  // Takes the tree of `first_byte` over from a list of its nodes in key order, each with an
  // age that puts it after its ancestors; `next_age` is above them all. At least one node.
  void adopt(const std::uint8_t* window, std::uint8_t first_byte, const std::uint16_t* nodes,
             const std::uint32_t* ages, std::uint32_t count, std::uint32_t next_age);
  // Gives the tree of `first_byte` back: its nodes in key order with their ages, into arrays
  // of as many entries as the ring has nodes. The tree is then empty here.
  std::uint32_t release(std::uint8_t first_byte, std::uint16_t* nodes, std::uint32_t* ages);

  struct Match {
    std::uint32_t length;
    std::uint32_t node;
  };
  // Inserts the string of `node` (in `window`) into its tree, which this form holds, and
  // returns what the walk of the link form would have found.
  Match insert(const std::uint8_t* window, std::uint32_t node);
  // Removes `node` from its tree, which this form holds; no effect if it is in none.
  void remove(const std::uint8_t* window, std::uint32_t node);

 private:
  // A node of the treap. `head` is bytes 1 to 8 of the node's string as an ordered number
  // (string_key.h), which settles most comparisons without reading the window; `before` and
  // `after` are the neighbours in key order.
  struct Slot {
    std::uint64_t head;
    // The oldest node of this subtree, as its age above its slot (`stamp`): the smaller of two
    // such numbers is the older node, so gathering the oldest is taking a minimum.
    std::uint64_t oldest;
    std::uint16_t child[2];
    std::uint16_t parent;  // NO_SLOT at the top
    std::uint16_t node;    // the window node that the slot stands for
    std::uint16_t before;
    std::uint16_t after;
    std::uint32_t priority;
    std::uint32_t age;
  };
  static std::uint64_t stamp(std::uint32_t age, std::uint16_t slot) {
    return std::uint64_t{age} << 16 | slot;
  }
  static std::uint16_t slot_of_stamp(std::uint64_t stamp) {
    return static_cast<std::uint16_t>(stamp & 0xFFFF);
  }
  static constexpr std::uint64_t NO_STAMP = ~std::uint64_t{0};
  static constexpr unsigned LEFT = 0, RIGHT = 1;
  static constexpr std::uint32_t NO_DEPTH = 0xFFFFFFFF;

  std::uint16_t new_slot(const std::uint8_t* window, std::uint16_t node, std::uint32_t age);
  // Compares `key` with the string of `slot`: the bytes in common (1 to 18) and the side.
  std::uint32_t compare(const match_trees_detail::StringKey& key, const std::uint8_t* window,
                        const Slot& slot, bool& key_is_greater) const;
  // The link in the parent (or the root) that holds `slot`.
  std::uint16_t& link_to(std::uint8_t first_byte, std::uint16_t slot);
  void refresh(std::uint16_t slot);
  std::uint32_t next_priority() {
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    return random_;
  }

  std::array<Slot, RingSize + 1> slots_;
  std::array<std::uint16_t, RingSize> slot_of_;  // node -> slot, NO_SLOT for none
  std::array<std::uint16_t, RingSize> free_;     // unused slots, a stack
  std::uint32_t free_count_ = 0;
  std::array<std::uint16_t, 256> root_;
  std::array<std::uint32_t, 256> next_age_;
  std::array<std::uint32_t, 256> insertions_;  // since the tree came to this form
  std::uint32_t random_ = 0x9E3779B9;
  // The path of the last descent: slots and the direction taken at each. A treap of n nodes
  // is never deeper than n.
  std::array<std::uint16_t, RingSize + 1> path_;
  std::array<std::uint8_t, RingSize + 1> turn_;
};

}  // namespace crushlet
