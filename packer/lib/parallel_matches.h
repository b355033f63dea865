// The encoder's match search spread over several worker threads. The workers search the input
// ahead of the coding loop, each in the trees of its own first-byte values, and leave what each
// position's insertion found in a ring of records of its own; the coding loop reads them in
// input order through a cursor and makes exactly the codes that the search on its own thread
// would have led to. How the byte values are shared out, and how the threads meet, is told in
// parallel_matches.cpp.
//
// Use: start() once enough input is in; note_input() for every piece of input before the
// readers hear of it; while on_calling_thread(), search on the calling thread up to takeover()
// and hand its trees over with take_over(); code through cursor() and give it back with
// keep(); the input below least_finished(), less the history that a reader may still read, may
// be overwritten. The coding loop asks for each worker's ring lines a little before it reads
// them: they were written on another core.
#pragma once

#include <array>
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
  // describes; both must stay valid until the object is destroyed. The input's first `written`
  // bytes must be in the ring from index 0 on. The byte values are shared out anew at the
  // multiples of `segment_length` (a multiple of 4096, or 0 for the default), and the workers'
  // rings are sized for an input of `expected_length` bytes. Returns null when the threads or
  // their memory cannot be had, or when the input has ended and is of one byte value; an input
  // that has ended gets no more workers than it has byte values. An input that goes on and
  // starts with a segment of one byte value is searched on the calling thread
  // (on_calling_thread()) until the workers take over.
  static std::unique_ptr<ParallelMatches> start(const InputRing& input, InputProgress& progress,
                                                std::uint32_t written,
                                                std::uint64_t expected_length,
                                                unsigned worker_count,
                                                std::uint32_t segment_length = 0);
  ~ParallelMatches();
  ParallelMatches(const ParallelMatches&) = delete;
  ParallelMatches& operator=(const ParallelMatches&) = delete;

  // The input now holds `written` bytes; called on the thread that writes it, before
  // `progress` tells the readers.
  void note_input(std::uint32_t written);

  // While this holds, the workers wait and the calling thread's own walk (TreeWalk) finds the
  // matches of the positions below takeover(): ~0 until the input changes, then the start of
  // the segment from which the workers search. The writer decides it before the input passes
  // that start, so the coding loop never codes past it unawares.
  bool on_calling_thread() const { return on_calling_thread_; }
  std::uint32_t takeover() const { return takeover_; }
  // The calling thread's walk has stopped before inserting takeover()'s string
  // (TreeWalk::stop_before), and its `trees` hold the strings of the 4078 indexes before: the
  // workers take those trees and search on from there; the cursor then reads from takeover().
  void take_over(const MatchTrees& trees);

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
  // worker may not have finished, that is due for publishing its reads, or where the byte
  // values may be shared out anew.
  class Cursor {
   public:
    // The match found at input index `index`'s coding position, waiting for it if need be;
    // the positions below `ready` must be in the input (InputProgress::ready). Calls come with
    // rising indexes; the records of all indexes before it are given up.
    FoundMatch match_at(std::uint32_t index, std::uint32_t ready) {
      using namespace parallel_matches_detail;
      if (index >= limit_) [[unlikely]] {
        limit_ = search_->catch_up(*this, index, ready);
      } else {
        // The positions that the last code covered have records that nobody will read.
        for (std::uint32_t covered = next_index_; covered < index; ++covered) {
          ++records_[owner_[input_[covered]]].read;
        }
      }
      next_index_ = index + 1;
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
  void keep(const Cursor& cursor) {
    next_index_ = cursor.next_index_;
    cursor_owner_ = cursor.owner_;
  }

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
    std::uint32_t meetings = 0;  // the meetings that the worker has come to
    std::thread thread;
  };
  // The workers' signal: wait, then go, or stop.
  static constexpr std::uint32_t WAIT = 0, GO = 1, STOP = 2;
  // The byte values' owners from the segment `segment` on.
  struct Sharing {
    std::uint32_t segment;
    std::array<std::uint8_t, 256> owner;  // first byte -> worker
  };

  ParallelMatches(const InputRing& input, InputProgress& progress);
  void run_worker(Worker& worker, unsigned self);
  // Waits until the input goes past `position` (true) or has ended there or a stop came
  // (false); publishes `position` as finished first.
  bool await_input(Worker& worker, std::uint32_t position);
  // Publishes the reads of the workers that have read at least `least` records since their
  // last publication.
  void publish_reads(std::uint32_t least);
  // Counts the records of the positions that the last code covered, moving the cursor to a
  // new sharing where one begins; publishes the reads if they are due, and waits until every
  // worker has finished the position at `index`. Returns the position up to which the cursor
  // may go on without asking.
  [[gnu::noinline]] std::uint32_t catch_up(Cursor& cursor, std::uint32_t index,
                                           std::uint32_t ready);
  // The sharing from the segment `segment` on, if the recent counts show the current one to be
  // uneven.
  void share_out_again(std::uint32_t segment);
  // Changes the trees of worker `self` to those of `sharing` at input index `boundary`;
  // false on a stop.
  bool hand_over(Worker& worker, unsigned self, OwnedTreeWalk& walk, const Sharing& sharing,
                 std::uint32_t boundary, const StoreLimit& limit);
  // Waits until every worker has come to the `count`th meeting; false on a stop.
  bool meet(std::uint32_t count);

  const InputRing& input_;
  InputProgress& progress_;
  std::vector<std::unique_ptr<Worker>> workers_;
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

  // Every sharing so far, oldest first. The thread that writes the input adds them, ahead of
  // the readers, which take the entries below `sharing_count_`.
  std::unique_ptr<Sharing[]> sharings_;
  std::atomic<std::uint32_t> sharing_count_{0};
  std::uint32_t segment_length_ = 0;
  unsigned worker_count_ = 0;
  // The writer's counts of the current segment's bytes, of those below `counted_`, and the
  // recent counts that the sharing goes by.
  std::array<std::uint32_t, 256> segment_counts_{};
  std::array<std::uint32_t, 256> recent_counts_{};
  std::uint32_t counted_ = 0;
  std::uint64_t next_segment_ = 0;  // the next segment's first index, which the writer decides
  // Arrivals at the workers' meetings, two per worker at each new sharing: the odd-numbered
  // meetings on the second counter, the even-numbered on the first.
  std::array<WaitableCounter, 2> meetings_;
  // The search on the calling thread (on_calling_thread()), the index from which the workers
  // take over once decided, and where they begin: the index and the entry of sharings_.
  bool on_calling_thread_ = false;
  std::uint32_t takeover_ = ~0u;
  std::uint32_t first_index_ = 0;
  std::uint32_t first_sharing_ = 0;
  // The cursor's sharing, the next boundary of segments that it comes to, and the next
  // sharing that it looks for.
  const std::uint8_t* cursor_owner_ = nullptr;
  std::uint64_t cursor_boundary_ = 0;
  std::uint32_t cursor_sharing_ = 1;
};

}  // namespace crushlet
