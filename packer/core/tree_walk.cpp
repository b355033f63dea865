#include "tree_walk.h"

#include <algorithm>

namespace crushlet {

TreeWalk::TreeWalk(MatchTrees& trees, const std::uint8_t* data, std::uint32_t length,
                   const OwnedTrees& owned)
    : trees_(trees), data_(data), length_(length), owned_(owned) {
  trees_.window.fill(0);
  trees_.init_tree();
  next_input_ = std::min(length, LOOKAHEAD_SIZE);
  std::copy_n(data, next_input_, &trees_.window[START_POSITION]);
  // The 17 strings before the first input byte begin with zeros and run into the look-ahead.
  for (std::uint32_t i = 1; i < LOOKAHEAD_SIZE; ++i) {
    const std::uint32_t position = START_POSITION - i;
    if (owned_[trees_.window[position]]) trees_.insert_node(position);
  }
  insert_coding_position();
}

}  // namespace crushlet
