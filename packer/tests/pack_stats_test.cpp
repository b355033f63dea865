// The status report's figures and its exact text.
#include "lib/pack_stats.h"

#include <gtest/gtest.h>

#include "lib/bit_cursor.h"
#include "lib/lzss_encoder.h"

namespace crushlet {
namespace {

// A stream of `literals` literal codes followed by `references` reference codes of `length`.
PackedBuffer stream_of(std::uint32_t literals, std::uint32_t references, std::uint32_t length) {
  PackedBuffer packed;
  packed.unpacked_size = literals + references * length;
  packed.data = ByteBlock::allocate(stream_area_size(packed.unpacked_size));
  BitCursor cursor = bit_cursor_open(packed.data.data(), packed.data.size());
  for (std::uint32_t i = 0; i < literals; ++i) {
    put_bits(cursor, 0, 1);
    put_bits(cursor, 'x', 8);
  }
  for (std::uint32_t i = 0; i < references; ++i) {
    put_bits(cursor, 1, 1);
    put_bits(cursor, 0, 12);
    put_bits(cursor, length - 3, 4);
  }
  packed.packed_size = bit_cursor_length(cursor);
  return packed;
}

TEST(PackStats, ReportOfElevenEqualBytes) {
  const std::uint8_t input[11] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
  const std::optional<PackedBuffer> packed = compress_buffer(input, 11);
  ASSERT_TRUE(packed);
  EXPECT_EQ(format_status_report(compute_pack_stats(0, 11, &*packed)),
            "status: \r\n"
            "   total compression time: 0 seconds\r\n"
            "            average speed: 0 kbytes/sec\r\n"
            "       unpacked file size: 11 bytes\r\n"
            "         packed data size: 4 bytes\r\n"
            "        compression ratio: 36 percent\r\n"
            "\r\n"
            "              total items: 2\r\n"
            "  direct (unpacked) bytes: 1\r\n"
            "       dictionary entries: 1\r\n");
}

TEST(PackStats, FiguresOfALargeRun) {
  const PackedBuffer packed = stream_of(100000, 150000, 6);
  ASSERT_EQ(packed.unpacked_size, 1000000u);
  ASSERT_EQ(packed.packed_size, 431251u);
  const PackStats stats = compute_pack_stats(2750, 1000000, &packed);
  EXPECT_EQ(stats.compression_seconds, 2u);
  EXPECT_EQ(stats.average_speed, 488u);
  EXPECT_EQ(stats.unpacked_file_size, 1000000u);
  EXPECT_EQ(stats.packed_data_size, 431251u);
  EXPECT_EQ(stats.compression_ratio, 43u);
  EXPECT_EQ(stats.total_items, 250000u);
  EXPECT_EQ(stats.direct_bytes, 100000u);
  EXPECT_EQ(stats.dictionary_entries, 150000u);
}

// A stream that ends before its codes account for the unpacked size: the walk reads on as
// from zero bits, so literals, until a code would reach past the stream, and counts that code
// too. The streams end at different places within the last codes read in bulk.
TEST(PackStats, CodesOfAStreamThatEndsEarly) {
  const struct {
    std::uint32_t literals, references, length, claimed_beyond;
    std::uint32_t items, direct, dictionary;
  } cases[] = {
      {0, 3, 18, 100, 4, 1, 3},    {5, 0, 3, 100, 6, 6, 0},    {7, 4, 9, 1, 12, 8, 4},
      {1, 40, 6, 1000, 42, 2, 40}, {33, 33, 4, 7, 67, 34, 33},
  };
  for (const auto& c : cases) {
    PackedBuffer packed = stream_of(c.literals, c.references, c.length);
    packed.unpacked_size += c.claimed_beyond;
    const PackStats stats = compute_pack_stats(0, packed.unpacked_size, &packed);
    EXPECT_EQ(stats.total_items, c.items) << c.literals << " " << c.references;
    EXPECT_EQ(stats.direct_bytes, c.direct) << c.literals << " " << c.references;
    EXPECT_EQ(stats.dictionary_entries, c.dictionary) << c.literals << " " << c.references;
  }
}

TEST(PackStats, TimeSpeedAndRatioRounding) {
  const struct {
    std::uint32_t elapsed_ms, length, packed_size;
    std::uint32_t seconds, speed, ratio;
  } cases[] = {
      {999, 5000, 1, 0, 4, 0},  // under a second counts as one
      {10, 1023, 2, 0, 0, 0},
      {1999, 4096, 4096, 1, 4, 100},
      {2000, 8192, 9217, 2, 4, 112},
      {0, 50000000, 50000000, 0, 48828, 100},  // the product needs 64 bits
      {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 4194303, 100},
  };
  for (const auto& c : cases) {
    PackedBuffer packed;
    packed.packed_size = c.packed_size;  // no stream: the walk finds nothing to count
    const PackStats stats = compute_pack_stats(c.elapsed_ms, c.length, &packed);
    EXPECT_EQ(stats.compression_seconds, c.seconds) << c.elapsed_ms;
    EXPECT_EQ(stats.average_speed, c.speed) << c.length;
    EXPECT_EQ(stats.compression_ratio, c.ratio) << c.length;
  }
}

TEST(PackStats, ElapsedTimeSurvivesTheTickCounterWrapping) {
  EXPECT_EQ(elapsed_ms(4294967000u, 704u), 1000u);
  EXPECT_EQ(elapsed_ms(100u, 2100u), 2000u);
}

TEST(PackStats, SmallAndEmptyInputs) {
  const struct {
    std::vector<std::uint8_t> input;
    std::uint32_t packed_size, ratio, items, direct, dictionary;
  } cases[] = {
      {{}, 0, 0, 0, 0, 0},
      {{'a'}, 2, 200, 1, 1, 0},
      {std::vector<std::uint8_t>(18, 0), 3, 16, 1, 0, 1},
  };
  for (const auto& c : cases) {
    const auto length = static_cast<std::uint32_t>(c.input.size());
    const std::optional<PackedBuffer> packed = compress_buffer(c.input.data(), length);
    ASSERT_TRUE(packed);
    const PackStats stats = compute_pack_stats(0, length, &*packed);
    EXPECT_EQ(stats.packed_data_size, c.packed_size) << length;
    EXPECT_EQ(stats.compression_ratio, c.ratio) << length;
    EXPECT_EQ(stats.total_items, c.items) << length;
    EXPECT_EQ(stats.direct_bytes, c.direct) << length;
    EXPECT_EQ(stats.dictionary_entries, c.dictionary) << length;
  }
}

TEST(PackStats, FiguresOfTwoGibibytesAndMorePrintUnsigned) {
  PackStats stats;
  stats.unpacked_file_size = 0xFFFFFFFFu;
  stats.packed_data_size = 0x80000000u;
  const std::string report = format_status_report(stats);
  EXPECT_NE(report.find("unpacked file size: 4294967295 bytes\r\n"), std::string::npos);
  EXPECT_NE(report.find("packed data size: 2147483648 bytes\r\n"), std::string::npos);
}

}  // namespace
}  // namespace crushlet
