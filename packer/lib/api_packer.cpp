// The C interface: version, error texts, options, and the packer.
#include <algorithm>
#include <cstring>

#include "api_contexts.h"
#include "pack_stats.h"

using crushlet::api::guarded;
using crushlet::api::Phase;
using crushlet::api::refusal_of_input_call;

namespace {

// Implements the C calls that pack data in pieces, with the version text, the error texts and the
// default options. Input goes from write into the packer's StreamEncoder, and read hands out the 8
// first bytes and then what the encoder has made. Finish moves the packer from taking to ended,
// and statistics answers only once the output is drained. Write, finish and read add to one
// elapsed time and keep a memory or internal error in the packer as its lasting failure.
#define CRUSHLET_STRINGIFY_(x) #x
// The extra level lets the argument expand before # turns it into text: for a major version of 1
// this gives "1", while CRUSHLET_STRINGIFY_ alone would give the macro's name.
#define CRUSHLET_STRINGIFY(x) CRUSHLET_STRINGIFY_(x)
constexpr char VERSION_TEXT[] = CRUSHLET_STRINGIFY(CRUSHLET_VERSION_MAJOR) "." CRUSHLET_STRINGIFY(
    CRUSHLET_VERSION_MINOR) "." CRUSHLET_STRINGIFY(CRUSHLET_VERSION_PATCH);

// A larger count is refused as an invalid argument, not lowered to this limit.
constexpr unsigned MAX_THREAD_COUNT = 256;

// Measures the time of one call with the caller's clock, if it gave one.
class CallTimer {
 public:
  CallTimer(const crushlet_options& options, std::uint32_t& total)
      : options_(options), total_(total), start_(options.clock ? read() : 0) {}
  // Runs on whichever path the timed call returns, so the early returns after the timer's creation
  // are counted too.
  ~CallTimer() {
    if (options_.clock) total_ += crushlet::elapsed_ms(start_, read());
  }
  // A copy would add the same interval to the total a second time.
  CallTimer(const CallTimer&) = delete;
  CallTimer& operator=(const CallTimer&) = delete;

 private:
  std::uint32_t read() const { return options_.clock(options_.clock_context); }
  // Must stay declared before start_, whose initialiser calls read() and so needs this reference
  // bound.
  const crushlet_options& options_;
  std::uint32_t& total_;
  std::uint32_t start_;
};

}  // namespace

extern "C" {

const char* crushlet_version(void) {
  return VERSION_TEXT;
}

// Returns string literals, which the caller must not free; a code without a case gets a text too,
// not null.
const char* crushlet_error_text(int code) {
  switch (code) {
    case CRUSHLET_OK:
      return "no error";
    case CRUSHLET_ERROR_ARGUMENT:
      return "invalid argument";
    case CRUSHLET_ERROR_ORDER:
      return "call out of order";
    case CRUSHLET_ERROR_MEMORY:
      return "not enough memory";
    case CRUSHLET_ERROR_TOO_LARGE:
      return "input of 4 GiB or more";
    case CRUSHLET_ERROR_CAPACITY:
      return "output buffer too small";
    case CRUSHLET_ERROR_SIZE_MISMATCH:
      return "input size differs from the one announced";
    case CRUSHLET_ERROR_SHORT_HEADER:
      return "shorter than the 8-byte header";
    case CRUSHLET_ERROR_SIZE_BEYOND_STREAM:
      return "its header claims more bytes than it holds";
    case CRUSHLET_ERROR_TRUNCATED:
      return "the stream ends early";
    case CRUSHLET_ERROR_REFERENCE_PAST_END:
      return "a reference runs past the end";
    case CRUSHLET_ERROR_INTERNAL:
      return "internal error";
    default:
      return "unknown error";
  }
}

// Without a clock the timer adds nothing, so the elapsed time stays 0 under these defaults.
void crushlet_options_init(crushlet_options* options) {
  if (options == nullptr) return;
  options->thread_count = 1;
  options->clock = nullptr;
  options->clock_context = nullptr;
}

// ---- Packing ---------------------------------------------------------------------------

int crushlet_packer_create(const crushlet_options* options, unsigned long long input_size,
                           crushlet_packer** packer) {
  return guarded([&]() -> int {
    if (packer == nullptr) return CRUSHLET_ERROR_ARGUMENT;
    *packer = nullptr;
    // The defaults stand when the caller passes no options. Otherwise the struct is copied, so it
    // may go away after this call, but what clock_context points to must last as long as the clock
    // uses it.
    crushlet_options settings;
    crushlet_options_init(&settings);
    if (options != nullptr) settings = *options;
    if (settings.thread_count > MAX_THREAD_COUNT) return CRUSHLET_ERROR_ARGUMENT;
    // A count of 0 is taken as 1.
    settings.thread_count = std::max(settings.thread_count, 1u);
    const bool known = input_size != CRUSHLET_SIZE_UNKNOWN;
    // This check comes before the cast to 32 bits below, which would otherwise cut a larger size
    // down silently.
    if (known && input_size > crushlet::MAX_UNPACKED_SIZE) return CRUSHLET_ERROR_TOO_LARGE;
    std::unique_ptr<crushlet_packer> made(new (std::nothrow) crushlet_packer);
    if (!made) return CRUSHLET_ERROR_MEMORY;
    made->options = settings;
    // With the size unknown, first_bytes stays zero as a placeholder; crushlet_packer_header gives
    // the real header after finish.
    if (known) {
      made->announced = static_cast<std::uint32_t>(input_size);
      made->first_bytes = crushlet::make_packed_header(*made->announced);
    }
    made->encoder = crushlet::StreamEncoder::create(made->announced, {settings.thread_count});
    if (!made->encoder) return CRUSHLET_ERROR_MEMORY;
    *packer = made.release();
    return CRUSHLET_OK;
  });
}

// Checks the whole offered size before taking any of it: with 100 bytes announced and 90 taken, an
// offer of 20 is refused outright, although 10 would fit. The encoder may take less than it is
// offered, so the caller must go by `accepted` and offer the rest again.
int crushlet_packer_write(crushlet_packer* packer, const void* input, size_t size,
                          size_t* accepted) {
  if (packer == nullptr || accepted == nullptr || (input == nullptr && size != 0)) {
    return CRUSHLET_ERROR_ARGUMENT;
  }
  *accepted = 0;
  return guarded(packer->failure, [&]() -> int {
    if (const int refusal = refusal_of_input_call(*packer)) return refusal;
    const CallTimer timer(packer->options, packer->elapsed_ms);
    crushlet::StreamEncoder& encoder = *packer->encoder;
    // Summed in 64 bits: 4,294,967,290 bytes taken and 10 more give 4,294,967,300, where 32 bits
    // would wrap to 4 and pass both checks.
    const std::uint64_t total = std::uint64_t{encoder.input_length()} + size;
    if (packer->announced && total > *packer->announced) return CRUSHLET_ERROR_SIZE_MISMATCH;
    if (total > crushlet::MAX_UNPACKED_SIZE) return CRUSHLET_ERROR_TOO_LARGE;
    *accepted = encoder.write(static_cast<const std::uint8_t*>(input), size);
    return CRUSHLET_OK;
  });
}

int crushlet_packer_finish(crushlet_packer* packer) {
  if (packer == nullptr) return CRUSHLET_ERROR_ARGUMENT;
  return guarded(packer->failure, [&]() -> int {
    if (const int refusal = refusal_of_input_call(*packer)) return refusal;
    const CallTimer timer(packer->options, packer->elapsed_ms);
    crushlet::StreamEncoder& encoder = *packer->encoder;
    // Write refuses any excess, so a difference here means too little input. The mismatch is not
    // kept as a failure and the phase stays as it was, so the caller can write the missing bytes
    // and finish again.
    if (packer->announced && encoder.input_length() != *packer->announced) {
      return CRUSHLET_ERROR_SIZE_MISMATCH;
    }
    encoder.finish();
    packer->finished = true;
    return CRUSHLET_OK;
  });
}

// Works both while taking and after finish, so output can be drained between writes.
int crushlet_packer_read(crushlet_packer* packer, void* output, size_t capacity, size_t* written) {
  if (packer == nullptr || written == nullptr || (output == nullptr && capacity != 0)) {
    return CRUSHLET_ERROR_ARGUMENT;
  }
  *written = 0;
  return guarded(packer->failure, [&]() -> int {
    if (packer->phase() == Phase::failed) return packer->failure;
    const CallTimer timer(packer->options, packer->elapsed_ms);
    auto* out = static_cast<std::uint8_t*>(output);
    // The first bytes may go out over several calls: with a capacity of 5, the first call gives 5
    // of them, and the next gives the remaining 3 and up to 2 bytes of the stream.
    const std::size_t first =
        std::min(capacity, packer->first_bytes.size() - packer->first_bytes_given);
    // With a capacity of 0 the output may be null, which memcpy must not be given.
    if (first != 0) {
      std::memcpy(out, packer->first_bytes.data() + packer->first_bytes_given, first);
      packer->first_bytes_given += first;
    }
    *written = first + packer->encoder->read(out + first, capacity - first);
    packer->bytes_out += *written;
    return CRUSHLET_OK;
  });
}

int crushlet_packer_header(const crushlet_packer* packer,
                           unsigned char header[CRUSHLET_HEADER_SIZE]) {
  // The packer is const here, so the form of guarded() that stores a failure cannot be used.
  return guarded([&]() -> int {
    if (packer == nullptr || header == nullptr) return CRUSHLET_ERROR_ARGUMENT;
    if (packer->phase() == Phase::failed) return packer->failure;
    // With the size unknown, the header exists once the input has ended.
    if (packer->phase() == Phase::taking && !packer->announced) return CRUSHLET_ERROR_ORDER;
    const crushlet::PackedHeader made = crushlet::make_packed_header(
        packer->announced ? *packer->announced : packer->encoder->input_length());
    std::memcpy(header, made.data(), made.size());
    return CRUSHLET_OK;
  });
}

int crushlet_packer_statistics(const crushlet_packer* packer, crushlet_statistics* statistics) {
  return guarded([&]() -> int {
    if (packer == nullptr || statistics == nullptr) return CRUSHLET_ERROR_ARGUMENT;
    if (packer->phase() == Phase::failed) return packer->failure;
    // Until the stream is fully read, its length, its counts and the time spent are not final.
    if (!packer->drained()) return CRUSHLET_ERROR_ORDER;
    const crushlet::StreamEncoder& encoder = *packer->encoder;
    // The time covers the write, finish and read calls alone, not what the caller does between
    // them. The results are then passed by position, so their order must match the fields of
    // crushlet_statistics.
    const crushlet::PackStats stats = crushlet::compute_pack_stats(
        packer->elapsed_ms, encoder.input_length(),
        static_cast<std::uint32_t>(encoder.stream_length()), encoder.counts());
    *statistics = crushlet_statistics{stats.compression_seconds, stats.average_speed,
                                      stats.unpacked_file_size,  stats.packed_data_size,
                                      stats.compression_ratio,   stats.total_items,
                                      stats.direct_bytes,        stats.dictionary_entries};
    return CRUSHLET_OK;
  });
}

// Has no phase check, so it still gives the counts after a failure. The bytes out include the 8
// first bytes.
int crushlet_packer_progress(const crushlet_packer* packer, crushlet_progress* progress) {
  if (packer == nullptr || progress == nullptr) return CRUSHLET_ERROR_ARGUMENT;
  *progress = {packer->encoder->input_length(), packer->bytes_out};
  return CRUSHLET_OK;
}

// Null is accepted, since delete ignores it, and the packer may be in any phase.
void crushlet_packer_destroy(crushlet_packer* packer) {
  // Stopping the workers joins threads; nothing in it throws.
  delete packer;
}
}  // extern "C"
