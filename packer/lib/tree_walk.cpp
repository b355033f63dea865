#include "tree_walk.h"

#include <algorithm>

namespace crushlet {

TreeWalk::TreeWalk(MatchTrees& trees, const InputRing& input, std::uint64_t length)
    : trees_(trees), input_(input.view()), length_(length) {
  trees_.window.fill(0);
  trees_.init_tree();
  next_input_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, LOOKAHEAD_SIZE));
  input.copy_out(&trees_.window[START_POSITION], 0, next_input_);
  // The 17 strings before the first input byte begin with zeros and run into the look-ahead.
  for (std::uint32_t i = 1; i < LOOKAHEAD_SIZE; ++i) trees_.insert_node(START_POSITION - i);
  trees_.insert_node(coding_position_);
}

OwnedTreeWalk::OwnedTreeWalk(LongRingMatchTrees& trees, const InputRing& input,
                             const StoreLimit& limit, const OwnedTrees& owned, std::uint32_t first)
    : trees_(trees),
      window_(trees.window, input, limit, first == 0 ? 0 : first - (WINDOW_SIZE - LOOKAHEAD_SIZE)) {
  if (first != 0) {
    rebuild_live(first, owned, input, limit);
    return;
  }
  trees_.init_tree();
  if (owned[0]) {
    // The 17 strings of zeros ahead of the input go in from the nearest to the farthest.
    for (std::int64_t index = -1; index >= -std::int64_t{LOOKAHEAD_SIZE - 1}; --index) {
      trees_.insert_node(ring_position(index));
    }
    for (std::uint32_t ahead = 0; ahead < LOOKAHEAD_SIZE - 1; ++ahead) live_[live_end_++] = ahead;
  }
}

}  // namespace crushlet
