#include "parallel_matches.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <numeric>

#include "wide_load.h"

namespace crushlet {
namespace {

using namespace parallel_matches_detail;

// All workers' rings together hold up to this many records (8 MiB); each ring at least the
// smaller number.
constexpr std::uint32_t RECORD_BUDGET = 1u << 22;
constexpr std::uint32_t MIN_RING = 1u << 10;
constexpr std::uint32_t RECORD_CHUNK = 4096;
// The most positions that the coding loop, once it has caught up with a worker, lets the
// worker get ahead before it goes on: the loop then finishes at most this many positions
// after the last worker, a few milliseconds.
constexpr std::uint32_t MAX_WAIT_LEAD = 1u << 18;
// Positions a worker looks over at once for its own ones; RECORD_CHUNK is a multiple of it.
constexpr std::uint32_t OWNED_BLOCK = 64;
// Up to this many owned values, a worker finds its positions by comparing words (positions_of)
// rather than by looking each byte up.
constexpr unsigned MAX_COMPARED_VALUES = 4;
// Bit k of the result tells whether the worker owns bytes[k], for k below `count` (at most 64).
// Every worker looks at every position, most of them another's, so the look is a short
// loop without branches; the positions found are then taken one set bit after another. A
// whole block goes eight bytes to a group, which the compiler unrolls into shifts by
// constants.
std::uint64_t owned_positions(const std::uint8_t* bytes, std::uint32_t count,
                              const OwnedTrees& owned) {
  std::uint64_t positions = 0;
  if (count == OWNED_BLOCK) {
    for (unsigned group = 0; group < OWNED_BLOCK / 8; ++group) {
      std::uint64_t in_group = 0;
      for (unsigned k = 0; k < 8; ++k) {
        in_group |= std::uint64_t{owned[bytes[8 * group + k]]} << k;
      }
      positions |= in_group << (8 * group);
    }
    return positions;
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    positions |= std::uint64_t{owned[bytes[k]]} << k;
  }
  return positions;
}

// owned_positions for a worker that owns few values, each given as a pattern of eight copies
// of it: comparing eight bytes at a time within a 64-bit word takes fewer steps than looking
// each byte up, and the workers of the most frequent values, which carry the largest shares,
// own the fewest values. Looks at the 64 bytes at `bytes`.
std::uint64_t positions_of(const std::uint8_t* bytes, const std::uint64_t* patterns,
                           unsigned pattern_count) {
  constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7F;
  std::uint64_t positions = 0;
  for (unsigned word = 0; word < OWNED_BLOCK / 8; ++word) {
    const std::uint64_t bits = load_u64_le(bytes + 8 * word);
    std::uint64_t equal = 0;
    for (unsigned p = 0; p < pattern_count; ++p) {
      const std::uint64_t differ = bits ^ patterns[p];
      // The high bit of each byte tells whether its byte of `differ` is nonzero; adding to the
      // low 7 bits alone carries into no other byte.
      equal |= ~(((differ & low_bits) + low_bits) | differ);
    }
    equal &= ~low_bits;
    // The eight high bits gathered side by side, byte 0's lowest.
    positions |= ((equal >> 7) * 0x0102040810204080 >> 56) << (8 * word);
  }
  return positions;
}

// Shares the byte values out so that the workers' counts of string starts come out about
// equal: the most frequent values first, each to the worker with the least so far. A sample
// of the input is enough to balance by.
std::vector<unsigned> share_out_bytes(const std::uint8_t* data, std::uint32_t length,
                                      unsigned worker_count, std::array<std::uint8_t, 256>& owner) {
  std::array<std::uint64_t, 256> counts{};
  const std::uint32_t stride = length >= (1u << 20) ? 8 : 1;
  for (std::uint32_t i = 0; i < length; i += stride) ++counts[data[i]];
  std::array<unsigned, 256> order;
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&counts](unsigned a, unsigned b) { return counts[a] > counts[b]; });
  const auto distinct =
      static_cast<unsigned>(std::count_if(counts.begin(), counts.end(), [](auto c) { return c; }));
  worker_count = std::min(worker_count, distinct);
  std::vector<std::uint64_t> loads(worker_count, 0);
  std::vector<unsigned> bytes_per_worker(worker_count, 0);
  for (unsigned byte : order) {
    const auto lightest =
        static_cast<unsigned>(std::min_element(loads.begin(), loads.end()) - loads.begin());
    owner[byte] = static_cast<std::uint8_t>(lightest);
    loads[lightest] += counts[byte];
    ++bytes_per_worker[lightest];
  }
  return bytes_per_worker;
}

}  // namespace

ParallelMatches::ParallelMatches(const InputRing& input, InputProgress& progress)
    : input_(input), progress_(progress) {}

std::unique_ptr<ParallelMatches> ParallelMatches::start(const InputRing& input,
                                                        InputProgress& progress,
                                                        std::uint32_t sample_length,
                                                        std::uint64_t expected_length,
                                                        unsigned worker_count) {
  if (sample_length == 0 || worker_count < 2) return nullptr;
  worker_count = std::min(worker_count, 256u);
  std::unique_ptr<ParallelMatches> matches(new (std::nothrow) ParallelMatches(input, progress));
  if (!matches) return nullptr;
  try {
    const std::vector<unsigned> shares =
        share_out_bytes(input.at(0), sample_length, worker_count, matches->owner_);
    if (shares.size() < 2) return nullptr;
    // A quarter of an even share of the positions, within the budget: small inputs get small
    // rings, which wrap and fill all the same.
    const auto workers = static_cast<std::uint32_t>(shares.size());
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(expected_length, ~0u));
    const std::uint32_t ring_size =
        std::bit_floor(std::clamp(length / workers / 4, MIN_RING, RECORD_BUDGET / workers));
    matches->ring_mask_ = ring_size - 1;
    for (std::size_t w = 0; w < shares.size(); ++w) {
      auto worker = std::make_unique<Worker>();
      worker->trees = std::make_unique<LongRingMatchTrees>();
      // Left uninitialised (new[] without braces), as std::make_unique_for_overwrite would,
      // which some C++ libraries (emscripten's) lack.
      worker->ring.reset(new std::uint16_t[ring_size]);
      for (unsigned byte = 0; byte < 256; ++byte) worker->owned[byte] = matches->owner_[byte] == w;
      matches->workers_.push_back(std::move(worker));
    }
    for (const auto& worker : matches->workers_) {
      matches->records_.push_back(WorkerRecords{worker->ring.get()});
    }
    matches->publication_step_ = ring_size / 4;
    matches->wait_lead_ = std::min(ring_size / 2, MAX_WAIT_LEAD);
    for (auto& worker : matches->workers_) {
      worker->thread = std::thread([&m = *matches, &w = *worker] { m.run_worker(w); });
    }
  } catch (...) {
    // Out of memory or threads: the destructor stops and joins whatever has started.
    return nullptr;
  }
  matches->signal_.store(GO);
  return matches;
}

ParallelMatches::~ParallelMatches() {
  // Workers that never started, workers that wait for input that will not come, and workers
  // that wait for room for records that nobody will read (those of the last positions, which
  // the last codes covered), stop. Changing `released` or the input's news wakes a waiting
  // worker, which then sees the stop.
  signal_.store(STOP);
  progress_.wake();
  for (auto& worker : workers_) {
    worker->released.increment();
  }
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

bool ParallelMatches::await_input(Worker& worker, std::uint32_t position) {
  worker.finished.store(position);
  for (;;) {
    const std::uint32_t seen = progress_.events();
    if (signal_.load() == STOP) return false;
    const StoreLimit limit = store_limit(progress_);
    if (limit.length != UNKNOWN_LENGTH) return position < limit.length;
    if (limit.limit > std::uint64_t{position} + (LOOKAHEAD_SIZE - 1)) return true;
    progress_.wait_for_news(seen);
  }
}

std::uint32_t ParallelMatches::least_finished() const {
  std::uint32_t least = ~0u;
  for (const auto& worker : workers_) least = std::min(least, worker->finished.load());
  return least;
}

void ParallelMatches::await_all(std::uint32_t target) {
  publish_reads(1);
  for (auto& worker : workers_) worker->finished.wait_until_at_least(target);
}

void ParallelMatches::run_worker(Worker& worker) {
  signal_.wait_while_equal(WAIT);
  if (signal_.load() == STOP) return;
  StoreLimit limit = store_limit(progress_);
  OwnedTreeWalk walk(*worker.trees, input_, limit, worker.owned);
  const OwnedTrees& owned = worker.owned;
  // The values the worker owns, as patterns for positions_of, when they are few enough.
  std::array<std::uint64_t, MAX_COMPARED_VALUES> patterns{};
  unsigned pattern_count = 0;
  for (unsigned byte = 0; byte < 256 && pattern_count <= MAX_COMPARED_VALUES; ++byte) {
    if (!owned[byte]) continue;
    if (pattern_count < MAX_COMPARED_VALUES)
      patterns[pattern_count] = std::uint64_t{byte} * 0x0101010101010101;
    ++pattern_count;
  }
  const bool compares = pattern_count <= MAX_COMPARED_VALUES;
  const InputRing& input = input_;
  std::uint16_t* const ring = worker.ring.get();
  const std::uint32_t ring_mask = ring_mask_;
  std::uint32_t written = 0;     // records written so far
  std::uint32_t room_until = 0;  // records below this count fit in the ring
  std::uint32_t block = 0;       // the next position to look at
  for (;;) {
    // The positions that can be searched now: those whose strings are in, or all once the
    // input has ended.
    const auto ready = static_cast<std::uint32_t>(limit.length != UNKNOWN_LENGTH ? limit.length
                                                  : limit.limit > LOOKAHEAD_SIZE - 1
                                                      ? limit.limit - (LOOKAHEAD_SIZE - 1)
                                                      : 0);
    if (block == ready) {
      if (!await_input(worker, block)) return;
      limit = store_limit(progress_);
      continue;
    }
    // Up to the next multiple of OWNED_BLOCK, so that a block never wraps around the ring.
    const std::uint32_t block_end =
        std::min(ready - block, OWNED_BLOCK - block % OWNED_BLOCK) + block;
    const std::uint32_t count = block_end - block;
    std::uint64_t positions = compares && count == OWNED_BLOCK
                                  ? positions_of(input.at(block), patterns.data(), pattern_count)
                                  : owned_positions(input.at(block), count, owned);
    for (; positions != 0; positions &= positions - 1) {
      const std::uint32_t index = block + static_cast<std::uint32_t>(std::countr_zero(positions));
      while (written == room_until) {
        worker.finished.store(index);
        if (signal_.load() == STOP) return;
        const std::uint32_t released = worker.released.load();
        room_until = released + ring_mask + 1;
        if (written != room_until) break;
        worker.released.wait_while_equal(released);
      }
      walk.insert(index, limit);
      ring[written++ & ring_mask] =
          encode_record(walk.match_length(), walk.match_position(), index);
    }
    block = block_end;
    if (block % RECORD_CHUNK == 0) {
      worker.finished.store(block);
      // Now and then, see how much more input has come.
      limit = store_limit(progress_);
    }
  }
}

void ParallelMatches::publish_reads(std::uint32_t least) {
  for (std::size_t w = 0; w < records_.size(); ++w) {
    WorkerRecords& records = records_[w];
    if (records.read - records.published < least) continue;
    workers_[w]->released.store(records.read);
    records.published = records.read;
  }
}

ParallelMatches::Cursor ParallelMatches::cursor() {
  Cursor cursor;
  cursor.search_ = this;
  cursor.owner_ = owner_.data();
  cursor.records_ = records_.data();
  cursor.input_ = input_.view();
  cursor.ring_mask_ = ring_mask_;
  cursor.next_index_ = next_index_;
  cursor.limit_ = std::min(least_seen_, next_publication_);
  return cursor;
}

std::uint32_t ParallelMatches::catch_up(std::uint32_t index, std::uint32_t ready) {
  if (index >= next_publication_) {
    publish_reads(publication_step_);
    next_publication_ = index + RECORD_CHUNK;
  }
  while (least_seen_ <= index) {
    std::size_t lagging = 0;
    std::uint32_t least = ~0u;
    for (std::size_t w = 0; w < workers_.size(); ++w) {
      const std::uint32_t finished = workers_[w]->finished.load();
      if (finished < least) {
        least = finished;
        lagging = w;
      }
    }
    least_seen_ = least;
    if (least > index) break;
    // Caught up with the worker furthest behind. Every worker runs on while it is awaited;
    // and rather than wake at every chunk that one finishes, sleep until it is well ahead. It
    // gets there without waiting for room, since it has room for a whole ring of records past
    // this position and the lead is at most half a ring of positions.
    publish_reads(1);
    workers_[lagging]->finished.wait_until_at_least(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{index} + wait_lead_, ready)));
  }
  return std::min(least_seen_, next_publication_);
}

}  // namespace crushlet
