// A worker's look for its positions in a block of input gives the same mask in each of its
// ways: looking each byte up, comparing words, and the vectors' nibble tables, whose lookups
// split a byte value in two (the high nibble's lanes, the top bit's blend) where a slip shows
// only for some values.
#include "lib/owned_positions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace crushlet {
namespace {

using Owned = std::array<bool, 256>;

Owned owning(std::initializer_list<unsigned> values) {
  Owned owned{};
  for (unsigned value : values) owned[value] = true;
  return owned;
}

Owned owning_every(unsigned step, unsigned from) {
  Owned owned{};
  for (unsigned value = from; value < 256; value += step) owned[value] = true;
  return owned;
}

// What the mask must be, from the definition.
std::uint64_t expected_mask(const Owned& owned, const std::uint8_t* bytes, std::uint32_t count) {
  std::uint64_t mask = 0;
  for (std::uint32_t k = 0; k < count; ++k) mask |= std::uint64_t{owned[bytes[k]]} << k;
  return mask;
}

TEST(OwnedPositions, EveryWayFindsExactlyTheOwnedBytes) {
  const struct {
    std::string name;
    Owned owned;
  } cases[] = {
      {"none", Owned{}},
      {"zero", owning({0})},
      {"one value with its top bit", owning({0x80})},
      {"values that share a low nibble", owning({0x07, 0x17, 0x87, 0xF7})},
      {"values that share a high nibble", owning({0x90, 0x95, 0x9F})},
      {"the most values compared as words", owning({' ', 'e', 0x7F, 0xFF})},
      {"one more than that", owning({' ', 'e', 0x7F, 0xFF, 0x00})},
      {"every third value", owning_every(3, 1)},
      {"the upper half", owning_every(1, 128)},
      {"all", owning_every(1, 0)},
  };
  // Blocks of every byte value in turn, and of random bytes.
  std::vector<std::uint8_t> blocks(4 * OwnedPositions::BLOCK + 64 * OwnedPositions::BLOCK);
  for (unsigned k = 0; k < 256; ++k) blocks[k] = static_cast<std::uint8_t>(k);
  std::mt19937 random(7);
  for (std::size_t k = 256; k < blocks.size(); ++k) blocks[k] = static_cast<std::uint8_t>(random());

  for (const auto& c : cases) {
    OwnedPositions positions;
    positions.set(c.owned);
    for (std::size_t start = 0; start < blocks.size(); start += OwnedPositions::BLOCK) {
      const std::uint8_t* block = &blocks[start];
      const std::uint64_t expected = expected_mask(c.owned, block, OwnedPositions::BLOCK);
      const std::string where = c.name + ", block at " + std::to_string(start);
      EXPECT_EQ(positions.in_block(block, OwnedPositions::BLOCK), expected) << where;
      EXPECT_EQ(positions.in_block_by_bytes(block, OwnedPositions::BLOCK), expected) << where;
      if (positions.value_count() <= OwnedPositions::MAX_COMPARED_VALUES) {
        EXPECT_EQ(positions.in_block_by_words(block), expected) << where;
      }
      if (OwnedPositions::has_vectors()) {
        EXPECT_EQ(positions.in_block_by_vectors(block), expected) << where;
      }
      // A block cut short by the end of the input: no bit past its end.
      for (std::uint32_t count : {0u, 1u, 63u})
        EXPECT_EQ(positions.in_block(block, count), expected_mask(c.owned, block, count))
            << where << ", " << count << " bytes";
    }
  }
}

}  // namespace
}  // namespace crushlet
