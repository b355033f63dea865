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
// search (parallel_matches.h), which walks ahead on worker threads. An input that starts with
// one byte value is walked on this thread until it changes, and the workers take the walk's
// trees over from there.
//
// The input comes in pieces into a ring (input_ring.h). The coding loop codes a position once
// its 18 bytes are in (or the input has ended), and stops whenever it runs out of input or of
// room in its output area, to go on at the next call. Which search to run is chosen once the
// input's length is known, or 4 MiB of it are in, whichever comes first: for inputs below that
// the choice is the one their length gives.
#include "lzss_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "bit_stream.h"
#include "input_ring.h"
#include "input_window.h"
#include "match_trees.h"
#include "parallel_matches.h"
#include "tree_walk.h"

namespace crushlet {
namespace {

// Inputs below 128 KiB are searched on the calling thread, and larger ones get a worker per
// 64 KiB at most: below that, starting workers and handing records over cost about what the
// shared search saves (measured on the corpus files, which run from 100 to 700 KiB).
constexpr std::uint32_t PARALLEL_MIN_LENGTH = 128 * 1024;
constexpr std::uint32_t LENGTH_PER_WORKER = 64 * 1024;
// One worker per CPU. The coding loop then shares a CPU with a worker, but more threads than
// CPUs cost more in switches between them than they even out: against two spare workers, none
// was faster on 2, 8 and 14 CPUs (by 3 to 12 % on 2), about even on 3 and 4; one worker
// fewer than CPUs was slower on 3 and 8.
// The search starts once this much of a larger input is in, rather than once the ring is full:
// the workers then run while the rest of the ring fills (16 MiB took about 20 ms to read in,
// with the ring's first page faults).
constexpr std::uint32_t SEARCH_START_LENGTH = 4u << 20;

// The input ring: 16 MiB at most, which lets a worker run far ahead of the others where the
// input's bytes favour it for a while; a smaller announced input gets a ring of its size.
constexpr std::uint32_t MAX_RING_CAPACITY = 16u << 20;
constexpr std::uint32_t MIN_RING_CAPACITY = 64;
// What a reader may still read behind its position: the window of the look-ahead past the
// input's end, and the 64-position block a worker has looked over.
constexpr std::uint32_t HISTORY_MARGIN = WINDOW_SIZE + 2 * 64 + LOOKAHEAD_SIZE;
// The output area: stream bytes coded ahead of read().
constexpr std::size_t OUTPUT_AREA_SIZE = 64 * 1024;
// Room that one more code may need: its word, and the last partial word.
constexpr std::size_t CODE_ROOM = 4 + BitWriter::FINISH_BYTES;
// The least room in the caller's area for coding straight into it.
constexpr std::size_t DIRECT_MIN_ROOM = 64;

// The search on the calling thread: all 256 trees, walked forward to each position asked for.
class SerialMatches {
 public:
  SerialMatches(MatchTrees& trees, const InputRing& input, std::uint64_t length)
      : walk_(trees, input, length) {}
  void set_length(std::uint64_t length) { walk_.set_length(length); }
  FoundMatch match_at(std::uint32_t index, std::uint32_t /*ready*/) {
    walk_.walk_to(index);
    return {walk_.match_length(), walk_.match_position()};
  }
  void stop_before(std::uint32_t index) { walk_.stop_before(index); }

 private:
  TreeWalk walk_;
};

unsigned worker_count(const StreamEncoder::Settings& settings, std::uint64_t length) {
  if (settings.exact_workers) return settings.thread_count;
  const unsigned cpus = settings.thread_count;
  if (length < PARALLEL_MIN_LENGTH || cpus < 2) return 1;
  return static_cast<unsigned>(std::min<std::uint64_t>(cpus, length / LENGTH_PER_WORKER));
}

}  // namespace

struct StreamEncoder::Search {
  explicit Search(std::uint32_t capacity) : ring(capacity) {}
  InputRing ring;
  InputProgress progress;
  // Apart, as a block of its own: the walk's arrays then keep the alignment they were tuned
  // with.
  std::unique_ptr<MatchTrees> trees{new (std::nothrow) MatchTrees};
  std::optional<SerialMatches> serial;
  std::unique_ptr<ParallelMatches> parallel;
};

StreamEncoder::StreamEncoder(const Settings& settings, std::optional<std::uint32_t> length,
                             std::uint32_t ring_capacity)
    : settings_(settings),
      announced_(length),
      search_(new (std::nothrow) Search(ring_capacity)),
      length_(UNKNOWN_LENGTH),
      output_(new (std::nothrow) std::uint8_t[OUTPUT_AREA_SIZE]) {}

StreamEncoder::~StreamEncoder() {
  // The workers go before the ring they read.
  if (search_) search_->parallel.reset();
}

std::unique_ptr<StreamEncoder> StreamEncoder::create(std::optional<std::uint32_t> length,
                                                     const Settings& settings) {
  const std::uint32_t most =
      settings.ring_capacity != 0 ? settings.ring_capacity : MAX_RING_CAPACITY;
  const std::uint32_t capacity =
      length ? std::bit_ceil(std::clamp(*length, MIN_RING_CAPACITY, most)) : most;
  std::unique_ptr<StreamEncoder> encoder(new (std::nothrow)
                                             StreamEncoder(settings, length, capacity));
  if (!encoder || !encoder->search_ || encoder->search_->ring.empty() || !encoder->search_->trees ||
      !encoder->output_) {
    return nullptr;
  }
  if (length && *length == 0) encoder->finish();
  return encoder;
}

std::uint32_t StreamEncoder::released() const {
  if (!search_started_) return 0;
  std::uint32_t least = index_;
  if (search_->parallel) least = std::min(least, search_->parallel->least_finished());
  return least > HISTORY_MARGIN ? least - HISTORY_MARGIN : 0;
}

std::size_t StreamEncoder::write(const std::uint8_t* bytes, std::size_t size) {
  if (ended_) return 0;
  std::size_t room = search_->ring.capacity() - (written_ - released());
  if (announced_) room = std::min<std::size_t>(room, *announced_ - written_);
  const auto count = static_cast<std::uint32_t>(std::min(room, size));
  if (count == 0) return 0;
  search_->ring.copy_in(written_, bytes, count);
  written_ += count;
  // The search learns of the bytes before its workers can see them.
  if (search_->parallel) search_->parallel->note_input(written_);
  search_->progress.add_written(count);
  if (announced_ && written_ == *announced_) finish();
  // The search may start as soon as enough input is in, so that it runs while more comes.
  if (!search_started_) start_search();
  return count;
}

void StreamEncoder::finish() {
  if (ended_) return;
  ended_ = true;
  length_ = written_;
  if (search_->serial) search_->serial->set_length(length_);
  search_->progress.end();
}

std::uint32_t StreamEncoder::ready() const {
  if (ended_) return written_;
  return written_ > LOOKAHEAD_SIZE - 1 ? written_ - (LOOKAHEAD_SIZE - 1) : 0;
}

bool StreamEncoder::start_search() {
  Search& search = *search_;
  const std::uint32_t capacity = search.ring.capacity();
  if (!ended_ && written_ < capacity && written_ < SEARCH_START_LENGTH) return false;
  if (written_ == 0) {
    search_started_ = true;
    return true;
  }
  // The input's length, or as much as the ring holds when it goes on.
  const std::uint64_t expected = ended_ ? written_ : announced_ ? *announced_ : capacity;
  const unsigned workers = worker_count(settings_, expected);
  if (workers > 1) {
    search.parallel = ParallelMatches::start(search.ring, search.progress, written_, expected,
                                             workers, settings_.sharing_segment);
  }
  // No threads to be had, or the workers wait until the input changes: search here.
  if (!search.parallel || search.parallel->on_calling_thread())
    search.serial.emplace(*search.trees, search.ring, length_);
  search_started_ = true;
  return true;
}

namespace {

// Where the coding loop stands between calls.
struct CodingState {
  BitWriter writer;
  std::uint32_t index = 0;
  CodeCounts counts;
};

// Codes the positions from state.index on up to `ready`, while the writer is not past `stop`.
// A function of its own whose state lives in locals: the stores into the output area could
// alias anything reached through a pointer or a reference, and would make the loop keep its
// state in memory.
template <typename Matches>
void code_positions(Matches& matches, InputRing::View input, std::uint64_t length,
                    std::uint32_t ready, const std::uint8_t* stop, CodingState& state) {
  BitWriter writer = state.writer;
  std::uint32_t index = state.index;
  std::uint32_t literals = 0;
  std::uint32_t references = 0;
  while (index < ready && writer.next() <= stop) {
    const FoundMatch found = matches.match_at(index, ready);
    const auto lookahead =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(length - index, LOOKAHEAD_SIZE));
    const std::uint32_t match_length = std::min(found.length, lookahead);
    if (match_length <= MATCH_THRESHOLD) {
      writer.put(std::uint32_t{input[index]} << FLAG_BITS, LITERAL_CODE_BITS);
      index += 1;
      literals += 1;
    } else {
      writer.put(1 | found.position << FLAG_BITS |
                     (match_length - MIN_MATCH_LENGTH) << (FLAG_BITS + POSITION_BITS),
                 REFERENCE_CODE_BITS);
      index += match_length;
      references += 1;
    }
  }
  state.writer = writer;
  state.index = index;
  state.counts.literals += literals;
  state.counts.references += references;
}

}  // namespace

std::size_t StreamEncoder::code_into(std::uint8_t* area, std::size_t room, std::uint32_t ready) {
  Search& search = *search_;
  CodingState state{writer_, index_, counts_};
  state.writer.begin_area(area);
  const std::uint8_t* const stop = area + room - CODE_ROOM;
  if (search.parallel && search.parallel->on_calling_thread()) {
    // Here up to where the workers take over, then on through them.
    const std::uint32_t takeover = search.parallel->takeover();
    code_positions(*search.serial, search.ring.view(), length_, std::min(ready, takeover), stop,
                   state);
    if (state.index >= takeover) {
      search.serial->stop_before(takeover);
      search.parallel->take_over(*search.trees);
      search.serial.reset();
    }
  }
  if (search.parallel && !search.parallel->on_calling_thread()) {
    ParallelMatches::Cursor cursor = search.parallel->cursor();
    code_positions(cursor, search.ring.view(), length_, ready, stop, state);
    search.parallel->keep(cursor);
  } else if (!search.parallel) {
    code_positions(*search.serial, search.ring.view(), length_, ready, stop, state);
  }
  index_ = state.index;
  counts_ = state.counts;
  if (ended_ && index_ >= written_) {
    stream_length_ = state.writer.finish();
    stream_finished_ = true;
  }
  writer_ = state.writer;
  return static_cast<std::size_t>(state.writer.next() - area);
}

std::size_t StreamEncoder::read(std::uint8_t* output, std::size_t capacity) {
  search_->progress.announce();
  std::size_t given = 0;
  for (;;) {
    const std::size_t count = std::min(capacity - given, made_ - taken_);
    if (count != 0) std::memcpy(output + given, output_.get() + taken_, count);
    given += count;
    taken_ += count;
    if (given == capacity || stream_finished_) return given;
    taken_ = made_ = 0;
    if (!search_started_ && !start_search()) return given;
    if (written_ == 0 && ended_) {
      stream_finished_ = true;
      return given;
    }
    const std::uint32_t ready = this->ready();
    // Straight into the caller's area while it has room; the last bytes through the output
    // area, whose room a code is sure to find.
    std::size_t made;
    if (capacity - given >= DIRECT_MIN_ROOM) {
      made = code_into(output + given, capacity - given, ready);
      given += made;
    } else {
      made = made_ = code_into(output_.get(), OUTPUT_AREA_SIZE, ready);
    }
    if (made != 0 || stream_finished_) continue;
    // Nothing more can be coded before more input comes. If a worker that lags behind holds
    // the ring full, wait for it, so that the caller finds room when it writes.
    if (search_->parallel && written_ - released() == search_->ring.capacity()) {
      search_->parallel->await_all(std::min(index_, ready));
    }
    return given;
  }
}

bool StreamEncoder::complete() const {
  return stream_finished_ && taken_ == made_;
}

}  // namespace crushlet
