#include "ordered_trees.h"

namespace crushlet {

using match_trees_detail::common_prefix;
using match_trees_detail::StringKey;

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::clear() {
  root_.fill(NO_SLOT);
  size_.fill(0);
  next_age_.fill(0);
  insertions_.fill(0);
  slot_of_.fill(NO_SLOT);
  for (std::uint32_t i = 0; i < RingSize; ++i) {
    free_[i] = static_cast<std::uint16_t>(RingSize - 1 - i);
  }
  free_count_ = RingSize;
}

template <std::uint32_t RingSize>
std::uint16_t OrderedTrees<RingSize>::new_slot(std::uint16_t node, std::uint32_t age) {
  // A tree never holds more nodes than the ring has positions, so a slot is always free.
  const std::uint16_t slot = free_[--free_count_];
  slots_[slot] = Slot{{NO_SLOT, NO_SLOT}, node, slot, next_priority(), age};
  slot_of_[node] = slot;
  return slot;
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::refresh(std::uint16_t slot) {
  Slot& s = slots_[slot];
  std::uint16_t oldest = slot;
  for (std::uint16_t child : s.child) {
    if (child != NO_SLOT) oldest = older(oldest, slots_[child].oldest);
  }
  s.oldest = oldest;
}

template <std::uint32_t RingSize>
std::uint16_t OrderedTrees<RingSize>::build(const std::uint16_t* nodes, const std::uint32_t* ages,
                                            std::uint32_t count, unsigned depth) {
  if (count == 0) return NO_SLOT;
  const std::uint32_t middle = count / 2;
  const std::uint16_t slot = new_slot(nodes[middle], ages[middle]);
  // A balanced start, with priorities that fall with the depth so that it is a treap; the
  // random low bits keep later insertions mixing in.
  slots_[slot].priority = (31u - depth) << 26 | (slots_[slot].priority >> 6);
  slots_[slot].child[LEFT] = build(nodes, ages, middle, depth + 1);
  slots_[slot].child[RIGHT] =
      build(nodes + middle + 1, ages + middle + 1, count - middle - 1, depth + 1);
  refresh(slot);
  return slot;
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::adopt(std::uint8_t first_byte, const std::uint16_t* nodes,
                                   const std::uint32_t* ages, std::uint32_t count,
                                   std::uint32_t next_age) {
  root_[first_byte] = build(nodes, ages, count, 0);
  size_[first_byte] = count;
  next_age_[first_byte] = next_age;
  insertions_[first_byte] = 0;
}

template <std::uint32_t RingSize>
std::uint32_t OrderedTrees<RingSize>::release(std::uint8_t first_byte, std::uint16_t* nodes,
                                              std::uint32_t* ages) {
  std::uint32_t count = 0;
  std::uint32_t depth = 0;
  std::uint16_t slot = root_[first_byte];
  while (slot != NO_SLOT || depth != 0) {
    while (slot != NO_SLOT) {
      path_[depth++] = slot;
      slot = slots_[slot].child[LEFT];
    }
    slot = path_[--depth];
    const Slot& s = slots_[slot];
    nodes[count] = s.node;
    ages[count] = s.age;
    ++count;
    slot_of_[s.node] = NO_SLOT;
    free_[free_count_++] = slot;
    slot = s.child[RIGHT];
  }
  root_[first_byte] = NO_SLOT;
  size_[first_byte] = 0;
  return count;
}

template <std::uint32_t RingSize>
typename OrderedTrees<RingSize>::Match OrderedTrees<RingSize>::insert(const std::uint8_t* window,
                                                                      std::uint32_t node) {
  const std::uint8_t first_byte = window[node];
  const StringKey key(&window[node]);
  ++insertions_[first_byte];

  // The descent records the path down to where the key belongs. An equal string ends it: the
  // new node takes that one's place, its age and its slot.
  std::uint32_t depth = 0;
  std::uint32_t longest = 0;
  for (std::uint16_t slot = root_[first_byte]; slot != NO_SLOT;) {
    Slot& s = slots_[slot];
    bool key_is_greater;
    const std::uint32_t length = common_prefix(key, &window[s.node], key_is_greater);
    if (length == LOOKAHEAD_SIZE) {
      const std::uint32_t replaced = s.node;
      slot_of_[replaced] = NO_SLOT;
      slot_of_[node] = slot;
      s.node = static_cast<std::uint16_t>(node);
      return {LOOKAHEAD_SIZE, replaced};
    }
    path_[depth] = slot;
    turn_[depth] = key_is_greater ? RIGHT : LEFT;
    length_[depth] = static_cast<std::uint8_t>(length);
    ++depth;
    if (length > longest) longest = length;
    slot = s.child[key_is_greater ? RIGHT : LEFT];
  }

  // The nodes that share `longest` bytes with the key are one run in key order; the path
  // enters it at its top node, and the rest of it lies in that node's subtrees, bounded on
  // each side by a descent that keeps to the run's edge.
  std::uint32_t top = 0;
  while (length_[top] != longest) ++top;
  std::uint16_t oldest = path_[top];
  for (unsigned side = LEFT; side <= RIGHT; ++side) {
    const unsigned inward = side ^ 1;  // towards the top node, inside the run
    for (std::uint16_t slot = slots_[path_[top]].child[side]; slot != NO_SLOT;) {
      const Slot& s = slots_[slot];
      bool key_is_greater;
      if (common_prefix(key, &window[s.node], key_is_greater) >= longest) {
        oldest = older(oldest, slot);
        if (s.child[inward] != NO_SLOT) oldest = older(oldest, slots_[s.child[inward]].oldest);
        slot = s.child[side];
      } else {
        slot = s.child[inward];
      }
    }
  }
  const Match found{longest, slots_[oldest].node};

  // The new node, the youngest, goes in where its priority places it: the subtree there is
  // split by the key along the recorded path, with no comparison, and becomes its children.
  const std::uint16_t added = new_slot(static_cast<std::uint16_t>(node), next_age_[first_byte]++);
  ++size_[first_byte];
  const std::uint32_t priority = slots_[added].priority;
  std::uint32_t at = 0;
  while (at < depth && slots_[path_[at]].priority >= priority) ++at;
  std::uint16_t* hook[2] = {&slots_[added].child[LEFT], &slots_[added].child[RIGHT]};
  for (std::uint32_t i = at; i < depth; ++i) {
    // A node below the key goes to the left part and the split goes on in its right subtree.
    const unsigned turn = turn_[i];
    *hook[turn ^ 1] = path_[i];
    hook[turn ^ 1] = &slots_[path_[i]].child[turn];
  }
  *hook[LEFT] = NO_SLOT;
  *hook[RIGHT] = NO_SLOT;
  if (at == 0) {
    root_[first_byte] = added;
  } else {
    slots_[path_[at - 1]].child[turn_[at - 1]] = added;
  }
  for (std::uint32_t i = depth; i-- > at;) refresh(path_[i]);
  refresh(added);
  // The nodes above keep their oldest: the new node is younger than all of them.
  return found;
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::remove(const std::uint8_t* window, std::uint32_t node) {
  const std::uint16_t removed = slot_of_[node];
  if (removed == NO_SLOT) return;
  const std::uint8_t first_byte = window[node];
  const StringKey key(&window[node]);

  std::uint32_t depth = 0;
  std::uint16_t predecessor = NO_SLOT;
  std::uint16_t successor = NO_SLOT;
  for (std::uint16_t slot = root_[first_byte]; slot != removed;) {
    bool key_is_greater;
    common_prefix(key, &window[slots_[slot].node], key_is_greater);
    path_[depth] = slot;
    turn_[depth] = key_is_greater ? RIGHT : LEFT;
    ++depth;
    (key_is_greater ? predecessor : successor) = slot;
    slot = slots_[slot].child[key_is_greater ? RIGHT : LEFT];
  }
  Slot& r = slots_[removed];
  bool predecessor_below = false;
  if (r.child[LEFT] != NO_SLOT) {
    predecessor = r.child[LEFT];
    while (slots_[predecessor].child[RIGHT] != NO_SLOT)
      predecessor = slots_[predecessor].child[RIGHT];
    predecessor_below = true;
  }
  if (r.child[RIGHT] != NO_SLOT) {
    successor = r.child[RIGHT];
    while (slots_[successor].child[LEFT] != NO_SLOT) successor = slots_[successor].child[LEFT];
  }
  // With two children (both neighbours younger), the predecessor takes the removed node's place
  // in the link form, and so its age.
  const bool hand_over = predecessor != NO_SLOT && successor != NO_SLOT &&
                         slots_[predecessor].age > r.age && slots_[successor].age > r.age;
  if (hand_over) slots_[predecessor].age = r.age;

  // Merge the two subtrees by priority into the removed node's place.
  std::uint16_t* hook =
      depth == 0 ? &root_[first_byte] : &slots_[path_[depth - 1]].child[turn_[depth - 1]];
  std::uint16_t left = r.child[LEFT];
  std::uint16_t right = r.child[RIGHT];
  std::uint32_t linked = 0;
  while (left != NO_SLOT && right != NO_SLOT) {
    if (slots_[left].priority > slots_[right].priority) {
      *hook = left;
      spine_[linked++] = left;
      hook = &slots_[left].child[RIGHT];
      left = *hook;
    } else {
      *hook = right;
      spine_[linked++] = right;
      hook = &slots_[right].child[LEFT];
      right = *hook;
    }
  }
  *hook = left != NO_SLOT ? left : right;
  if (hand_over && predecessor_below) {
    // The predecessor, now older, may sit further down the left subtree's right edge.
    for (std::uint16_t slot = left; slot != NO_SLOT; slot = slots_[slot].child[RIGHT]) {
      spine_[linked++] = slot;
    }
  }
  for (std::uint32_t i = linked; i-- > 0;) refresh(spine_[i]);
  for (std::uint32_t i = depth; i-- > 0;) refresh(path_[i]);

  slot_of_[node] = NO_SLOT;
  free_[free_count_++] = removed;
  --size_[first_byte];
}

template class OrderedTrees<WINDOW_SIZE>;
template class OrderedTrees<4 * WINDOW_SIZE>;

}  // namespace crushlet
