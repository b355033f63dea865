// The C interface: the buffer functions give the program's bytes and refuse what the program
// refuses; the streaming contexts give the same bytes however they are fed and drained, and
// refuse calls out of order; errors are codes with words.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "crushlet.h"
#include "lib/container_format.h"
#include "support/reference_encoder.h"
#include "support/sample_inputs.h"
#include "support/stream_builder.h"

namespace crushlet {
namespace {

using testing::Bytes;

TEST(Api, VersionAndErrorTexts) {
  EXPECT_EQ(std::string(crushlet_version()), std::to_string(CRUSHLET_VERSION_MAJOR) + "." +
                                                 std::to_string(CRUSHLET_VERSION_MINOR) + "." +
                                                 std::to_string(CRUSHLET_VERSION_PATCH));
  EXPECT_EQ(std::string(crushlet_version()), "1.1.0");
  EXPECT_EQ(std::string(crushlet_error_text(CRUSHLET_OK)), "no error");
  std::vector<std::string> texts;
  // Walks the error codes upward from the lowest, CRUSHLET_ERROR_INTERNAL, to -1 and collects
  // their texts, so that two codes with the same words fail at the second one. A new code below
  // the present lowest must become the start of this loop, or it goes unchecked and the "unknown
  // error" check just after it breaks.
  for (int code = CRUSHLET_ERROR_INTERNAL; code < 0; ++code) {
    const char* text = crushlet_error_text(code);
    // This has to end the test on null: the count below compares the text with std::string
    // objects, which is undefined for a null pointer.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << code;
    texts.push_back(text);
  }
  EXPECT_EQ(std::string(crushlet_error_text(CRUSHLET_ERROR_INTERNAL - 1)), "unknown error");
  EXPECT_EQ(std::string(crushlet_error_text(1)), "unknown error");
}

TEST(Api, BufferFunctionsGiveTheProgramsBytesAndTheInputBack) {
  std::vector<testing::NamedInput> inputs = testing::generated_inputs();
  for (auto& file : testing::corpus_files()) inputs.push_back(std::move(file));
  for (const auto& input : inputs) {
    const Bytes expected = testing::reference_packed_file(input.bytes);
    const std::size_t bound = crushlet_pack_bound(input.bytes.size());
    ASSERT_GE(bound, expected.size()) << input.name;
    Bytes packed(bound);
    std::size_t packed_size = 0;
    ASSERT_EQ(crushlet_pack(input.bytes.data(), input.bytes.size(), packed.data(), packed.size(),
                            &packed_size),
              CRUSHLET_OK)
        << input.name;
    packed.resize(packed_size);
    EXPECT_EQ(packed, expected) << input.name;

    unsigned long long claimed = 0;
    EXPECT_EQ(crushlet_unpacked_size(packed.data(), packed.size(), &claimed), CRUSHLET_OK);
    EXPECT_EQ(claimed, input.bytes.size());
    Bytes unpacked(input.bytes.size());
    std::size_t unpacked_size = 0;
    ASSERT_EQ(crushlet_unpack(packed.data(), packed.size(), unpacked.data(), unpacked.size(),
                              &unpacked_size),
              CRUSHLET_OK)
        << input.name;
    EXPECT_EQ(unpacked_size, input.bytes.size());
    EXPECT_TRUE(unpacked == input.bytes) << input.name;
  }
}

TEST(Api, BufferFunctionsRefuseWhatDoesNotFit) {
  const Bytes input = testing::random_bytes(5000, 3);
  Bytes packed(crushlet_pack_bound(input.size()));
  std::size_t packed_size = 0;
  ASSERT_EQ(crushlet_pack(input.data(), input.size(), packed.data(), packed.size(), &packed_size),
            CRUSHLET_OK);
  // The capacities are nothing at all, one byte less than the 8-byte header, the header with no
  // room for the stream, and the whole file less its last byte. The last one shows that a near fit
  // is refused too.
  for (std::size_t capacity : {std::size_t{0}, std::size_t{7}, std::size_t{8}, packed_size - 1}) {
    // The extra byte keeps data() a real pointer at capacity 0, where an empty vector may give
    // null, so the refusal is about the capacity and not about the pointer.
    Bytes small(capacity + 1);
    std::size_t size = 99;
    EXPECT_EQ(crushlet_pack(input.data(), input.size(), small.data(), capacity, &size),
              CRUSHLET_ERROR_CAPACITY)
        << capacity;
  }
  Bytes output(input.size() - 1);
  std::size_t size = 0;
  EXPECT_EQ(crushlet_unpack(packed.data(), packed_size, output.data(), output.size(), &size),
            CRUSHLET_ERROR_CAPACITY);
  EXPECT_EQ(crushlet_pack_bound(0), CRUSHLET_HEADER_SIZE + 1u);
  // Where size_t has 32 bits, a shift by 32 is not defined and no such size can be passed, so
  // these checks run only with a wider size_t. 2^32 is the first size that a 32-bit field cannot
  // hold; the bound answers it with 0, which callers must not take for a usable buffer size.
  if constexpr (sizeof(std::size_t) > 4) {
    EXPECT_EQ(crushlet_pack_bound(std::size_t{1} << 32), 0u);
    // Only 5000 bytes stand behind the pointer although 4 GiB are claimed, so the call has to
    // refuse the size before it reads any input.
    EXPECT_EQ(
        crushlet_pack(input.data(), std::size_t{1} << 32, packed.data(), packed.size(), &size),
        CRUSHLET_ERROR_TOO_LARGE);
  }
  EXPECT_EQ(crushlet_pack(nullptr, 1, packed.data(), packed.size(), &size),
            CRUSHLET_ERROR_ARGUMENT);
  EXPECT_EQ(crushlet_pack(input.data(), input.size(), packed.data(), packed.size(), nullptr),
            CRUSHLET_ERROR_ARGUMENT);
}

// A result that fits exactly is no failure: the packed file of an empty input in 8 bytes, and
// every other file and its unpacking in room of their own size.
TEST(Api, BufferFunctionsSucceedWhenTheResultFitsExactly) {
  const Bytes inputs[] = {{},
                          {'a'},
                          Bytes(18, 0),
                          testing::random_bytes(5000, 3),
                          testing::random_bytes(300000, 4, 16)};
  for (const Bytes& input : inputs) {
    const Bytes expected = testing::reference_packed_file(input);
    Bytes packed(expected.size());
    std::size_t packed_size = 0;
    EXPECT_EQ(crushlet_pack(input.data(), input.size(), packed.data(), packed.size(), &packed_size),
              CRUSHLET_OK)
        << input.size() << " bytes";
    EXPECT_EQ(packed_size, expected.size());
    EXPECT_EQ(packed, expected) << input.size() << " bytes";
    Bytes unpacked(input.size());
    std::size_t unpacked_size = 99;
    EXPECT_EQ(crushlet_unpack(expected.data(), expected.size(), unpacked.data(), unpacked.size(),
                              &unpacked_size),
              CRUSHLET_OK)
        << input.size() << " bytes";
    EXPECT_EQ(unpacked_size, input.size());
    EXPECT_TRUE(unpacked == input) << input.size() << " bytes";
  }
}

// Damaged files, refused by the buffer function and by the unpacker with or without the file's
// size, with the code of the program's message.
TEST(Api, DamagedFilesAreRefusedAlike) {
  // The argument of file() is the size that the header claims. Three literals under a claim of 4
  // leave one byte missing and give the truncated code, while one literal under a claim of 100
  // gives the code for a size beyond the stream.
  const struct {
    const char* name;
    Bytes file;
    int expected;
  } cases[] = {
      {"empty", {}, CRUSHLET_ERROR_SHORT_HEADER},
      {"seven bytes", {'L', 'Z', 'S', 'S', 1, 0, 0}, CRUSHLET_ERROR_SHORT_HEADER},
      {"claims more than it holds", testing::StreamBuilder().literal('a').file(100),
       CRUSHLET_ERROR_SIZE_BEYOND_STREAM},
      {"claims 4 GiB - 1", testing::StreamBuilder().literal('a').file(0xFFFFFFFFu),
       CRUSHLET_ERROR_SIZE_BEYOND_STREAM},
      {"codes run out", testing::StreamBuilder().literal('a').literal('b').literal('c').file(4),
       CRUSHLET_ERROR_TRUNCATED},
      {"reference past the end", testing::StreamBuilder().literal('a').reference(4078, 10).file(5),
       CRUSHLET_ERROR_REFERENCE_PAST_END},
  };
  for (const auto& c : cases) {
    // 256 bytes hold the small claims but not the one of 4 GiB - 1. That case still expects the
    // code for a size beyond the stream, so this check has to come before the one for capacity.
    Bytes output(256);
    std::size_t size = 0;
    EXPECT_EQ(crushlet_unpack(c.file.data(), c.file.size(), output.data(), output.size(), &size),
              c.expected)
        << c.name;
    for (bool announce : {true, false}) {
      crushlet_unpacker* unpacker = nullptr;
      ASSERT_EQ(
          crushlet_unpacker_create(announce ? c.file.size() : CRUSHLET_SIZE_UNKNOWN, &unpacker),
          CRUSHLET_OK);
      int first_error = CRUSHLET_OK;
      // Feeds one byte at a time and reads after each, so an error may surface in either call.
      // Each later step runs only while no error has been seen, which keeps the earliest code for
      // the comparison. An empty file never enters the loop, and its short header is left for
      // finish to report.
      for (std::size_t taken = 0; taken < c.file.size() && first_error == CRUSHLET_OK;) {
        std::size_t accepted = 0;
        first_error = crushlet_unpacker_write(unpacker, c.file.data() + taken, 1, &accepted);
        taken += accepted;
        if (first_error == CRUSHLET_OK) {
          first_error = crushlet_unpacker_read(unpacker, output.data(), output.size(), &size);
        }
      }
      if (first_error == CRUSHLET_OK) first_error = crushlet_unpacker_finish(unpacker);
      // Finishing may make held-back output available, so a fault in the last codes may show only
      // in this read.
      if (first_error == CRUSHLET_OK) {
        first_error = crushlet_unpacker_read(unpacker, output.data(), output.size(), &size);
      }
      EXPECT_EQ(first_error, c.expected) << c.name << (announce ? ", size known" : "");
      // A failed unpacker stays failed.
      EXPECT_EQ(crushlet_unpacker_read(unpacker, output.data(), output.size(), &size), c.expected);
      crushlet_unpacker_destroy(unpacker);
    }
  }
}

// Packs with a packer fed pieces that `next_piece` sizes and drained in pieces of `out_piece`
// bytes; with the size unknown, the header from crushlet_packer_header goes over the first 8.
// Between the calls, the context's progress counts the bytes handed over and those read out.
template <typename Context>
void expect_progress(int (*progress_of)(const Context*, crushlet_progress*), const Context* context,
                     std::uint64_t bytes_in, std::uint64_t bytes_out) {
  crushlet_progress progress{};
  EXPECT_EQ(progress_of(context, &progress), CRUSHLET_OK);
  EXPECT_EQ(progress.bytes_in, bytes_in);
  EXPECT_EQ(progress.bytes_out, bytes_out);
}

template <typename NextPiece>
Bytes pack_in_pieces(const Bytes& input, unsigned threads, bool announce, NextPiece next_piece,
                     std::size_t out_piece) {
  crushlet_options options;
  crushlet_options_init(&options);
  options.thread_count = threads;
  crushlet_packer* packer = nullptr;
  EXPECT_EQ(
      crushlet_packer_create(&options, announce ? input.size() : CRUSHLET_SIZE_UNKNOWN, &packer),
      CRUSHLET_OK);
  Bytes packed;
  Bytes piece(out_piece);
  auto drain = [&] {
    std::size_t count = 0;
    do {
      EXPECT_EQ(crushlet_packer_read(packer, piece.data(), piece.size(), &count), CRUSHLET_OK);
      packed.insert(packed.end(), piece.begin(), piece.begin() + count);
    } while (count == piece.size());
  };
  for (std::size_t taken = 0; taken < input.size();) {
    std::size_t accepted = 0;
    EXPECT_EQ(crushlet_packer_write(packer, input.data() + taken,
                                    std::min(next_piece(), input.size() - taken), &accepted),
              CRUSHLET_OK);
    taken += accepted;
    drain();
    expect_progress(crushlet_packer_progress, packer, taken, packed.size());
  }
  EXPECT_EQ(crushlet_packer_finish(packer), CRUSHLET_OK);
  drain();
  expect_progress(crushlet_packer_progress, packer, input.size(), packed.size());
  if (!announce && packed.size() >= CRUSHLET_HEADER_SIZE) {
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + CRUSHLET_HEADER_SIZE),
              Bytes(CRUSHLET_HEADER_SIZE, 0));
  }
  unsigned char header[CRUSHLET_HEADER_SIZE];
  EXPECT_EQ(crushlet_packer_header(packer, header), CRUSHLET_OK);
  if (packed.size() >= CRUSHLET_HEADER_SIZE) std::memcpy(packed.data(), header, sizeof header);
  crushlet_packer_destroy(packer);
  return packed;
}

Bytes unpack_in_pieces(const Bytes& packed, bool announce, std::size_t in_piece,
                       std::size_t out_piece) {
  crushlet_unpacker* unpacker = nullptr;
  EXPECT_EQ(crushlet_unpacker_create(announce ? packed.size() : CRUSHLET_SIZE_UNKNOWN, &unpacker),
            CRUSHLET_OK);
  Bytes output;
  Bytes piece(out_piece);
  auto drain = [&] {
    std::size_t count = 0;
    do {
      EXPECT_EQ(crushlet_unpacker_read(unpacker, piece.data(), piece.size(), &count), CRUSHLET_OK);
      output.insert(output.end(), piece.begin(), piece.begin() + count);
    } while (count == piece.size());
  };
  for (std::size_t taken = 0; taken < packed.size();) {
    std::size_t accepted = 0;
    EXPECT_EQ(crushlet_unpacker_write(unpacker, packed.data() + taken,
                                      std::min(in_piece, packed.size() - taken), &accepted),
              CRUSHLET_OK);
    taken += accepted;
    drain();
    expect_progress(crushlet_unpacker_progress, unpacker, taken, output.size());
  }
  EXPECT_EQ(crushlet_unpacker_finish(unpacker), CRUSHLET_OK);
  drain();
  expect_progress(crushlet_unpacker_progress, unpacker, packed.size(), output.size());
  unsigned long long claimed = 0;
  EXPECT_EQ(crushlet_unpacker_unpacked_size(unpacker, &claimed), CRUSHLET_OK);
  EXPECT_EQ(claimed, output.size());
  crushlet_unpacker_destroy(unpacker);
  return output;
}

// Both contexts, fed and drained in pieces of many sizes, the sizes told up front or not: the
// program's bytes, and the input back.
TEST(Api, StreamingContextsInPiecesOfAnySize) {
  std::vector<testing::NamedInput> inputs = testing::generated_inputs();
  for (auto& file : testing::corpus_files()) {
    if (file.bytes.size() < 200000) inputs.push_back(std::move(file));
  }
  inputs.push_back({"random", testing::random_bytes(150000, 21, 40)});
  std::mt19937 random(5);
  for (const auto& input : inputs) {
    const Bytes expected = testing::reference_packed_file(input.bytes);
    const struct {
      std::size_t in_piece, out_piece;  // in_piece 0: random sizes
      unsigned threads;
      bool announce;
    } ways[] = {
        {1, 1, 1, false},    {4095, 7, 2, true},           {0, 65536, 3, false},
        {0, 4096, 16, true}, {1 << 20, 1 << 20, 7, false},
    };
    for (const auto& way : ways) {
      if (way.in_piece == 1 && input.bytes.size() > 20000) continue;
      auto next_piece = [&] {
        return way.in_piece != 0 ? way.in_piece
                                 : std::uniform_int_distribution<std::size_t>(1, 70000)(random);
      };
      const std::string label = input.name + ", pieces of " + std::to_string(way.in_piece) +
                                " on " + std::to_string(way.threads) + " threads";
      const Bytes packed =
          pack_in_pieces(input.bytes, way.threads, way.announce, next_piece, way.out_piece);
      EXPECT_EQ(packed, expected) << label;
      const std::size_t in_piece = way.in_piece != 0 ? way.in_piece : next_piece();
      EXPECT_TRUE(unpack_in_pieces(expected, way.announce, in_piece, way.out_piece) == input.bytes)
          << label;
    }
  }
}

TEST(Api, CallsOutOfOrderAndWrongSizesAreRefused) {
  const Bytes input = testing::random_bytes(1000, 9);
  Bytes out(4096);
  std::size_t count = 0;
  unsigned char header[CRUSHLET_HEADER_SIZE];
  crushlet_statistics figures{};

  crushlet_packer* packer = nullptr;
  ASSERT_EQ(crushlet_packer_create(nullptr, CRUSHLET_SIZE_UNKNOWN, &packer), CRUSHLET_OK);
  // With the size unknown, the header cannot be given before the input is complete.
  EXPECT_EQ(crushlet_packer_header(packer, header), CRUSHLET_ERROR_ORDER);
  EXPECT_EQ(crushlet_packer_write(packer, input.data(), input.size(), &count), CRUSHLET_OK);
  EXPECT_EQ(count, input.size());
  EXPECT_EQ(crushlet_packer_statistics(packer, &figures), CRUSHLET_ERROR_ORDER);
  EXPECT_EQ(crushlet_packer_finish(packer), CRUSHLET_OK);
  EXPECT_EQ(crushlet_packer_write(packer, input.data(), 1, &count), CRUSHLET_ERROR_ORDER);
  // Finishing is not enough for the statistics: the output must be read to its end first. The
  // short read below does that, and the same call then succeeds.
  EXPECT_EQ(crushlet_packer_statistics(packer, &figures), CRUSHLET_ERROR_ORDER);
  EXPECT_EQ(crushlet_packer_read(packer, out.data(), out.size(), &count), CRUSHLET_OK);
  EXPECT_LT(count, out.size());
  // Reading past the end is no error; it gives 0 bytes.
  EXPECT_EQ(crushlet_packer_read(packer, out.data(), out.size(), &count), CRUSHLET_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(crushlet_packer_statistics(packer, &figures), CRUSHLET_OK);
  EXPECT_EQ(figures.unpacked_file_size, input.size());
  EXPECT_EQ(crushlet_packer_header(packer, header), CRUSHLET_OK);
  crushlet_packer_destroy(packer);

  // An announced size: more is refused, and so is less at the end.
  ASSERT_EQ(crushlet_packer_create(nullptr, 10, &packer), CRUSHLET_OK);
  // An announced size settles the header before any input arrives, unlike the unknown size above.
  EXPECT_EQ(crushlet_packer_header(packer, header), CRUSHLET_OK);
  EXPECT_EQ(crushlet_packer_write(packer, input.data(), 11, &count), CRUSHLET_ERROR_SIZE_MISMATCH);
  crushlet_packer_destroy(packer);
  ASSERT_EQ(crushlet_packer_create(nullptr, 10, &packer), CRUSHLET_OK);
  // Nine of ten bytes are a valid write, since more could follow; only finish can tell that the
  // tenth is missing.
  EXPECT_EQ(crushlet_packer_write(packer, input.data(), 9, &count), CRUSHLET_OK);
  EXPECT_EQ(crushlet_packer_finish(packer), CRUSHLET_ERROR_SIZE_MISMATCH);
  crushlet_packer_destroy(packer);

  EXPECT_EQ(crushlet_packer_create(nullptr, 1ull << 32, &packer), CRUSHLET_ERROR_TOO_LARGE);
  // The variable still holds the address of the packer destroyed above, so this shows that a
  // failed create sets it to null.
  EXPECT_EQ(packer, nullptr);
  crushlet_options options;
  crushlet_options_init(&options);
  EXPECT_EQ(options.thread_count, 1u);
  options.thread_count = 257;
  EXPECT_EQ(crushlet_packer_create(&options, 10, &packer), CRUSHLET_ERROR_ARGUMENT);
  EXPECT_EQ(crushlet_packer_create(nullptr, 10, nullptr), CRUSHLET_ERROR_ARGUMENT);
  EXPECT_EQ(crushlet_packer_write(nullptr, input.data(), 1, &count), CRUSHLET_ERROR_ARGUMENT);
  crushlet_packer_destroy(nullptr);

  crushlet_unpacker* unpacker = nullptr;
  ASSERT_EQ(crushlet_unpacker_create(CRUSHLET_SIZE_UNKNOWN, &unpacker), CRUSHLET_OK);
  unsigned long long claimed = 0;
  // The claimed size comes from the header, and none has been written yet.
  EXPECT_EQ(crushlet_unpacker_unpacked_size(unpacker, &claimed), CRUSHLET_ERROR_ORDER);
  EXPECT_EQ(crushlet_unpacker_finish(unpacker), CRUSHLET_ERROR_SHORT_HEADER);
  crushlet_unpacker_destroy(unpacker);
  ASSERT_EQ(crushlet_unpacker_create(20, &unpacker), CRUSHLET_OK);
  EXPECT_EQ(crushlet_unpacker_write(unpacker, out.data(), 21, &count),
            CRUSHLET_ERROR_SIZE_MISMATCH);
  crushlet_unpacker_destroy(unpacker);
  crushlet_unpacker_destroy(nullptr);
}

// A clock that advances 700 ms at every reading: the time is summed over the packer's calls.
TEST(Api, StatisticsTakeTheTimeFromTheCallersClock) {
  struct Clock {
    std::uint32_t now = 4294967000u;  // wraps on the way
    // A static function fits the C interface's plain function pointer, so the clock's state has to
    // travel through the context pointer.
    static std::uint32_t read(void* context) {
      auto* clock = static_cast<Clock*>(context);
      clock->now += 700;
      return clock->now;
    }
  } clock;
  crushlet_options options;
  crushlet_options_init(&options);
  options.clock = Clock::read;
  options.clock_context = &clock;
  const Bytes input(5000, 'x');
  crushlet_packer* packer = nullptr;
  ASSERT_EQ(crushlet_packer_create(&options, input.size(), &packer), CRUSHLET_OK);
  std::size_t count = 0;
  ASSERT_EQ(crushlet_packer_write(packer, input.data(), input.size(), &count), CRUSHLET_OK);
  Bytes out(4096);
  ASSERT_EQ(crushlet_packer_read(packer, out.data(), out.size(), &count), CRUSHLET_OK);
  // A short read proves that the output is drained, which the statistics require. No finish is
  // needed here, because the announced 5000 bytes have all arrived.
  ASSERT_LT(count, out.size());
  crushlet_statistics figures{};
  ASSERT_EQ(crushlet_packer_statistics(packer, &figures), CRUSHLET_OK);
  // Two calls of 700 ms each.
  EXPECT_EQ(figures.compression_seconds, 1u);
  // The division binds tighter than the shift: 5000 / 1 is 5000 bytes per second, and shifted
  // right by 10 that is 4 KiB per second.
  EXPECT_EQ(figures.average_speed, 5000u / 1 >> 10);
  crushlet_packer_destroy(packer);
}

}  // namespace
}  // namespace crushlet
