#include "owned_positions.h"

#include "wide_load.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define CRUSHLET_OWNED_VECTORS 1
#endif

namespace crushlet {

void OwnedPositions::set(const std::array<bool, 256>& owned) {
  owned_ = owned;
  pattern_count_ = 0;
  lower_.fill(0);
  upper_.fill(0);
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (!owned[byte]) continue;
    if (pattern_count_ < MAX_COMPARED_VALUES)
      patterns_[pattern_count_] = std::uint64_t{byte} * 0x0101010101010101;
    ++pattern_count_;
    const unsigned high = byte >> 4;
    (high < 8 ? lower_ : upper_)[byte & 15] |= static_cast<std::uint8_t>(1u << (high & 7));
  }
  for (unsigned high = 0; high < 16; ++high)
    high_bit_[high] = static_cast<std::uint8_t>(1u << (high & 7));
  vectors_ = has_vectors();
}

std::uint64_t OwnedPositions::in_block_by_bytes(const std::uint8_t* bytes,
                                                std::uint32_t count) const {
  std::uint64_t positions = 0;
  if (count == BLOCK) {
    // Eight bytes to a group, which the compiler unrolls into shifts by constants.
    for (unsigned group = 0; group < BLOCK / 8; ++group) {
      std::uint64_t in_group = 0;
      for (unsigned k = 0; k < 8; ++k) {
        in_group |= std::uint64_t{owned_[bytes[8 * group + k]]} << k;
      }
      positions |= in_group << (8 * group);
    }
    return positions;
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    positions |= std::uint64_t{owned_[bytes[k]]} << k;
  }
  return positions;
}

std::uint64_t OwnedPositions::in_block_by_words(const std::uint8_t* bytes) const {
  // Comparing eight bytes at a time within a 64-bit word takes fewer steps than looking each
  // byte up, where the values are few.
  constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7F;
  std::uint64_t positions = 0;
  for (unsigned word = 0; word < BLOCK / 8; ++word) {
    const std::uint64_t bits = load_u64_le(bytes + 8 * word);
    std::uint64_t equal = 0;
    for (unsigned p = 0; p < pattern_count_; ++p) {
      const std::uint64_t differ = bits ^ patterns_[p];
      // The high bit of each byte tells whether its byte of `differ` is nonzero; adding to the
      // low 7 bits alone carries into no other byte.
      equal |= ~(((differ & low_bits) + low_bits) | differ);
    }
    equal &= ~low_bits;
    // The eight high bits gathered side by side, byte 0's lowest.
    positions |= ((equal >> 7) * 0x0102040810204080 >> 56) << (8 * word);
  }
  return positions;
}

#ifdef CRUSHLET_OWNED_VECTORS

bool OwnedPositions::has_vectors() {
  return __builtin_cpu_supports("avx2");
}

// A byte is owned when the bit of its high nibble is set in the entry of its low nibble, of
// the lower or the upper table as its top bit says. Lookups by nibble are byte shuffles.
[[gnu::target("avx2")]] std::uint64_t OwnedPositions::in_block_by_vectors(
    const std::uint8_t* bytes) const {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  // Each table in both 16-byte lanes, as a shuffle looks up within its lane.
  const __m256i lower =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lower_.data())));
  const __m256i upper =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper_.data())));
  const __m256i high_bit = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high_bit_.data())));
  std::uint64_t positions = 0;
  for (unsigned half = 0; half < 2; ++half) {
    const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * half));
    const __m256i low = _mm256_and_si256(values, nibble);
    // Shifted in 16-bit lanes; the mask drops what came over from the next byte.
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(values, 4), nibble);
    // The blend goes by each byte's top bit, which is that of its own value.
    const __m256i groups = _mm256_blendv_epi8(_mm256_shuffle_epi8(lower, low),
                                              _mm256_shuffle_epi8(upper, low), values);
    const __m256i hits = _mm256_and_si256(groups, _mm256_shuffle_epi8(high_bit, high));
    const __m256i misses = _mm256_cmpeq_epi8(hits, _mm256_setzero_si256());
    const auto owned = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(misses));
    positions |= std::uint64_t{owned} << (32 * half);
  }
  return positions;
}

#else

bool OwnedPositions::has_vectors() {
  return false;
}

std::uint64_t OwnedPositions::in_block_by_vectors(const std::uint8_t* bytes) const {
  return in_block_by_bytes(bytes, BLOCK);
}

#endif

}  // namespace crushlet
