// The encoder writes exactly the determined stream: the worked examples byte for byte, and the
// same bytes as the plain reference encoder on generated inputs and on real files.
#include <gtest/gtest.h>

#include "core/lzss_encoder.h"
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

}  // namespace
}  // namespace crushlet
