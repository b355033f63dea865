// The match search on worker threads.
//
// Which strings enter and leave the trees is the same whatever codes are chosen (see
// tree_walk.h), and each of the 256 trees is touched only by strings of its own first byte. So
// the trees can be searched apart: each worker thread owns a set of first-byte values, chosen
// so that the workers carry about equal shares of the input's bytes, and has trees and a window
// of its own. A worker goes through the input in order, 64 positions at a time: it marks the
// positions whose byte it owns in a bit mask and takes them one set bit after another, so that
// the many positions of other workers cost it no branch each. For each of its positions it
// first removes the strings of its trees whose time has come (each leaves 4079 positions after
// it went in) and inserts the position's string, recording what the insertion found
// (OwnedTreeWalk, tree_walk.h); its window, a longer ring, is stored thousands of bytes ahead
// at a time (input_window.h). The coding loop, on the calling thread, then reads the record of
// each coding position that it lands on and makes exactly the code that the single search
// would have led to.
//
// The sharing follows the input. The input is cut into segments (1 MiB by default); the thread
// that writes the input counts the bytes of each segment as they come, and at the start of the
// next one shares the byte values out anew if, by the recent segments' counts, the current
// sharing would leave the heaviest worker with clearly more than a new one would (an input
// that starts with megabytes of zeros, then turns to text, would otherwise be searched by one
// worker whole). A tree that
// changes hands at a segment's first index goes from one worker's trees to the other's: every
// worker first removes the strings whose time has come there (so that each tree holds only
// strings of the 4078 indexes before), and the giver puts a tree of the ordered form back into
// links; once all workers are there, each taker copies the root and the nodes of its new trees,
// which are exactly the positions of the 4078 indexes before with the tree's first byte. A
// second meeting keeps the givers from storing over those nodes while they are copied. A tree
// goes on in its new place as it would have in the old, so the records, and the codes, stay
// the same. The new sharing is added to a list before the input that passes the segment's
// start is announced, so every reader finds it there in time. The meetings cost a wait for the
// slowest worker, and end the leads that even out kinds of data taking turns, so the sharing
// changes only where that pays.
//
// An input that starts with a segment of one byte value (the zeros of a disk image or a padded
// archive) is one tree, whose insertions each replace the one node of equal strings: the walk
// on the calling thread does that at less cost than one worker and the hand-over of its
// records. So such an input is searched there, with the workers waiting, until the writer's
// counts show that a sharing among the workers would leave none of them more than 15/16 of
// the positions. The bar is low because the other values' positions are the costly ones: the
// sharings' own bar of 4/5 kept 4 KiB blocks of text among zeros (15 % of the positions) on
// the calling thread, at 1.2 times the workers' time. From the next segment's start on, the
// workers take the walk's trees over, as a tree changes hands between workers: the calling
// thread's walk stops before that index with the strings of the 4078 indexes before in its
// trees (in links), and each worker copies the root and the nodes of its trees, their links
// moved from the short ring's places to its long ring's.
//
// Records are 16 bits, one for each position of a worker's own trees:
//   0                      the longest match was 2 bytes or shorter: a literal, whatever the
//                          look-ahead
//   (length - 3) << 12 | d a match of 3 to 18 bytes at the position d places behind the coding
//                          position (1 to 4078, never 0, since no string matches itself)
// The coding loop still lowers the length to the look-ahead count before it decides, as with
// the single search; the record keeps the length whole for that. Each worker writes its
// records, in order, into a ring of its own (records of different workers side by side would
// share cache lines that the workers would keep taking from one another). The coding loop knows
// whose record each position has by its first byte and the sharing of its segment, so it keeps
// one read count per worker and counts the positions that a reference skips as read. It reads
// through a cursor that lives in its own registers (ParallelMatches::Cursor) and goes on
// without asking anyone for as long as every worker has been seen past the position and the
// segment goes on: a literal then costs it a few loads, where the input is one that the workers
// search fast (bytes that do not repeat) and the coding loop is the slowest thread.
//
// The input comes into a ring (input_ring.h) while the search runs: a worker goes only as far
// as the input is in, and waits for more there, having published how far it got, so that the
// writer knows which part of the ring it may fill again.
//
// Workers and the coding loop meet through counters only: each worker publishes how many
// positions it has finished at least every RECORD_CHUNK positions; the coding loop publishes
// how many records of a worker it has read once that has grown by a quarter of the worker's
// ring (a worker that waits for room is woken a few times per ring, not at every chunk), and
// publishes all its counts before it waits; as a worker also publishes before it waits,
// neither can wait on news the other has not published. Once the coding loop has caught up
// with the worker furthest behind, it sleeps until that worker is half a ring (at most 256 K
// positions) ahead, or at the next segment's start, where the worker may have to wait for the
// others; so the two meet a few hundred times over a large input rather than at every chunk. A
// worker waits while its ring is full, so no record is overwritten before it is read. The rings
// are large enough for a worker to run far ahead where the input's bytes favour it for a while,
// so the work evens out within a segment, not only within a few thousand positions. The coding
// loop asks for each worker's ring lines a little before it reads them: they were written on
// another core.
#include "parallel_matches.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <numeric>

#include "owned_positions.h"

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
constexpr std::uint32_t OWNED_BLOCK = OwnedPositions::BLOCK;
static_assert(RECORD_CHUNK % OWNED_BLOCK == 0);

// The sharing of segments: 1 MiB unless set, and at most this many sharings in all (a
// quarter of a megabyte), after which the last one stays.
constexpr std::uint32_t DEFAULT_SEGMENT = 1u << 20;
constexpr std::uint32_t MAX_SHARINGS = 1024;
// A segment's bytes are counted one in so many.
constexpr std::uint32_t COUNT_STRIDE = 8;
// The count of meetings after a stop: above any that a worker waits for, and far enough
// below 2^32 that arrivals after it do not wrap.
constexpr std::uint32_t MEETINGS_STOPPED = 1u << 31;
// The sharing changes where the heaviest worker's load under it, by the recent counts, is more
// than 5/4 of the load under a new one. The recent counts are the last segment's plus half of
// the recent counts before: where kinds of data take turns within a few segments (the ten-fold
// corpus), a sharing by one segment's counts would change at most segments, and each change
// ends the workers' leads there (they meet), which is what evens out such turns; by the recent
// counts the corpus's sharing changed once in 28 segments, not 18 times, and the heaviest
// worker's load over any 4 segments came out lower (1.36 against 1.79 times an even share, in
// a model of the rule on the corpus's bytes), while a change of kind that lasts is followed
// after one or two segments.
constexpr std::uint64_t CHANGE_NUMERATOR = 5;
constexpr std::uint64_t CHANGE_DENOMINATOR = 4;
// The workers take the search over from the calling thread where their heaviest share, by the
// recent counts, is less than 15/16 of all.
constexpr std::uint64_t TAKEOVER_NUMERATOR = 16;
constexpr std::uint64_t TAKEOVER_DENOMINATOR = 15;

using ByteCounts = std::array<std::uint32_t, 256>;
using Owners = std::array<std::uint8_t, 256>;

// The trees of the coding loop's walk, which has stopped before inserting index `boundary`, that
// `kept` marks, into the emptied `to`: a node of the short ring stands for the string of the
// index among the 4078 before `boundary` whose window position it is, and goes to that index's
// place in the long ring.
void take_walk_trees(const MatchTrees& from, LongRingMatchTrees& to, const OwnedTrees& kept,
                     std::uint32_t boundary, const InputRing& input) {
  const auto moved = [boundary](std::uint32_t link) -> std::uint16_t {
    if (link == MatchTrees::NO_NODE) return LongRingMatchTrees::NO_NODE;
    if (link >= MatchTrees::ROOT_BASE) {
      return static_cast<std::uint16_t>(link - MatchTrees::ROOT_BASE +
                                        LongRingMatchTrees::ROOT_BASE);
    }
    const std::uint32_t back = (START_POSITION + boundary - 1 - link) & WINDOW_MASK;
    return static_cast<std::uint16_t>(
        OwnedTreeWalk::ring_position(std::int64_t{boundary} - 1 - back));
  };
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (!kept[byte]) continue;
    to.nodes[LongRingMatchTrees::ROOT_BASE + byte].child[LongRingMatchTrees::RIGHT] =
        moved(from.nodes[MatchTrees::ROOT_BASE + byte].child[MatchTrees::RIGHT]);
  }
  for (std::uint32_t j = boundary - (WINDOW_SIZE - LOOKAHEAD_SIZE); j < boundary; ++j) {
    if (!kept[input[j]]) continue;
    const std::uint32_t node = (START_POSITION + j) & WINDOW_MASK;
    const std::uint32_t place = OwnedTreeWalk::ring_position(j);
    for (unsigned side = 0; side < 2; ++side)
      to.nodes[place].child[side] = moved(from.nodes[node].child[side]);
    to.parent[place] = moved(from.parent[node]);
  }
}

// Shares the byte values out among `worker_count` workers so that their counts of string
// starts come out about equal: the most frequent values first, each to the worker with the
// least so far. Returns the heaviest worker's count.
std::uint64_t share_out_bytes(const ByteCounts& counts, unsigned worker_count, Owners& owner) {
  std::array<unsigned, 256> order;
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&counts](unsigned a, unsigned b) { return counts[a] > counts[b]; });
  std::vector<std::uint64_t> loads(worker_count, 0);
  for (unsigned byte : order) {
    const auto lightest =
        static_cast<unsigned>(std::min_element(loads.begin(), loads.end()) - loads.begin());
    owner[byte] = static_cast<std::uint8_t>(lightest);
    loads[lightest] += counts[byte];
  }
  return *std::max_element(loads.begin(), loads.end());
}

// The heaviest worker's count under `owner`.
std::uint64_t heaviest_load(const ByteCounts& counts, unsigned worker_count, const Owners& owner) {
  std::vector<std::uint64_t> loads(worker_count, 0);
  for (unsigned byte = 0; byte < 256; ++byte) loads[owner[byte]] += counts[byte];
  return *std::max_element(loads.begin(), loads.end());
}

}  // namespace

ParallelMatches::ParallelMatches(const InputRing& input, InputProgress& progress)
    : input_(input), progress_(progress) {}

std::unique_ptr<ParallelMatches> ParallelMatches::start(
    const InputRing& input, InputProgress& progress, std::uint32_t written,
    std::uint64_t expected_length, unsigned worker_count, std::uint32_t segment_length) {
  if (written == 0 || worker_count < 2) return nullptr;
  worker_count = std::min(worker_count, 256u);
  if (progress.ended()) {
    // The input is all in: no sharing can keep more workers busy than it has byte values (as
    // far as a count of every 8th byte of a large input sees), and one value is one tree,
    // which the search on the calling thread does without handing records over.
    std::array<bool, 256> present{};
    const std::uint32_t stride = written >= (1u << 20) ? COUNT_STRIDE : 1;
    for (std::uint32_t i = 0; i < written; i += stride) present[input[i]] = true;
    worker_count = std::min<unsigned>(
        worker_count, static_cast<unsigned>(std::count(present.begin(), present.end(), true)));
    if (worker_count < 2) return nullptr;
  }
  std::unique_ptr<ParallelMatches> matches(new (std::nothrow) ParallelMatches(input, progress));
  if (!matches) return nullptr;
  try {
    ParallelMatches& m = *matches;
    // Segments start at multiples of a block, and past the strings ahead of the input.
    m.segment_length_ = segment_length != 0
                            ? std::max(segment_length / RECORD_CHUNK, 1u) * RECORD_CHUNK
                            : DEFAULT_SEGMENT;
    m.worker_count_ = worker_count;
    m.sharings_.reset(new Sharing[MAX_SHARINGS]);
    // The first segment is shared out by its own bytes, as far as they are in.
    const std::uint32_t sample = std::min(written, m.segment_length_);
    const std::uint32_t stride = sample >= (1u << 16) ? COUNT_STRIDE : 1;
    ByteCounts counts{};
    for (std::uint32_t i = 0; i < sample; i += stride) ++counts[input[i]];
    m.on_calling_thread_ = std::count(counts.begin(), counts.end(), 0u) == 255;
    m.sharings_[0].segment = 0;
    share_out_bytes(counts, worker_count, m.sharings_[0].owner);
    m.sharing_count_.store(1, std::memory_order_release);
    m.next_segment_ = m.segment_length_;
    m.note_input(written);
    // A quarter of an even share of the positions, within the budget: small inputs get small
    // rings, which wrap and fill all the same.
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(expected_length, ~0u));
    const std::uint32_t ring_size = std::bit_floor(
        std::clamp(length / worker_count / 4, MIN_RING, RECORD_BUDGET / worker_count));
    m.ring_mask_ = ring_size - 1;
    for (unsigned w = 0; w < worker_count; ++w) {
      auto worker = std::make_unique<Worker>();
      worker->trees = std::make_unique<LongRingMatchTrees>();
      // Left uninitialised (new[] without braces), as std::make_unique_for_overwrite would,
      // which some C++ libraries (emscripten's) lack.
      worker->ring.reset(new std::uint16_t[ring_size]);
      for (unsigned byte = 0; byte < 256; ++byte) {
        worker->owned[byte] = m.sharings_[0].owner[byte] == w;
      }
      m.workers_.push_back(std::move(worker));
    }
    for (const auto& worker : m.workers_) m.records_.push_back(WorkerRecords{worker->ring.get()});
    m.publication_step_ = ring_size / 4;
    m.wait_lead_ = std::min(ring_size / 2, MAX_WAIT_LEAD);
    m.cursor_owner_ = m.sharings_[0].owner.data();
    m.cursor_boundary_ = m.segment_length_;
    for (unsigned w = 0; w < worker_count; ++w) {
      m.workers_[w]->thread = std::thread([&m, w] { m.run_worker(*m.workers_[w], w); });
    }
  } catch (...) {
    // Out of memory or threads: the destructor stops and joins whatever has started.
    return nullptr;
  }
  if (!matches->on_calling_thread_) matches->signal_.store(GO);
  return matches;
}

ParallelMatches::~ParallelMatches() {
  // Workers that never started, workers that wait for input that will not come, workers that
  // wait for room for records that nobody will read (those of the last positions, which the
  // last codes covered), and workers that wait for the others at a new sharing, stop. Changing
  // `released`, the meetings or the input's news wakes a waiting worker, which then sees the
  // stop.
  signal_.store(STOP);
  progress_.wake();
  for (auto& arrivals : meetings_) arrivals.store(MEETINGS_STOPPED);
  for (auto& worker : workers_) {
    worker->released.increment();
  }
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void ParallelMatches::note_input(std::uint32_t written) {
  for (;;) {
    const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(written, next_segment_));
    for (std::uint32_t i = (counted_ + COUNT_STRIDE - 1) / COUNT_STRIDE * COUNT_STRIDE; i < end;
         i += COUNT_STRIDE) {
      ++segment_counts_[input_[i]];
    }
    counted_ = std::max(counted_, end);
    // A segment's sharing is decided once the input reaches into it, which is before anyone
    // can search its first position.
    if (written <= next_segment_) return;
    for (unsigned byte = 0; byte < 256; ++byte) {
      recent_counts_[byte] = recent_counts_[byte] / 2 + segment_counts_[byte];
    }
    segment_counts_.fill(0);
    share_out_again(static_cast<std::uint32_t>(next_segment_ / segment_length_));
    next_segment_ += segment_length_;
  }
}

void ParallelMatches::share_out_again(std::uint32_t segment) {
  const std::uint32_t count = sharing_count_.load(std::memory_order_relaxed);
  if (count == MAX_SHARINGS) return;
  const unsigned worker_count = worker_count_;
  Sharing& next = sharings_[count];
  const std::uint64_t fresh = share_out_bytes(recent_counts_, worker_count, next.owner);
  // The search on the calling thread is one worker that carries everything.
  const bool here = on_calling_thread_ && count == 1;
  const std::uint64_t current =
      here ? std::accumulate(recent_counts_.begin(), recent_counts_.end(), std::uint64_t{0})
           : heaviest_load(recent_counts_, worker_count, sharings_[count - 1].owner);
  if (here ? current * TAKEOVER_DENOMINATOR <= fresh * TAKEOVER_NUMERATOR
           : current * CHANGE_DENOMINATOR <= fresh * CHANGE_NUMERATOR)
    return;
  next.segment = segment;
  if (here) {
    takeover_ = segment * segment_length_;
    first_sharing_ = count;
  }
  sharing_count_.store(count + 1, std::memory_order_release);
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

void ParallelMatches::take_over(const MatchTrees& trees) {
  const std::uint32_t boundary = takeover_;
  const Sharing& sharing = sharings_[first_sharing_];
  for (unsigned w = 0; w < workers_.size(); ++w) {
    Worker& worker = *workers_[w];
    for (unsigned byte = 0; byte < 256; ++byte) worker.owned[byte] = sharing.owner[byte] == w;
    worker.trees->init_tree();
    take_walk_trees(trees, *worker.trees, worker.owned, boundary, input_);
    worker.finished.store(boundary);
  }
  first_index_ = boundary;
  next_index_ = boundary;
  next_publication_ = boundary;
  least_seen_ = boundary;
  cursor_owner_ = sharing.owner.data();
  cursor_boundary_ = std::uint64_t{boundary} + segment_length_;
  cursor_sharing_ = first_sharing_ + 1;
  on_calling_thread_ = false;
  signal_.store(GO);
}

std::uint32_t ParallelMatches::least_finished() const {
  // The waiting workers hold no input back.
  if (on_calling_thread_) return ~0u;
  std::uint32_t least = ~0u;
  for (const auto& worker : workers_) least = std::min(least, worker->finished.load());
  return least;
}

void ParallelMatches::await_all(std::uint32_t target) {
  if (on_calling_thread_) return;
  publish_reads(1);
  for (auto& worker : workers_) worker->finished.wait_until_at_least(target);
}

bool ParallelMatches::meet(std::uint32_t count) {
  // A counter keeps one wake-up threshold for all its waiters, so the meetings alternate
  // between two: while anyone waits at one, everyone has left the meeting before on the
  // other, and all waiters of a counter wait for the same count.
  WaitableCounter& arrivals = meetings_[count % 2];
  arrivals.increment();
  arrivals.wait_until_at_least((count + 1) / 2 * static_cast<std::uint32_t>(workers_.size()));
  return signal_.load() != STOP;
}

bool ParallelMatches::hand_over(Worker& worker, unsigned self, OwnedTreeWalk& walk,
                                const Sharing& sharing, std::uint32_t boundary,
                                const StoreLimit& limit) {
  const OwnedTrees before = worker.owned;
  OwnedTrees after;
  for (unsigned byte = 0; byte < 256; ++byte) after[byte] = sharing.owner[byte] == self;
  walk.retire_before(boundary);
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (before[byte] && !after[byte])
      worker.trees->prepare_hand_over(static_cast<std::uint8_t>(byte));
  }
  // Both meetings of this handover: every one before counts two.
  const std::uint32_t meeting = worker.meetings + 1;
  worker.meetings += 2;
  if (!meet(meeting)) return false;
  // Who held each tree until now.
  Owners giver;
  for (unsigned w = 0; w < workers_.size(); ++w) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      if (workers_[w]->owned[byte]) giver[byte] = static_cast<std::uint8_t>(w);
    }
  }
  LongRingMatchTrees& trees = *worker.trees;
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (after[byte] && !before[byte])
      trees.take_root(*workers_[giver[byte]]->trees, static_cast<std::uint8_t>(byte));
  }
  for (std::uint32_t j = boundary - (WINDOW_SIZE - LOOKAHEAD_SIZE); j < boundary; ++j) {
    const std::uint8_t byte = input_[j];
    if (after[byte] && !before[byte]) {
      trees.take_node(*workers_[giver[byte]]->trees, OwnedTreeWalk::ring_position(j));
    }
  }
  walk.rebuild_live(boundary, after, input_, limit);
  // The others read `owned`, and the trees given away, until the second meeting.
  if (!meet(meeting + 1)) return false;
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (before[byte] && !after[byte]) trees.forget_root(static_cast<std::uint8_t>(byte));
  }
  for (std::uint32_t j = boundary - (WINDOW_SIZE - LOOKAHEAD_SIZE); j < boundary; ++j) {
    const std::uint8_t byte = input_[j];
    if (before[byte] && !after[byte]) trees.forget_node(OwnedTreeWalk::ring_position(j));
  }
  worker.owned = after;
  return true;
}

void ParallelMatches::run_worker(Worker& worker, unsigned self) {
  signal_.wait_while_equal(WAIT);
  if (signal_.load() == STOP) return;
  StoreLimit limit = store_limit(progress_);
  // From the start, or from where the workers took the calling thread's search over.
  const std::uint32_t first = first_index_;
  OwnedTreeWalk walk(*worker.trees, input_, limit, worker.owned, first);
  const OwnedTrees& owned = worker.owned;
  // The values the worker owns, in the form that finds them in a block of input.
  OwnedPositions owned_positions;
  owned_positions.set(owned);
  const InputRing& input = input_;
  std::uint16_t* const ring = worker.ring.get();
  const std::uint32_t ring_mask = ring_mask_;
  std::uint32_t written = 0;     // records written so far
  std::uint32_t room_until = 0;  // records below this count fit in the ring
  std::uint32_t block = first;   // the next position to look at
  std::uint64_t next_segment = std::uint64_t{first} + segment_length_;
  std::uint32_t next_sharing = first_sharing_ + 1;  // the next entry of sharings_ to look for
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
    if (block == next_segment) [[unlikely]] {
      // The input reaches past the segment's start, so its sharing has been decided.
      next_segment += segment_length_;
      const std::uint32_t segment = block / segment_length_;
      if (next_sharing < sharing_count_.load(std::memory_order_acquire) &&
          sharings_[next_sharing].segment == segment) {
        worker.finished.store(block);
        if (!hand_over(worker, self, walk, sharings_[next_sharing], block, limit)) return;
        ++next_sharing;
        owned_positions.set(owned);
      }
    }
    // Up to the next multiple of OWNED_BLOCK, so that a block never wraps around the ring.
    const std::uint32_t block_end =
        std::min(ready - block, OWNED_BLOCK - block % OWNED_BLOCK) + block;
    const std::uint32_t count = block_end - block;
    std::uint64_t positions = owned_positions.in_block(input.at(block), count);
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
  cursor.owner_ = cursor_owner_;
  cursor.records_ = records_.data();
  cursor.input_ = input_.view();
  cursor.ring_mask_ = ring_mask_;
  cursor.next_index_ = next_index_;
  cursor.limit_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::min(least_seen_, next_publication_), cursor_boundary_));
  return cursor;
}

std::uint32_t ParallelMatches::catch_up(Cursor& cursor, std::uint32_t index, std::uint32_t ready) {
  // The covered positions, and the sharing of each segment that the cursor comes to: the input
  // reaches past the segment's start, so its sharing has been decided.
  for (std::uint32_t covered = cursor.next_index_;; ++covered) {
    if (covered == cursor_boundary_) {
      const auto segment = static_cast<std::uint32_t>(cursor_boundary_ / segment_length_);
      if (cursor_sharing_ < sharing_count_.load(std::memory_order_acquire) &&
          sharings_[cursor_sharing_].segment == segment) {
        cursor.owner_ = sharings_[cursor_sharing_++].owner.data();
      }
      cursor_boundary_ += segment_length_;
    }
    if (covered == index) break;
    ++records_[cursor.owner_[input_[covered]]].read;
  }
  cursor_owner_ = cursor.owner_;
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
    // this position and the lead is at most half a ring of positions; nor for the others, as
    // it is not asked to pass the next segment's start, where it may meet them.
    publish_reads(1);
    workers_[lagging]->finished.wait_until_at_least(static_cast<std::uint32_t>(
        std::min<std::uint64_t>({std::uint64_t{index} + wait_lead_, ready, cursor_boundary_})));
  }
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::min(least_seen_, next_publication_), cursor_boundary_));
}

}  // namespace crushlet
