// The window of a walk that inserts only some coding positions, filled from the input in runs.
//
// The walk on the coding thread (tree_walk.h) stores one input byte into the window at every
// coding position: input byte j goes to ring position (4078 + j) mod 4096 (and to its mirror
// copy below 18), and bytes past the input's end are never stored, so the ring keeps what it
// held there. A walk that inserts only some positions needs the window right only when it
// inserts index i: its trees then hold strings of indexes i - 4078 to i - 1, which together
// with the new string cover input bytes i - 4078 to i + 17, exactly the whole ring. Removing a
// node reads no string, so all bytes up to i + 17 can be stored in one run just before the
// insertion, and the window then holds what the coding thread's walk would hold there.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "coder_constants.h"

namespace crushlet {

namespace input_window_detail {

// Copies `count` bytes between buffers that do not overlap. The runs are mostly a few dozen
// bytes or fewer, for which a library copy's set-up would cost more than the copy.
inline void copy_run(std::uint8_t* to, const std::uint8_t* from, std::uint32_t count) {
  if (count >= 8) {
    for (std::uint32_t done = 0; done + 8 < count; done += 8) {
      std::memcpy(to + done, from + done, 8);
    }
    std::memcpy(to + count - 8, from + count - 8, 8);  // may store again bytes just stored
  } else if (count >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else if (count > 0) {
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  }
}

}  // namespace input_window_detail

class InputWindow {
 public:
  using Window = std::array<std::uint8_t, WINDOW_SIZE + LOOKAHEAD_SIZE>;

  // Sets `window` as the walk begins: zeros, with the first 18 input bytes at 4078.
  InputWindow(Window& window, const std::uint8_t* data, std::uint32_t length)
      : window_(window), data_(data), length_(length), stored_(std::min(length, LOOKAHEAD_SIZE)) {
    window_.fill(0);
    std::copy_n(data, stored_, &window_[START_POSITION]);
  }

  // Stores the input bytes up to index + 17 (those the input has) that are not yet stored.
  void fill_for(std::uint32_t index) {
    const std::uint32_t end = length_ - index > LOOKAHEAD_SIZE ? index + LOOKAHEAD_SIZE : length_;
    while (stored_ < end) {
      const std::uint32_t position = (START_POSITION + stored_) & WINDOW_MASK;
      const std::uint32_t count = std::min(end - stored_, WINDOW_SIZE - position);
      input_window_detail::copy_run(&window_[position], data_ + stored_, count);
      if (position < LOOKAHEAD_SIZE) {
        input_window_detail::copy_run(&window_[WINDOW_SIZE + position], data_ + stored_,
                                      std::min(count, LOOKAHEAD_SIZE - position));
      }
      stored_ += count;
    }
  }

 private:
  Window& window_;
  const std::uint8_t* data_;
  std::uint32_t length_;
  std::uint32_t stored_;  // input bytes 0 .. stored_ - 1 have been stored
};

}  // namespace crushlet
