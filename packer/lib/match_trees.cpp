#include "match_trees.h"

namespace crushlet {

template <std::uint32_t RingSize>
void BasicMatchTrees<RingSize>::init_tree() {
  nodes.fill(Node{{NO_NODE, NO_NODE}});
  parent.fill(NO_NODE);
}

template <std::uint32_t RingSize>
void BasicMatchTrees<RingSize>::replace_child(std::uint32_t above, std::uint32_t old_child,
                                              std::uint32_t new_child) {
  std::uint16_t* links = nodes[above].child;
  links[links[RIGHT] == old_child ? RIGHT : LEFT] = static_cast<std::uint16_t>(new_child);
}

template <std::uint32_t RingSize>
void BasicMatchTrees<RingSize>::replace_node(std::uint32_t current, std::uint32_t position) {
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
void BasicMatchTrees<RingSize>::delete_node(std::uint32_t position) {
  if (parent[position] == NO_NODE) return;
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

template struct BasicMatchTrees<WINDOW_SIZE>;
template struct BasicMatchTrees<4 * WINDOW_SIZE>;

}  // namespace crushlet
