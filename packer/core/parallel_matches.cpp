#include "parallel_matches.h"

#include <algorithm>
#include <bit>
#include <new>
#include <numeric>

#include "input_strings.h"

namespace crushlet {
namespace {

// All workers' rings together hold up to this many records (8 MiB); each ring at least the
// smaller number.
constexpr std::uint32_t RECORD_BUDGET = 1u << 22;
constexpr std::uint32_t MIN_RING = 1u << 10;
constexpr std::uint32_t RECORD_CHUNK = 4096;
constexpr std::uint32_t DISTANCE_BITS = 12;
constexpr std::uint32_t DISTANCE_MASK = (1u << DISTANCE_BITS) - 1;

std::uint16_t encode_record(std::uint32_t length, std::uint32_t position,
                            std::uint32_t coding_position) {
  if (length <= MATCH_THRESHOLD) return 0;
  const std::uint32_t distance = (coding_position - position) & WINDOW_MASK;
  return static_cast<std::uint16_t>((length - MIN_MATCH_LENGTH) << DISTANCE_BITS | distance);
}

FoundMatch decode_record(std::uint16_t record, std::uint32_t coding_position) {
  if (record == 0) return {0, 0};
  return {(record >> DISTANCE_BITS) + MIN_MATCH_LENGTH,
          (coding_position - (record & DISTANCE_MASK)) & WINDOW_MASK};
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

ParallelMatches::ParallelMatches(const std::uint8_t* data, std::uint32_t length)
    : data_(data), length_(length) {}

std::unique_ptr<ParallelMatches> ParallelMatches::start(const std::uint8_t* data,
                                                        std::uint32_t length,
                                                        unsigned worker_count) {
  if (length == 0 || worker_count < 2) return nullptr;
  worker_count = std::min(worker_count, 256u);
  std::unique_ptr<ParallelMatches> matches(new (std::nothrow) ParallelMatches(data, length));
  if (!matches) return nullptr;
  try {
    const std::vector<unsigned> shares =
        share_out_bytes(data, length, worker_count, matches->owner_);
    if (shares.size() < 2) return nullptr;
    // A quarter of an even share of the positions, within the budget: small inputs get small
    // rings, which wrap and fill all the same.
    const auto workers = static_cast<std::uint32_t>(shares.size());
    const std::uint32_t ring_size =
        std::bit_floor(std::clamp(length / workers / 4, MIN_RING, RECORD_BUDGET / workers));
    for (std::size_t w = 0; w < shares.size(); ++w) {
      auto worker = std::make_unique<Worker>();
      worker->trees = std::make_unique<MatchTrees>();
      worker->ring = std::make_unique_for_overwrite<std::uint16_t[]>(ring_size);
      worker->ring_mask = ring_size - 1;
      for (unsigned byte = 0; byte < 256; ++byte) worker->owned[byte] = matches->owner_[byte] == w;
      matches->workers_.push_back(std::move(worker));
    }
    matches->seen_finished_.assign(shares.size(), 0);
    matches->records_read_.assign(shares.size(), 0);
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
  // Workers that never started, and workers that wait for room for records that nobody will
  // read (those of the last positions, which the last codes covered), stop. Changing
  // `released` wakes a waiting worker, which then sees the stop.
  signal_.store(STOP);
  for (auto& worker : workers_) {
    worker->released.increment();
  }
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void ParallelMatches::run_worker(Worker& worker) {
  signal_.wait_while_equal(WAIT);
  if (signal_.load() == STOP) return;
  MatchTrees& trees = *worker.trees;
  trees.init_tree();
  const InputStrings strings(data_, length_);
  auto ring_position = [](std::int64_t index) {
    return static_cast<std::uint32_t>(START_POSITION + index) & WINDOW_MASK;
  };
  // The nodes of the trees are the positions of the 4078 indexes before the one inserted
  // last (or the 17 before the input), so a node's index follows from its ring position.
  std::int64_t newest = -1;
  auto string_of = [&](std::uint32_t node) {
    return strings.at(newest - ((ring_position(newest) - node) & WINDOW_MASK));
  };
  // Indexes of the strings in this worker's trees, oldest first: each leaves its tree at the
  // step that inserts the index 4079 places later, just before that insertion.
  std::vector<std::int64_t> live(2 * WINDOW_SIZE);
  const std::size_t live_mask = live.size() - 1;
  std::size_t live_begin = 0;
  std::size_t live_end = 0;
  auto insert = [&](std::int64_t index) {
    while (live_begin != live_end && live[live_begin & live_mask] + WINDOW_SIZE - 17 <= index) {
      trees.delete_node(ring_position(live[live_begin++ & live_mask]));
    }
    newest = std::max<std::int64_t>(index, -1);
    trees.insert_string(ring_position(index), strings.at(index), string_of);
    live[live_end++ & live_mask] = index;
  };

  if (worker.owned[0]) {
    // The 17 strings of zeros ahead of the input go in from the nearest to the farthest.
    for (std::int64_t index = -1; index >= -std::int64_t{LOOKAHEAD_SIZE - 1}; --index) {
      newest = -1;
      trees.insert_string(ring_position(index), strings.at(index), string_of);
    }
    for (std::int64_t index = -std::int64_t{LOOKAHEAD_SIZE - 1}; index < 0; ++index) {
      live[live_end++ & live_mask] = index;
    }
  }

  std::uint32_t written = 0;     // records written so far
  std::uint32_t room_until = 0;  // records below this count fit in the ring
  for (std::uint32_t chunk = 0; chunk < length_; chunk += RECORD_CHUNK) {
    const std::uint32_t chunk_end = std::min(length_ - chunk, RECORD_CHUNK) + chunk;
    for (std::uint32_t index = chunk; index < chunk_end; ++index) {
      if (!worker.owned[data_[index]]) continue;
      while (written == room_until) {
        worker.finished.store(index);
        if (signal_.load() == STOP) return;
        const std::uint32_t released = worker.released.load();
        room_until = released + worker.ring_mask + 1;
        if (written != room_until) break;
        worker.released.wait_while_equal(released);
      }
      insert(index);
      worker.ring[written++ & worker.ring_mask] =
          encode_record(trees.match_length, trees.match_position, ring_position(index));
    }
    worker.finished.store(chunk_end);
  }
}

void ParallelMatches::publish_reads(std::uint32_t index) {
  for (std::size_t w = 0; w < workers_.size(); ++w) {
    workers_[w]->released.store(records_read_[w]);
  }
  next_publication_ = index + RECORD_CHUNK;
}

FoundMatch ParallelMatches::match_at(std::uint32_t index) {
  // The positions that the last code covered have records that nobody will read.
  for (; next_index_ < index; ++next_index_) ++records_read_[owner_[data_[next_index_]]];
  if (index >= next_publication_) publish_reads(index);
  const std::uint8_t owner = owner_[data_[index]];
  Worker& worker = *workers_[owner];
  if (index >= seen_finished_[owner]) {
    publish_reads(index);  // let every worker run on while this one is awaited
    for (;;) {
      const std::uint32_t finished = worker.finished.load();
      if (finished > index) {
        seen_finished_[owner] = finished;
        break;
      }
      worker.finished.wait_while_equal(finished);
    }
  }
  next_index_ = index + 1;
  const std::uint16_t record = worker.ring[records_read_[owner]++ & worker.ring_mask];
  return decode_record(record, (START_POSITION + index) & WINDOW_MASK);
}

}  // namespace crushlet
