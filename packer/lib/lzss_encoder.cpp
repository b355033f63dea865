// The coding loop. The window starts as 4096 zeros with the first 18 input bytes at 4078; the
// 17 positions before 4078 (strings of zeros running into the look-ahead) are inserted ahead of
// the first byte, so an input that starts with zeros can refer to them. At every step the
// match found when the coding position was inserted decides the code: lowered to the
// look-ahead count, a literal for 2 bytes or fewer, else a reference. Then the window slides by
// the coded length: the oldest position leaves its tree, the next input byte takes its place
// (and its mirror copy for ring positions below 18), and the new coding position is inserted.
// Once the input runs out the look-ahead shrinks instead.
//
// The tree operations do not depend on the codes (tree_walk.h), so the search is a separate
// source of matches: a walk on this thread, driven one position at a time, or the parallel
// search (parallel_matches.h), which walks ahead on worker threads.
#include "lzss_encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "match_trees.h"
#include "parallel_matches.h"
#include "platform/platform.h"
#include "tree_walk.h"

namespace crushlet {
namespace {

// Inputs below 128 KiB are searched on the calling thread, and larger ones get a worker per
// 64 KiB at most: below that, starting workers and handing records over cost about what the
// shared search saves (measured on the corpus files, which run from 100 to 700 KiB).
constexpr std::uint32_t PARALLEL_MIN_LENGTH = 128 * 1024;
constexpr std::uint32_t LENGTH_PER_WORKER = 64 * 1024;
// Workers beyond one per CPU. The shares are fixed, but the CPUs' progress is not: one of them
// also runs the coding loop, and on a shared host some run slower than others. With a few
// more threads than CPUs the scheduler evens that out; on 2, 4, 8 and 15 CPUs two more were
// faster than none, and twice as many as CPUs slower on 15.
constexpr unsigned SPARE_WORKERS = 2;

// Writes fields least significant bit first, whole 32-bit words at a time, into a zero-filled
// area that has room for the stream. The stored length follows the same word rule as
// bit_cursor_length: a partial last word of b bits counts b div 8 + 1 bytes.
class StreamWriter {
 public:
  explicit StreamWriter(std::uint8_t* area) : next_(area), begin_(area) {}
  void put(std::uint32_t value, unsigned width) {
    pending_ |= std::uint64_t{value} << pending_bits_;
    pending_bits_ += width;
    if (pending_bits_ >= 32) {
      const auto word = static_cast<std::uint32_t>(pending_);
      for (unsigned i = 0; i < 4; ++i) next_[i] = static_cast<std::uint8_t>(word >> (8 * i));
      next_ += 4;
      pending_ >>= 32;
      pending_bits_ -= 32;
    }
  }
  // Stores the partial last word and returns the stream's stored length.
  std::uint32_t finish() {
    for (unsigned i = 0; 8 * i < pending_bits_; ++i) {
      next_[i] = static_cast<std::uint8_t>(pending_ >> (8 * i));
    }
    const auto full_words = static_cast<std::uint32_t>(next_ - begin_);
    return full_words + (pending_bits_ == 0 ? 0 : pending_bits_ / 8 + 1);
  }

 private:
  std::uint8_t* next_;
  std::uint8_t* begin_;
  std::uint64_t pending_ = 0;
  unsigned pending_bits_ = 0;
};

// The search on the calling thread: all 256 trees, walked forward to each position asked for.
class SerialMatches {
 public:
  SerialMatches(MatchTrees& trees, const std::uint8_t* data, std::uint32_t length)
      : walk_(trees, data, length) {}
  FoundMatch match_at(std::uint32_t index) {
    while (walk_.index() < index) walk_.advance();
    return {walk_.match_length(), walk_.match_position()};
  }

 private:
  TreeWalk walk_;
};

template <typename Matches>
std::uint32_t emit_codes(const std::uint8_t* data, std::uint32_t length, Matches& matches,
                         std::uint8_t* area) {
  StreamWriter writer(area);
  std::uint32_t index = 0;
  while (index < length) {
    const FoundMatch found = matches.match_at(index);
    const std::uint32_t lookahead = std::min(length - index, LOOKAHEAD_SIZE);
    const std::uint32_t match_length = std::min(found.length, lookahead);
    if (match_length <= MATCH_THRESHOLD) {
      writer.put(std::uint32_t{data[index]} << FLAG_BITS, LITERAL_CODE_BITS);
      index += 1;
    } else {
      writer.put(1 | found.position << FLAG_BITS |
                     (match_length - MIN_MATCH_LENGTH) << (FLAG_BITS + POSITION_BITS),
                 REFERENCE_CODE_BITS);
      index += match_length;
    }
  }
  return writer.finish();
}

}  // namespace

std::optional<PackedBuffer> compress_buffer_on_threads(const std::uint8_t* data,
                                                       std::uint32_t length,
                                                       unsigned thread_count) {
  PackedBuffer result;
  result.data = ByteBlock::allocate(static_cast<std::size_t>(stream_area_size(length)));
  if (!result.data) return std::nullopt;
  result.unpacked_size = length;
  if (length == 0) return result;

  if (thread_count > 1) {
    if (std::unique_ptr<ParallelMatches> matches =
            ParallelMatches::start(data, length, thread_count)) {
      result.packed_size = emit_codes(data, length, *matches, result.data.data());
      return result;
    }
    // No threads to be had, or too few distinct bytes to share out: search here instead.
  }
  std::unique_ptr<MatchTrees> trees(new (std::nothrow) MatchTrees);
  if (!trees) return std::nullopt;
  SerialMatches matches(*trees, data, length);
  result.packed_size = emit_codes(data, length, matches, result.data.data());
  return result;
}

std::optional<PackedBuffer> compress_buffer(const std::uint8_t* data, std::uint32_t length) {
  const unsigned cpus = platform::usable_cpu_count();
  const unsigned threads = length < PARALLEL_MIN_LENGTH || cpus < 2
                               ? 1
                               : std::min(cpus + SPARE_WORKERS, length / LENGTH_PER_WORKER);
  return compress_buffer_on_threads(data, length, threads);
}

}  // namespace crushlet
