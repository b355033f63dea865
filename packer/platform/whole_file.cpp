// Reading a file whole, the same on every system: a FileReader and one block of its size.
//
// Filling fresh memory costs the thread that fills it a page fault and a page of zeros for
// every page; for a file of tens of megabytes that is tens of milliseconds, while the other
// CPUs have nothing to do yet. So a large file is read in pieces, one thread to a piece, up to
// one thread per usable CPU. A thread that cannot be started leaves its piece to the calling
// thread.
#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace crushlet::platform {
namespace {

// The least a piece holds: below that, starting a thread costs about what it saves.
constexpr std::size_t MIN_PIECE_SIZE = std::size_t{1} << 20;

Failure read_in_pieces(const FileReader& file, std::span<std::uint8_t> area) {
  const std::size_t most_pieces = std::max<std::size_t>(area.size() / MIN_PIECE_SIZE, 1);
  const auto pieces = static_cast<unsigned>(std::min<std::size_t>(usable_cpu_count(), most_pieces));
  if (pieces < 2) return file.read_at(0, area);

  const std::size_t piece_size = area.size() / pieces + 1;
  std::vector<Failure> failures(pieces);
  auto read_piece = [&](unsigned k) {
    const std::size_t offset = std::min(k * piece_size, area.size());
    failures[k] =
        file.read_at(offset, area.subspan(offset, std::min(piece_size, area.size() - offset)));
  };
  std::vector<std::thread> readers;
  readers.reserve(pieces - 1);
  for (unsigned k = 1; k < pieces; ++k) {
    try {
      readers.emplace_back(read_piece, k);
    } catch (const std::system_error&) {
      read_piece(k);
    }
  }
  read_piece(0);
  for (std::thread& reader : readers) reader.join();
  for (Failure& failure : failures) {
    if (failure) return std::move(failure);
  }
  return {};
}

}  // namespace

FileContents read_whole_file(const std::string& name, std::uint64_t max_size) {
  FileContents contents;
  FileReader file;
  if ((contents.failure = file.open(name, max_size))) return contents;
  contents.permissions = file.permissions();
  // A 32-bit process cannot hold more than its address space, whatever the system has.
  if (file.size() > std::numeric_limits<std::size_t>::max()) {
    contents.failure = {FailureStage::out_of_memory, {}};
    return contents;
  }
  contents.bytes = ByteBlock::allocate(static_cast<std::size_t>(file.size()));
  if (!contents.bytes) {
    contents.failure = {FailureStage::out_of_memory, {}};
    return contents;
  }
  contents.failure = read_in_pieces(file, contents.bytes.span());
  if (!contents.failure) contents.failure = file.check_unchanged();
  return contents;
}

}  // namespace crushlet::platform
