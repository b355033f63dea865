// The order of a safe file replacement, the same on every system, over the steps that each
// system provides (replacement_steps.h).
//
// A target that is a file, or is missing, gets its new contents through a temporary file in
// its own folder: written whole, flushed when it replaces an old file, and only then put in the
// target's place in one step, so that the target is always either its old self or the complete
// new file. A replaced file keeps its attributes (mode, owner and group where the process may
// set them); a new one gets the input's permission bits within the umask. A symbolic link is
// followed to its end and the file there is replaced, in that file's folder, so that the link
// stays. A character device or a FIFO cannot be replaced by a file without destroying what the
// user named, so it is written straight into. Anything else (a folder, a socket, ...) is
// refused before anything is written.
#include <algorithm>
#include <array>
#include <utility>

#include "platform/platform.h"
#include "platform/replacement_steps.h"

namespace crushlet::platform {
namespace {

// How much is written between requests to write back and flush a replaced file ahead: the
// flush at the end then waits for about this much. A disk slower than the writing takes more
// at a time, as requests that come during a flush are joined into the next one.
constexpr std::uint64_t WRITE_BACK_STEP = 2u << 20;

Failure refusal(TargetKind kind) {
  switch (kind) {
    case TargetKind::folder:
      return {FailureStage::create, "it is a folder"};
    case TargetKind::other:
      return {FailureStage::create, "it is neither a file, a character device nor a FIFO"};
    case TargetKind::missing:
    case TargetKind::regular:
    case TargetKind::stream:
      break;
  }
  return {};
}

Failure refusal_of_name(const std::string& name) {
  if (!name.empty() && is_name_separator(name.back())) {
    return {FailureStage::create, "a name that ends in a separator can only name a folder"};
  }
  return {};
}

}  // namespace

Failure check_output_name(const std::string& name) {
  if (Failure refused = refusal_of_name(name)) return refused;
  if (Failure refused = refusal_of_closed_standard_name(name, FailureStage::create)) {
    return refused;
  }
  ReplacementStepsPtr steps = make_replacement_steps();
  TargetKind kind = TargetKind::missing;
  // A target that cannot be examined now is left to the replacement, which reports it after
  // the work is done, when the statistics of a packing exist.
  static_cast<void>(examine_target(*steps, name, kind));
  return refusal(kind);
}

bool names_a_stream(const std::string& name) {
  if (refusal_of_name(name)) return false;
  ReplacementStepsPtr steps = make_replacement_steps();
  TargetKind kind = TargetKind::missing;
  return !examine_target(*steps, name, kind) && kind == TargetKind::stream;
}

struct FileReplacement::State {
  ReplacementStepsPtr steps = make_replacement_steps();
  bool direct = false;             // a stream target, written straight into
  bool replacing = false;          // an old file is being replaced
  std::uint64_t written = 0;       // bytes appended so far
  std::uint64_t written_back = 0;  // bytes whose write-back has been started
  // The first bytes written to a stream, which cannot be gone back to: overwrite_start can
  // only confirm them.
  std::array<std::uint8_t, 16> stream_start{};
  std::size_t stream_start_size = 0;
  Failure failure;  // the first one; every later step reports it again

  Failure fail(Failure first) {
    const std::string left = discard_temporary(*steps);
    if (!left.empty()) first.reason += (first.reason.empty() ? "" : "; ") + left;
    failure = std::move(first);
    return failure;
  }
};

FileReplacement::FileReplacement() = default;
FileReplacement::~FileReplacement() = default;

Failure FileReplacement::begin(const std::string& name, FilePermissions permissions) {
  state_ = std::make_unique<State>();
  State& state = *state_;
  if (Failure refused = refusal_of_name(name)) return state.fail(std::move(refused));
  if (Failure refused = refusal_of_closed_standard_name(name, FailureStage::create)) {
    return state.fail(std::move(refused));
  }
  TargetKind kind = TargetKind::missing;
  Failure examined = examine_target(*state.steps, name, kind);
  if (Failure refused = refusal(kind)) return state.fail(std::move(refused));
  if (examined) return state.fail(std::move(examined));
  if (kind == TargetKind::stream) {
    state.direct = true;
    if (Failure failure = open_stream_target(*state.steps)) return state.fail(std::move(failure));
    return {};
  }
  state.replacing = kind == TargetKind::regular;
  if (Failure failure = create_temporary(*state.steps, permissions, state.replacing)) {
    return state.fail(std::move(failure));
  }
  return {};
}

Failure FileReplacement::append(std::span<const std::uint8_t> bytes) {
  State& state = *state_;
  if (state.failure) return state.failure;
  if (Failure failure = write_output(*state.steps, bytes)) return state.fail(std::move(failure));
  if (state.direct && state.stream_start_size < state.stream_start.size()) {
    const std::size_t kept =
        std::min(bytes.size(), state.stream_start.size() - state.stream_start_size);
    std::copy_n(bytes.begin(), kept, state.stream_start.begin() + state.stream_start_size);
    state.stream_start_size += kept;
  }
  state.written += bytes.size();
  // A replaced file is flushed before it takes the target's place. Left to the end, that flush
  // waits for every byte; started every few megabytes while the rest is still being made (the
  // write-back, and where the system can, a flush on a thread of its own), the writing to disk
  // overlaps the work, and the flush waits only for the last piece.
  if (state.replacing && !state.direct && state.written - state.written_back >= WRITE_BACK_STEP) {
    start_write_back(*state.steps, state.written_back, state.written - state.written_back);
    state.written_back = state.written;
  }
  return {};
}

Failure FileReplacement::overwrite_start(std::span<const std::uint8_t> bytes) {
  State& state = *state_;
  if (state.failure) return state.failure;
  if (state.direct) {
    // A device or a pipe has taken the bytes already; all that can be done is to make sure
    // they were these.
    const bool same = bytes.size() <= state.stream_start_size &&
                      std::equal(bytes.begin(), bytes.end(), state.stream_start.begin());
    if (same) return {};
    return state.fail({FailureStage::write,
                       "its start cannot be written again, as it is not a file, and the input's "
                       "size was not known at the start"});
  }
  if (Failure failure = write_output_at(*state.steps, 0, bytes)) {
    return state.fail(std::move(failure));
  }
  return {};
}

bool FileReplacement::is_stream() const {
  return state_ && state_->direct;
}

Failure FileReplacement::commit() {
  State& state = *state_;
  if (state.failure) return state.failure;
  ReplacementSteps& steps = *state.steps;
  // A new file is not flushed, as no other tool flushes its output: a crash can cost only the
  // new file, whose source is still there, and flushing would double the time of a large
  // unpack. A replaced file is, so that a power loss soon after cannot leave neither the old
  // contents nor the new.
  if (state.replacing && !state.direct) {
    if (Failure failure = flush_output(steps)) return state.fail(std::move(failure));
  }
  if (Failure failure = close_output(steps)) return state.fail(std::move(failure));
  if (state.direct) return {};
  if (Failure failure = move_temporary_over_target(steps, state.replacing)) {
    return state.fail(std::move(failure));
  }
  // The flushed contents are only safe once the folder entry that names them is: otherwise a
  // power loss could bring back the old entry, or none. The target now holds the new file, so
  // a failure here is reported without anything left to undo.
  if (state.replacing) {
    if (Failure failure = flush_target_folder(steps)) return state.fail(std::move(failure));
  }
  return {};
}

}  // namespace crushlet::platform
