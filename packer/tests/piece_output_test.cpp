// The unpacking's output areas: every piece reaches the sink whole and in order, even while
// the caller already fills the next area, and a sink that fails ends the output.
#include "app/piece_output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace crushlet {
namespace {

using MakeOutput = std::unique_ptr<PieceOutput> (*)(PieceSink&, std::size_t);

struct OutputKind {
  const char* name;
  MakeOutput make;
};

const OutputKind output_kinds[] = {
    {"direct", make_direct_output},
    {"write_behind", make_write_behind_output},
};

// Keeps what it is given; slow on purpose, so that a caller that wrote into an area still
// being taken would change the bytes under it. Fails on piece `failing_piece`.
class RecordingSink final : public PieceSink {
 public:
  explicit RecordingSink(std::size_t failing_piece = SIZE_MAX) : failing_piece_(failing_piece) {}
  Failure take(std::span<const std::uint8_t> piece) override {
    if (pieces_taken == failing_piece_) return {FailureStage::write, "No space left on device"};
    for (std::uint8_t byte : piece) {
      received.push_back(byte);
      if (received.size() % 64 == 0) std::this_thread::yield();
    }
    ++pieces_taken;
    return {};
  }
  std::vector<std::uint8_t> received;
  std::size_t pieces_taken = 0;

 private:
  std::size_t failing_piece_;
};

constexpr std::size_t AREA_SIZE = 4096;

// Piece i falls short of a whole area by i % 7 * 500 bytes; its pattern differs from the
// other pieces'.
std::uint8_t pattern_byte(std::size_t piece, std::size_t offset) {
  return static_cast<std::uint8_t>(piece * 31 + offset);
}
std::size_t piece_length(std::size_t piece) {
  return AREA_SIZE - piece % 7 * 500;
}

TEST(PieceOutput, EveryPieceArrivesWholeAndInOrder) {
  for (const OutputKind& kind : output_kinds) {
    SCOPED_TRACE(kind.name);
    RecordingSink sink;
    std::vector<std::uint8_t> expected;
    {
      const std::unique_ptr<PieceOutput> output = kind.make(sink, AREA_SIZE);
      for (std::size_t piece = 0; piece < 40; ++piece) {
        const std::span<std::uint8_t> area = output->acquire();
        ASSERT_EQ(area.size(), AREA_SIZE);
        for (std::size_t i = 0; i < piece_length(piece); ++i) {
          area[i] = pattern_byte(piece, i);
          expected.push_back(area[i]);
        }
        output->release(piece_length(piece));
      }
      EXPECT_FALSE(output->finish());
    }
    EXPECT_EQ(sink.received, expected);
  }
}

TEST(PieceOutput, AFailingSinkEndsTheOutput) {
  for (const OutputKind& kind : output_kinds) {
    SCOPED_TRACE(kind.name);
    RecordingSink sink(/*failing_piece=*/3);
    const std::unique_ptr<PieceOutput> output = kind.make(sink, AREA_SIZE);
    std::size_t released = 0;
    while (released < 10) {
      const std::span<std::uint8_t> area = output->acquire();
      if (area.empty()) break;
      std::memset(area.data(), 0xA5, area.size());
      output->release(area.size());
      ++released;
    }
    const Failure failure = output->finish();
    EXPECT_EQ(failure.stage, FailureStage::write);
    EXPECT_EQ(failure.reason, "No space left on device");
    // The areas after the failed piece are refused; at most the one being filled when it
    // failed was released after it.
    EXPECT_LE(released, 5u);
    EXPECT_TRUE(output->acquire().empty());
    EXPECT_EQ(sink.pieces_taken, 3u);
  }
}

}  // namespace
}  // namespace crushlet
