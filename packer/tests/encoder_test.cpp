// The encoder writes exactly the determined stream: the worked examples byte for byte, and the
// same bytes as the plain reference encoder on generated inputs and on real files.
#include <gtest/gtest.h>

#include "lib/lzss_encoder.h"
#include "support/golden_streams.h"
#include "support/reference_encoder.h"
#include "support/sample_inputs.h"

namespace crushlet {
namespace {

using testing::Bytes;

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

}  // namespace
}  // namespace crushlet
