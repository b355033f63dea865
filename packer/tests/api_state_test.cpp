// The streaming contexts' state machine, as the table of crushlet(3) writes it: each call in
// each state gives the code of the table, whatever the mode (size given up front or not) when
// the table makes no difference, and a refused call leaves the context as it was. Each row
// brings a fresh context to its state, makes the call, and then completes the work: the result
// must be the whole packed file (or the whole input back) as if the refused call had never
// been made, and an accepted call had been one more step of the work.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crushlet.h"
#include "lib/container_format.h"
#include "support/reference_encoder.h"
#include "support/sample_inputs.h"
#include "support/stream_builder.h"

namespace crushlet {
namespace {

using testing::Bytes;

const Bytes kInput = testing::random_bytes(5000, 17, 4);

const Bytes kPacked = testing::reference_packed_file(kInput);

enum class Mode { known, unknown };

std::string name_of(Mode mode) {
  return mode == Mode::known ? "size given" : "size unknown";
}

// ---- The packer ---------------------------------------------------------------------------

enum class PackerState {
  taking,      // half the input written
  all_in,      // all the input written, not finished
  all_read,    // all the input written and the output read to its end, not finished
  ended,       // finished, the output not read
  ended_read,  // finished and the output read to its end
};

enum class PackerCall {
  write_one,
  write_past_size,
  write_none,
  finish,
  read,
  header,
  statistics,
  progress
};

// A packing driven a step at a time, which knows how far it has come.
class PackerRun {
 public:
  explicit PackerRun(Mode mode) : mode_(mode) {
    EXPECT_EQ(crushlet_packer_create(
                  nullptr, mode == Mode::known ? kInput.size() : CRUSHLET_SIZE_UNKNOWN, &packer_),
              CRUSHLET_OK);
  }
  ~PackerRun() { crushlet_packer_destroy(packer_); }
  PackerRun(const PackerRun&) = delete;
  PackerRun& operator=(const PackerRun&) = delete;

  void reach(PackerState state) {
    const bool whole = state != PackerState::taking;
    write_until(whole ? kInput.size() : kInput.size() / 2);
    if (state == PackerState::ended || state == PackerState::ended_read) finish();
    if (state == PackerState::all_read || state == PackerState::ended_read) read_to_end();
  }

  int call(PackerCall call) {
    std::size_t count = 0;
    unsigned char header[CRUSHLET_HEADER_SIZE];
    crushlet_statistics figures{};
    switch (call) {
      case PackerCall::write_one:
      case PackerCall::write_none:
        return write_rest_and_more(call == PackerCall::write_one ? 1 : 0, 0);
      case PackerCall::write_past_size:
        return write_rest_and_more(kInput.size() - taken_, 1);
      case PackerCall::finish: {
        const int code = crushlet_packer_finish(packer_);
        finished_ = finished_ || code == CRUSHLET_OK;
        return code;
      }
      case PackerCall::read: {
        Bytes piece(700);
        const int code = crushlet_packer_read(packer_, piece.data(), piece.size(), &count);
        packed_.insert(packed_.end(), piece.begin(), piece.begin() + count);
        return code;
      }
      case PackerCall::header:
        return crushlet_packer_header(packer_, header);
      case PackerCall::statistics:
        return crushlet_packer_statistics(packer_, &figures);
      case PackerCall::progress: {
        crushlet_progress progress{};
        const int code = crushlet_packer_progress(packer_, &progress);
        EXPECT_EQ(progress.bytes_in, given_.size());
        EXPECT_EQ(progress.bytes_out, packed_.size());
        return code;
      }
    }
    return CRUSHLET_ERROR_INTERNAL;
  }

  // Writes the rest (unless the input has ended), finishes, reads to the end and puts the
  // header in place: the packed file, and the reference's packed file of the input given.
  std::pair<Bytes, Bytes> complete() {
    if (!finished_) write_until(kInput.size());
    if (!finished_) finish();
    read_to_end();
    unsigned char header[CRUSHLET_HEADER_SIZE];
    EXPECT_EQ(crushlet_packer_header(packer_, header), CRUSHLET_OK);
    crushlet_statistics figures{};
    EXPECT_EQ(crushlet_packer_statistics(packer_, &figures), CRUSHLET_OK);
    EXPECT_EQ(figures.unpacked_file_size, given_.size());
    Bytes file = packed_;
    if (mode_ == Mode::unknown && file.size() >= sizeof header) {
      std::memcpy(file.data(), header, sizeof header);
    }
    return {file, testing::reference_packed_file(given_)};
  }

 private:
  // Hands over `size` bytes of the input from where it stands, followed by `more` bytes that
  // it does not have; notes what the packer took.
  int write_rest_and_more(std::size_t size, std::size_t more) {
    // Past the input's end, its bytes run out: the rest are more.
    more += size - std::min(size, kInput.size() - taken_);
    size -= size - std::min(size, kInput.size() - taken_);
    Bytes bytes(kInput.begin() + static_cast<std::ptrdiff_t>(taken_),
                kInput.begin() + static_cast<std::ptrdiff_t>(taken_ + size));
    bytes.insert(bytes.end(), more, 'x');
    std::size_t accepted = 0;
    const int code = crushlet_packer_write(packer_, bytes.data(), bytes.size(), &accepted);
    given_.insert(given_.end(), bytes.begin(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(accepted));
    taken_ += std::min(accepted, size);
    if (accepted > size) taken_ = kInput.size();  // the input is no longer kInput's prefix
    return code;
  }
  void write_until(std::size_t end) {
    while (taken_ < end) {
      std::size_t accepted = 0;
      ASSERT_EQ(crushlet_packer_write(packer_, kInput.data() + taken_, end - taken_, &accepted),
                CRUSHLET_OK);
      given_.insert(given_.end(), kInput.begin() + static_cast<std::ptrdiff_t>(taken_),
                    kInput.begin() + static_cast<std::ptrdiff_t>(taken_ + accepted));
      taken_ += accepted;
      if (accepted == 0) read_some();
    }
  }
  void finish() {
    ASSERT_EQ(crushlet_packer_finish(packer_), CRUSHLET_OK);
    finished_ = true;
  }
  std::size_t read_some() {
    Bytes piece(4096);
    std::size_t count = 0;
    EXPECT_EQ(crushlet_packer_read(packer_, piece.data(), piece.size(), &count), CRUSHLET_OK);
    packed_.insert(packed_.end(), piece.begin(), piece.begin() + count);
    return count;
  }
  void read_to_end() {
    while (read_some() == 4096) {
    }
  }

  Mode mode_;
  crushlet_packer* packer_ = nullptr;
  std::size_t taken_ = 0;  // of kInput
  Bytes given_;            // what the packer took: kInput's first bytes, and any more
  bool finished_ = false;
  Bytes packed_;
};

TEST(ApiStates, PackerCallsInEachState) {
  using S = PackerState;
  using C = PackerCall;
  constexpr int OK = CRUSHLET_OK;
  constexpr int ORDER = CRUSHLET_ERROR_ORDER;
  constexpr int MISMATCH = CRUSHLET_ERROR_SIZE_MISMATCH;
  const struct {
    PackerState state;
    PackerCall call;
    int size_given, size_unknown;  // the code in each mode
  } rows[] = {
      {S::taking, C::write_one, OK, OK},
      {S::taking, C::write_none, OK, OK},
      {S::taking, C::write_past_size, MISMATCH, OK},
      {S::taking, C::finish, MISMATCH, OK},
      {S::taking, C::read, OK, OK},
      {S::taking, C::header, OK, ORDER},
      {S::taking, C::statistics, ORDER, ORDER},
      {S::taking, C::progress, OK, OK},
      // All in: with the size given, the packer knows that the input is whole.
      {S::all_in, C::write_one, MISMATCH, OK},
      {S::all_in, C::finish, OK, OK},
      {S::all_in, C::statistics, ORDER, ORDER},
      {S::all_read, C::statistics, OK, ORDER},
      {S::all_read, C::finish, OK, OK},
      {S::all_read, C::read, OK, OK},
      // After crushlet_packer_finish, input is misuse, the same whatever the mode.
      {S::ended, C::write_one, ORDER, ORDER},
      {S::ended, C::write_none, ORDER, ORDER},
      {S::ended, C::write_past_size, ORDER, ORDER},
      {S::ended, C::finish, ORDER, ORDER},
      {S::ended, C::read, OK, OK},
      {S::ended, C::header, OK, OK},
      {S::ended, C::statistics, ORDER, ORDER},
      {S::ended, C::progress, OK, OK},
      {S::ended_read, C::write_one, ORDER, ORDER},
      {S::ended_read, C::finish, ORDER, ORDER},
      {S::ended_read, C::read, OK, OK},
      {S::ended_read, C::header, OK, OK},
      {S::ended_read, C::statistics, OK, OK},
      {S::ended_read, C::progress, OK, OK},
  };
  for (const auto& row : rows) {
    for (const Mode mode : {Mode::known, Mode::unknown}) {
      const std::string what = "row " + std::to_string(&row - rows) + ", " + name_of(mode);
      PackerRun run(mode);
      run.reach(row.state);
      EXPECT_EQ(run.call(row.call), mode == Mode::known ? row.size_given : row.size_unknown)
          << what;
      const auto [packed, expected] = run.complete();
      EXPECT_TRUE(packed == expected) << what << ": the packing did not go on as before";
    }
  }
}

// ---- The unpacker -------------------------------------------------------------------------

enum class UnpackerState {
  header_part,  // 4 bytes of the header in
  taking,       // header and half the stream in
  all_in,       // the whole file in, not finished
  ended,        // finished, the output not read
  ended_read,   // finished and the output read to its end
};

enum class UnpackerCall {
  write_one,
  write_past_size,
  write_none,
  finish,
  read,
  unpacked_size,
  progress
};

class UnpackerRun {
 public:
  UnpackerRun(Mode mode, const Bytes& file) : file_(file) {
    EXPECT_EQ(
        crushlet_unpacker_create(mode == Mode::known ? file.size() : CRUSHLET_SIZE_UNKNOWN, &it_),
        CRUSHLET_OK);
  }
  ~UnpackerRun() { crushlet_unpacker_destroy(it_); }
  UnpackerRun(const UnpackerRun&) = delete;
  UnpackerRun& operator=(const UnpackerRun&) = delete;

  void reach(UnpackerState state) {
    switch (state) {
      case UnpackerState::header_part:
        write_until(4);
        return;
      case UnpackerState::taking:
        write_until(file_.size() / 2);
        return;
      case UnpackerState::all_in:
        write_until(file_.size());
        return;
      case UnpackerState::ended:
      case UnpackerState::ended_read:
        write_until(file_.size());
        ASSERT_EQ(crushlet_unpacker_finish(it_), CRUSHLET_OK);
        finished_ = true;
        if (state == UnpackerState::ended_read) read_to_end();
        return;
    }
  }

  int call(UnpackerCall call) {
    std::size_t count = 0;
    switch (call) {
      case UnpackerCall::write_one:
        return write_rest_and_more(1, 0);
      case UnpackerCall::write_past_size:
        return write_rest_and_more(file_.size() - taken_, 1);
      case UnpackerCall::write_none:
        // No bytes at all may come with no buffer.
        return crushlet_unpacker_write(it_, nullptr, 0, &count);
      case UnpackerCall::finish: {
        const int code = crushlet_unpacker_finish(it_);
        finished_ = finished_ || code == CRUSHLET_OK;
        other_file_ = other_file_ || (code == CRUSHLET_OK && taken_ < file_.size());
        return code;
      }
      case UnpackerCall::read: {
        Bytes piece(700);
        const int code = crushlet_unpacker_read(it_, piece.data(), piece.size(), &count);
        output_.insert(output_.end(), piece.begin(), piece.begin() + count);
        return code;
      }
      case UnpackerCall::unpacked_size: {
        unsigned long long size = 0;
        return crushlet_unpacker_unpacked_size(it_, &size);
      }
      case UnpackerCall::progress: {
        crushlet_progress progress{};
        const int code = crushlet_unpacker_progress(it_, &progress);
        EXPECT_EQ(progress.bytes_in, taken_);
        EXPECT_EQ(progress.bytes_out, output_.size());
        return code;
      }
    }
    return CRUSHLET_ERROR_INTERNAL;
  }

  // Writes the rest, finishes and reads to the end: the unpacked bytes.
  Bytes complete() {
    write_until(file_.size());
    if (!finished_) {
      EXPECT_EQ(crushlet_unpacker_finish(it_), CRUSHLET_OK);
    }
    read_to_end();
    return output_;
  }
  // Whether the unpacker was given other bytes than the file's, or told that the file ended
  // before it did: it then has a damaged file of its own.
  bool given_another_file() const { return other_file_; }

 private:
  int write_rest_and_more(std::size_t size, std::size_t more) {
    const std::size_t rest = std::min(size, file_.size() - taken_);
    Bytes bytes(file_.begin() + static_cast<std::ptrdiff_t>(taken_),
                file_.begin() + static_cast<std::ptrdiff_t>(taken_ + rest));
    bytes.insert(bytes.end(), more + (size - rest), 0);
    std::size_t accepted = 0;
    const int code = crushlet_unpacker_write(it_, bytes.data(), bytes.size(), &accepted);
    taken_ += std::min(accepted, rest);
    other_file_ = other_file_ || accepted > rest;
    return code;
  }
  void write_until(std::size_t end) {
    while (taken_ < end) {
      std::size_t accepted = 0;
      ASSERT_EQ(crushlet_unpacker_write(it_, file_.data() + taken_, end - taken_, &accepted),
                CRUSHLET_OK);
      taken_ += accepted;
      if (accepted == 0) read_some();
    }
  }
  std::size_t read_some() {
    Bytes piece(4096);
    std::size_t count = 0;
    EXPECT_EQ(crushlet_unpacker_read(it_, piece.data(), piece.size(), &count), CRUSHLET_OK);
    output_.insert(output_.end(), piece.begin(), piece.begin() + count);
    return count;
  }
  void read_to_end() {
    while (read_some() == 4096) {
    }
  }

  const Bytes& file_;
  crushlet_unpacker* it_ = nullptr;
  std::size_t taken_ = 0;
  bool other_file_ = false;
  bool finished_ = false;
  Bytes output_;
};

TEST(ApiStates, UnpackerCallsInEachState) {
  using S = UnpackerState;
  using C = UnpackerCall;
  constexpr int OK = CRUSHLET_OK;
  constexpr int ORDER = CRUSHLET_ERROR_ORDER;
  constexpr int MISMATCH = CRUSHLET_ERROR_SIZE_MISMATCH;
  const struct {
    UnpackerState state;
    UnpackerCall call;
    int size_given, size_unknown;
  } rows[] = {
      {S::header_part, C::write_one, OK, OK},
      {S::header_part, C::write_none, OK, OK},
      {S::header_part, C::unpacked_size, ORDER, ORDER},
      {S::header_part, C::read, OK, OK},
      {S::header_part, C::write_past_size, MISMATCH, OK},
      {S::taking, C::write_one, OK, OK},
      {S::taking, C::write_past_size, MISMATCH, OK},
      // Without the size, finishing says that the file ends here: the reading finds it short.
      {S::taking, C::finish, MISMATCH, OK},
      {S::taking, C::read, OK, OK},
      {S::taking, C::unpacked_size, OK, OK},
      {S::taking, C::progress, OK, OK},
      {S::all_in, C::write_one, MISMATCH, OK},
      {S::all_in, C::finish, OK, OK},
      {S::all_in, C::read, OK, OK},
      {S::ended, C::write_one, ORDER, ORDER},
      {S::ended, C::write_past_size, ORDER, ORDER},
      {S::ended, C::write_none, ORDER, ORDER},
      {S::ended, C::finish, ORDER, ORDER},
      {S::ended, C::read, OK, OK},
      {S::ended, C::unpacked_size, OK, OK},
      {S::ended_read, C::write_one, ORDER, ORDER},
      {S::ended_read, C::finish, ORDER, ORDER},
      {S::ended_read, C::read, OK, OK},
      {S::ended_read, C::unpacked_size, OK, OK},
      {S::ended_read, C::progress, OK, OK},
  };
  for (const auto& row : rows) {
    for (const Mode mode : {Mode::known, Mode::unknown}) {
      const std::string what = "row " + std::to_string(&row - rows) + ", " + name_of(mode);
      UnpackerRun run(mode, kPacked);
      run.reach(row.state);
      const int expected = mode == Mode::known ? row.size_given : row.size_unknown;
      EXPECT_EQ(run.call(row.call), expected) << what;
      // A file with more bytes after it, or one that ended early, is damaged from then on.
      if (run.given_another_file()) continue;
      EXPECT_TRUE(run.complete() == kInput) << what << ": the unpacking did not go on as before";
    }
  }
}

// Damaged data is the one way a caller's data can fail a context: from then on every call
// gives that code again, whatever it is.
TEST(ApiStates, AFailedUnpackerGivesItsFailureToEveryCall) {
  const Bytes damaged = testing::StreamBuilder().literal('a').file(100);
  for (const Mode mode : {Mode::known, Mode::unknown}) {
    crushlet_unpacker* unpacker = nullptr;
    ASSERT_EQ(crushlet_unpacker_create(mode == Mode::known ? damaged.size() : CRUSHLET_SIZE_UNKNOWN,
                                       &unpacker),
              CRUSHLET_OK);
    std::size_t count = 0;
    int failure = crushlet_unpacker_write(unpacker, damaged.data(), damaged.size(), &count);
    if (failure == CRUSHLET_OK) failure = crushlet_unpacker_finish(unpacker);
    EXPECT_EQ(failure, CRUSHLET_ERROR_SIZE_BEYOND_STREAM) << name_of(mode);
    Bytes out(64);
    unsigned long long size = 0;
    EXPECT_EQ(crushlet_unpacker_write(unpacker, damaged.data(), 1, &count), failure);
    EXPECT_EQ(crushlet_unpacker_finish(unpacker), failure);
    EXPECT_EQ(crushlet_unpacker_read(unpacker, out.data(), out.size(), &count), failure);
    EXPECT_EQ(crushlet_unpacker_unpacked_size(unpacker, &size), failure);
    // How far it came stays readable.
    crushlet_progress progress{};
    EXPECT_EQ(crushlet_unpacker_progress(unpacker, &progress), CRUSHLET_OK);
    EXPECT_EQ(progress.bytes_out, 0u);
    crushlet_unpacker_destroy(unpacker);
  }
}

}  // namespace
}  // namespace crushlet
