#include "ordered_trees.h"

#include <algorithm>

namespace crushlet {

using match_trees_detail::common_prefix_past_head;
using match_trees_detail::load_u64_ordered;
using match_trees_detail::StringKey;

namespace {

template <typename Age>
Age oldest_of(const Age* ages, std::uint32_t count, Age youngest) {
  // Kept free of early exits so that it becomes vector minimums.
  Age oldest = youngest;
  for (std::uint32_t k = 0; k < count; ++k) oldest = std::min(oldest, ages[k]);
  return oldest;
}

template <typename Age>
std::uint32_t index_of(const Age* ages, Age age) {
  std::uint32_t k = 0;
  while (ages[k] != age) ++k;
  return k;
}

// The last index from `base` on, of `count` (at least one), where `holds` is true, given
// that it is true for a leading stretch and treating `base` itself as true. A binary search
// whose steps only select, as the side it takes is hard to foresee.
template <typename Holds>
std::uint32_t last_holding(std::uint32_t base, std::uint32_t count, Holds holds) {
  while (count > 1) {
    const std::uint32_t half = count / 2;
    base = holds(base + half) ? base + half : base;
    count -= half;
  }
  return base;
}

}  // namespace

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::clear() {
  directory_begin_.fill(0);
  next_age_.fill(0);
  insertions_.fill(0);
  // Block 0 is taken first, so that a few trees touch only the start of the blocks.
  for (std::uint32_t i = 0; i < MAX_BLOCKS; ++i) {
    free_blocks_[i] = static_cast<std::uint16_t>(MAX_BLOCKS - 1 - i);
  }
  free_block_count_ = MAX_BLOCKS;
}

template <std::uint32_t RingSize>
std::uint32_t OrderedTrees<RingSize>::compare(const StringKey& key, const std::uint8_t* window,
                                              std::uint64_t head, const std::uint16_t& node,
                                              bool& key_is_greater) {
  if (head != key.head) [[likely]] {
    key_is_greater = key.head > head;
    return 1 + static_cast<std::uint32_t>(std::countl_zero(key.head ^ head)) / 8;
  }
  return common_prefix_past_head(key, &window[node], key_is_greater);
}

template <std::uint32_t RingSize>
std::uint32_t OrderedTrees<RingSize>::shared_bytes(const StringKey& key, const std::uint8_t* window,
                                                   Place place) {
  const Block& block = block_at(place.entry);
  bool key_is_greater;
  return compare(key, window, block.head[place.index], block.node[place.index], key_is_greater);
}

template <std::uint32_t RingSize>
typename OrderedTrees<RingSize>::Place OrderedTrees<RingSize>::find(const StringKey& key,
                                                                    const std::uint8_t* window,
                                                                    std::uint8_t first_byte) {
  const std::uint32_t first = directory_begin_[first_byte];
  const std::uint32_t entry =
      last_holding(first, directory_begin_[first_byte + 1] - first, [&](std::uint32_t e) {
        bool key_is_greater;
        compare(key, window, directory_head_[e], block_at(e).node[0], key_is_greater);
        return key_is_greater;
      });
  const Block& block = block_at(entry);
  auto below = [&](std::uint32_t k) {
    bool key_is_greater;
    compare(key, window, block.head[k], block.node[k], key_is_greater);
    return key_is_greater;
  };
  const std::uint32_t last_below = last_holding(0, directory_size_[entry], below);
  return {entry, last_below + (below(last_below) ? 1u : 0u)};
}

template <std::uint32_t RingSize>
typename OrderedTrees<RingSize>::Place OrderedTrees<RingSize>::run_end(const StringKey& key,
                                                                       const std::uint8_t* window,
                                                                       std::uint8_t first_byte,
                                                                       Place start,
                                                                       std::uint32_t length) {
  auto in_run = [&](std::uint32_t entry, std::uint32_t index) {
    return shared_bytes(key, window, {entry, index}) >= length;
  };
  const std::uint32_t size = directory_size_[start.entry];
  if (!in_run(start.entry, size - 1)) {
    return {start.entry, last_holding(start.index, size - 1 - start.index,
                                      [&](std::uint32_t k) { return in_run(start.entry, k); })};
  }
  // The run reaches past the block: it ends in the last block whose first entry is in it.
  const std::uint32_t entry =
      last_holding(start.entry, directory_begin_[first_byte + 1] - start.entry,
                   [&](std::uint32_t e) { return in_run(e, 0); });
  if (entry == start.entry) return {entry, size - 1};
  return {entry, last_holding(0, directory_size_[entry],
                              [&](std::uint32_t k) { return in_run(entry, k); })};
}

template <std::uint32_t RingSize>
typename OrderedTrees<RingSize>::Place OrderedTrees<RingSize>::run_start(const StringKey& key,
                                                                         const std::uint8_t* window,
                                                                         std::uint8_t first_byte,
                                                                         Place end,
                                                                         std::uint32_t length) {
  auto outside = [&](std::uint32_t entry, std::uint32_t index) {
    return shared_bytes(key, window, {entry, index}) < length;
  };
  // The run starts after the last entry outside it, found in the block whose first entry is
  // the last one outside.
  std::uint32_t entry = end.entry;
  std::uint32_t size = end.index + 1;
  if (!outside(entry, 0)) {
    const std::uint32_t first = directory_begin_[first_byte];
    if (entry == first || !outside(first, 0)) return {first, 0};
    entry = last_holding(first, entry - first, [&](std::uint32_t e) { return outside(e, 0); });
    size = directory_size_[entry];
    if (outside(entry, size - 1)) return {entry + 1, 0};
  }
  const std::uint32_t last_outside =
      last_holding(0, size - 1, [&](std::uint32_t k) { return outside(entry, k); });
  return {entry, last_outside + 1};
}

template <std::uint32_t RingSize>
std::uint16_t OrderedTrees<RingSize>::oldest_between(Place first, Place last) {
  const Block& first_block = block_at(first.entry);
  if (first.entry == last.entry) {
    const StoredAge* ages = &first_block.age[first.index];
    const StoredAge oldest = oldest_of(ages, last.index + 1 - first.index, YOUNGEST);
    return first_block.node[first.index + index_of(ages, oldest)];
  }
  // The two partial blocks at the ends and the whole blocks between them; no age is in two.
  const Block& last_block = block_at(last.entry);
  const StoredAge* first_ages = &first_block.age[first.index];
  const StoredAge in_first =
      oldest_of(first_ages, directory_size_[first.entry] - first.index, YOUNGEST);
  const StoredAge in_last = oldest_of(last_block.age.data(), last.index + 1, YOUNGEST);
  const StoredAge* between = &directory_oldest_[first.entry + 1];
  const StoredAge in_between = oldest_of(between, last.entry - first.entry - 1, YOUNGEST);
  if (in_first < in_last && in_first < in_between) {
    return first_block.node[first.index + index_of(first_ages, in_first)];
  }
  if (in_last < in_between) return last_block.node[index_of(last_block.age.data(), in_last)];
  const Block& block = block_at(first.entry + 1 + index_of(between, in_between));
  return block.node[index_of(block.age.data(), in_between)];
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::refresh_oldest(std::uint32_t entry) {
  directory_oldest_[entry] =
      oldest_of(block_at(entry).age.data(), directory_size_[entry], YOUNGEST);
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::open_directory(std::uint8_t first_byte, std::uint32_t entry,
                                            std::uint32_t count) {
  const std::uint32_t total = directory_begin_[256];
  auto open = [&](auto& column) {
    std::copy_backward(&column[entry], &column[total], &column[total + count]);
  };
  open(directory_head_);
  open(directory_block_);
  open(directory_size_);
  open(directory_oldest_);
  for (std::uint32_t c = first_byte + 1u; c <= 256; ++c) directory_begin_[c] += count;
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::close_directory(std::uint8_t first_byte, std::uint32_t entry,
                                             std::uint32_t count) {
  const std::uint32_t total = directory_begin_[256];
  auto close = [&](auto& column) {
    std::copy(&column[entry + count], &column[total], &column[entry]);
  };
  close(directory_head_);
  close(directory_block_);
  close(directory_size_);
  close(directory_oldest_);
  for (std::uint32_t c = first_byte + 1u; c <= 256; ++c) directory_begin_[c] -= count;
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::merge_next(std::uint8_t first_byte, std::uint32_t entry) {
  Block& into = block_at(entry);
  const Block& from = block_at(entry + 1);
  const std::uint32_t size = directory_size_[entry];
  const std::uint32_t moved = directory_size_[entry + 1];
  std::copy_n(from.head.begin(), moved, &into.head[size]);
  std::copy_n(from.node.begin(), moved, &into.node[size]);
  std::copy_n(from.age.begin(), moved, &into.age[size]);
  directory_size_[entry] = static_cast<std::uint16_t>(size + moved);
  directory_oldest_[entry] = std::min(directory_oldest_[entry], directory_oldest_[entry + 1]);
  free_blocks_[free_block_count_++] = directory_block_[entry + 1];
  close_directory(first_byte, entry + 1, 1);
}

template <std::uint32_t RingSize>
typename OrderedTrees<RingSize>::Place OrderedTrees<RingSize>::insert_entry(std::uint8_t first_byte,
                                                                            Place place) {
  if (directory_size_[place.entry] == BLOCK) {
    // A full block gives its upper half to a new block after it.
    const std::uint16_t added = free_blocks_[--free_block_count_];
    open_directory(first_byte, place.entry + 1, 1);
    const Block& full = block_at(place.entry);
    Block& upper = blocks_[added];
    std::copy(&full.head[HALF_BLOCK], full.head.end(), upper.head.begin());
    std::copy(&full.node[HALF_BLOCK], full.node.end(), upper.node.begin());
    std::copy(&full.age[HALF_BLOCK], full.age.end(), upper.age.begin());
    directory_block_[place.entry + 1] = added;
    directory_head_[place.entry + 1] = upper.head[0];
    directory_size_[place.entry] = HALF_BLOCK;
    directory_size_[place.entry + 1] = BLOCK - HALF_BLOCK;
    refresh_oldest(place.entry);
    refresh_oldest(place.entry + 1);
    if (place.index > HALF_BLOCK) {
      ++place.entry;
      place.index -= HALF_BLOCK;
    }
  }
  Block& block = block_at(place.entry);
  const std::uint32_t size = directory_size_[place.entry]++;
  std::copy_backward(&block.head[place.index], &block.head[size], &block.head[size + 1]);
  std::copy_backward(&block.node[place.index], &block.node[size], &block.node[size + 1]);
  std::copy_backward(&block.age[place.index], &block.age[size], &block.age[size + 1]);
  return place;
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::erase_entry(std::uint8_t first_byte, Place place) {
  std::uint32_t entry = place.entry;
  Block& block = block_at(entry);
  const StoredAge age = block.age[place.index];
  const std::uint32_t size = --directory_size_[entry];
  if (size == 0) {
    free_blocks_[free_block_count_++] = directory_block_[entry];
    close_directory(first_byte, entry, 1);
    return;
  }
  std::copy(&block.head[place.index + 1], &block.head[size + 1], &block.head[place.index]);
  std::copy(&block.node[place.index + 1], &block.node[size + 1], &block.node[place.index]);
  std::copy(&block.age[place.index + 1], &block.age[size + 1], &block.age[place.index]);
  if (place.index == 0) directory_head_[entry] = block.head[0];
  if (age == directory_oldest_[entry]) refresh_oldest(entry);
  // Neighbours that fit in half a block together become one, which bounds the number of
  // blocks a tree takes.
  for (;;) {
    if (entry > directory_begin_[first_byte] &&
        directory_size_[entry - 1] + directory_size_[entry] <= HALF_BLOCK) {
      merge_next(first_byte, --entry);
    } else if (entry + 1 < directory_begin_[first_byte + 1] &&
               directory_size_[entry] + directory_size_[entry + 1] <= HALF_BLOCK) {
      merge_next(first_byte, entry);
    } else {
      break;
    }
  }
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::adopt(const std::uint8_t* window, std::uint8_t first_byte,
                                   const std::uint16_t* nodes, const std::uint32_t* ages,
                                   std::uint32_t count, std::uint32_t next_age) {
  const std::uint32_t blocks = (count + ADOPTED_FILL - 1) / ADOPTED_FILL;
  const std::uint32_t first = directory_begin_[first_byte];
  open_directory(first_byte, first, blocks);
  for (std::uint32_t b = 0; b < blocks; ++b) {
    const std::uint32_t entry = first + b;
    const std::uint16_t taken = free_blocks_[--free_block_count_];
    Block& block = blocks_[taken];
    const std::uint32_t from = b * ADOPTED_FILL;
    const std::uint32_t size = std::min(count - from, ADOPTED_FILL);
    for (std::uint32_t k = 0; k < size; ++k) {
      const std::uint16_t node = nodes[from + k];
      block.head[k] = load_u64_ordered(&window[node + 1]);
      block.node[k] = node;
      block.age[k] = stored_age(ages[from + k]);
    }
    directory_block_[entry] = taken;
    directory_head_[entry] = block.head[0];
    directory_size_[entry] = static_cast<std::uint16_t>(size);
    refresh_oldest(entry);
  }
  next_age_[first_byte] = next_age;
  insertions_[first_byte] = 0;
}

template <std::uint32_t RingSize>
std::uint32_t OrderedTrees<RingSize>::release(std::uint8_t first_byte, std::uint16_t* nodes,
                                              std::uint32_t* ages) {
  const std::uint32_t first = directory_begin_[first_byte];
  const std::uint32_t end = directory_begin_[first_byte + 1];
  std::uint32_t count = 0;
  for (std::uint32_t entry = first; entry < end; ++entry) {
    const Block& block = block_at(entry);
    for (std::uint32_t k = 0; k < directory_size_[entry]; ++k) {
      nodes[count] = block.node[k];
      ages[count] = age_of(block.age[k]);
      ++count;
    }
    free_blocks_[free_block_count_++] = directory_block_[entry];
  }
  close_directory(first_byte, first, end - first);
  return count;
}

template <std::uint32_t RingSize>
typename OrderedTrees<RingSize>::Match OrderedTrees<RingSize>::insert(const std::uint8_t* window,
                                                                      std::uint32_t node) {
  const std::uint8_t first_byte = window[node];
  const StringKey key(&window[node]);
  ++insertions_[first_byte];

  // The key's neighbours in key order: `at` is where it goes, after the entries below it.
  // It is below the first entry of its block only in the tree's first block.
  const Place at = find(key, window, first_byte);
  const std::uint32_t size = directory_size_[at.entry];
  const bool has_before = at.index > 0;
  const bool has_after = at.index < size || at.entry + 1 < directory_begin_[first_byte + 1];
  const Place before{at.entry, at.index - 1};
  const Place after = at.index < size ? at : Place{at.entry + 1, 0};
  const std::uint32_t after_length = has_after ? shared_bytes(key, window, after) : 0;
  if (after_length == LOOKAHEAD_SIZE) [[unlikely]] {
    // An equal string: the new node takes its place and its age.
    std::uint16_t& slot = block_at(after.entry).node[after.index];
    const std::uint32_t replaced = slot;
    slot = static_cast<std::uint16_t>(node);
    return {LOOKAHEAD_SIZE, replaced};
  }
  const std::uint32_t before_length = has_before ? shared_bytes(key, window, before) : 0;

  // The match is the oldest node of the run of entries that share the longest length with the
  // key, on one side of it or on both.
  const std::uint32_t longest = std::max(before_length, after_length);
  const Place first =
      before_length == longest ? run_start(key, window, first_byte, before, longest) : after;
  const Place last =
      after_length == longest ? run_end(key, window, first_byte, after, longest) : before;
  const Match found{longest, oldest_between(first, last)};

  // The new node is the youngest, so the oldest age of its block stays.
  const Place added = insert_entry(first_byte, at);
  Block& block = block_at(added.entry);
  block.head[added.index] = key.head;
  block.node[added.index] = static_cast<std::uint16_t>(node);
  block.age[added.index] = stored_age(next_age_[first_byte]++);
  if (added.index == 0) directory_head_[added.entry] = key.head;
  return found;
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::remove(const std::uint8_t* window, std::uint32_t node) {
  const std::uint8_t first_byte = window[node];
  const StringKey key(&window[node]);
  Place at = find(key, window, first_byte);
  const std::uint32_t end = directory_begin_[first_byte + 1];
  if (at.index == directory_size_[at.entry]) {
    if (at.entry + 1 == end) return;
    at = {at.entry + 1, 0};
  }
  Block& block = block_at(at.entry);
  if (block.node[at.index] != node) return;

  // With two children (both neighbours younger), the predecessor takes the removed node's
  // place in the link form, and so its age.
  const StoredAge age = block.age[at.index];
  const bool has_before = at.index > 0 || at.entry > directory_begin_[first_byte];
  const bool has_after = at.index + 1 < directory_size_[at.entry] || at.entry + 1 < end;
  if (has_before && has_after) {
    const Place before = at.index > 0 ? Place{at.entry, at.index - 1}
                                      : Place{at.entry - 1, directory_size_[at.entry - 1] - 1u};
    const Place after = at.index + 1 < directory_size_[at.entry] ? Place{at.entry, at.index + 1}
                                                                 : Place{at.entry + 1, 0};
    StoredAge& before_age = block_at(before.entry).age[before.index];
    if (before_age > age && block_at(after.entry).age[after.index] > age) {
      before_age = age;
      directory_oldest_[before.entry] = std::min(directory_oldest_[before.entry], age);
    }
  }
  erase_entry(first_byte, at);
}

template class OrderedTrees<WINDOW_SIZE>;
template class OrderedTrees<4 * WINDOW_SIZE>;

}  // namespace crushlet
