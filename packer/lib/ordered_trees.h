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
// (successor) is younger than itself, which decides the age hand-over on removal. Between
// any two nodes lies their common ancestor, older than both, so no two nodes of a run share
// the run's oldest age.
//
// So this form needs no tree at all, only each tree's nodes in key order with their ages, and
// three questions of them: where a key goes, how far the run of keys that share L bytes with
// it reaches, and the oldest age within a stretch. It keeps each tree's nodes as a sorted
// sequence cut into blocks of at most BLOCK entries, and a directory of the blocks, per tree
// in key order, with each block's first key, size and oldest entry. A key is found by two
// binary searches (directory, then block), unless it goes after the tree's last entry (rising
// strings); where its place is in the block of the node whose string went in as many positions
// before it as the predecessor of the last key searched for (strings that repeat their steps,
// such as counters in records, whose keys interleave), the search of the directory is skipped;
// the run's ends by steps outwards from the key's neighbours, as most runs are short, and
// binary searches where a step overshoots; the oldest of the run from at most two partial blocks
// and the directory's oldest entries of the blocks in between. A removal finds its entry through a
// map from nodes to blocks. Inserting and removing move the entries of one block; a full block is
// split in two and neighbours that together fill at most half a block are merged, so a tree of n
// nodes takes fewer than 4n / BLOCK + 2 blocks. An entry is one 32-bit number, its node and its
// age, the age in the upper half and biased so that older is smaller as a signed number: the oldest
// of a stretch is then a minimum, a loop that the compiler turns into vector operations, and names
// its node. The entry's string is read from the window.
#pragma once

#include <array>
#include <cstdint>

#include "string_key.h"

namespace crushlet {

template <std::uint32_t RingSize>
class OrderedTrees {
 public:
  // Ages, the adopted ones and those given since, stay below this.
  static constexpr std::uint32_t AGE_LIMIT = 0xFFFF;

  // Forgets all trees.
  void clear();
  bool holds(std::uint8_t first_byte) const {
    return directory_begin_[first_byte] != directory_begin_[first_byte + 1];
  }
  std::uint32_t insertions(std::uint8_t first_byte) const { return insertions_[first_byte]; }
  // Of those, the ones whose place was searched for in the whole tree: neither after its last
  // entry nor in the lagged node's block.
  std::uint32_t searches(std::uint8_t first_byte) const { return searches_[first_byte]; }
  // Whether the tree of `first_byte` holds at most `count` nodes, which is below one block.
  bool holds_at_most(std::uint8_t first_byte, std::uint32_t count) const {
    const std::uint32_t first = directory_begin_[first_byte];
    return directory_begin_[first_byte + 1] - first == 1 && directory_size_[first] <= count;
  }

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
  // returns what the walk of the link form would have found, where `FindsMatch`: its length,
  // and its node where the length is one a reference can send (MIN_MATCH_LENGTH or more).
  // Without `FindsMatch`, only an equal string's node is returned (length LOOKAHEAD_SIZE).
  template <bool FindsMatch>
  Match insert(const std::uint8_t* window, std::uint32_t node);
  // Removes `node` from its tree, which this form holds; no effect if it is in none.
  void remove(const std::uint8_t* window, std::uint32_t node);
  // The string of `node` equals that of `copy` in all 18 bytes: if `copy` is in this form,
  // `node` takes its entry and its age, as insert() does when it meets an equal string, and
  // the result is true; otherwise nothing changes.
  bool replace(const std::uint8_t* window, std::uint32_t copy, std::uint32_t node);

 private:
  // 64 entries keep a block's moves to a few hundred bytes and its directory short.
  static constexpr std::uint32_t BLOCK = 64;
  static constexpr std::uint32_t HALF_BLOCK = BLOCK / 2;
  // Blocks filled when a tree is adopted: room for insertions either side of the entries.
  static constexpr std::uint32_t ADOPTED_FILL = BLOCK * 3 / 4;
  // All trees together hold at most RingSize nodes, each tree fewer than 4n / BLOCK + 2 blocks.
  static constexpr std::uint32_t MAX_BLOCKS = 4 * RingSize / BLOCK + 2 * 256;
  static_assert(MAX_BLOCKS < 0xFFFF);

  // An entry's age and node in one number: the age, biased so that older is smaller as a
  // signed number, in the upper 16 bits, the node in the lower. The oldest of a stretch is
  // then its signed minimum, and names its node.
  using Tag = std::int32_t;
  static constexpr Tag YOUNGEST = 0x7FFFFFFF;
  static Tag make_tag(std::uint32_t age, std::uint32_t node) {
    return static_cast<Tag>(((age ^ 0x8000u) << 16) | node);
  }
  static Tag with_node(Tag tag, std::uint32_t node) {
    return static_cast<Tag>((static_cast<std::uint32_t>(tag) & 0xFFFF0000u) | node);
  }
  static std::uint16_t node_of(Tag tag) { return static_cast<std::uint16_t>(tag & 0xFFFF); }
  static std::uint32_t age_of(Tag tag) { return (static_cast<std::uint32_t>(tag) >> 16) ^ 0x8000u; }

  // The entries of one block in key order, four bytes each: a block's moves shift only these,
  // and the blocks of the trees in use stay few enough kilobytes to share the first-level
  // cache with the links. A comparison reads the entry's string from the window, which that
  // cache holds anyway.
  struct Block {
    std::array<Tag, BLOCK> tag;
  };
  // Bytes 1 to 8 of the string of the node in `tag`, as an ordered number (string_key.h).
  static std::uint64_t head_of(const std::uint8_t* window, Tag tag) {
    return match_trees_detail::load_u64_ordered(&window[node_of(tag) + 1]);
  }
  // The node of the entries past a block's size: no node, but one whose string can be read, as
  // the window has the look-ahead's room past the ring.
  static constexpr std::uint16_t NO_NODE = RingSize;
  // An entry: a directory index (a block) and the index in that block.
  struct Place {
    std::uint32_t entry;
    std::uint32_t index;
  };

  Block& block_at(std::uint32_t entry) { return blocks_[directory_block_[entry]]; }
  // A block from the pool, cleared: its entries past its size are read by the searches' fixed
  // steps (and then ignored), and a removal looks for its node in the whole block.
  std::uint16_t take_block();
  // Records that the entries of the block of `entry` from `from` on are in that block.
  void note_block(std::uint32_t entry, std::uint32_t from);
  // Compares `key` with the string whose bytes 1 to 8 are `head`, of the node in `tag`: the
  // bytes in common (1 to 18) and the side. `tag` is read only where the heads agree.
  static std::uint32_t compare(const match_trees_detail::StringKey& key, const std::uint8_t* window,
                               std::uint64_t head, const Tag& tag, bool& key_is_greater);
  std::uint32_t shared_bytes(const match_trees_detail::StringKey& key, const std::uint8_t* window,
                             Place place);
  // The block where `key` goes and the number of its entries below the key: the last block
  // of the tree whose first entry is below the key, or the tree's first block.
  Place find(const match_trees_detail::StringKey& key, const std::uint8_t* window,
             std::uint8_t first_byte);
  // The first (last) place of the tree from `start`, going right (left), whose string shares
  // at least `length` bytes with the key, where those from `start` on (back to `start`) do.
  Place run_end(const match_trees_detail::StringKey& key, const std::uint8_t* window,
                std::uint8_t first_byte, Place start, std::uint32_t length);
  Place run_start(const match_trees_detail::StringKey& key, const std::uint8_t* window,
                  std::uint8_t first_byte, Place end, std::uint32_t length);
  // The node of the oldest age from `first` to `last`, both in one tree.
  std::uint16_t oldest_between(Place first, Place last);

  // The index of `node` in `block`, which holds it.
  static std::uint32_t index_in_block(const Block& block, std::uint32_t node);
  // The number of entries of the block of `entry` that order below `key`.
  std::uint32_t count_below(const match_trees_detail::StringKey& key, const std::uint8_t* window,
                            std::uint32_t entry);
  // Where `key` goes if that is in the block that holds the node that went in
  // `predecessor_lag_` positions before `node`: true, with the place that find() gives in
  // `at`. False where the key's place is in another block.
  bool place_in_lagged_block(const match_trees_detail::StringKey& key, std::uint8_t first_byte,
                             const std::uint8_t* window, std::uint32_t node, Place& at);
  // `node`, whose string equals that of the entry at `place`, takes that entry and its age.
  void take_entry(Place place, std::uint32_t node);
  // Makes room for an entry at `place`, splitting a full block, and returns where it goes.
  Place insert_entry(const std::uint8_t* window, std::uint8_t first_byte, Place place);
  void erase_entry(const std::uint8_t* window, std::uint8_t first_byte, Place place);
  void refresh_oldest(std::uint32_t entry);
  void mark_oldest_stale(std::uint32_t entry) { oldest_stale_[directory_block_[entry]] = true; }
  // Directory entries of `first_byte`'s tree: `count` new ones before `entry`, or one gone.
  void open_directory(std::uint8_t first_byte, std::uint32_t entry, std::uint32_t count);
  void close_directory(std::uint8_t first_byte, std::uint32_t entry, std::uint32_t count);
  // Brings entry_of_ up to date for the directory entries from `from` on.
  void renumber(std::uint32_t from);
  // Moves the entries of the block after `entry` to the end of its block, and drops that one.
  void merge_next(std::uint8_t first_byte, std::uint32_t entry);

  std::array<Block, MAX_BLOCKS> blocks_;
  std::array<std::uint16_t, MAX_BLOCKS> free_blocks_;  // a stack
  std::uint32_t free_block_count_ = 0;
  // Where each node is, so that a removal needs no search: the block that holds it (NO_BLOCK
  // for none), and the directory entry of each block in use.
  static constexpr std::uint16_t NO_BLOCK = 0xFFFF;
  std::array<std::uint16_t, RingSize> block_of_;
  std::array<std::uint16_t, MAX_BLOCKS> entry_of_;
  // The directory: the blocks of tree c are entries directory_begin_[c] to
  // directory_begin_[c + 1], in key order, all trees' entries packed one after the other.
  std::array<std::uint16_t, 257> directory_begin_;
  std::array<std::uint64_t, MAX_BLOCKS> directory_head_;  // of the block's first entry
  std::array<std::uint16_t, MAX_BLOCKS> directory_block_;
  std::array<std::uint16_t, MAX_BLOCKS> directory_size_;
  // Each block's oldest entry. A removal of that entry only marks it stale, by block, as most
  // blocks lose their oldest entries one after another (the oldest strings leave first) and
  // are seldom asked: oldest_between brings a stale one up to date when it needs it.
  std::array<Tag, MAX_BLOCKS> directory_oldest_;
  std::array<bool, MAX_BLOCKS> oldest_stale_;
  std::array<std::uint32_t, 256> next_age_;
  std::array<std::uint32_t, 256> insertions_;  // since the tree came to this form
  std::array<std::uint32_t, 256> searches_;
  // Per tree, how many positions before the string going in its key-order predecessor went
  // in, at the last insertion whose place find() had to search for (0: none yet). Strings of
  // counters and records repeat their steps, so that node is often the predecessor again.
  std::array<std::uint16_t, 256> predecessor_lag_;
};

}  // namespace crushlet
