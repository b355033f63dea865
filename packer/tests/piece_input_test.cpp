// The unpacking's input pieces: read ahead on a thread or taken from memory, they are the
// file's bytes in order, in pieces of the size asked for, and a file that turns out shorter
// than its size fails at the piece that it cannot fill. The file reader under them refuses a
// file larger than the limit it is given, in terms of that limit.
#include "app/piece_input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/program_runner.h"

namespace crushlet {
namespace {

constexpr std::size_t PIECE_SIZE = 1000;

testing::Bytes numbered_bytes(std::size_t size) {
  testing::Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

// Takes pieces until `size` bytes are in; each piece but the last has PIECE_SIZE bytes.
testing::Bytes take_pieces(PieceInput& input, std::uint64_t size) {
  testing::Bytes taken;
  while (taken.size() < size) {
    std::span<const std::uint8_t> piece;
    EXPECT_FALSE(input.next(piece));
    EXPECT_EQ(piece.size(), std::min<std::uint64_t>(PIECE_SIZE, size - taken.size()));
    if (piece.empty()) break;
    taken.insert(taken.end(), piece.begin(), piece.end());
  }
  return taken;
}

TEST(PieceInput, PiecesAreTheBytesInOrder) {
  const testing::ScratchFolder scratch;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, PIECE_SIZE - 1, PIECE_SIZE,
                                 PIECE_SIZE + 1, 3 * PIECE_SIZE, 7 * PIECE_SIZE + 123}) {
    SCOPED_TRACE(size);
    const testing::Bytes bytes = numbered_bytes(size);
    scratch.write("packed", bytes);
    platform::FileReader file;
    ASSERT_FALSE(file.open((scratch.path() / "packed").string(), UINT64_MAX));
    EXPECT_EQ(take_pieces(*make_read_ahead_input(file, size, PIECE_SIZE), size), bytes);
    EXPECT_EQ(take_pieces(*make_memory_input(bytes, PIECE_SIZE), size), bytes);
  }
}

TEST(PieceInput, AFileShorterThanItsSizeFailsAtTheMissingPiece) {
  const testing::ScratchFolder scratch;
  scratch.write("packed", numbered_bytes(2 * PIECE_SIZE + 10));
  platform::FileReader file;
  ASSERT_FALSE(file.open((scratch.path() / "packed").string(), UINT64_MAX));
  const std::unique_ptr<PieceInput> input = make_read_ahead_input(file, 5 * PIECE_SIZE, PIECE_SIZE);
  std::span<const std::uint8_t> piece;
  EXPECT_FALSE(input->next(piece));
  EXPECT_FALSE(input->next(piece));
  EXPECT_EQ(input->next(piece).stage, FailureStage::read);
}

TEST(FileReader, RefusesAFileLargerThanItsLimit) {
  const testing::ScratchFolder scratch;
  scratch.write("packed", numbered_bytes(101));
  const std::string name = (scratch.path() / "packed").string();
  platform::FileReader file;
  EXPECT_FALSE(file.open(name, 101));
  const platform::Failure refused = file.open(name, 100);
  EXPECT_EQ(refused.stage, platform::FailureStage::too_large);
  EXPECT_EQ(refused.reason, "the file is larger than 100 bytes");
}

}  // namespace
}  // namespace crushlet
