// The 18-byte string of a tree node, read from the input instead of from a window.
//
// Input byte i is stored at ring position (4078 + i) mod 4096, and a node's string does not
// change while the node is in a tree. So the string that is inserted for input index i (the
// coding position of byte i) is V(i) .. V(i + 17), where V(j) is input[j] inside the input,
// zero before its start (the ring's initial zeros, in the 17 strings inserted ahead of the
// first byte), and past its end what the ring still holds there: input[j - 4096], or zero
// where the ring was never written. Strings that lie wholly inside the input are read in
// place; the few at either end come from two small copies.
#pragma once

#include <array>
#include <cstdint>

#include "coder_constants.h"

namespace crushlet {

class InputStrings {
 public:
  InputStrings(const std::uint8_t* data, std::uint32_t length) : data_(data), length_(length) {
    for (std::int64_t t = 0; t < static_cast<std::int64_t>(head_.size()); ++t) {
      head_[t] = byte_at(t - HEAD_START);
    }
    for (std::int64_t t = 0; t < static_cast<std::int64_t>(tail_.size()); ++t) {
      tail_[t] = byte_at(tail_start() + t);
    }
  }

  // The string of input index `index`, from -17 (the first string inserted ahead of the input)
  // to the length less one.
  const std::uint8_t* at(std::int64_t index) const {
    if (index < 0) return &head_[index + HEAD_START];
    if (index + LOOKAHEAD_SIZE <= length_) return data_ + index;
    return &tail_[index - tail_start()];
  }

 private:
  static constexpr std::int64_t HEAD_START = LOOKAHEAD_SIZE - 1;
  std::int64_t tail_start() const { return std::int64_t{length_} - LOOKAHEAD_SIZE; }
  std::uint8_t byte_at(std::int64_t j) const {
    if (j < 0) return 0;
    if (j < length_) return data_[j];
    return j >= WINDOW_SIZE ? data_[j - WINDOW_SIZE] : 0;
  }

  const std::uint8_t* data_;
  std::uint32_t length_;
  std::array<std::uint8_t, HEAD_START + 2 * LOOKAHEAD_SIZE> head_{};  // V(-17) .. V(18)
  std::array<std::uint8_t, 2 * LOOKAHEAD_SIZE> tail_{};               // V(length - 18) ..
};

}  // namespace crushlet
