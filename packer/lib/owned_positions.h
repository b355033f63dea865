// Which positions of a block of input a worker of the parallel search owns (parallel_matches.h):
// those whose byte is one of its first-byte values. Every worker looks at every position of the
// input, most of them another's, so this look is a short loop without branches, and where the
// processor has 32-byte vectors (AVX2, asked for at run time) it takes a handful of vector steps
// for a whole block. Its cost grows with the number of workers, whatever their shares: on 15
// cores the vectors took the corpus's CPU time from 1.60-1.73 s down to 1.54-1.60 s.
#pragma once

#include <array>
#include <cstdint>

namespace crushlet {

class OwnedPositions {
 public:
  // Positions looked at together: bit k of a block's mask stands for its byte k.
  static constexpr std::uint32_t BLOCK = 64;

  // The worker now owns the values marked in `owned`.
  void set(const std::array<bool, 256>& owned);

  // Bit k of the result tells whether the worker owns bytes[k], for k below `count` (at most
  // BLOCK); the bits above are 0.
  std::uint64_t in_block(const std::uint8_t* bytes, std::uint32_t count) const {
    if (count == BLOCK) {
      if (vectors_) return in_block_by_vectors(bytes);
      if (pattern_count_ <= MAX_COMPARED_VALUES) return in_block_by_words(bytes);
    }
    return in_block_by_bytes(bytes, count);
  }

  // The three ways, each on its own, for the tests that compare them. The vectors' way is only
  // for a processor that has them (has_vectors()).
  std::uint64_t in_block_by_bytes(const std::uint8_t* bytes, std::uint32_t count) const;
  std::uint64_t in_block_by_words(const std::uint8_t* bytes) const;  // MAX_COMPARED_VALUES at most
  std::uint64_t in_block_by_vectors(const std::uint8_t* bytes) const;
  static bool has_vectors();
  std::uint32_t value_count() const { return pattern_count_; }
  // Up to this many owned values, the way without vectors compares words rather than looking
  // each byte up.
  static constexpr unsigned MAX_COMPARED_VALUES = 4;

 private:
  std::array<bool, 256> owned_{};
  // The owned values as patterns of eight copies of each, while there are few enough.
  std::array<std::uint64_t, MAX_COMPARED_VALUES> patterns_{};
  std::uint32_t pattern_count_ = 0;
  // The owned set looked up by nibbles: bit h of lower_[l] tells whether the value h * 16 + l
  // is owned, for h below 8, and bit h - 8 of upper_[l] for h from 8 on; high_bit_[h] is the
  // bit of h within those.
  std::array<std::uint8_t, 16> lower_{};
  std::array<std::uint8_t, 16> upper_{};
  std::array<std::uint8_t, 16> high_bit_{};
  bool vectors_ = false;
};

}  // namespace crushlet
