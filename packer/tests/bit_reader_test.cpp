// The decoder's one-way readers: a BitReader handed to a WideBitReader and back, whatever its
// bit offset and fill, reads the stream's bits where they are.
#include <gtest/gtest.h>

#include <vector>

#include "lib/bit_stream.h"

namespace crushlet {
namespace {

std::vector<std::uint8_t> varied_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : bytes) {
    state = state * 1103515245 + 12345;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

// `width` stream bits from bit `position` on, one bit at a time.
std::uint64_t stream_bits(const std::vector<std::uint8_t>& stream, std::uint64_t position,
                          unsigned width) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    const std::uint64_t bit = position + i;
    value |= std::uint64_t{(stream[bit / 8] >> bit % 8) & 1u} << i;
  }
  return value;
}

// Steps as the bulk loop takes them: four literals, or up to three literals and a reference.
constexpr unsigned wide_steps[] = {36, 17, 26, 35, 44, 36, 17, 26};

TEST(BitReaders, WideReaderTakesOverAndGivesBackThePosition) {
  const std::vector<std::uint8_t> stream = varied_bytes(200);
  for (unsigned skipped = 0; skipped < 64; ++skipped) {
    for (const bool refilled : {false, true}) {
      SCOPED_TRACE(testing::Message() << skipped << (refilled ? " refilled" : ""));
      BitReader reader;
      reader.load(stream.data(), stream.data() + stream.size());
      for (unsigned left = skipped; left != 0;) {
        reader.refill();
        const unsigned part = std::min(left, 40u);
        reader.consume(part);
        left -= part;
      }
      // Handed over with as few bits as the last consume left, or topped up first.
      if (refilled) reader.refill();
      std::uint64_t position = skipped;

      WideBitReader wide(reader);
      EXPECT_EQ(wide.peek(), stream_bits(stream, position, 64));
      for (const unsigned width : wide_steps) {
        ASSERT_TRUE(wide.has_input());
        wide.top_up();
        wide.consume(width);
        position += width;
        EXPECT_EQ(wide.peek(), stream_bits(stream, position, 64));
      }
      wide.give_back(reader);
      EXPECT_GE(reader.available(), 56u);
      EXPECT_LE(reader.available(), 63u);  // what one word holds with a byte still to come
      // Bits above the count may hold the stream's bits already, as a reader's may.
      const std::uint64_t counted = (std::uint64_t{1} << reader.available()) - 1;
      EXPECT_EQ(reader.peek() & counted, stream_bits(stream, position, 64) & counted);
      reader.consume(20);
      reader.refill();
      EXPECT_EQ(reader.peek() & 0xFFFFFFFF, stream_bits(stream, position + 20, 32));
    }
  }
}

}  // namespace
}  // namespace crushlet
