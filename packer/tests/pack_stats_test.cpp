// The status report's figures and its exact text; the encoder's code counts equal a walk of the
// finished stream.
#include "lib/pack_stats.h"

#include <gtest/gtest.h>

#include "app/status_report.h"
#include "crushlet.h"
#include "lib/container_format.h"
#include "lib/lzss_encoder.h"
#include "support/bit_cursor.h"
#include "support/buffer_coding.h"
#include "support/code_walk.h"
#include "support/sample_inputs.h"

namespace crushlet {
namespace {

using testing::bit_cursor_length;
using testing::bit_cursor_open;
using testing::BitCursor;
using testing::Bytes;
using testing::compress_buffer;
using testing::PackedBuffer;

// A stream of `literals` literal codes followed by `references` reference codes of `length`.
PackedBuffer stream_of(std::uint32_t literals, std::uint32_t references, std::uint32_t length) {
  // The unpacked size has to be known before the area is allocated, since the area is sized from
  // it: 100000 literals and 150000 references of 6 bytes stand for 1000000 bytes.
  PackedBuffer packed;
  packed.unpacked_size = literals + references * length;
  packed.data = ByteBlock::allocate(stream_area_size(packed.unpacked_size));
  BitCursor cursor = bit_cursor_open(packed.data.data(), packed.data.size());
  // A literal takes 9 bits: a zero flag, then the byte itself.
  for (std::uint32_t i = 0; i < literals; ++i) {
    put_bits(cursor, 0, 1);
    put_bits(cursor, 'x', 8);
  }
  // A reference takes 17 bits: a one flag, 12 bits of position and 4 bits of length. The length is
  // stored less 3, so `length` must lie between 3 and 18. The position stays 0 because the tests
  // using these streams look at sizes and counts, not at unpacked bytes.
  for (std::uint32_t i = 0; i < references; ++i) {
    put_bits(cursor, 1, 1);
    put_bits(cursor, 0, 12);
    put_bits(cursor, length - 3, 4);
  }
  // The length is the whole bytes of the bits written plus one, also when the last code ends on a
  // byte boundary: 3450000 bits are exactly 431250 bytes, yet FiguresOfALargeRun expects 431251.
  packed.packed_size = bit_cursor_length(cursor);
  return packed;
}

// The figures of packing `input` through the library's packer, in pieces of `piece` bytes,
// without a clock.
crushlet_statistics figures_of(const Bytes& input, std::size_t piece = 4096) {
  // Failures are reported with EXPECT because the ASSERT macros return without a value, which a
  // function that returns figures can't do.
  crushlet_packer* packer = nullptr;
  EXPECT_EQ(crushlet_packer_create(nullptr, CRUSHLET_SIZE_UNKNOWN, &packer), CRUSHLET_OK);
  std::vector<std::uint8_t> output(64 * 1024);
  std::size_t count = 0;
  // A write may take less than it is offered, so the loop advances by the count it reports. The
  // reads inside the loop put their count in `unused`; sharing `count` would make the loop advance
  // by the output's size instead.
  for (std::size_t taken = 0; taken < input.size(); taken += count) {
    EXPECT_EQ(crushlet_packer_write(packer, input.data() + taken,
                                    std::min(piece, input.size() - taken), &count),
              CRUSHLET_OK);
    std::size_t unused = 0;
    // A read that fills the whole buffer may have left more behind; a shorter one shows that
    // nothing is waiting for now.
    do {
      EXPECT_EQ(crushlet_packer_read(packer, output.data(), output.size(), &unused), CRUSHLET_OK);
    } while (unused == output.size());
  }
  // The size was given as unknown, so this call is what marks the end of the input. The codes
  // still held back come out in the reads below, and the figures are taken after them, while the
  // packer still exists.
  EXPECT_EQ(crushlet_packer_finish(packer), CRUSHLET_OK);
  do {
    EXPECT_EQ(crushlet_packer_read(packer, output.data(), output.size(), &count), CRUSHLET_OK);
  } while (count == output.size());
  crushlet_statistics figures{};
  EXPECT_EQ(crushlet_packer_statistics(packer, &figures), CRUSHLET_OK);
  crushlet_packer_destroy(packer);
  return figures;
}

// The values are matched to the fields of crushlet_statistics by position, so their order here
// must follow that struct's declaration.
crushlet_statistics as_figures(const PackStats& stats) {
  return {stats.compression_seconds, stats.average_speed,     stats.unpacked_file_size,
          stats.packed_data_size,    stats.compression_ratio, stats.total_items,
          stats.direct_bytes,        stats.dictionary_entries};
}

// The first byte goes out as a literal and the other ten as one reference overlapping its own
// output: 9 + 17 = 26 bits, so 4 bytes, and 400 / 11 gives 36 percent.
TEST(PackStats, ReportOfElevenEqualBytes) {
  const Bytes input(11, 'a');
  EXPECT_EQ(format_status_report(figures_of(input)),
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
  const CodeCounts counts =
      testing::walk_codes(packed.data.span().first(packed.packed_size), packed.unpacked_size);
  // Both divisions round down, and the speed uses the whole seconds: 2750 ms count as 2 s, and
  // 1000000 / 1024 / 2 gives 488, where 2.75 s would give 355.
  const PackStats stats = compute_pack_stats(2750, 1000000, packed.packed_size, counts);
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
// too. The streams end at different places within a word.
TEST(PackStats, CodesOfAStreamThatEndsEarly) {
  // `claimed_beyond` is how many bytes the claimed size exceeds what the codes yield. Three
  // references of 18 fill 51 bits of a 7-byte stream; the 5 bits left can't hold a 9-bit literal,
  // so the walk counts one literal and stops, making 4 items. At most 8 bits are ever left over,
  // hence one extra literal in each case.
  const struct {
    std::uint32_t literals, references, length, claimed_beyond;
    std::uint32_t items, direct, dictionary;
  } cases[] = {
      {0, 3, 18, 100, 4, 1, 3},    {5, 0, 3, 100, 6, 6, 0},    {7, 4, 9, 1, 12, 8, 4},
      {1, 40, 6, 1000, 42, 2, 40}, {33, 33, 4, 7, 67, 34, 33},
  };
  for (const auto& c : cases) {
    const PackedBuffer packed = stream_of(c.literals, c.references, c.length);
    const CodeCounts counts = testing::walk_codes(packed.data.span().first(packed.packed_size),
                                                  packed.unpacked_size + c.claimed_beyond);
    EXPECT_EQ(counts.literals + counts.references, c.items) << c.literals << " " << c.references;
    EXPECT_EQ(counts.literals, c.direct) << c.literals << " " << c.references;
    EXPECT_EQ(counts.references, c.dictionary) << c.literals << " " << c.references;
  }
}

TEST(PackStats, TimeSpeedAndRatioRounding) {
  // Results are cut, not rounded: 9217 of 8192 bytes is 112.5 percent and gives 112, and 1023
  // bytes give a speed of 0.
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
    const PackStats stats = compute_pack_stats(c.elapsed_ms, c.length, c.packed_size, {});
    EXPECT_EQ(stats.compression_seconds, c.seconds) << c.elapsed_ms;
    EXPECT_EQ(stats.average_speed, c.speed) << c.length;
    EXPECT_EQ(stats.compression_ratio, c.ratio) << c.length;
  }
}

TEST(PackStats, ElapsedTimeSurvivesTheTickCounterWrapping) {
  // The unsigned difference is taken modulo 2^32: 296 ticks up to the wrap and 704 after it make
  // 1000.
  EXPECT_EQ(elapsed_ms(4294967000u, 704u), 1000u);
  EXPECT_EQ(elapsed_ms(100u, 2100u), 2000u);
}

TEST(PackStats, SmallAndEmptyInputs) {
  // Empty input must give a ratio of 0 without dividing by its length. One byte takes 9 bits, so 2
  // bytes and 200 percent. Eighteen zeros become a single reference with no literal before it,
  // because they match the zeros the window starts with.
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
    const crushlet_statistics stats = figures_of(c.input);
    EXPECT_EQ(stats.unpacked_file_size, length);
    EXPECT_EQ(stats.packed_data_size, c.packed_size) << length;
    EXPECT_EQ(stats.compression_ratio, c.ratio) << length;
    EXPECT_EQ(stats.total_items, c.items) << length;
    EXPECT_EQ(stats.direct_bytes, c.direct) << length;
    EXPECT_EQ(stats.dictionary_entries, c.dictionary) << length;
  }
}

// Printed as signed numbers, these two sizes would come out negative.
TEST(PackStats, FiguresOfTwoGibibytesAndMorePrintUnsigned) {
  PackStats stats;
  stats.unpacked_file_size = 0xFFFFFFFFu;
  stats.packed_data_size = 0x80000000u;
  const std::string report = format_status_report(as_figures(stats));
  EXPECT_NE(report.find("unpacked file size: 4294967295 bytes\r\n"), std::string::npos);
  EXPECT_NE(report.find("packed data size: 2147483648 bytes\r\n"), std::string::npos);
}

// The counts that the encoder keeps while it codes are the ones a walk of the finished stream
// finds, on any input, thread count and way of feeding it.
TEST(PackStats, EncoderCountsEqualAWalkOfTheStream) {
  std::vector<testing::NamedInput> inputs = testing::generated_inputs();
  for (auto& file : testing::corpus_files()) inputs.push_back(std::move(file));
  for (const auto& input : inputs) {
    const auto length = static_cast<std::uint32_t>(input.bytes.size());
    const std::optional<PackedBuffer> packed = compress_buffer(input.bytes.data(), length);
    ASSERT_TRUE(packed);
    const CodeCounts walked =
        testing::walk_codes(packed->data.span().first(packed->packed_size), length);
    for (unsigned threads : {1u, 3u}) {
      // The length is told up front, so the encoder completes without a call to finish().
      const std::unique_ptr<StreamEncoder> encoder = StreamEncoder::create(length, {threads, true});
      ASSERT_TRUE(encoder);
      std::vector<std::uint8_t> stream(stream_area_size(length));
      std::size_t made = 0;
      // Once the input is used up, the writes pass zero bytes and the loop goes on reading until
      // the encoder is complete.
      for (std::uint32_t taken = 0; !encoder->complete();) {
        taken += static_cast<std::uint32_t>(
            encoder->write(input.bytes.data() + taken, std::min(length - taken, 4095u)));
        made += encoder->read(stream.data() + made, stream.size() - made);
      }
      EXPECT_EQ(made, packed->packed_size) << input.name;
      EXPECT_EQ(encoder->counts().literals, walked.literals) << input.name << " " << threads;
      EXPECT_EQ(encoder->counts().references, walked.references) << input.name << " " << threads;
    }
    // The same counts must come through the library's packer, which is fed pieces of another size
    // and isn't told the length.
    const crushlet_statistics figures = figures_of(input.bytes, 1000);
    EXPECT_EQ(figures.direct_bytes, walked.literals) << input.name;
    EXPECT_EQ(figures.dictionary_entries, walked.references) << input.name;
    EXPECT_EQ(figures.total_items, walked.literals + walked.references) << input.name;
  }
}

}  // namespace
}  // namespace crushlet
