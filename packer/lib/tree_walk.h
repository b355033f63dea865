// The tree operations of the coding loop, replayed one coding position after another.
//
// Which strings enter and leave the trees does not depend on the codes chosen: every coding
// position, in order, first removes the string at the fill position (the oldest byte, about to
// be overwritten), stores the next input byte there, and inserts the string at the new coding
// position; ahead of the first input byte come the 17 strings at 4061 to 4077 and then 4078;
// and the step that ends the look-ahead inserts nothing. So a walk can run ahead of, or apart
// from, the choice of codes. A walk may also keep only some of the 256 trees (`owned` by first
// byte): a tree is touched only by strings of its own first byte, so its shape and the matches
// found in it come out the same as with all trees kept.
#pragma once

#include <array>
#include <cstdint>

#include "input_window.h"
#include "match_trees.h"

namespace crushlet {

using OwnedTrees = std::array<bool, 256>;

// The walk of the search on the coding thread, with all 256 trees.
class TreeWalk {
 public:
  // Walks the input in `input`, whose length is `length` (> 0), or UNKNOWN_LENGTH while the
  // input goes on (set_length tells it once known). The first 18 bytes, or all if fewer, must
  // be in. `trees` is working space for the walk alone.
  TreeWalk(MatchTrees& trees, const InputRing& input, std::uint64_t length);
  void set_length(std::uint64_t length) { length_ = length; }

  // Moves on to the coding position of input index `index`, at or past the current one; the
  // strings up to it must be in the ring. Only the insertion of `index` keeps its match: the
  // positions on the way are covered by the code before it.
  void walk_to(std::uint32_t index) {
    if (index_ == index) return;
    while (index_ + 1 < index) {
      slide();
      trees_.place_node(coding_position_);
    }
    slide();
    trees_.insert_node(coding_position_);
  }
  // Walks on to the coding position of `index` as walk_to() does, but stops before inserting
  // its string: the trees then hold the strings of the 4078 indexes before it, all in links,
  // for worker threads to take over (parallel_matches.h). The walk goes no further.
  void stop_before(std::uint32_t index) {
    while (index_ + 1 < index) {
      slide();
      trees_.place_node(coding_position_);
    }
    slide();
    for (unsigned byte = 0; byte < 256; ++byte)
      trees_.prepare_hand_over(static_cast<std::uint8_t>(byte));
  }
  // What inserting the current coding position's string found.
  std::uint32_t match_length() const { return trees_.match_length; }
  std::uint32_t match_position() const { return trees_.match_position; }

 private:
  // Removes the oldest string, stores the next input byte in its place if there is one, and
  // moves the coding position on; the caller inserts the new position's string.
  void slide() {
    trees_.delete_node(fill_position_);
    if (next_input_ < length_) {
      const std::uint8_t byte = input_[next_input_++];
      trees_.window[fill_position_] = byte;
      if (fill_position_ < LOOKAHEAD_SIZE) trees_.window[WINDOW_SIZE + fill_position_] = byte;
    }
    fill_position_ = (fill_position_ + 1) & WINDOW_MASK;
    coding_position_ = (coding_position_ + 1) & WINDOW_MASK;
    ++index_;
  }

  MatchTrees& trees_;
  const InputRing::View input_;  // by value: the window's stores would make a reference reload it
  std::uint64_t length_;
  std::uint32_t next_input_ = 0;
  std::uint32_t index_ = 0;
  std::uint32_t coding_position_ = START_POSITION;
  std::uint32_t fill_position_ = 0;
};

// A walk that goes straight to the positions of its kept trees, for a search that keeps few of
// them: stepping through every position as TreeWalk does would cost it more than its own
// insertions. Its window is a long ring stored ahead in long runs (input_window.h), and the
// strings leave their trees in the order they went in, each at the step that inserts the
// index 4079 places later, as with TreeWalk.
class OwnedTreeWalk {
 public:
  // Walks the input in `input`, as far in as `limit` says, with the trees marked in `owned`;
  // `trees` is working space for the walk alone. From the start (`first` 0) it empties the
  // trees and inserts the strings ahead of the input if it keeps their tree; from a later
  // index `first` (4078 or more) it goes on with `trees` as given, which must hold the strings
  // of the 4078 indexes before `first` that start with a kept byte.
  OwnedTreeWalk(LongRingMatchTrees& trees, const InputRing& input, const StoreLimit& limit,
                const OwnedTrees& owned, std::uint32_t first = 0);

  // Inserts the string of input index `index`, which starts with a kept byte and lies past the
  // index inserted before, and whose bytes `limit` covers; match_length() and match_position()
  // then describe it.
  void insert(std::uint32_t index, const StoreLimit& limit) {
    constexpr std::uint32_t offset = LOOKAHEAD_SIZE - 1;
    // The new string goes into the ring first, so that the loop below always stops at a
    // string whose time has not come, without asking whether the ring is empty.
    live_[live_end_++ % LIVE_SIZE] = index + offset;
    // A string leaves at the step that inserts the index 4079 places after its own.
    for (;;) {
      const std::uint32_t oldest = live_[live_begin_ % LIVE_SIZE];
      // Compared as a difference, which stays right when index + 17 passes 2^32 near the
      // format's largest input (ring positions are taken modulo a divisor of 2^32 anyway).
      if ((index + offset) - oldest < WINDOW_SIZE - LOOKAHEAD_SIZE + 1) break;
      trees_.delete_node(ring_position(std::int64_t{oldest} - offset));
      ++live_begin_;
    }
    window_.fill_for(index, limit);
    trees_.insert_node(ring_position(index));
  }
  // Removes now the strings that the insertion of `index` would remove, so that the trees
  // hold only strings that the next 4078 positions may still match.
  void retire_before(std::uint32_t index) {
    constexpr std::uint32_t offset = LOOKAHEAD_SIZE - 1;
    for (; live_begin_ != live_end_; ++live_begin_) {
      const std::uint32_t oldest = live_[live_begin_ % LIVE_SIZE];
      if ((index + offset) - oldest < WINDOW_SIZE - LOOKAHEAD_SIZE + 1) break;
      trees_.delete_node(ring_position(std::int64_t{oldest} - offset));
    }
  }
  // After retire_before(index) and a change of the kept trees to `owned` (trees taken from
  // other walks, others given away): the strings in the trees are then those of the 4078
  // indexes before `index` that start with a kept byte. Stores the window up to `index`, as
  // removals read the bytes of taken strings. `index` is 4078 or more.
  void rebuild_live(std::uint32_t index, const OwnedTrees& owned, const InputRing& input,
                    const StoreLimit& limit) {
    window_.fill_for(index, limit);
    live_begin_ = live_end_ = 0;
    for (std::uint32_t j = index - (WINDOW_SIZE - LOOKAHEAD_SIZE); j < index; ++j) {
      if (owned[input[j]]) live_[live_end_++] = j + (LOOKAHEAD_SIZE - 1);
    }
  }
  // Where the long ring keeps the string of `index`.
  static std::uint32_t ring_position(std::int64_t index) {
    return static_cast<std::uint32_t>(START_POSITION + index) & (LongRingMatchTrees::RING_SIZE - 1);
  }

  std::uint32_t match_length() const { return trees_.match_length; }
  // The window position of the match.
  std::uint32_t match_position() const { return trees_.match_position & WINDOW_MASK; }

 private:
  LongRingMatchTrees& trees_;
  InputWindow<LongRingMatchTrees::RING_SIZE> window_;
  // The strings in the trees, oldest first, in a ring: each as its input index + 17, so that
  // the strings ahead of the input count from 0. At most 4079 are in the trees at a time.
  static constexpr std::uint32_t LIVE_SIZE = WINDOW_SIZE;
  std::array<std::uint32_t, LIVE_SIZE> live_;
  std::uint32_t live_begin_ = 0;  // counts, taken modulo LIVE_SIZE
  std::uint32_t live_end_ = 0;
};

}  // namespace crushlet
