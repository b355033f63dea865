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
//
// Strings that arrive in rising or falling order (counters, timestamps, ramps) make a tree a
// chain that every insertion walks, thousands of steps deep. A tree whose recent insertions
// walked deep therefore moves to a second form (ordered_trees.h) that finds the same matches in
// O(log n) steps whatever the order of the strings, and comes back to links after a while, so
// that a tree that is no longer deep is walked again at the links' lower cost. The cost of an
// insertion is thus bounded by the ordered form's, and the shapes, and so the output, stay
// exactly what the links would give.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "coder_constants.h"
#include "ordered_trees.h"
#include "string_key.h"
#include "wide_load.h"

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
  // Written out so that making the trees with `new T()` does not zero the working space of the
  // ordered form, hundreds of kilobytes that a tree may never use: init_tree() prepares what
  // is read.
  BasicMatchTrees() {}

  std::uint32_t match_length = 0;  // longest match found by the last insert_node
  // The node where that match was found; only for a length that a reference can send
  // (MIN_MATCH_LENGTH or more), as a shorter match goes out as a literal.
  std::uint32_t match_position = 0;
  // Trees that a walk found deep are kept in the ordered form for a while (ordered_trees.h);
  // their nodes then have no links here.
  OrderedTrees<RingSize> ordered;

  // Empties all trees.
  void init_tree();
  // Inserts the string at `position` into the tree of its first byte and leaves the longest
  // match met on the way in match_length and match_position.
  void insert_node(std::uint32_t position);
  // Removes the string at `position` from its tree; no effect if it is in none.
  void delete_node(std::uint32_t position);
  // delete_node, replace_node and replace_child are defined in this header, below, so that
  // they go in line with the walks that call them for nearly every position: as calls they
  // cost 3 to 5 % of one core's time on logs, JSON lines and the corpus.

  // insert_node for a string whose match nobody asks for: the same tree, without keeping
  // the best match on the way. match_length and match_position are then unspecified.
  void place_node(std::uint32_t position);

  // Moving a tree from one set of trees to another, between two steps (parallel_matches.h):
  // the giver first puts the tree of `first_byte` into links, as the ordered form's state is
  // its own; the taker then takes its root and every node of it. Both forms give the same
  // shapes, so the tree goes on as it would have where it was.
  void prepare_hand_over(std::uint8_t first_byte) {
    if (ordered.holds(first_byte)) to_links(first_byte);
  }
  void take_root(const BasicMatchTrees& from, std::uint8_t first_byte) {
    nodes[ROOT_BASE + first_byte] = from.nodes[ROOT_BASE + first_byte];
    walk_cost_[first_byte] = 0;
    chain_watch_[first_byte] = {};
  }
  void take_node(const BasicMatchTrees& from, std::uint32_t position) {
    nodes[position] = from.nodes[position];
    parent[position] = from.parent[position];
  }
  // Once the taker has them, the giver forgets the root and the nodes: a node that is in no
  // tree here must have no parent, or its removal, or an insertion in the ordered form at its
  // place later, would take it for a node of the links.
  void forget_root(std::uint8_t first_byte) {
    nodes[ROOT_BASE + first_byte].child[RIGHT] = NO_NODE;
  }
  void forget_node(std::uint32_t position) {
    nodes[position] = Node{{NO_NODE, NO_NODE}};
    parent[position] = NO_NODE;
  }

 private:
  // A tree whose insertions walk more than this many steps on average moves to the ordered
  // form: a step of the walk costs a few nanoseconds, an ordered insertion and removal about as
  // much as a few dozen steps. The average decays by 1/16 per insertion, so a single walk down
  // a long chain moves the tree at once.
  static constexpr std::uint32_t DEEP_WALK = 40;
  static constexpr std::uint32_t WALK_DECAY_SHIFT = 4;
  // A walk counts its steps by their cost, in bits 16 and up: a step that keeps the best match
  // costs about a third more than one that only places, and DEEP_WALK counts placing steps.
  static constexpr std::uint32_t PLACING_STEP_COST = 3;
  static constexpr std::uint32_t KEEPING_STEP_COST = 4;
  template <bool FindsMatch>
  static constexpr std::uint32_t STEP_COST_OF = FindsMatch ? KEEPING_STEP_COST : PLACING_STEP_COST;
  using WalkWord = match_trees_detail::WalkWord;
  template <bool FindsMatch>
  static constexpr WalkWord STEP_COST = WalkWord{STEP_COST_OF<FindsMatch>} << 16;
  static std::uint32_t steps_walked(WalkWord steps) {
    return static_cast<std::uint32_t>(steps >> 16);
  }
  template <bool FindsMatch>
  void note_walk(std::uint8_t first_byte, WalkWord steps) {
    const std::uint32_t cost_of_walk = steps_walked(steps);
    std::uint32_t& cost = walk_cost_[first_byte];
    cost += cost_of_walk - (cost >> WALK_DECAY_SHIFT);
    if (cost > (DEEP_WALK * PLACING_STEP_COST) << WALK_DECAY_SHIFT) [[unlikely]] {
      to_ordered(first_byte);
      return;
    }
    if (cost_of_walk >= CHAIN_DEPTH * STEP_COST_OF<FindsMatch>) [[unlikely]]
      note_deep_walk(first_byte, cost_of_walk / STEP_COST_OF<FindsMatch>);
  }
  // A tree whose deep walks each go one step deeper than the one before is a chain that grows
  // at its end, as strings in rising order make it: every insertion walks all of it. The
  // average above would move it only after dozens more such walks; CHAIN_STREAK of them in a
  // row move it at once. Walks of bushy trees vary in depth and seldom make such a streak.
  static constexpr std::uint32_t CHAIN_DEPTH = 24;
  static constexpr std::uint32_t CHAIN_STREAK = 8;
  struct ChainWatch {
    std::uint16_t depth;   // of the last walk of at least CHAIN_DEPTH steps
    std::uint16_t streak;  // such walks in a row, each one step deeper than the one before
  };
  [[gnu::noinline]] void note_deep_walk(std::uint8_t first_byte, std::uint32_t depth);
  // A tree goes back to links after this many insertions in the ordered form, which pays for
  // the two moves many times over; a tree that is still deep comes straight back.
  static constexpr std::uint32_t ORDERED_TURN = 4 * WINDOW_SIZE;
  // A chain moved by the chain watch goes back sooner: once more than this many of its
  // insertions in the ordered form went neither after its last entry nor into the lagged
  // node's block. Text makes short chains, a run of sorted lines or rising numbers, whose tree
  // stops growing at its end after a few dozen insertions and is then cheaper to walk than to
  // keep ordered: on a list of URLs, keeping such trees ordered for ORDERED_TURN insertions took
  // half of the time. Strings that go on rising keep going in after the last entry, so their
  // trees stay.
  static constexpr std::uint32_t CHAIN_SEARCHES = 64;
  // A tree that removals have left this small goes back to links at once: no walk in it can
  // be deep, and one that grows deep again must walk more than DEEP_WALK steps on average
  // before it comes back, which pays for the moves.
  static constexpr std::uint32_t SHALLOW_TREE = 16;
  static_assert(SHALLOW_TREE < DEEP_WALK);

  // Moves the tree of `first_byte` between the two forms; in the ordered form it may search
  // for the places of `search_budget` insertions before it goes back.
  void to_ordered(std::uint8_t first_byte, std::uint32_t search_budget = ORDERED_TURN);
  void to_links(std::uint8_t first_byte);
  template <bool FindsMatch>
  void insert_ordered(std::uint32_t position);
  // take_copy's replacement in the ordered form; false if `copy` is not there.
  [[gnu::noinline]] bool replace_ordered(std::uint32_t copy, std::uint32_t position);
  // After an insertion into the ordered form: the tree goes back to links when its turn is over.
  void end_ordered_insertion(std::uint8_t first_byte);
  // Kept out of delete_node, whose link removals are the common case and would otherwise pay
  // for this path's registers on every call.
  [[gnu::noinline]] void remove_ordered(std::uint8_t first_byte, std::uint32_t position);

  // A match that a walk meets as one number that orders matches as the search prefers them:
  // by the shortfall (see step), then by the steps taken (a tie goes to the node nearer the
  // root), with the node in the lowest bits. The best match is then a minimum. Where the
  // walk's words are 64 bits wide: the shortfall in bits 32 and up, the steps' cost and the
  // node in bits 0 to 15. In 32 bits: the shortfall + 16 in bits 27 to 31, the step's number in
  // bits 14 to 26 and the node in bits 0 to 13.
  static constexpr bool WIDE_WALK = sizeof(WalkWord) == 8;
  using MatchRank = std::conditional_t<WIDE_WALK, std::int64_t, std::uint32_t>;
  static_assert(WIDE_WALK || (RingSize <= (1u << 14) && KEEPING_STEP_COST == 4));
  static MatchRank match_rank(std::int32_t shortfall, WalkWord steps, std::uint32_t node) {
    if constexpr (WIDE_WALK) {
      return std::int64_t{shortfall} * (std::int64_t{1} << 32) +
             static_cast<std::int64_t>(steps + node);
    } else {
      return static_cast<std::uint32_t>(shortfall + 16) << 27 | (steps >> 18) << 14 | node;
    }
  }
  static std::uint32_t ranked_length(MatchRank rank) {
    using match_trees_detail::WALK_HEAD_BYTES;
    if constexpr (WIDE_WALK) {
      return static_cast<std::uint32_t>(WALK_HEAD_BYTES - (std::int64_t{rank} >> 32));
    } else {
      return WALK_HEAD_BYTES + 16 - (rank >> 27);
    }
  }
  static std::uint32_t ranked_node(MatchRank rank) {
    return static_cast<std::uint32_t>(rank) & (WIDE_WALK ? 0xFFFF : 0x3FFF);
  }

  // Repetitive data (logs, records, source) repeats whole strings at one distance for many
  // positions in a row, often taking turns between two distances (a field of the line before,
  // and one of the line before that): the string going in then equals, in all 18 bytes, the
  // string at the distance of one of the last two insertions that met an equal string. Such a
  // string takes that node's place without a walk. That is exactly how its walk would have
  // ended: keys are distinct within a tree and a walk meets the node of an equal key, the only
  // one that agrees in all 18 bytes, so it would have stopped there with that node as its
  // match. A node has a parent exactly while it is in the links; a tree in the ordered form
  // replaces the entry there (OrderedTrees::replace). A third distance measured slower than two.
  std::uint32_t copy_distance_ = 0;
  std::uint32_t older_copy_distance_ = 0;
  bool take_copy(std::uint32_t position) {
    return take_copy_at(position, copy_distance_) || take_copy_at(position, older_copy_distance_);
  }
  bool take_copy_at(std::uint32_t position, std::uint32_t distance) {
    const std::uint32_t copy = (position - distance) & (RingSize - 1);
    const std::uint8_t* key = &window[position];
    const std::uint8_t* other = &window[copy];
    // The last bytes of the key were stored a byte at a time just now; loading them in a wider
    // word would wait for those stores to reach the cache.
    const std::uint64_t differs = (load_u64_le(key) ^ load_u64_le(other)) |
                                  (load_u64_le(key + 8) ^ load_u64_le(other + 8)) |
                                  static_cast<std::uint64_t>(key[16] ^ other[16]) |
                                  static_cast<std::uint64_t>(key[17] ^ other[17]);
    if (differs != 0 || copy == position) return false;
    if (parent[copy] != NO_NODE) {
      replace_node(copy, position);
    } else if (!replace_ordered(copy, position)) {
      return false;  // the copy is in no tree
    }
    match_length = LOOKAHEAD_SIZE;
    match_position = copy;
    return true;
  }
  void note_copy(std::uint32_t position, std::uint32_t copy) {
    const std::uint32_t distance = (position - copy) & (RingSize - 1);
    if (distance != copy_distance_) {
      older_copy_distance_ = copy_distance_;
      copy_distance_ = distance;
    }
  }

  // One insertion's walk down its tree, taken a step at a time.
  struct Walk {
    match_trees_detail::WalkHead key_head;  // the first bytes of the key going in, ordered
    std::uint32_t position;                 // its node
    std::uint32_t current;                  // the node the next step compares with
    std::uint32_t links;                    // its links, as link_bits gives them
    match_trees_detail::WalkHead head;      // its key's first bytes, ordered
    MatchRank best;                         // the best match so far
    WalkWord steps;                         // the cost of the steps taken (STEP_COST each)
    std::uint32_t found_length;             // what the walk found, once it has ended
    std::uint32_t found_position;
  };
  // Starts the walk of the string at `position`; false when the insertion is already done
  // (an empty tree, or one in the ordered form), with what it found in `walk`.
  template <bool FindsMatch>
  bool start_walk(std::uint32_t position, Walk& walk);
  // Takes one step of `walk`, keeping the best match if `FindsMatch`; false once the string is
  // in its tree.
  template <bool FindsMatch>
  bool step(Walk& walk);

  // In node `above`, the link that holds `old_child` takes `new_child`.
  void replace_child(std::uint32_t above, std::uint32_t old_child, std::uint32_t new_child);
  // The new string at `position` equals the one at `current` in all 18 bytes: it takes that
  // node's place in the tree.
  void replace_node(std::uint32_t current, std::uint32_t position);

  // Working space of the moves between the forms: a tree's nodes in key order with their ages.
  std::array<std::uint16_t, RingSize> moved_nodes_;
  std::array<std::uint32_t, RingSize> moved_ages_;
  std::array<std::uint32_t, RingSize> move_stack_;
  // Per tree, 16 times the recent average of the steps its insertions walked.
  std::array<std::uint32_t, 256> walk_cost_{};
  std::array<ChainWatch, 256> chain_watch_{};
  // Per tree in the ordered form, the searched insertions it may make there.
  std::array<std::uint32_t, 256> search_budget_{};
};

// The trees of the coding loop's walk: one node per window position.
using MatchTrees = BasicMatchTrees<WINDOW_SIZE>;
// The trees of a walk that stores its window 4078 bytes at a time (tree_walk.h).
using LongRingMatchTrees = BasicMatchTrees<2 * WINDOW_SIZE>;

namespace match_trees_detail {

// The walk's next node, its links and its head: the right child's values replace the left
// child's when `go_right` holds. Conditional moves on one test, not a branch: the direction is
// about as hard to foresee as a coin toss, and compilers turn a plain selection back into such
// a branch. Other targets select with masks.
inline void select_right(bool go_right, std::uint32_t& node, std::uint32_t right_node,
                         std::uint32_t& links, std::uint32_t right_links, WalkHead& head,
                         WalkHead right_head) {
#if defined(__GNUC__) && defined(__x86_64__)
  asm("test %b[go], %b[go]\n\t"
      "cmovne %k[rn], %k[n]\n\t"
      "cmovne %k[rl], %k[l]\n\t"
      "cmovne %q[rh], %q[h]"
      : [n] "+r"(node), [l] "+r"(links), [h] "+r"(head)
      : [rn] "r"(right_node), [rl] "r"(right_links), [rh] "r"(right_head), [go] "q"(go_right)
      : "cc");
#else
  const WalkHead mask = 0 - WalkHead{go_right};
  node ^= (node ^ right_node) & static_cast<std::uint32_t>(mask);
  links ^= (links ^ right_links) & static_cast<std::uint32_t>(mask);
  head ^= (head ^ right_head) & mask;
#endif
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
template <bool FindsMatch>
inline bool BasicMatchTrees<RingSize>::start_walk(std::uint32_t position, Walk& walk) {
  using namespace match_trees_detail;
  const std::uint8_t* string = &window[position];
  nodes[position] = Node{{NO_NODE, NO_NODE}};
  const std::uint32_t root = ROOT_BASE + string[0];
  const std::uint32_t current = nodes[root].child[RIGHT];
  if (current == NO_NODE) {
    // A tree in the ordered form has no links, so it is asked for only here.
    if (ordered.holds(string[0])) {
      insert_ordered<FindsMatch>(position);
      walk.found_length = match_length;
      walk.found_position = match_position;
      return false;
    }
    nodes[root].child[RIGHT] = static_cast<std::uint16_t>(position);
    parent[position] = static_cast<std::uint16_t>(root);
    walk.found_length = 0;
    walk.found_position = 0;
    return false;
  }
  walk.key_head = load_walk_head(string + 1);
  walk.position = position;
  walk.current = current;
  walk.links = link_bits(nodes[current]);
  walk.head = load_walk_head(&window[current + 1]);
  walk.best = std::numeric_limits<MatchRank>::max();
  walk.steps = 0;
  return true;
}

template <std::uint32_t RingSize>
template <bool FindsMatch>
inline bool BasicMatchTrees<RingSize>::step(Walk& walk) {
  using namespace match_trees_detail;
  // A step is bound by the time from knowing a node to knowing the next, so it does not wait
  // for its direction to start loading: the links and key heads (WalkHead) of both children
  // are asked for as soon as the node's links are known, and the direction then only selects
  // among loaded values. An empty link names the NO_NODE slot, whose loads stay inside the
  // arrays and go unused. Only strings whose heads agree compare further.
  const std::uint8_t* const heads = window.data() + 1;
  const std::uint32_t current = walk.current;
  const std::uint32_t left = walk.links & 0xFFFF;
  const std::uint32_t right = walk.links >> 16;
  const std::uint32_t left_links = link_bits(nodes[left]);
  const std::uint32_t right_links = link_bits(nodes[right]);
  const WalkHead left_head = load_walk_head(heads + left);
  const WalkHead right_head = load_walk_head(heads + right);
  bool go_right;  // the key orders after the node
  // How far the match with this node falls short of the head's length: the bytes of the heads
  // after the first that differs, or less than 0 where the heads agree.
  std::int32_t shortfall = 0;
  if (walk.head != walk.key_head) [[likely]] {
    go_right = walk.key_head > walk.head;
    if constexpr (FindsMatch) {
      // The head's bits - 1 - the leading zeros is the highest bit that differs.
      shortfall = static_cast<std::int32_t>(
          (static_cast<unsigned>(std::countl_zero(walk.key_head ^ walk.head)) ^
           (8 * WALK_HEAD_BYTES - 1)) >>
          3);
    }
  } else {
    // The rest of the key is read only here, where the heads agree.
    const StringKey key(&window[walk.position]);
    const std::uint32_t length = common_prefix_past_walk_head(key, &window[current], go_right);
    shortfall = static_cast<std::int32_t>(WALK_HEAD_BYTES) - static_cast<std::int32_t>(length);
    if (length == LOOKAHEAD_SIZE) {
      // A longer match than any before, since no earlier node agreed in all 18 bytes.
      walk.found_length = LOOKAHEAD_SIZE;
      walk.found_position = current;
      note_copy(walk.position, current);
      replace_node(current, walk.position);
      note_walk<FindsMatch>(window[walk.position], walk.steps);
      return false;
    }
  }
  if constexpr (FindsMatch) {
    walk.best = std::min(walk.best, match_rank(shortfall, walk.steps, current));
  }
  walk.steps += STEP_COST<FindsMatch>;
  std::uint32_t next = left;
  std::uint32_t links = left_links;
  WalkHead head = left_head;
  select_right(go_right, next, right, links, right_links, head, right_head);
  if (next == NO_NODE) {
    nodes[current].child[go_right ? RIGHT : LEFT] = static_cast<std::uint16_t>(walk.position);
    parent[walk.position] = static_cast<std::uint16_t>(current);
    walk.found_length = ranked_length(walk.best);
    walk.found_position = ranked_node(walk.best);
    note_walk<FindsMatch>(window[walk.position], walk.steps);
    return false;
  }
  walk.current = next;
  walk.links = links;
  walk.head = head;
  return true;
}

template <std::uint32_t RingSize>
inline void BasicMatchTrees<RingSize>::insert_node(std::uint32_t position) {
  if (take_copy(position)) return;
  Walk walk{};
  if (start_walk<true>(position, walk)) {
    while (step<true>(walk)) {
    }
  }
  match_length = walk.found_length;
  match_position = walk.found_position;
}

template <std::uint32_t RingSize>
inline void BasicMatchTrees<RingSize>::place_node(std::uint32_t position) {
  if (take_copy(position)) return;
  Walk walk{};
  if (start_walk<false>(position, walk)) {
    while (step<false>(walk)) {
    }
  }
}

template <std::uint32_t RingSize>
inline void BasicMatchTrees<RingSize>::replace_child(std::uint32_t above, std::uint32_t old_child,
                                                     std::uint32_t new_child) {
  std::uint16_t* links = nodes[above].child;
  links[links[RIGHT] == old_child ? RIGHT : LEFT] = static_cast<std::uint16_t>(new_child);
}

template <std::uint32_t RingSize>
inline void BasicMatchTrees<RingSize>::replace_node(std::uint32_t current, std::uint32_t position) {
  // The tree keeps the nearer copy, while the reference sent for this step still names the
  // older one.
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

template <std::uint32_t RingSize>
inline void BasicMatchTrees<RingSize>::delete_node(std::uint32_t position) {
  if (parent[position] == NO_NODE) {
    const std::uint8_t first_byte = window[position];
    if (ordered.holds(first_byte)) remove_ordered(first_byte, position);
    return;
  }
  auto left_of = [this](std::uint32_t node) -> std::uint16_t& { return nodes[node].child[LEFT]; };
  auto right_of = [this](std::uint32_t node) -> std::uint16_t& { return nodes[node].child[RIGHT]; };

  // The node that takes the removed one's place: its only child, or with two children the
  // rightmost node of its left subtree (its in-order predecessor).
  std::uint32_t successor;
  if (right_of(position) == NO_NODE) {
    successor = left_of(position);
  } else if (left_of(position) == NO_NODE) {
    successor = right_of(position);
  } else {
    successor = left_of(position);
    if (right_of(successor) != NO_NODE) {
      do {
        successor = right_of(successor);
      } while (right_of(successor) != NO_NODE);
      right_of(parent[successor]) = left_of(successor);
      parent[left_of(successor)] = parent[successor];
      left_of(successor) = left_of(position);
      parent[left_of(position)] = static_cast<std::uint16_t>(successor);
    }
    right_of(successor) = right_of(position);
    parent[right_of(position)] = static_cast<std::uint16_t>(successor);
  }

  parent[successor] = parent[position];
  replace_child(parent[position], position, successor);
  parent[position] = NO_NODE;
  left_of(position) = NO_NODE;
  right_of(position) = NO_NODE;
}

}  // namespace crushlet
