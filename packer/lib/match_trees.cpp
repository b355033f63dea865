#include "match_trees.h"

namespace crushlet {

template <std::uint32_t RingSize>
void BasicMatchTrees<RingSize>::init_tree() {
  nodes.fill(Node{{NO_NODE, NO_NODE}});
  parent.fill(NO_NODE);
  ordered.clear();
  walk_cost_.fill(0);
  chain_watch_.fill({});
}

template <std::uint32_t RingSize>
void BasicMatchTrees<RingSize>::note_deep_walk(std::uint8_t first_byte, std::uint32_t depth) {
  ChainWatch& watch = chain_watch_[first_byte];
  watch.streak = depth == watch.depth + 1u ? static_cast<std::uint16_t>(watch.streak + 1) : 0;
  watch.depth = static_cast<std::uint16_t>(depth);
  if (watch.streak >= CHAIN_STREAK) to_ordered(first_byte, CHAIN_SEARCHES);
}

template <std::uint32_t RingSize>
template <bool FindsMatch>
void BasicMatchTrees<RingSize>::insert_ordered(std::uint32_t position) {
  const std::uint8_t first_byte = window[position];
  const auto found = ordered.template insert<FindsMatch>(window.data(), position);
  match_length = found.length;
  match_position = found.node;
  if (found.length == LOOKAHEAD_SIZE) note_copy(position, found.node);
  end_ordered_insertion(first_byte);
}

template <std::uint32_t RingSize>
void BasicMatchTrees<RingSize>::end_ordered_insertion(std::uint8_t first_byte) {
  if (ordered.insertions(first_byte) >= ORDERED_TURN ||
      ordered.searches(first_byte) > search_budget_[first_byte])
    to_links(first_byte);
}

template <std::uint32_t RingSize>
bool BasicMatchTrees<RingSize>::replace_ordered(std::uint32_t copy, std::uint32_t position) {
  if (!ordered.replace(window.data(), copy, position)) return false;
  end_ordered_insertion(window[position]);
  return true;
}

template <std::uint32_t RingSize>
void BasicMatchTrees<RingSize>::remove_ordered(std::uint8_t first_byte, std::uint32_t position) {
  ordered.remove(window.data(), position);
  if (ordered.holds_at_most(first_byte, SHALLOW_TREE)) to_links(first_byte);
}

template <std::uint32_t RingSize>
void BasicMatchTrees<RingSize>::to_ordered(std::uint8_t first_byte, std::uint32_t search_budget) {
  search_budget_[first_byte] = search_budget;
  // Depths are below the ring's size, and the ordered form gives one new age per insertion.
  static_assert(RingSize + ORDERED_TURN < OrderedTrees<RingSize>::AGE_LIMIT);
  // An in-order walk of the links, with each node's depth as its age: any ages that put every
  // node after its ancestors describe the tree. The stack holds the nodes, with their depths,
  // whose right subtrees are still to come. The links are cleared behind the walk.
  std::uint32_t count = 0;
  std::uint32_t deepest = 0;
  std::uint32_t pending = 0;
  std::uint32_t node = nodes[ROOT_BASE + first_byte].child[RIGHT];
  std::uint32_t depth = 0;
  while (node != NO_NODE || pending != 0) {
    while (node != NO_NODE) {
      move_stack_[pending++] = node << 16 | depth;
      node = nodes[node].child[LEFT];
      ++depth;
    }
    const std::uint32_t entry = move_stack_[--pending];
    node = entry >> 16;
    depth = entry & 0xFFFF;
    moved_nodes_[count] = static_cast<std::uint16_t>(node);
    moved_ages_[count] = depth;
    ++count;
    deepest = std::max(deepest, depth);
    const std::uint32_t right = nodes[node].child[RIGHT];
    nodes[node] = Node{{NO_NODE, NO_NODE}};
    parent[node] = NO_NODE;
    node = right;
    ++depth;
  }
  nodes[ROOT_BASE + first_byte].child[RIGHT] = NO_NODE;
  walk_cost_[first_byte] = 0;
  chain_watch_[first_byte] = {};
  ordered.adopt(window.data(), first_byte, moved_nodes_.data(), moved_ages_.data(), count,
                deepest + 1);
}

template <std::uint32_t RingSize>
void BasicMatchTrees<RingSize>::to_links(std::uint8_t first_byte) {
  // The Cartesian tree of the nodes in key order by age, built along its right edge: each node
  // takes the younger nodes of the edge before it as its left subtree.
  const std::uint32_t count = ordered.release(first_byte, moved_nodes_.data(), moved_ages_.data());
  std::uint32_t edge = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t node = moved_nodes_[i];
    const std::uint32_t age = moved_ages_[i];
    std::uint32_t below = NO_NODE;
    while (edge != 0 && moved_ages_[move_stack_[edge - 1]] > age)
      below = moved_nodes_[move_stack_[--edge]];
    nodes[node] = Node{{static_cast<std::uint16_t>(below), NO_NODE}};
    if (below != NO_NODE) parent[below] = static_cast<std::uint16_t>(node);
    if (edge != 0) {
      const std::uint32_t above = moved_nodes_[move_stack_[edge - 1]];
      nodes[above].child[RIGHT] = static_cast<std::uint16_t>(node);
      parent[node] = static_cast<std::uint16_t>(above);
    }
    move_stack_[edge++] = i;
  }
  if (count != 0) {
    const std::uint32_t top = moved_nodes_[move_stack_[0]];
    nodes[ROOT_BASE + first_byte].child[RIGHT] = static_cast<std::uint16_t>(top);
    parent[top] = static_cast<std::uint16_t>(ROOT_BASE + first_byte);
  }
}

template struct BasicMatchTrees<WINDOW_SIZE>;
template struct BasicMatchTrees<2 * WINDOW_SIZE>;
template void BasicMatchTrees<WINDOW_SIZE>::insert_ordered<true>(std::uint32_t);
template void BasicMatchTrees<WINDOW_SIZE>::insert_ordered<false>(std::uint32_t);
template void BasicMatchTrees<2 * WINDOW_SIZE>::insert_ordered<true>(std::uint32_t);
template void BasicMatchTrees<2 * WINDOW_SIZE>::insert_ordered<false>(std::uint32_t);

}  // namespace crushlet
