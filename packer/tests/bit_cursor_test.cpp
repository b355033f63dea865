// The bit stream stores fields least significant bit first, straddles word boundaries, leaves
// neighbouring bits alone, counts its stored length by the word rule, and never reads past its
// area.
#include "support/bit_cursor.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace crushlet::testing {
namespace {

struct Field {
  std::uint32_t value;
  unsigned width;
};

TEST(BitCursor, WorkedExampleWritesAndReadsBack) {
  std::array<std::uint8_t, 4> area{};
  BitCursor writer = bit_cursor_open(area.data(), area.size());
  const Field fields[] = {{0, 1}, {0x61, 8}, {1, 1}, {4078, 12}, {7, 4}};
  for (const Field& f : fields) put_bits(writer, f.value, f.width);
  EXPECT_EQ(area, (std::array<std::uint8_t, 4>{0xC2, 0xBA, 0xFF, 0x01}));
  EXPECT_EQ(writer.bit_offset, 26u);
  EXPECT_EQ(bit_cursor_length(writer), 4u);

  BitCursor reader = bit_cursor_open(area.data(), area.size());
  for (const Field& f : fields) EXPECT_EQ(get_bits(reader, f.width), f.value);
  EXPECT_FALSE(reader.overrun);
}

TEST(BitCursor, FieldsStraddleWordsAndOffsetsWrap) {
  std::array<std::uint8_t, 8> area{};
  BitCursor cursor = bit_cursor_open(area.data(), area.size());
  put_bits(cursor, 0, 28);
  put_bits(cursor, 0xABC, 12);  // low 4 bits at the top of word 0, high 8 at the bottom of word 1
  EXPECT_EQ(cursor.word, area.data() + 4);
  EXPECT_EQ(cursor.bit_offset, 8u);
  EXPECT_EQ(area[3], 0xC0);
  EXPECT_EQ(area[4], 0xAB);

  BitCursor reader = bit_cursor_open(area.data(), area.size());
  get_bits(reader, 28);
  EXPECT_EQ(get_bits(reader, 12), 0xABCu);

  BitCursor one = bit_cursor_open(area.data(), area.size());
  put_bits(one, 0, 31);
  put_bits(one, 1, 1);
  EXPECT_EQ(one.word, area.data() + 4);
  EXPECT_EQ(one.bit_offset, 0u);
}

TEST(BitCursor, StoresOnlyTheFieldsBits) {
  std::array<std::uint8_t, 3> area{0xFF, 0xFF, 0xFF};
  BitCursor cursor = bit_cursor_open(area.data(), area.size());
  put_bits(cursor, 0, 4);      // ones are replaced by the field's zeros
  put_bits(cursor, 0x2C5, 8);  // bits above the width are ignored
  EXPECT_EQ(area[0], 0x50);    // low half: the 4 zero bits; high half: 0x5 of 0xC5
  EXPECT_EQ(area[1], 0xFC);    // 0xC in the low half; the high half kept its ones
  EXPECT_EQ(area[2], 0xFF);
}

TEST(BitCursor, StoredLengthFollowsTheWordRule) {
  const struct {
    unsigned bits;
    std::uint32_t length;
  } cases[] = {{0, 0},  {1, 1},  {8, 2},  {9, 2},  {16, 3}, {24, 4},
               {27, 4}, {32, 4}, {33, 5}, {40, 6}, {44, 6}, {72, 10}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> area(16);
    BitCursor cursor = bit_cursor_open(area.data(), area.size());
    for (unsigned done = 0; done < c.bits; done += 1) put_bits(cursor, 0, 1);
    EXPECT_EQ(bit_cursor_length(cursor), c.length) << c.bits << " bits";
  }
}

TEST(BitCursor, ReadsPastTheAreaGiveZerosAndMarkOverrun) {
  const std::array<std::uint8_t, 2> area{0xFF, 0x01};
  BitCursor cursor = bit_cursor_open(const_cast<std::uint8_t*>(area.data()), area.size());
  EXPECT_EQ(get_bits(cursor, 9), 0x1FFu);
  EXPECT_FALSE(cursor.overrun);
  EXPECT_EQ(get_bits(cursor, 12), 0u);  // 7 zero bits in the area, 5 beyond it
  EXPECT_TRUE(cursor.overrun);
}

}  // namespace
}  // namespace crushlet::testing
