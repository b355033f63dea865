#include "ordered_trees.h"

#include <algorithm>

namespace crushlet {

using match_trees_detail::common_prefix_past_head;
using match_trees_detail::load_u64_ordered;
using match_trees_detail::StringKey;

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::clear() {
  root_.fill(NO_SLOT);
  next_age_.fill(0);
  insertions_.fill(0);
  slot_of_.fill(NO_SLOT);
  for (std::uint32_t i = 0; i < RingSize; ++i) {
    free_[i] = static_cast<std::uint16_t>(RingSize - 1 - i);
  }
  free_count_ = RingSize;
  slots_[NO_SLOT] = Slot{};
  slots_[NO_SLOT].oldest = NO_STAMP;
}

template <std::uint32_t RingSize>
std::uint16_t OrderedTrees<RingSize>::new_slot(const std::uint8_t* window, std::uint16_t node,
                                               std::uint32_t age) {
  // A tree never holds more nodes than the ring has positions, so a slot is always free.
  const std::uint16_t slot = free_[--free_count_];
  Slot& s = slots_[slot];
  s.head = load_u64_ordered(&window[node + 1]);
  s.child[LEFT] = s.child[RIGHT] = s.parent = NO_SLOT;
  s.node = node;
  s.oldest = stamp(age, slot);
  s.before = s.after = NO_SLOT;
  s.priority = next_priority();
  s.age = age;
  slot_of_[node] = slot;
  return slot;
}

template <std::uint32_t RingSize>
std::uint32_t OrderedTrees<RingSize>::compare(const StringKey& key, const std::uint8_t* window,
                                              const Slot& slot, bool& key_is_greater) const {
  if (slot.head != key.head) [[likely]] {
    key_is_greater = key.head > slot.head;
    return 1 + static_cast<std::uint32_t>(std::countl_zero(key.head ^ slot.head)) / 8;
  }
  return common_prefix_past_head(key, &window[slot.node], key_is_greater);
}

template <std::uint32_t RingSize>
std::uint16_t& OrderedTrees<RingSize>::link_to(std::uint8_t first_byte, std::uint16_t slot) {
  const std::uint16_t above = slots_[slot].parent;
  if (above == NO_SLOT) return root_[first_byte];
  std::uint16_t* links = slots_[above].child;
  return links[links[LEFT] == slot ? LEFT : RIGHT];
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::refresh(std::uint16_t slot) {
  Slot& s = slots_[slot];
  s.oldest =
      std::min({stamp(s.age, slot), slots_[s.child[LEFT]].oldest, slots_[s.child[RIGHT]].oldest});
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::adopt(const std::uint8_t* window, std::uint8_t first_byte,
                                   const std::uint16_t* nodes, const std::uint32_t* ages,
                                   std::uint32_t count, std::uint32_t next_age) {
  // The treap of the nodes in key order with fresh random priorities, built along its right
  // edge (path_ holds the edge): each node takes the lower-priority end of the edge as its
  // left subtree. A node leaves the edge complete, so its oldest is found then.
  std::uint32_t edge = 0;
  std::uint16_t previous = NO_SLOT;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint16_t slot = new_slot(window, nodes[i], ages[i]);
    Slot& s = slots_[slot];
    s.before = previous;
    if (previous != NO_SLOT) slots_[previous].after = slot;
    previous = slot;
    std::uint16_t below = NO_SLOT;
    while (edge != 0 && slots_[path_[edge - 1]].priority < s.priority) {
      below = path_[--edge];
      refresh(below);
    }
    s.child[LEFT] = below;
    if (below != NO_SLOT) slots_[below].parent = slot;
    if (edge != 0) {
      slots_[path_[edge - 1]].child[RIGHT] = slot;
      s.parent = path_[edge - 1];
    }
    path_[edge++] = slot;
  }
  while (edge != 0) refresh(path_[--edge]);
  root_[first_byte] = count == 0 ? NO_SLOT : path_[0];
  next_age_[first_byte] = next_age;
  insertions_[first_byte] = 0;
}

template <std::uint32_t RingSize>
std::uint32_t OrderedTrees<RingSize>::release(std::uint8_t first_byte, std::uint16_t* nodes,
                                              std::uint32_t* ages) {
  std::uint16_t slot = root_[first_byte];
  while (slots_[slot].child[LEFT] != NO_SLOT) slot = slots_[slot].child[LEFT];
  std::uint32_t count = 0;
  for (; slot != NO_SLOT; slot = slots_[slot].after) {
    nodes[count] = slots_[slot].node;
    ages[count] = slots_[slot].age;
    ++count;
    slot_of_[slots_[slot].node] = NO_SLOT;
    free_[free_count_++] = slot;
  }
  root_[first_byte] = NO_SLOT;
  return count;
}

template <std::uint32_t RingSize>
typename OrderedTrees<RingSize>::Match OrderedTrees<RingSize>::insert(const std::uint8_t* window,
                                                                      std::uint32_t node) {
  const std::uint8_t first_byte = window[node];
  const StringKey key(&window[node]);
  ++insertions_[first_byte];

  // One descent down to where the key belongs. It records the path, for the split below, and
  // gathers on the way what the match needs. The nodes of the path that lie on one side of the
  // key come nearer to it as the path goes down, and the bytes they share with it grow. The
  // nodes that share the most bytes with the key, `longest`, are one run in key order next to
  // it; on each side the run's nodes on the path are the last ones of that side, and the
  // subtree by which each of them leaves the path lies inside the run, all but that of the
  // first one of the side, which holds the run's edge. So each side keeps its longest length so
  // far, the first node that reached it, and the oldest of the run so far. An equal string
  // ends the descent: the new node takes that one's place, its age and its slot.
  const std::uint32_t priority = next_priority();
  std::uint32_t depth = 0;
  std::uint32_t at = NO_DEPTH;  // where the new node goes in: the first node of lower priority
  std::uint32_t side_longest[2] = {0, 0};
  std::uint16_t first_of_run[2] = {NO_SLOT, NO_SLOT};
  std::uint16_t nearest[2] = {NO_SLOT, NO_SLOT};  // the neighbours in key order
  std::uint64_t run[2] = {NO_STAMP, NO_STAMP};    // the oldest of each side's run so far
  for (std::uint16_t slot = root_[first_byte]; slot != NO_SLOT;) {
    Slot& s = slots_[slot];
    bool key_is_greater;
    const std::uint32_t length = compare(key, window, s, key_is_greater);
    if (length == LOOKAHEAD_SIZE) [[unlikely]] {
      const std::uint32_t replaced = s.node;
      slot_of_[replaced] = NO_SLOT;
      slot_of_[node] = slot;
      s.node = static_cast<std::uint16_t>(node);
      return {LOOKAHEAD_SIZE, replaced};
    }
    const unsigned turn = key_is_greater ? RIGHT : LEFT;
    const unsigned side = turn ^ 1;  // of the key, the side the node lies on
    path_[depth] = slot;
    turn_[depth] = static_cast<std::uint8_t>(turn);
    at = at == NO_DEPTH && s.priority < priority ? depth : at;
    ++depth;
    nearest[side] = slot;
    // Written as selections: whether the length grows is hard to foresee.
    const bool longer = length > side_longest[side];
    side_longest[side] = longer ? length : side_longest[side];
    first_of_run[side] = longer ? slot : first_of_run[side];
    const std::uint64_t own = stamp(s.age, slot);
    const std::uint64_t gathered = std::min({run[side], own, slots_[s.child[side]].oldest});
    run[side] = longer ? own : gathered;
    slot = s.child[turn];
  }
  if (at == NO_DEPTH) at = depth;

  const std::uint32_t longest = std::max(side_longest[LEFT], side_longest[RIGHT]);
  std::uint64_t oldest = NO_STAMP;
  for (unsigned side = LEFT; side <= RIGHT; ++side) {
    if (side_longest[side] != longest) continue;
    oldest = std::min(oldest, run[side]);
    // The descent along the run's edge in the subtree of its first node: a node in the run
    // brings its inner subtree and leads outwards, one outside leads inwards.
    const unsigned inward = side ^ 1;
    for (std::uint16_t slot = slots_[first_of_run[side]].child[side]; slot != NO_SLOT;) {
      const Slot& s = slots_[slot];
      bool key_is_greater;
      const bool in_run = compare(key, window, s, key_is_greater) >= longest;
      const std::uint64_t gathered =
          std::min({oldest, stamp(s.age, slot), slots_[s.child[inward]].oldest});
      oldest = in_run ? gathered : oldest;
      slot = s.child[in_run ? side : inward];
    }
  }
  const Match found{longest, slots_[slot_of_stamp(oldest)].node};

  // The new node, the youngest, goes in where its priority places it: the subtree there is
  // split by the key along the recorded path, with no comparison, and becomes its children.
  const std::uint16_t added =
      new_slot(window, static_cast<std::uint16_t>(node), next_age_[first_byte]++);
  Slot& a = slots_[added];
  a.priority = priority;
  a.before = nearest[LEFT];
  a.after = nearest[RIGHT];
  if (a.before != NO_SLOT) slots_[a.before].after = added;
  if (a.after != NO_SLOT) slots_[a.after].before = added;
  std::uint16_t* hook[2] = {&a.child[LEFT], &a.child[RIGHT]};
  std::uint16_t owner[2] = {added, added};
  for (std::uint32_t i = at; i < depth; ++i) {
    // A node below the key goes to the left part and the split goes on in its right subtree;
    // one above it, the other way round.
    const unsigned part = turn_[i] ^ 1;
    const std::uint16_t slot = path_[i];
    *hook[part] = slot;
    slots_[slot].parent = owner[part];
    hook[part] = &slots_[slot].child[turn_[i]];
    owner[part] = slot;
  }
  *hook[LEFT] = NO_SLOT;
  *hook[RIGHT] = NO_SLOT;
  if (at == 0) {
    root_[first_byte] = added;
    a.parent = NO_SLOT;
  } else {
    slots_[path_[at - 1]].child[turn_[at - 1]] = added;
    a.parent = path_[at - 1];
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
  Slot& r = slots_[removed];

  // With two children (both neighbours younger), the predecessor takes the removed node's
  // place in the link form, and so its age.
  const std::uint16_t before = r.before;
  const std::uint16_t after = r.after;
  if (before != NO_SLOT && after != NO_SLOT && slots_[before].age > r.age &&
      slots_[after].age > r.age) {
    slots_[before].age = r.age;
  }
  if (before != NO_SLOT) slots_[before].after = after;
  if (after != NO_SLOT) slots_[after].before = before;

  // The two subtrees merge by priority into the removed node's place.
  std::uint16_t* hook = &link_to(first_byte, removed);
  std::uint16_t owner = r.parent;
  std::uint16_t left = r.child[LEFT];
  std::uint16_t right = r.child[RIGHT];
  while (left != NO_SLOT && right != NO_SLOT) {
    const bool left_first = slots_[left].priority > slots_[right].priority;
    const std::uint16_t slot = left_first ? left : right;
    *hook = slot;
    slots_[slot].parent = owner;
    owner = slot;
    hook = &slots_[slot].child[left_first ? RIGHT : LEFT];
    (left_first ? left : right) = *hook;
  }
  const std::uint16_t rest = left != NO_SLOT ? left : right;
  *hook = rest;
  // The oldest nodes are found again from the lowest node that changed up to the top. That is
  // the predecessor when it got an older age, else the last node linked anew.
  std::uint16_t lowest = owner;
  if (rest != NO_SLOT) {
    slots_[rest].parent = owner;
    if (before != NO_SLOT && rest == left) {
      // The predecessor, perhaps older now, ends the left subtree's right edge.
      lowest = before;
    }
  }
  // Above the removed node's place only its own stamp (and the predecessor's) can have been
  // the oldest; once a node keeps its oldest, all above it do too.
  const std::uint16_t above = r.parent;
  std::uint16_t slot = lowest;
  for (; slot != above; slot = slots_[slot].parent) refresh(slot);
  for (; slot != NO_SLOT; slot = slots_[slot].parent) {
    const std::uint64_t before_refresh = slots_[slot].oldest;
    refresh(slot);
    if (slots_[slot].oldest == before_refresh) break;
  }

  slot_of_[node] = NO_SLOT;
  free_[free_count_++] = removed;
}

template class OrderedTrees<WINDOW_SIZE>;
template class OrderedTrees<4 * WINDOW_SIZE>;

}  // namespace crushlet
