#include "tree_walk.h"

#include <algorithm>

namespace crushlet {

TreeWalk::TreeWalk(MatchTrees& trees, const InputRing& input, const std::uint64_t& length)
    : trees_(trees), input_(input), length_(length) {
  trees_.window.fill(0);
  trees_.init_tree();
  next_input_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, LOOKAHEAD_SIZE));
  input.copy_out(&trees_.window[START_POSITION], 0, next_input_);
  // The 17 strings before the first input byte begin with zeros and run into the look-ahead.
  for (std::uint32_t i = 1; i < LOOKAHEAD_SIZE; ++i) trees_.insert_node(START_POSITION - i);
  trees_.insert_node(coding_position_);
}

namespace {

// Where the long ring keeps the string of `index`.
std::uint32_t ring_position(std::int64_t index) {
  return static_cast<std::uint32_t>(START_POSITION + index) & (LongRingMatchTrees::RING_SIZE - 1);
}

}  // namespace

OwnedTreeWalk::OwnedTreeWalk(LongRingMatchTrees& trees, const InputRing& input,
                             const StoreLimit& limit, const OwnedTrees& owned)
    : trees_(trees), window_(trees.window, input, limit) {
  trees_.init_tree();
  if (owned[0]) {
    // The 17 strings of zeros ahead of the input go in from the nearest to the farthest.
    for (std::int64_t index = -1; index >= -std::int64_t{LOOKAHEAD_SIZE - 1}; --index) {
      trees_.insert_node(ring_position(index));
    }
    for (std::uint32_t ahead = 0; ahead < LOOKAHEAD_SIZE - 1; ++ahead) live_[live_end_++] = ahead;
  }
}

void OwnedTreeWalk::insert(std::uint32_t index, const StoreLimit& limit) {
  constexpr std::uint32_t offset = LOOKAHEAD_SIZE - 1;
  // The new string goes into the ring first, so that the loop below always stops at a string
  // whose time has not come, without asking whether the ring is empty.
  live_[live_end_++ % LIVE_SIZE] = index + offset;
  // A string leaves at the step that inserts the index 4079 places after its own.
  for (;;) {
    const std::uint32_t oldest = live_[live_begin_ % LIVE_SIZE];
    if (oldest + (WINDOW_SIZE - LOOKAHEAD_SIZE + 1) > index + offset) break;
    trees_.delete_node(ring_position(std::int64_t{oldest} - offset));
    ++live_begin_;
  }
  window_.fill_for(index, limit);
  trees_.insert_node(ring_position(index));
}

}  // namespace crushlet
