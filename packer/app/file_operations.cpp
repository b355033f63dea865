#include "file_operations.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "app/packed_output.h"
#include "app/piece_input.h"
#include "app/piece_output.h"
#include "platform/platform.h"

namespace crushlet {
namespace {

// Pieces of the input read at a time, and of output taken from the library at a time.
constexpr std::size_t PACK_INPUT_PIECE = 64 * 1024;
constexpr std::size_t PACK_OUTPUT_PIECE = 256 * 1024;
constexpr std::size_t UNPACK_INPUT_PIECE = 64 * 1024;
constexpr std::size_t UNPACK_OUTPUT_PIECE = 192 * 1024;
// A piece goes to the sink once it has less room than this left: the library decodes straight
// into a caller's area with room for a few KiB at least, and through its own otherwise.
constexpr std::size_t UNPACK_LEAST_ROOM = 16 * 1024;
// The largest packed file: the header and the stream of the largest input, every byte a
// literal.
constexpr std::uint64_t MAX_PACKED_SIZE =
    CRUSHLET_HEADER_SIZE + CRUSHLET_MAX_INPUT_SIZE + CRUSHLET_MAX_INPUT_SIZE / 8 + 1;

// A new file made from a pipe gets what any new file gets, within the umask.
constexpr platform::FilePermissions NEW_FILE_PERMISSIONS = 0666;

const Failure too_large{FailureStage::too_large, "the file is 4 GiB or larger"};
const Failure changed_while_read{FailureStage::read, "the file changed while it was read"};

struct PackerDeleter {
  void operator()(crushlet_packer* packer) const { crushlet_packer_destroy(packer); }
};
struct UnpackerDeleter {
  void operator()(crushlet_unpacker* unpacker) const { crushlet_unpacker_destroy(unpacker); }
};

std::uint32_t read_clock(void* /*context*/) {
  return platform::tick_count_ms();
}

// A packing that did not succeed inside the library, in the program's words: the library can
// only run out of memory or find the input too large here.
Failure pack_failure(int error) {
  if (error == CRUSHLET_ERROR_TOO_LARGE) return too_large;
  if (error == CRUSHLET_ERROR_SIZE_MISMATCH) return changed_while_read;
  return {FailureStage::out_of_memory, {}};
}

// A decoding that did not succeed, in the program's words: the library's own for damaged data.
Failure unpack_failure(int error) {
  switch (error) {
    case CRUSHLET_OK:
      return {};
    case CRUSHLET_ERROR_SHORT_HEADER:
    case CRUSHLET_ERROR_SIZE_BEYOND_STREAM:
    case CRUSHLET_ERROR_TRUNCATED:
    case CRUSHLET_ERROR_REFERENCE_PAST_END:
      return {FailureStage::damaged, crushlet_error_text(error)};
    default:
      return {FailureStage::out_of_memory, {}};
  }
}

}  // namespace

PackOutcome pack_file(const std::string& input_name, const std::string& output_name,
                      unsigned thread_count, ProgressLine* progress) {
  PackOutcome outcome;
  platform::FileReader input;
  if ((outcome.input_failure = input.open(input_name, CRUSHLET_MAX_INPUT_SIZE))) return outcome;
  // A file's size is known, so its header can go first and the output can be a stream. The
  // file is still read until it ends: one that has grown or shrunk meanwhile is refused.
  const bool size_known = input.is_file();
  const std::optional<std::uint64_t> total =
      size_known ? std::optional<std::uint64_t>(input.size()) : std::nullopt;

  // A new file takes a plain input's permission bits; a pipe's say nothing about its data, so
  // one made from a pipe gets what any new file gets, within the umask.
  PackedOutput output;
  if ((outcome.output_failure = output.begin(
           output_name, size_known ? input.permissions() : NEW_FILE_PERMISSIONS, size_known))) {
    return outcome;
  }

  crushlet_options options;
  crushlet_options_init(&options);
  options.thread_count = thread_count;
  options.clock = read_clock;
  crushlet_packer* made = nullptr;
  if (const int error =
          crushlet_packer_create(&options, total.value_or(CRUSHLET_SIZE_UNKNOWN), &made)) {
    outcome.input_failure = pack_failure(error);
    return outcome;
  }
  const std::unique_ptr<crushlet_packer, PackerDeleter> packer(made);
  // Not cleared: only the part that a small input fills is ever touched.
  const std::unique_ptr<std::uint8_t[]> input_piece(new std::uint8_t[PACK_INPUT_PIECE]);
  const std::unique_ptr<std::uint8_t[]> output_piece(new std::uint8_t[PACK_OUTPUT_PIECE]);

  // The packed bytes go out as they are made. An output that fails ends the run at once: the
  // rest of the work could go nowhere.
  Failure& output_failure = outcome.output_failure;
  auto drain = [&]() -> int {
    for (;;) {
      std::size_t count = 0;
      if (const int error =
              crushlet_packer_read(packer.get(), output_piece.get(), PACK_OUTPUT_PIECE, &count)) {
        return error;
      }
      if (count != 0 && (output_failure = output.append({output_piece.get(), count}))) {
        return CRUSHLET_OK;
      }
      if (count < PACK_OUTPUT_PIECE) return CRUSHLET_OK;
    }
  };
  auto show_progress = [&] {
    crushlet_progress done{};
    if (progress != nullptr && crushlet_packer_progress(packer.get(), &done) == CRUSHLET_OK) {
      progress->update(done.bytes_in, total);
    }
  };

  for (;;) {
    std::size_t got = 0;
    if ((outcome.input_failure = input.read_until_end({input_piece.get(), PACK_INPUT_PIECE}, got)))
      return outcome;
    for (std::size_t taken = 0; taken < got;) {
      std::size_t accepted = 0;
      int error =
          crushlet_packer_write(packer.get(), input_piece.get() + taken, got - taken, &accepted);
      taken += accepted;
      if (error == CRUSHLET_OK && taken < got) error = drain();
      if (error != CRUSHLET_OK) {
        outcome.input_failure = pack_failure(error);
        return outcome;
      }
      if (output_failure) return outcome;
    }
    show_progress();
    if (got < PACK_INPUT_PIECE) break;
  }
  unsigned char header[CRUSHLET_HEADER_SIZE];
  int error = crushlet_packer_finish(packer.get());
  if (error == CRUSHLET_OK) error = drain();
  if (output_failure) return outcome;
  if (error == CRUSHLET_OK) error = crushlet_packer_header(packer.get(), header);
  if (error == CRUSHLET_OK) error = crushlet_packer_statistics(packer.get(), &outcome.figures);
  if (error != CRUSHLET_OK) {
    outcome.input_failure = pack_failure(error);
    return outcome;
  }
  // An input that changed while it was read may give a packing of bytes that never were the
  // file's: nothing is written then.
  if ((outcome.input_failure = input.check_unchanged())) return outcome;
  if ((output_failure = output.complete(
           std::span<const std::uint8_t, CRUSHLET_HEADER_SIZE>(header, CRUSHLET_HEADER_SIZE)))) {
    return outcome;
  }
  input.close();  // the output may replace the input itself
  output_failure = output.commit();
  return outcome;
}

namespace {

// The one unpacking: the bytes of `input` (`packed_size` of them, or what it gives until it
// ends) through an unpacker into the pieces of `output`.
Failure unpack_pieces(PieceInput& input, std::optional<std::uint64_t> packed_size,
                      PieceOutput& output, ProgressLine* progress) {
  crushlet_unpacker* made = nullptr;
  if (crushlet_unpacker_create(packed_size.value_or(CRUSHLET_SIZE_UNKNOWN), &made) != CRUSHLET_OK) {
    return {FailureStage::out_of_memory, {}};
  }
  const std::unique_ptr<crushlet_unpacker, UnpackerDeleter> unpacker(made);
  // The unpacker decodes straight into the output's area, which becomes a piece once it is
  // full: the pieces stay few and large, and everything stays in the processor's cache.
  std::span<std::uint8_t> area;
  std::size_t filled = 0;
  auto hand_over = [&]() {
    if (filled != 0) output.release(std::exchange(filled, 0));
    area = {};
  };
  // Takes all that the unpacker can make from the input so far.
  auto drain = [&]() -> Failure {
    for (;;) {
      if (area.empty() && (area = output.acquire()).empty()) return output.finish();
      std::size_t count = 0;
      if (const int error = crushlet_unpacker_read(unpacker.get(), area.data() + filled,
                                                   area.size() - filled, &count)) {
        return unpack_failure(error);
      }
      const bool more = count == area.size() - filled;
      filled += count;
      if (area.size() - filled < UNPACK_LEAST_ROOM) hand_over();
      if (!more) return {};
    }
  };
  // The unpacked bytes out of the header's size.
  auto show_progress = [&] {
    crushlet_progress done{};
    unsigned long long claimed = 0;
    if (progress != nullptr && crushlet_unpacker_progress(unpacker.get(), &done) == CRUSHLET_OK &&
        crushlet_unpacker_unpacked_size(unpacker.get(), &claimed) == CRUSHLET_OK) {
      progress->update(done.bytes_out, claimed);
    }
  };

  std::uint64_t read = 0;
  for (;;) {
    if (packed_size && read == *packed_size) break;
    std::span<const std::uint8_t> piece;
    if (Failure failure = input.next(piece)) return failure;
    if (piece.empty()) break;
    read += piece.size();
    // A pipe is refused where a file of its length would be.
    if (read > MAX_PACKED_SIZE) return too_large;
    for (std::size_t taken = 0; taken < piece.size();) {
      std::size_t accepted = 0;
      if (const int error = crushlet_unpacker_write(unpacker.get(), piece.data() + taken,
                                                    piece.size() - taken, &accepted)) {
        return unpack_failure(error);
      }
      taken += accepted;
      if (taken < piece.size()) {
        if (Failure failure = drain()) return failure;
      }
    }
    show_progress();
  }
  if (const int error = crushlet_unpacker_finish(unpacker.get())) return unpack_failure(error);
  if (Failure failure = drain()) return failure;
  hand_over();
  return output.finish();
}

// Writes the decoded pieces into a file replacement that it begins with the first piece.
class ReplacementSink final : public PieceSink {
 public:
  ReplacementSink(const std::string& name, platform::FilePermissions permissions)
      : name_(name), permissions_(permissions) {}

  Failure take(std::span<const std::uint8_t> piece) override {
    if (!begun_) begin();
    if (!failure_) failure_ = file_.append(piece);
    return failure_;
  }
  // Puts the complete output in place.
  Failure commit() {
    if (!begun_) begin();
    if (failure_) return failure_;
    return file_.commit();
  }

 private:
  void begin() {
    begun_ = true;
    failure_ = file_.begin(name_, permissions_);
  }

  const std::string& name_;
  platform::FilePermissions permissions_;
  platform::FileReplacement file_;
  bool begun_ = false;
  Failure failure_;
};

}  // namespace

Failure unpack_from_bytes(std::span<const std::uint8_t> file, PieceSink& sink) {
  const std::unique_ptr<PieceInput> input = make_memory_input(file, UNPACK_INPUT_PIECE);
  const std::unique_ptr<PieceOutput> output = make_direct_output(sink, UNPACK_OUTPUT_PIECE);
  return unpack_pieces(*input, file.size(), *output, nullptr);
}

Failure unpack_file(const std::string& packed_name, const std::string& output_name,
                    ProgressLine* progress) {
  platform::FileReader file;
  if (Failure failure = file.open(packed_name, MAX_PACKED_SIZE)) return failure;
  // A plain file is read ahead on a thread of its own, by its size, which the unpacker checks
  // the header against at once; a pipe is read as it comes, to its end, where damage shows.
  const std::optional<std::uint64_t> packed_size =
      file.is_file() ? std::optional<std::uint64_t>(file.size()) : std::nullopt;
  ReplacementSink output(output_name, packed_size ? file.permissions() : NEW_FILE_PERMISSIONS);
  const std::unique_ptr<PieceInput> input =
      packed_size ? make_read_ahead_input(file, *packed_size, UNPACK_INPUT_PIECE)
                  : make_sequential_input(file, UNPACK_INPUT_PIECE);
  // The output is written on a thread of its own while the decoding goes on; both input and
  // output are done with the files once unpack_pieces returns.
  if (Failure failure = unpack_pieces(
          *input, packed_size, *make_write_behind_output(output, UNPACK_OUTPUT_PIECE), progress)) {
    return failure;
  }
  if (Failure failure = file.check_unchanged()) return failure;
  file.close();  // the output may replace the packed file itself
  return output.commit();
}

}  // namespace crushlet
