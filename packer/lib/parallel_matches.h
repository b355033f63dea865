// The encoder's match search spread over several threads.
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
// at a time (input_window.h). The
// coding loop, on the calling thread, then reads the record of each coding position that it
// lands on and makes exactly the code that the single search would have led to.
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
// whose record each position has by its first byte, so it keeps one read count per worker and
// counts the positions that a reference skips as read. It reads through a cursor that lives in
// its own registers (ParallelMatches::Cursor) and goes on without asking anyone for as long as
// every worker has been seen past the position: a literal then costs it a few loads, where the
// input is one that the workers search fast (bytes that do not repeat) and the coding loop is
// the slowest thread.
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
// positions) ahead,
// which the worker reaches without waiting for room; so the two meet a few hundred times over
// a large input rather than at every chunk. A worker waits while its ring is full,
// so no record is overwritten before it is read. The rings are large enough for a worker to
// run far ahead where the input's bytes favour it for a while (one kind of file after another),
// so the work evens out over the whole input, not only within a few thousand positions. The
// coding loop asks for each worker's ring lines a little before it reads them: they were
// written on another core.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "coder_constants.h"
#include "input_ring.h"
#include "match_trees.h"
#include "tree_walk.h"  // OwnedTrees
#include "waitable_counter.h"

namespace crushlet {

// What insert_node found for one coding position: the longest length (0 to 18, not yet
// lowered to the look-ahead) and the window position where it was found.
struct FoundMatch {
  std::uint32_t length;
  std::uint32_t position;
};

namespace parallel_matches_detail {

// How many records ahead of the one read the coding loop asks for a worker's ring line.
constexpr std::uint32_t RECORD_PREFETCH = 64;
constexpr std::uint32_t DISTANCE_BITS = 12;
constexpr std::uint32_t DISTANCE_MASK = (1u << DISTANCE_BITS) - 1;

// The record of what the insertion of input index `index` found. Both directions are written
// with masks, not branches: whether a position has a match is about as hard to foresee as a
// coin toss.
inline std::uint16_t encode_record(std::uint32_t length, std::uint32_t position,
                                   std::uint32_t index) {
  const std::uint32_t distance = (START_POSITION + index - position) & WINDOW_MASK;
  const std::uint32_t has_match = 0 - std::uint32_t{length > MATCH_THRESHOLD};
  return static_cast<std::uint16_t>(((length - MIN_MATCH_LENGTH) << DISTANCE_BITS | distance) &
                                    has_match);
}

// A record of 0 gives length 0 and a position that goes unused.
inline FoundMatch decode_record(std::uint16_t record, std::uint32_t index) {
  const std::uint32_t has_match = 0 - std::uint32_t{record != 0};
  return {((record >> DISTANCE_BITS) + MIN_MATCH_LENGTH) & has_match,
          (START_POSITION + index - (record & DISTANCE_MASK)) & WINDOW_MASK};
}

}  // namespace parallel_matches_detail

class ParallelMatches {
 public:
  // Starts `worker_count` threads (at least 2) on the input in `input`, which `progress`
  // describes; both must stay valid until the object is destroyed. The byte values are shared
  // out by the input's first `sample_length` bytes, which must be in the ring from index 0 on,
  // and the workers' rings are sized for an input of `expected_length` bytes. Returns null
  // when the threads or their memory cannot be had, or when the sample has too few distinct
  // bytes to share out.
  static std::unique_ptr<ParallelMatches> start(const InputRing& input, InputProgress& progress,
                                                std::uint32_t sample_length,
                                                std::uint64_t expected_length,
                                                unsigned worker_count);
  ~ParallelMatches();
  ParallelMatches(const ParallelMatches&) = delete;
  ParallelMatches& operator=(const ParallelMatches&) = delete;

 private:
  // The coding loop's own view of one worker, kept side by side for all workers.
  struct WorkerRecords {
    const std::uint16_t* ring = nullptr;
    std::uint32_t read = 0;       // records read, or passed over for covered positions
    std::uint32_t published = 0;  // `read` as last published to the worker
  };

 public:
  // The coding loop's reading of the records, a value that the loop keeps in its registers
  // (ParallelMatches::cursor); it asks the search only when it reaches a position that some
  // worker may not have finished, or that is due for publishing its reads.
  class Cursor {
   public:
    // The match found at input index `index`'s coding position, waiting for it if need be;
    // the positions below `ready` must be in the input (InputProgress::ready). Calls come with
    // rising indexes; the records of all indexes before it are given up.
    FoundMatch match_at(std::uint32_t index, std::uint32_t ready) {
      using namespace parallel_matches_detail;
      // The positions that the last code covered have records that nobody will read.
      for (std::uint32_t covered = next_index_; covered < index; ++covered) {
        ++records_[owner_[input_[covered]]].read;
      }
      next_index_ = index + 1;
      if (index >= limit_) [[unlikely]]
        limit_ = search_->catch_up(index, ready);
      WorkerRecords& records = records_[owner_[input_[index]]];
      const std::uint32_t slot = records.read++;
      // The ring was written on the worker's core; asking for a later line now hides the
      // transfer behind the codes in between.
      __builtin_prefetch(&records.ring[(slot + RECORD_PREFETCH) & ring_mask_]);
      return decode_record(records.ring[slot & ring_mask_], index);
    }

   private:
    friend class ParallelMatches;
    ParallelMatches* search_;
    const std::uint8_t* owner_;
    WorkerRecords* records_;
    InputRing::View input_;
    std::uint32_t ring_mask_;
    std::uint32_t next_index_;
    std::uint32_t limit_;
  };
  // The cursor where the last one stopped; give it back with keep() when done.
  Cursor cursor();
  void keep(const Cursor& cursor) { next_index_ = cursor.next_index_; }

  // The least position that every worker has finished: the input below it, less the history
  // a worker may still read, can be given back.
  std::uint32_t least_finished() const;
  // Waits until every worker has finished the positions below `target`, which must be ready.
  void await_all(std::uint32_t target);

 private:
  struct alignas(64) Worker {
    WaitableCounter finished;              // positions 0 .. finished - 1 are recorded
    alignas(64) WaitableCounter released;  // records the reader is done with
    alignas(64) std::unique_ptr<std::uint16_t[]> ring;
    OwnedTrees owned{};
    std::unique_ptr<LongRingMatchTrees> trees;
    std::thread thread;
  };
  // The workers' signal: wait, then go, or stop.
  static constexpr std::uint32_t WAIT = 0, GO = 1, STOP = 2;

  ParallelMatches(const InputRing& input, InputProgress& progress);
  void run_worker(Worker& worker);
  // Waits until the input goes past `position` (true) or has ended there or a stop came
  // (false); publishes `position` as finished first.
  bool await_input(Worker& worker, std::uint32_t position);
  // Publishes the reads of the workers that have read at least `least` records since their
  // last publication.
  void publish_reads(std::uint32_t least);
  // Publishes the reads if they are due and waits until every worker has finished the
  // position at `index`; returns the position up to which the cursor may go on without asking.
  [[gnu::noinline]] std::uint32_t catch_up(std::uint32_t index, std::uint32_t ready);

  const InputRing& input_;
  InputProgress& progress_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::array<std::uint8_t, 256> owner_{};  // first byte -> worker
  WaitableCounter signal_;
  std::vector<WorkerRecords> records_;
  std::uint32_t ring_mask_ = 0;  // of every worker's ring: all have the same size
  // The next position to account for, and where the coding loop next publishes.
  std::uint32_t next_index_ = 0;
  std::uint32_t next_publication_ = 0;
  // Every worker has been seen to have finished the positions below this.
  std::uint32_t least_seen_ = 0;
  // Records a worker must have read since its last publication for a routine one: a worker
  // that waits for room then wakes a few times per ring, not at every chunk.
  std::uint32_t publication_step_ = 0;
  // How far ahead of a position a worker must be before the coding loop that waited for it
  // goes on.
  std::uint32_t wait_lead_ = 1;
};

}  // namespace crushlet
