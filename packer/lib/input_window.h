// The window of a walk that inserts only some coding positions, stored ahead in long runs.
//
// The walk on the coding thread (tree_walk.h) stores one input byte into its 4096-byte ring at
// every coding position: input byte j goes to ring position (4078 + j) mod 4096 (and to its
// mirror copy below 18). Bytes past the input's end are never stored, so the ring keeps what
// it held there: the input byte 4096 places earlier, or zero if that lies before the start.
//
// A walk that inserts only some positions keeps its strings in a ring twice as long
// (LongRingMatchTrees), the string of index j at (4078 + j) mod 8192, which is its window
// position mod 4096. When it inserts index i, its trees hold the strings of indexes i - 4078 to
// i - 1, which together with the new string cover the bytes of indexes i - 4078 to i + 17.
// The long ring holds those and 4078 bytes more, so it can be stored 4078 bytes ahead of the
// position at a time, in one copy, rather than a few bytes before each insertion. A ring four
// times as long, stored further ahead, measured 2 to 3 % slower on 2 cores and on all: its
// links, parents and window take twice the cache. Removing a node reads no string. The bytes
// past the input's end are stored as the short ring would hold them, so every string reads the
// same bytes as in the coding thread's walk.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "coder_constants.h"
#include "input_ring.h"

namespace crushlet {

// How far a window may be stored: input bytes up to `limit` (exclusive, in indexes), and
// whether the input ends at `length` (then `limit` is length + 17).
// In 64 bits: near 4 GiB, index + 17 and the bytes stored ahead pass 2^32.
struct StoreLimit {
  std::uint64_t limit;
  std::uint64_t length;  // UNKNOWN_LENGTH while the input goes on
};
inline constexpr std::uint64_t UNKNOWN_LENGTH = std::uint64_t{1} << 32;

// The limit that `progress` allows now.
inline StoreLimit store_limit(const InputProgress& progress) {
  const bool ended = progress.ended();
  const std::uint32_t written = progress.written();
  if (!ended) return {written, UNKNOWN_LENGTH};
  return {std::uint64_t{written} + (LOOKAHEAD_SIZE - 1), written};
}

template <std::uint32_t RingSize>
class InputWindow {
 public:
  using Window = std::array<std::uint8_t, RingSize + LOOKAHEAD_SIZE>;

  // Sets `window` as the walk begins: zeros, with the input from index `first` on (at ring
  // position 4078 + first). A walk that takes over trees at index i starts at i - 4078, the
  // oldest string in them: the bytes before may have left the input ring.
  InputWindow(Window& window, const InputRing& input, StoreLimit limit, std::uint32_t first = 0)
      : window_(window), input_(input), stored_(first) {
    window_.fill(0);
    store_up_to(
        std::min<std::uint64_t>(std::uint64_t{first} + LOOKAHEAD_SIZE + STORE_AHEAD, limit.limit),
        limit.length);
  }

  // Makes sure that the bytes up to index + 17 are stored; `limit` must reach that far.
  void fill_for(std::uint32_t index, const StoreLimit& limit) {
    if (stored_ >= std::uint64_t{index} + LOOKAHEAD_SIZE) [[likely]]
      return;
    store_up_to(std::min(std::uint64_t{index} + LOOKAHEAD_SIZE + STORE_AHEAD, limit.limit),
                limit.length);
  }

 private:
  static constexpr std::uint32_t STORE_AHEAD = RingSize - WINDOW_SIZE - LOOKAHEAD_SIZE;
  static constexpr std::uint32_t RING_MASK = RingSize - 1;
  // Stored up to STORE_AHEAD bytes past index + 17, the ring still holds the oldest string's.
  static_assert(RingSize >= WINDOW_SIZE + LOOKAHEAD_SIZE + STORE_AHEAD);

  // Stores the bytes of indexes stored_ to target - 1: input bytes, then the ones past the end.
  void store_up_to(std::uint64_t target, std::uint64_t length) {
    // A walk that has not inserted for a long while stores only the last ring's length: the
    // bytes before would be stored over in this same call, and may have left the input ring.
    if (target - stored_ > RingSize && target > stored_) stored_ = target - RingSize;
    while (stored_ < target) {
      const auto position = static_cast<std::uint32_t>(START_POSITION + stored_) & RING_MASK;
      auto count = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(target - stored_, RingSize - position));
      if (stored_ < length) {
        count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, length - stored_));
        input_.copy_out(&window_[position], static_cast<std::uint32_t>(stored_), count);
      } else {
        for (std::uint32_t k = 0; k < count; ++k) {
          const std::uint64_t index = stored_ + k;
          window_[position + k] =
              index >= WINDOW_SIZE ? input_[static_cast<std::uint32_t>(index - WINDOW_SIZE)] : 0;
        }
      }
      if (position < LOOKAHEAD_SIZE) {
        std::memcpy(&window_[RingSize + position], &window_[position],
                    std::min(count, LOOKAHEAD_SIZE - position));
      }
      stored_ += count;
    }
  }

  Window& window_;
  const InputRing& input_;
  std::uint64_t stored_ = 0;  // the bytes of indexes 0 .. stored_ - 1 have been stored
};

}  // namespace crushlet
