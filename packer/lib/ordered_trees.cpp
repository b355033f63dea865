#include "ordered_trees.h"

#include <algorithm>

namespace crushlet {

using match_trees_detail::common_prefix_past_head;
using match_trees_detail::load_u64_ordered;
using match_trees_detail::StringKey;

namespace {

template <typename Tag>
Tag oldest_of(const Tag* tags, std::uint32_t count, Tag youngest) {
  // Kept free of early exits so that it becomes vector minimums.
  Tag oldest = youngest;
  for (std::uint32_t k = 0; k < count; ++k) oldest = std::min(oldest, tags[k]);
  return oldest;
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

// The farthest distance below `count` up to which `holds` is true, given that it is true for
// a leading stretch of distances from 0, which is not asked. Steps of 1, 2, 4, ... and then a
// binary search: the runs sought are mostly short, so their ends are mostly near.
template <typename Holds>
std::uint32_t farthest_holding(std::uint32_t count, Holds holds) {
  std::uint32_t known = 0;
  std::uint32_t step = 1;
  while (known + step < count && holds(known + step)) {
    known += step;
    step *= 2;
  }
  return last_holding(known, std::min(known + step, count) - known, holds);
}

// Whether strings share at least a given number of bytes with a key: from bytes 1 to 8 alone
// for up to 8, a mask of the bytes that must agree.
class SharesWithKey {
 public:
  SharesWithKey(const StringKey& key, const std::uint8_t* window, std::uint32_t length)
      : key_(key),
        window_(window),
        length_(length),
        mask_(length <= 1 ? 0 : ~std::uint64_t{0} << (64 - 8 * std::min(length - 1, 8u))) {}
  // For the string whose bytes 1 to 8 are `head`, of the node in `tag`, read only past them.
  template <typename Tag>
  bool operator()(std::uint64_t head, const Tag& tag) const {
    if (((head ^ key_.head) & mask_) != 0) return false;
    if (length_ <= 9) return true;
    bool key_is_greater;
    return common_prefix_past_head(key_, &window_[tag & 0xFFFF], key_is_greater) >= length_;
  }
  template <typename Tag>
  bool operator()(const Tag& tag) const {
    return (*this)(load_u64_ordered(&window_[(tag & 0xFFFF) + 1]), tag);
  }

 private:
  const StringKey& key_;
  const std::uint8_t* window_;
  std::uint32_t length_;
  std::uint64_t mask_;
};

}  // namespace

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::clear() {
  directory_begin_.fill(0);
  next_age_.fill(0);
  insertions_.fill(0);
  searches_.fill(0);
  // Block 0 is taken first, so that a few trees touch only the start of the blocks.
  for (std::uint32_t i = 0; i < MAX_BLOCKS; ++i) {
    free_blocks_[i] = static_cast<std::uint16_t>(MAX_BLOCKS - 1 - i);
  }
  free_block_count_ = MAX_BLOCKS;
  block_of_.fill(NO_BLOCK);
}

template <std::uint32_t RingSize>
std::uint16_t OrderedTrees<RingSize>::take_block() {
  const std::uint16_t taken = free_blocks_[--free_block_count_];
  blocks_[taken].tag.fill(NO_NODE);
  return taken;
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::note_block(std::uint32_t entry, std::uint32_t from) {
  const std::uint16_t block = directory_block_[entry];
  const Block& entries = blocks_[block];
  for (std::uint32_t k = from; k < directory_size_[entry]; ++k) {
    block_of_[node_of(entries.tag[k])] = block;
  }
}

template <std::uint32_t RingSize>
std::uint32_t OrderedTrees<RingSize>::compare(const StringKey& key, const std::uint8_t* window,
                                              std::uint64_t head, const Tag& tag,
                                              bool& key_is_greater) {
  if (head != key.head) [[likely]] {
    key_is_greater = key.head > head;
    return 1 + static_cast<std::uint32_t>(std::countl_zero(key.head ^ head)) / 8;
  }
  return common_prefix_past_head(key, &window[node_of(tag)], key_is_greater);
}

template <std::uint32_t RingSize>
std::uint32_t OrderedTrees<RingSize>::shared_bytes(const StringKey& key, const std::uint8_t* window,
                                                   Place place) {
  const Block& block = block_at(place.entry);
  bool key_is_greater;
  const Tag tag = block.tag[place.index];
  return compare(key, window, head_of(window, tag), tag, key_is_greater);
}

// One step of an insertion or removal, called from one place: kept in its caller, so that
// it shares the caller's registers instead of passing them through a call.
template <std::uint32_t RingSize>
[[gnu::always_inline]] inline typename OrderedTrees<RingSize>::Place OrderedTrees<RingSize>::find(
    const StringKey& key, const std::uint8_t* window, std::uint8_t first_byte) {
  const std::uint32_t first = directory_begin_[first_byte];
  const std::uint32_t entry =
      last_holding(first, directory_begin_[first_byte + 1] - first, [&](std::uint32_t e) {
        bool key_is_greater;
        compare(key, window, directory_head_[e], block_at(e).tag[0], key_is_greater);
        return key_is_greater;
      });
  return {entry, count_below(key, window, entry)};
}

// In the block, a fixed number of steps: entries past its size count as above the key, whatever
// the string that their node's bytes happen to make.
template <std::uint32_t RingSize>
[[gnu::always_inline]] inline std::uint32_t OrderedTrees<RingSize>::count_below(
    const StringKey& key, const std::uint8_t* window, std::uint32_t entry) {
  const Block& block = block_at(entry);
  const std::uint32_t size = directory_size_[entry];
  // Each step adds its width under a mask, as which way it goes is hard to foresee; heads that
  // agree are rare enough for a branch. A head takes two loads one after the other (the entry,
  // then its string), so both heads that the next step may compare with are asked for before
  // this step's comparison is known, and the comparison then selects one.
  auto head_at = [&](std::uint32_t k) { return head_of(window, block.tag[k]); };
  auto below = [&](std::uint32_t k, std::uint64_t head) -> std::uint32_t {
    const bool in_block = k < size;
    std::uint32_t key_is_greater = in_block & (key.head > head);
    if (head == key.head) [[unlikely]] {
      bool greater;
      common_prefix_past_head(key, &window[node_of(block.tag[k])], greater);
      key_is_greater = greater && in_block;
    }
    return key_is_greater;
  };
  std::uint32_t count_below = 0;
  std::uint64_t head = head_at(BLOCK / 2 - 1);
  // The last step (of 1) is followed by one more comparison, at count_below itself.
  for (std::uint32_t step = BLOCK / 2; step != 0; step /= 2) {
    const std::uint32_t next = std::max(step / 2, 1u);
    const std::uint64_t head_if_below = head_at(count_below + next - 1);
    const std::uint64_t head_if_above = head_at(count_below + step + next - 1);
    const std::uint64_t mask = 0 - std::uint64_t{below(count_below + step - 1, head)};
    count_below += step & static_cast<std::uint32_t>(mask);
    head = head_if_below ^ ((head_if_below ^ head_if_above) & mask);
  }
  count_below += below(count_below, head);
  return count_below;
}

// The node is in its block once: its index is gathered from the whole block, with no early
// exit, so that the loop becomes vector comparisons.
template <std::uint32_t RingSize>
[[gnu::always_inline]] inline std::uint32_t OrderedTrees<RingSize>::index_in_block(
    const Block& block, std::uint32_t node) {
  std::uint32_t index = 0;
  for (std::uint32_t k = 0; k < BLOCK; ++k) {
    index |= k & (0 - std::uint32_t{(block.tag[k] & 0xFFFF) == static_cast<Tag>(node)});
  }
  return index;
}

template <std::uint32_t RingSize>
[[gnu::always_inline]] inline bool OrderedTrees<RingSize>::place_in_lagged_block(
    const StringKey& key, std::uint8_t first_byte, const std::uint8_t* window, std::uint32_t node,
    Place& at) {
  static_assert((RingSize & (RingSize - 1)) == 0);
  const std::uint32_t lag = predecessor_lag_[first_byte];
  const std::uint32_t earlier = (node - lag) & (RingSize - 1);
  const std::uint16_t held = block_of_[earlier];
  if (lag == 0 || held == NO_BLOCK || window[earlier] != first_byte) return false;
  // find() takes the tree's last block whose first entry orders below the key, or its first
  // block: this one, where its first entry does (or it is the first) and the next one's does
  // not (or there is none).
  const std::uint32_t entry = entry_of_[held];
  auto first_entry_below_key = [&](std::uint32_t e) {
    bool key_is_greater;
    compare(key, window, directory_head_[e], block_at(e).tag[0], key_is_greater);
    return key_is_greater;
  };
  if (entry > directory_begin_[first_byte] && !first_entry_below_key(entry)) return false;
  if (entry + 1 < directory_begin_[first_byte + 1] && first_entry_below_key(entry + 1)) {
    return false;
  }
  at = {entry, count_below(key, window, entry)};
  return true;
}

template <std::uint32_t RingSize>
typename OrderedTrees<RingSize>::Place OrderedTrees<RingSize>::run_end(const StringKey& key,
                                                                       const std::uint8_t* window,
                                                                       std::uint8_t first_byte,
                                                                       Place start,
                                                                       std::uint32_t length) {
  const SharesWithKey shares(key, window, length);
  const Block& block = block_at(start.entry);
  const std::uint32_t size = directory_size_[start.entry];
  const std::uint32_t index = size - 1;
  if (!shares(block.tag[index])) {
    return {start.entry, start.index + farthest_holding(size - start.index, [&](std::uint32_t d) {
                           return shares(block.tag[start.index + d]);
                         })};
  }
  // The run reaches the block's end: it ends in the last block whose first entry is in it.
  const std::uint32_t entry =
      start.entry +
      farthest_holding(directory_begin_[first_byte + 1] - start.entry, [&](std::uint32_t d) {
        const std::uint32_t e = start.entry + d;
        return shares(directory_head_[e], block_at(e).tag[0]);
      });
  if (entry == start.entry) return {entry, index};
  // The run's end is anywhere in this block: a plain binary search.
  const Block& last = block_at(entry);
  return {entry, last_holding(0, directory_size_[entry],
                              [&](std::uint32_t k) { return shares(last.tag[k]); })};
}

template <std::uint32_t RingSize>
typename OrderedTrees<RingSize>::Place OrderedTrees<RingSize>::run_start(const StringKey& key,
                                                                         const std::uint8_t* window,
                                                                         std::uint8_t first_byte,
                                                                         Place end,
                                                                         std::uint32_t length) {
  const SharesWithKey shares(key, window, length);
  const Block& block = block_at(end.entry);
  if (!shares(block.tag[0])) {
    const std::uint32_t back = farthest_holding(
        end.index + 1, [&](std::uint32_t d) { return shares(block.tag[end.index - d]); });
    return {end.entry, end.index - back};
  }
  // The run reaches the block's start: the blocks before whose first entries are in it are in
  // it whole, and it may start in the block before them.
  const std::uint32_t first = directory_begin_[first_byte];
  if (shares(directory_head_[first], block_at(first).tag[0])) return {first, 0};
  const std::uint32_t entry =
      end.entry - farthest_holding(end.entry - first + 1, [&](std::uint32_t d) {
        const std::uint32_t e = end.entry - d;
        return shares(directory_head_[e], block_at(e).tag[0]);
      });
  const Block& before = block_at(entry - 1);
  const std::uint32_t last = directory_size_[entry - 1] - 1u;
  if (!shares(before.tag[last])) return {entry, 0};
  // The run starts anywhere in this block after its first entry: a plain binary search for
  // the last entry outside it.
  return {entry - 1,
          1 + last_holding(0, last, [&](std::uint32_t k) { return !shares(before.tag[k]); })};
}

template <std::uint32_t RingSize>
std::uint16_t OrderedTrees<RingSize>::oldest_between(Place first, Place last) {
  // The oldest tag names its node: the two partial blocks at the ends and the whole blocks
  // between them.
  const Block& first_block = block_at(first.entry);
  if (first.entry == last.entry) {
    return node_of(
        oldest_of(&first_block.tag[first.index], last.index + 1 - first.index, YOUNGEST));
  }
  const Tag in_first = oldest_of(&first_block.tag[first.index],
                                 directory_size_[first.entry] - first.index, YOUNGEST);
  const Tag in_last = oldest_of(block_at(last.entry).tag.data(), last.index + 1, YOUNGEST);
  for (std::uint32_t entry = first.entry + 1; entry < last.entry; ++entry) {
    if (oldest_stale_[directory_block_[entry]]) refresh_oldest(entry);
  }
  const Tag in_between =
      oldest_of(&directory_oldest_[first.entry + 1], last.entry - first.entry - 1, YOUNGEST);
  return node_of(std::min({in_first, in_last, in_between}));
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::refresh_oldest(std::uint32_t entry) {
  directory_oldest_[entry] =
      oldest_of(block_at(entry).tag.data(), directory_size_[entry], YOUNGEST);
  oldest_stale_[directory_block_[entry]] = false;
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
  renumber(entry + count);
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::renumber(std::uint32_t from) {
  for (std::uint32_t entry = from; entry < directory_begin_[256]; ++entry) {
    entry_of_[directory_block_[entry]] = static_cast<std::uint16_t>(entry);
  }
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
  renumber(entry);
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::merge_next(std::uint8_t first_byte, std::uint32_t entry) {
  Block& into = block_at(entry);
  const Block& from = block_at(entry + 1);
  const std::uint32_t size = directory_size_[entry];
  const std::uint32_t moved = directory_size_[entry + 1];
  std::copy_n(from.tag.begin(), moved, &into.tag[size]);
  directory_size_[entry] = static_cast<std::uint16_t>(size + moved);
  note_block(entry, size);
  directory_oldest_[entry] = std::min(directory_oldest_[entry], directory_oldest_[entry + 1]);
  oldest_stale_[directory_block_[entry]] |= oldest_stale_[directory_block_[entry + 1]];
  free_blocks_[free_block_count_++] = directory_block_[entry + 1];
  close_directory(first_byte, entry + 1, 1);
}

// Kept in its caller, as find is.
template <std::uint32_t RingSize>
[[gnu::always_inline]] inline typename OrderedTrees<RingSize>::Place
OrderedTrees<RingSize>::insert_entry(const std::uint8_t* window, std::uint8_t first_byte,
                                     Place place) {
  if (directory_size_[place.entry] == BLOCK) {
    // A full block gives its upper half to a new block after it.
    const std::uint16_t added = take_block();
    open_directory(first_byte, place.entry + 1, 1);
    Block& full = block_at(place.entry);
    Block& upper = blocks_[added];
    std::copy(&full.tag[HALF_BLOCK], full.tag.end(), upper.tag.begin());
    std::fill(&full.tag[HALF_BLOCK], full.tag.end(), NO_NODE);
    directory_block_[place.entry + 1] = added;
    entry_of_[added] = static_cast<std::uint16_t>(place.entry + 1);
    directory_head_[place.entry + 1] = head_of(window, upper.tag[0]);
    directory_size_[place.entry] = HALF_BLOCK;
    directory_size_[place.entry + 1] = BLOCK - HALF_BLOCK;
    note_block(place.entry + 1, 0);
    mark_oldest_stale(place.entry);
    mark_oldest_stale(place.entry + 1);
    if (place.index > HALF_BLOCK) {
      ++place.entry;
      place.index -= HALF_BLOCK;
    }
  }
  Block& block = block_at(place.entry);
  const std::uint32_t size = directory_size_[place.entry]++;
  std::copy_backward(&block.tag[place.index], &block.tag[size], &block.tag[size + 1]);
  return place;
}

// Kept in its caller, as find is.
template <std::uint32_t RingSize>
[[gnu::always_inline]] inline void OrderedTrees<RingSize>::erase_entry(const std::uint8_t* window,
                                                                       std::uint8_t first_byte,
                                                                       Place place) {
  std::uint32_t entry = place.entry;
  Block& block = block_at(entry);
  const Tag tag = block.tag[place.index];
  block_of_[node_of(tag)] = NO_BLOCK;
  const std::uint32_t size = --directory_size_[entry];
  if (size == 0) {
    free_blocks_[free_block_count_++] = directory_block_[entry];
    close_directory(first_byte, entry, 1);
    return;
  }
  std::copy(&block.tag[place.index + 1], &block.tag[size + 1], &block.tag[place.index]);
  block.tag[size] = NO_NODE;
  // Stored and marked whether or not they change: a test of it would be hard to foresee.
  directory_head_[entry] = head_of(window, block.tag[0]);
  oldest_stale_[directory_block_[entry]] |= tag == directory_oldest_[entry];
  // Neighbours that fit in half a block together become one, which bounds the number of
  // blocks a tree takes. Both neighbours are asked in one test, which is seldom true, where
  // whether the block alone is below half full would be hard to foresee. A missing neighbour
  // is named by the block itself, so that its size can be read, and then counts for nothing.
  const std::uint32_t before = entry > directory_begin_[first_byte] ? entry - 1 : entry;
  const std::uint32_t after = entry + 1 < directory_begin_[first_byte + 1] ? entry + 1 : entry;
  const bool merges = (before != entry && directory_size_[before] + size <= HALF_BLOCK) ||
                      (after != entry && size + directory_size_[after] <= HALF_BLOCK);
  if (!merges) [[likely]]
    return;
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
    const std::uint16_t taken = take_block();
    Block& block = blocks_[taken];
    const std::uint32_t from = b * ADOPTED_FILL;
    const std::uint32_t size = std::min(count - from, ADOPTED_FILL);
    for (std::uint32_t k = 0; k < size; ++k) {
      const std::uint16_t node = nodes[from + k];
      block.tag[k] = make_tag(ages[from + k], node);
    }
    directory_block_[entry] = taken;
    entry_of_[taken] = static_cast<std::uint16_t>(entry);
    directory_head_[entry] = head_of(window, block.tag[0]);
    directory_size_[entry] = static_cast<std::uint16_t>(size);
    note_block(entry, 0);
    refresh_oldest(entry);
  }
  next_age_[first_byte] = next_age;
  insertions_[first_byte] = 0;
  searches_[first_byte] = 0;
  predecessor_lag_[first_byte] = 0;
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
      nodes[count] = node_of(block.tag[k]);
      ages[count] = age_of(block.tag[k]);
      block_of_[nodes[count]] = NO_BLOCK;
      ++count;
    }
    free_blocks_[free_block_count_++] = directory_block_[entry];
  }
  close_directory(first_byte, first, end - first);
  return count;
}

template <std::uint32_t RingSize>
template <bool FindsMatch>
typename OrderedTrees<RingSize>::Match OrderedTrees<RingSize>::insert(const std::uint8_t* window,
                                                                      std::uint32_t node) {
  const std::uint8_t first_byte = window[node];
  const StringKey key(&window[node]);
  ++insertions_[first_byte];

  // The key's neighbours in key order: `at` is where it goes, after the entries below it.
  // It is below the first entry of its block only in the tree's first block.
  // Strings that arrive in rising order go after the tree's last entry: asked first, from
  // bytes 1 to 8 alone. Strings that repeat their steps mostly go into the block of the node
  // that went in as many positions before them as the last searched key's predecessor did,
  // and are then searched for only in that block. Only the others are searched for in all.
  const std::uint32_t last_entry = directory_begin_[first_byte + 1] - 1u;
  const std::uint32_t last_size = directory_size_[last_entry];
  Place at{last_entry, last_size};
  if (!(key.head > head_of(window, block_at(last_entry).tag[last_size - 1])) &&
      !place_in_lagged_block(key, first_byte, window, node, at)) {
    at = find(key, window, first_byte);
    ++searches_[first_byte];
    // Learn how far back the predecessor went in, for the next insertion into this tree.
    std::uint32_t lag = 0;
    if (at.index > 0) {
      lag = (node - node_of(block_at(at.entry).tag[at.index - 1])) & (RingSize - 1);
    } else if (at.entry > directory_begin_[first_byte]) {
      lag = (node - node_of(block_at(at.entry - 1).tag[directory_size_[at.entry - 1] - 1u])) &
            (RingSize - 1);
    }
    predecessor_lag_[first_byte] = static_cast<std::uint16_t>(lag);
  }
  const std::uint32_t size = directory_size_[at.entry];
  const bool has_before = at.index > 0;
  const bool has_after = at.index < size || at.entry + 1 < directory_begin_[first_byte + 1];
  const Place before{at.entry, at.index - 1};
  const Place after = at.index < size ? at : Place{at.entry + 1, 0};
  const std::uint32_t after_length = has_after ? shared_bytes(key, window, after) : 0;
  if (after_length == LOOKAHEAD_SIZE) [[unlikely]] {
    // An equal string: the new node takes its place and its age.
    const std::uint32_t replaced = node_of(block_at(after.entry).tag[after.index]);
    take_entry(after, node);
    return {LOOKAHEAD_SIZE, replaced};
  }
  Match found{0, 0};
  if constexpr (FindsMatch) {
    const std::uint32_t before_length = has_before ? shared_bytes(key, window, before) : 0;
    // The match is the oldest node of the run of entries that share the longest length with
    // the key, on one side of it or on both. A shorter match than a reference can send goes
    // out as a literal, whatever its node, and its run may be the whole tree: it is not
    // looked for.
    found.length = std::max(before_length, after_length);
    if (found.length >= MIN_MATCH_LENGTH) {
      const Place first = before_length == found.length
                              ? run_start(key, window, first_byte, before, found.length)
                              : after;
      const Place last = after_length == found.length
                             ? run_end(key, window, first_byte, after, found.length)
                             : before;
      found.node = oldest_between(first, last);
    }
  }

  // The new node is the youngest, so the oldest age of its block stays.
  const Place added = insert_entry(window, first_byte, at);
  Block& block = block_at(added.entry);
  block.tag[added.index] = make_tag(next_age_[first_byte]++, node);
  block_of_[node] = directory_block_[added.entry];
  directory_head_[added.entry] = head_of(window, block.tag[0]);
  return found;
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::remove(const std::uint8_t* window, std::uint32_t node) {
  const std::uint16_t held = block_of_[node];
  if (held == NO_BLOCK) return;
  const std::uint8_t first_byte = window[node];
  const std::uint32_t end = directory_begin_[first_byte + 1];
  const Block& block = blocks_[held];
  const std::uint32_t entry = entry_of_[held];
  // Where strings arrive in order, the oldest leave from the front of their blocks, so that
  // place is asked first.
  const std::uint32_t index = node_of(block.tag[0]) == node ? 0 : index_in_block(block, node);
  const Place at{entry, index};

  // With two children (both neighbours younger), the predecessor takes the removed node's
  // place in the link form, and so its age.
  const Tag tag = block.tag[at.index];
  const bool has_before = at.index > 0 || at.entry > directory_begin_[first_byte];
  const bool has_after = at.index + 1 < directory_size_[at.entry] || at.entry + 1 < end;
  if (has_before && has_after) {
    const Place before = at.index > 0 ? Place{at.entry, at.index - 1}
                                      : Place{at.entry - 1, directory_size_[at.entry - 1] - 1u};
    const Place after = at.index + 1 < directory_size_[at.entry] ? Place{at.entry, at.index + 1}
                                                                 : Place{at.entry + 1, 0};
    // Tags order by age first.
    Tag& before_tag = block_at(before.entry).tag[before.index];
    if (before_tag > tag && block_at(after.entry).tag[after.index] > tag) {
      before_tag = with_node(tag, node_of(before_tag));
      directory_oldest_[before.entry] = std::min(directory_oldest_[before.entry], before_tag);
    }
  }
  erase_entry(window, first_byte, at);
}

template <std::uint32_t RingSize>
bool OrderedTrees<RingSize>::replace(const std::uint8_t* window, std::uint32_t copy,
                                     std::uint32_t node) {
  const std::uint16_t held = block_of_[copy];
  if (held == NO_BLOCK) return false;
  ++insertions_[window[node]];
  take_entry(Place{entry_of_[held], index_in_block(blocks_[held], copy)}, node);
  return true;
}

template <std::uint32_t RingSize>
void OrderedTrees<RingSize>::take_entry(Place place, std::uint32_t node) {
  Tag& slot = block_at(place.entry).tag[place.index];
  const Tag taken_over = with_node(slot, node);
  // The block's oldest names a node, which may be the one replaced.
  if (directory_oldest_[place.entry] == slot) directory_oldest_[place.entry] = taken_over;
  block_of_[node_of(slot)] = NO_BLOCK;
  block_of_[node] = directory_block_[place.entry];
  slot = taken_over;
}

template class OrderedTrees<WINDOW_SIZE>;
template class OrderedTrees<2 * WINDOW_SIZE>;
template OrderedTrees<WINDOW_SIZE>::Match OrderedTrees<WINDOW_SIZE>::insert<true>(
    const std::uint8_t*, std::uint32_t);
template OrderedTrees<WINDOW_SIZE>::Match OrderedTrees<WINDOW_SIZE>::insert<false>(
    const std::uint8_t*, std::uint32_t);
template OrderedTrees<2 * WINDOW_SIZE>::Match OrderedTrees<2 * WINDOW_SIZE>::insert<true>(
    const std::uint8_t*, std::uint32_t);
template OrderedTrees<2 * WINDOW_SIZE>::Match OrderedTrees<2 * WINDOW_SIZE>::insert<false>(
    const std::uint8_t*, std::uint32_t);

}  // namespace crushlet
