#include "match_trees.h"

#include <bit>
#include <cstring>

namespace crushlet {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the string comparison reads bytes as little-endian words");

std::uint64_t load_u64(const std::uint8_t* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Compares bytes 1 to 17 of two 18-byte strings whose byte 0 agrees. Returns the number of
// leading bytes that agree (1 to 18) and, through `new_is_smaller`, whether `a` orders before
// `b` at the first byte that differs. Reads a[0..17] and b[0..17] only.
std::uint32_t common_prefix(const std::uint8_t* a, const std::uint8_t* b, bool& new_is_smaller) {
  for (std::uint32_t offset : {1u, 9u}) {
    const std::uint64_t difference = load_u64(a + offset) ^ load_u64(b + offset);
    if (difference != 0) {
      const std::uint32_t i = offset + static_cast<std::uint32_t>(std::countr_zero(difference)) / 8;
      new_is_smaller = a[i] < b[i];
      return i;
    }
  }
  if (a[17] != b[17]) {
    new_is_smaller = a[17] < b[17];
    return 17;
  }
  return LOOKAHEAD_SIZE;
}

}  // namespace

void MatchTrees::init_tree() {
  right_child.fill(NO_NODE);
  left_child.fill(NO_NODE);
  parent.fill(NO_NODE);
}

void MatchTrees::insert_node(std::uint32_t position) {
  match_length = 0;
  match_position = 0;
  right_child[position] = NO_NODE;
  left_child[position] = NO_NODE;

  const std::uint8_t* key = &window[position];
  std::uint32_t current = TREE_ROOT_BASE + key[0];
  bool go_left = false;  // the root's one link is its right link
  for (;;) {
    std::uint16_t& link = go_left ? left_child[current] : right_child[current];
    if (link == NO_NODE) {
      link = static_cast<std::uint16_t>(position);
      parent[position] = static_cast<std::uint16_t>(current);
      return;
    }
    current = link;
    const std::uint32_t length = common_prefix(key, &window[current], go_left);
    if (length > match_length) {
      match_length = length;
      match_position = current;
      if (length == LOOKAHEAD_SIZE) break;
    }
  }

  // The new string equals `current` in all 18 bytes: it takes that node's place, so the tree
  // keeps the nearer copy while the reference sent for this step still names the older one.
  parent[position] = parent[current];
  left_child[position] = left_child[current];
  right_child[position] = right_child[current];
  parent[left_child[current]] = static_cast<std::uint16_t>(position);
  parent[right_child[current]] = static_cast<std::uint16_t>(position);
  const std::uint32_t above = parent[current];
  if (right_child[above] == current) {
    right_child[above] = static_cast<std::uint16_t>(position);
  } else {
    left_child[above] = static_cast<std::uint16_t>(position);
  }
  parent[current] = NO_NODE;
  left_child[current] = NO_NODE;
  right_child[current] = NO_NODE;
}

void MatchTrees::delete_node(std::uint32_t position) {
  if (parent[position] == NO_NODE) return;

  // The node that takes the removed one's place: its only child, or with two children the
  // rightmost node of its left subtree (its in-order predecessor).
  std::uint32_t successor;
  if (right_child[position] == NO_NODE) {
    successor = left_child[position];
  } else if (left_child[position] == NO_NODE) {
    successor = right_child[position];
  } else {
    successor = left_child[position];
    if (right_child[successor] != NO_NODE) {
      do {
        successor = right_child[successor];
      } while (right_child[successor] != NO_NODE);
      right_child[parent[successor]] = left_child[successor];
      parent[left_child[successor]] = parent[successor];
      left_child[successor] = left_child[position];
      parent[left_child[position]] = static_cast<std::uint16_t>(successor);
    }
    right_child[successor] = right_child[position];
    parent[right_child[position]] = static_cast<std::uint16_t>(successor);
  }

  parent[successor] = parent[position];
  const std::uint32_t above = parent[position];
  if (right_child[above] == position) {
    right_child[above] = static_cast<std::uint16_t>(successor);
  } else {
    left_child[above] = static_cast<std::uint16_t>(successor);
  }
  parent[position] = NO_NODE;
  left_child[position] = NO_NODE;
  right_child[position] = NO_NODE;
}

}  // namespace crushlet
