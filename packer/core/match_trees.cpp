#include "match_trees.h"

#include <bit>
#include <cstring>

namespace crushlet {
namespace {

static_assert(std::endian::native == std::endian::little,
              "a node record is read as one little-endian number");

// Bytes at `bytes` as one number whose most significant byte is the first, so that comparing
// two such numbers orders the strings as unsigned bytes compared in order.
std::uint64_t load_u64_ordered(const std::uint8_t* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  return value;
}

// Bytes 1 to 17 of a string held as two ordered words (bytes 1-8, 9-16) and byte 17.
struct StringKey {
  std::uint64_t head;
  std::uint64_t middle;
  std::uint8_t last;

  explicit StringKey(const std::uint8_t* string)
      : head(load_u64_ordered(string + 1)),
        middle(load_u64_ordered(string + 9)),
        last(string[17]) {}
};

// Compares bytes 1 to 17 of `key`'s string with those of `node`, whose byte 0 agrees. Returns
// the number of leading bytes that agree (1 to 18) and, through `key_is_greater`, whether the
// key orders after the node at the first byte that differs.
std::uint32_t common_prefix(const StringKey& key, const std::uint8_t* node, bool& key_is_greater) {
  const std::uint64_t head = load_u64_ordered(node + 1);
  if (key.head != head) [[likely]] {
    key_is_greater = key.head > head;
    return 1 + static_cast<std::uint32_t>(std::countl_zero(key.head ^ head)) / 8;
  }
  const std::uint64_t middle = load_u64_ordered(node + 9);
  if (key.middle != middle) {
    key_is_greater = key.middle > middle;
    return 9 + static_cast<std::uint32_t>(std::countl_zero(key.middle ^ middle)) / 8;
  }
  key_is_greater = key.last > node[17];
  return key.last != node[17] ? 17 : LOOKAHEAD_SIZE;
}

// A node record as one number: the left link in bits 0-15, the right link in 16-31, the head in
// 32-63, so that a search step picks its next link with a shift.
std::uint64_t node_bits(const MatchTrees::Node& node) {
  std::uint64_t bits;
  std::memcpy(&bits, &node, sizeof bits);
  return bits;
}

}  // namespace

void MatchTrees::init_tree() {
  nodes.fill(Node{{NO_NODE, NO_NODE}, 0});
  parent.fill(NO_NODE);
}

void MatchTrees::insert_node(std::uint32_t position) {
  const StringKey key(&window[position]);
  const auto key_head = static_cast<std::uint32_t>(key.head >> 32);
  nodes[position] = Node{{NO_NODE, NO_NODE}, key_head};

  std::uint32_t best_length = 0;
  std::uint32_t best_position = 0;
  std::uint32_t current = TREE_ROOT_BASE + window[position];
  unsigned direction = RIGHT;  // the root's one link is its right link
  std::uint64_t record = node_bits(nodes[current]);
  for (;;) {
    const auto next = static_cast<std::uint32_t>(record >> (16 * direction)) & 0xFFFF;
    if (next == NO_NODE) {
      nodes[current].child[direction] = static_cast<std::uint16_t>(position);
      parent[position] = static_cast<std::uint16_t>(current);
      match_length = best_length;
      match_position = best_position;
      return;
    }
    current = next;
    record = node_bits(nodes[current]);
    const auto head = static_cast<std::uint32_t>(record >> 32);
    std::uint32_t length;
    bool key_is_greater;
    if (head != key_head) [[likely]] {
      // Bytes 1 to 4 decide; the window need not be read.
      key_is_greater = key_head > head;
      length = 1 + static_cast<std::uint32_t>(std::countl_zero(key_head ^ head)) / 8;
    } else {
      length = common_prefix(key, &window[current], key_is_greater);
    }
    // Only a strictly longer match replaces the best, so the node nearest the root wins a tie.
    // Written as selections rather than a branch: whether a node improves is hard to predict.
    const std::uint32_t longer = 0u - static_cast<std::uint32_t>(length > best_length);
    best_position ^= (best_position ^ current) & longer;
    best_length ^= (best_length ^ length) & longer;
    if (length == LOOKAHEAD_SIZE) break;
    direction = key_is_greater ? RIGHT : LEFT;
  }
  match_length = best_length;
  match_position = best_position;

  // The new string equals `current` in all 18 bytes: it takes that node's place, so the tree
  // keeps the nearer copy while the reference sent for this step still names the older one.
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

void MatchTrees::replace_child(std::uint32_t above, std::uint32_t old_child,
                               std::uint32_t new_child) {
  std::uint16_t* links = nodes[above].child;
  links[links[RIGHT] == old_child ? RIGHT : LEFT] = static_cast<std::uint16_t>(new_child);
}

void MatchTrees::delete_node(std::uint32_t position) {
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

}  // namespace crushlet
