// The encoder writes exactly the determined stream: the worked examples byte for byte, and the
// same bytes as the plain reference encoder on generated inputs and on real files, whatever
// the thread count and however the input comes in pieces.
#include <gtest/gtest.h>

#include <random>

#include "lib/lzss_encoder.h"
#include "support/buffer_coding.h"
#include "support/degenerate_inputs.h"
#include "support/everyday_inputs.h"
#include "support/golden_streams.h"
#include "support/reference_encoder.h"
#include "support/sample_inputs.h"

namespace crushlet {
namespace {

using testing::Bytes;
using testing::compress_buffer;
using testing::compress_buffer_on_threads;
using testing::PackedBuffer;

// Small versions of the everyday kinds that the benchmark packs at 24 MB (JSON lines, a web
// log, a CSV table, a tar of text and programs): a few quotes, spaces, digits or zeros start
// most positions, so one worker's trees take most of the input. The odd size ends inside a
// line or member.
void add_everyday_inputs(std::vector<testing::NamedInput>& inputs, std::size_t size) {
  for (const auto& kind : testing::everyday_kinds()) inputs.push_back({kind.name, kind.make(size)});
}

Bytes packed_stream(const Bytes& input) {
  const std::optional<PackedBuffer> packed =
      compress_buffer(input.data(), static_cast<std::uint32_t>(input.size()));
  if (!packed) return {};
  return Bytes(packed->data.data(), packed->data.data() + packed->packed_size);
}

TEST(Encoder, GoldenStreams) {
  for (const auto& golden : testing::golden_streams()) {
    SCOPED_TRACE(golden.name);
    const auto length = static_cast<std::uint32_t>(golden.input.size());
    const std::optional<PackedBuffer> packed = compress_buffer(golden.input.data(), length);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->unpacked_size, length);
    // The area is sized for the worst case, and everything after the last code is zero.
    ASSERT_EQ(packed->data.size(), length + length / 8 + 1);
    const Bytes area(packed->data.data(), packed->data.data() + packed->data.size());
    const Bytes stream(area.begin(), area.begin() + packed->packed_size);
    EXPECT_EQ(stream, golden.stream);
    for (std::size_t i = packed->packed_size; i < area.size(); ++i) EXPECT_EQ(area[i], 0) << i;
  }
}

TEST(Encoder, MatchesReferenceOnGeneratedInputs) {
  for (const auto& input : testing::generated_inputs()) {
    EXPECT_EQ(packed_stream(input.bytes), testing::reference_compress(input.bytes)) << input.name;
  }
}

TEST(Encoder, MatchesReferenceOnCorpus) {
  const auto files = testing::corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << testing::corpus_dir();
  for (const auto& file : files) {
    EXPECT_EQ(packed_stream(file.bytes), testing::reference_compress(file.bytes)) << file.name;
  }
}

// The search spread over threads must give the very stream of the single search, whatever the
// number of threads: fewer threads than distinct bytes and more, uneven shares, rings that fill
// and wrap (a byte that starts most positions), and the tails of inputs of every size.
TEST(Encoder, SameStreamOnAnyNumberOfThreads) {
  std::vector<testing::NamedInput> inputs = testing::generated_inputs();
  for (auto& file : testing::corpus_files()) inputs.push_back(std::move(file));
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    inputs.push_back({"random " + std::to_string(seed),
                      testing::random_bytes(20000 * seed + seed, seed, 1u << (2 * seed))});
  }
  {
    // Nine positions in ten start with zero: that worker's ring wraps many times.
    Bytes skewed = testing::random_bytes(1200000, 77);
    const Bytes noise = testing::random_bytes(skewed.size(), 78, 10);
    for (std::size_t i = 0; i < skewed.size(); ++i) {
      if (noise[i] != 0) skewed[i] = 0;
    }
    inputs.push_back({"mostly zeros", std::move(skewed)});
  }
  add_everyday_inputs(inputs, 300007);
  for (const auto& input : inputs) {
    const Bytes expected = testing::reference_compress(input.bytes);
    for (unsigned threads : {1u, 2u, 3u, 7u, 16u}) {
      const auto length = static_cast<std::uint32_t>(input.bytes.size());
      const std::optional<PackedBuffer> packed =
          compress_buffer_on_threads(input.bytes.data(), length, threads);
      ASSERT_TRUE(packed);
      EXPECT_EQ(Bytes(packed->data.data(), packed->data.data() + packed->packed_size), expected)
          << input.name << " on " << threads << " threads";
    }
  }
}

// Feeds `input` to a StreamEncoder in pieces whose sizes `next_piece` gives, drains it into
// pieces of `out_piece` bytes, and returns the stream.
template <typename NextPiece>
Bytes stream_in_pieces(const Bytes& input, const StreamEncoder::Settings& settings, bool announce,
                       NextPiece next_piece, std::size_t out_piece) {
  const auto length = static_cast<std::uint32_t>(input.size());
  const std::unique_ptr<StreamEncoder> encoder = StreamEncoder::create(
      announce ? std::optional<std::uint32_t>(length) : std::nullopt, settings);
  if (!encoder) return {};
  Bytes stream;
  Bytes piece(out_piece);
  std::size_t taken = 0;
  while (!encoder->complete()) {
    if (taken < input.size()) {
      taken += encoder->write(input.data() + taken, std::min(next_piece(), input.size() - taken));
    } else {
      encoder->finish();
    }
    std::size_t count;
    do {
      count = encoder->read(piece.data(), piece.size());
      stream.insert(stream.end(), piece.begin(), piece.begin() + count);
    } while (count == piece.size());
  }
  return stream;
}

// The input in pieces of 1 byte, 4095 bytes, and of random sizes up to 100 KiB, into a ring
// small enough to wrap many times (the search and the coding loop give its space back as they
// pass) or of the full size, its length told up front or found at the end, drained in pieces
// of odd sizes: always the reference's stream, on any number of threads.
TEST(Encoder, SameStreamFedInPieces) {
  std::vector<testing::NamedInput> inputs = testing::generated_inputs();
  for (auto& file : testing::corpus_files()) inputs.push_back(std::move(file));
  inputs.push_back({"random", testing::random_bytes(300000, 5, 200)});
  {
    // Most positions start with zero: one worker carries most of the work, another far ahead.
    Bytes skewed = testing::random_bytes(600000, 79);
    const Bytes noise = testing::random_bytes(skewed.size(), 80, 10);
    for (std::size_t i = 0; i < skewed.size(); ++i) {
      if (noise[i] != 0) skewed[i] = 0;
    }
    inputs.push_back({"mostly zeros", std::move(skewed)});
  }
  add_everyday_inputs(inputs, 200003);
  std::mt19937 random(11);
  for (const auto& input : inputs) {
    const Bytes expected = testing::reference_compress(input.bytes);
    const bool small = input.bytes.size() <= 20000;
    const struct {
      const char* name;
      std::size_t piece;  // 0: random sizes
      std::uint32_t ring;
      bool announce;
    } ways[] = {
        {"1-byte pieces", 1, 8192, false},
        {"4095-byte pieces", 4095, 8192, true},
        {"random pieces", 0, 65536, false},
        {"random pieces, full ring", 0, 0, true},
    };
    for (const auto& way : ways) {
      if (way.piece == 1 && !small) continue;
      for (unsigned threads : {1u, 2u, 3u, 7u, 16u}) {
        auto next_piece = [&] {
          return way.piece != 0 ? way.piece
                                : std::uniform_int_distribution<std::size_t>(1, 100000)(random);
        };
        const Bytes stream = stream_in_pieces(input.bytes, {threads, true, way.ring}, way.announce,
                                              next_piece, 1 + threads * 997);
        EXPECT_EQ(stream, expected)
            << input.name << ", " << way.name << ", " << threads << " threads";
      }
    }
  }
}

// An input of several MiB, the search's workers starting on its first MiBs while the rest of
// the ring still fills, its length told up front or found at the end: the stream of the search
// on one thread.
TEST(Encoder, SameStreamWhenTheSearchStartsBeforeTheRingIsFull) {
  Bytes input;
  for (const auto& file : testing::corpus_files()) {
    input.insert(input.end(), file.bytes.begin(), file.bytes.end());
  }
  const Bytes noise = testing::random_bytes(1u << 20, 81, 40);
  while (input.size() < (6u << 20)) input.insert(input.end(), noise.begin(), noise.end());
  const auto length = static_cast<std::uint32_t>(input.size());
  const std::optional<PackedBuffer> single = compress_buffer_on_threads(input.data(), length, 1);
  ASSERT_TRUE(single);
  const Bytes expected(single->data.data(), single->data.data() + single->packed_size);
  for (const bool announce : {true, false}) {
    for (unsigned threads : {2u, 7u}) {
      const Bytes stream = stream_in_pieces(
          input, {threads, true, 0}, announce, [] { return std::size_t{65536}; }, 262144);
      EXPECT_EQ(stream, expected) << threads << " threads, length told: " << announce;
    }
  }
}

}  // namespace
}  // namespace crushlet

namespace crushlet {
namespace {

// Inputs whose kind changes every few segments, so that the byte values are shared out anew
// many times and trees change hands, also in the ordered form (counters) and with strings
// that replace equal ones (zeros): the reference's stream on any number of threads, fed in
// one piece and in pieces into a small ring.
TEST(Encoder, SameStreamWhenTheSharingChanges) {
  std::vector<Bytes> parts;
  parts.push_back(Bytes(20000, 0));
  for (const auto& input : testing::generated_inputs()) {
    if (input.bytes.size() >= 2000) parts.push_back(input.bytes);
  }
  parts.push_back(testing::random_bytes(15000, 91, 5));
  for (const auto& kind : testing::degenerate_kinds()) parts.push_back(kind.make(12000));
  Bytes mixed;
  for (std::size_t i = 0; mixed.size() < 400000; ++i) {
    const Bytes& part = parts[(i * 7) % parts.size()];
    mixed.insert(mixed.end(), part.begin(),
                 part.begin() + std::min<std::size_t>(part.size(), 30000));
  }
  const Bytes expected = testing::reference_compress(mixed);
  std::mt19937 random(12);
  for (unsigned threads : {2u, 3u, 7u, 16u}) {
    for (std::uint32_t segment : {4096u, 12288u}) {
      StreamEncoder::Settings settings{threads, true, 0, segment};
      EXPECT_EQ(stream_in_pieces(
                    mixed, settings, true, [&] { return mixed.size(); }, 65536),
                expected)
          << threads << " threads, segments of " << segment;
      settings.ring_capacity = 16384;
      auto next_piece = [&] { return std::uniform_int_distribution<std::size_t>(1, 9000)(random); };
      EXPECT_EQ(stream_in_pieces(mixed, settings, false, next_piece, 1 + threads * 997), expected)
          << threads << " threads, segments of " << segment << ", in pieces";
    }
  }
}

// An input that goes on and starts with one byte value is searched on the calling thread until
// it changes; then the workers take that walk's trees over at a segment's start. Whatever comes
// after the run (text, a run of another value, counters whose trees the walk keeps in the
// ordered form, patterns whose matches reach over the takeover) and wherever the segments
// fall, the stream is the reference's; a run that never ends stays on the calling thread, and
// a run after text changes nothing there.
TEST(Encoder, SameStreamWhenTheWorkersTakeOverFromTheCallingThread) {
  const auto joined = [](std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
  };
  const Bytes json = *testing::make_everyday_input("json-lines", 50000);
  const std::vector<testing::NamedInput> inputs = {
      {"zeros only", Bytes(70000, 0)},
      {"zeros, then text", joined({Bytes(30000, 0), json})},
      {"text, then zeros", joined({json, Bytes(40000, 0)})},
      {"zeros, then a run of 0xFF, then text",
       joined(
           {Bytes(21000, 0), Bytes(26000, 0xFF), *testing::make_everyday_input("web-log", 30000)})},
      {"zeros, then counters",
       joined({Bytes(17000, 0), *testing::make_degenerate_input("counter-32-le-step-3", 60000)})},
      {"zeros, then timestamps",
       joined({Bytes(17000, 0),
               *testing::make_degenerate_input("timestamps-64-be-records-16", 60000)})},
      {"zeros, then two symbols",
       joined({Bytes(24576, 0), *testing::make_degenerate_input("two-symbols", 50000)})},
  };
  std::mt19937 random(31);
  for (const auto& input : inputs) {
    const Bytes expected = testing::reference_compress(input.bytes);
    for (unsigned threads : {2u, 5u}) {
      for (std::uint32_t segment : {4096u, 12288u}) {
        for (std::uint32_t ring : {8192u, 16384u}) {
          const StreamEncoder::Settings settings{threads, true, ring, segment};
          auto next_piece = [&] {
            return std::uniform_int_distribution<std::size_t>(1, 9000)(random);
          };
          EXPECT_EQ(stream_in_pieces(input.bytes, settings, ring == 8192, next_piece, 4093),
                    expected)
              << input.name << ", " << threads << " threads, segments of " << segment
              << ", a ring of " << ring;
        }
      }
    }
  }
}

}  // namespace
}  // namespace crushlet
