// The C interface over the encoder, the decoder and the container: errors as codes, no
// exception past the boundary, and every context on its own.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "container_format.h"
#include "crushlet.h"
#include "lzss_decoder.h"
#include "lzss_encoder.h"
#include "pack_stats.h"

namespace {

using crushlet::DecodeStatus;

#define CRUSHLET_STRINGIFY_(x) #x
#define CRUSHLET_STRINGIFY(x) CRUSHLET_STRINGIFY_(x)
constexpr char VERSION_TEXT[] = CRUSHLET_STRINGIFY(CRUSHLET_VERSION_MAJOR) "." CRUSHLET_STRINGIFY(
    CRUSHLET_VERSION_MINOR) "." CRUSHLET_STRINGIFY(CRUSHLET_VERSION_PATCH);

constexpr unsigned MAX_THREAD_COUNT = 256;

int error_of(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::ok:
      return CRUSHLET_OK;
    case DecodeStatus::out_of_memory:
      return CRUSHLET_ERROR_MEMORY;
    case DecodeStatus::size_beyond_stream:
      return CRUSHLET_ERROR_SIZE_BEYOND_STREAM;
    case DecodeStatus::truncated_stream:
      return CRUSHLET_ERROR_TRUNCATED;
    case DecodeStatus::reference_past_end:
      return CRUSHLET_ERROR_REFERENCE_PAST_END;
    case DecodeStatus::output_refused:
    case DecodeStatus::input_failed:
      break;
  }
  return CRUSHLET_ERROR_INTERNAL;
}

// Runs `body`, turning any exception into an error code, so that none crosses into C.
template <typename Body>
int guarded(Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return CRUSHLET_ERROR_MEMORY;
  } catch (...) {
    return CRUSHLET_ERROR_INTERNAL;
  }
}

// Measures the time of one call with the caller's clock, if it gave one.
class CallTimer {
 public:
  CallTimer(const crushlet_options& options, std::uint32_t& total)
      : options_(options), total_(total), start_(options.clock ? read() : 0) {}
  ~CallTimer() {
    if (options_.clock) total_ += crushlet::elapsed_ms(start_, read());
  }
  CallTimer(const CallTimer&) = delete;
  CallTimer& operator=(const CallTimer&) = delete;

 private:
  std::uint32_t read() const { return options_.clock(options_.clock_context); }
  const crushlet_options& options_;
  std::uint32_t& total_;
  std::uint32_t start_;
};

}  // namespace

struct crushlet_packer {
  crushlet_options options{};
  std::optional<std::uint32_t> announced;
  std::unique_ptr<crushlet::StreamEncoder> encoder;
  // The first 8 bytes of the output: the header when the size was announced, zeros otherwise.
  crushlet::PackedHeader first_bytes{};
  std::size_t first_bytes_given = 0;
  int failure = CRUSHLET_OK;  // once set, every call returns it
  std::uint32_t elapsed_ms = 0;
};

struct crushlet_unpacker {
  std::optional<std::uint64_t> packed_size;
  crushlet::PackedHeader header{};
  std::size_t header_bytes = 0;
  std::unique_ptr<crushlet::StreamDecoder> decoder;
  std::uint64_t bytes_in = 0;
  bool ended = false;
  int failure = CRUSHLET_OK;
  // With the packed size unknown, a fault found before the end waits for it: a header that
  // claims more than the whole file can hold is reported as that, whatever came first.
  int pending_failure = CRUSHLET_OK;
};

extern "C" {

const char* crushlet_version(void) {
  return VERSION_TEXT;
}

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
    crushlet_options settings;
    crushlet_options_init(&settings);
    if (options != nullptr) settings = *options;
    if (settings.thread_count > MAX_THREAD_COUNT) return CRUSHLET_ERROR_ARGUMENT;
    settings.thread_count = std::max(settings.thread_count, 1u);
    const bool known = input_size != CRUSHLET_SIZE_UNKNOWN;
    if (known && input_size > crushlet::MAX_UNPACKED_SIZE) return CRUSHLET_ERROR_TOO_LARGE;
    std::unique_ptr<crushlet_packer> made(new (std::nothrow) crushlet_packer);
    if (!made) return CRUSHLET_ERROR_MEMORY;
    made->options = settings;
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

int crushlet_packer_write(crushlet_packer* packer, const void* input, size_t size,
                          size_t* accepted) {
  return guarded([&]() -> int {
    if (packer == nullptr || accepted == nullptr || (input == nullptr && size != 0)) {
      return CRUSHLET_ERROR_ARGUMENT;
    }
    *accepted = 0;
    if (packer->failure) return packer->failure;
    const CallTimer timer(packer->options, packer->elapsed_ms);
    crushlet::StreamEncoder& encoder = *packer->encoder;
    if (encoder.input_ended() && !packer->announced) return CRUSHLET_ERROR_ORDER;
    const std::uint64_t total = std::uint64_t{encoder.input_length()} + size;
    if (packer->announced && total > *packer->announced) {
      return packer->failure = CRUSHLET_ERROR_SIZE_MISMATCH;
    }
    if (total > crushlet::MAX_UNPACKED_SIZE) return packer->failure = CRUSHLET_ERROR_TOO_LARGE;
    *accepted = encoder.write(static_cast<const std::uint8_t*>(input), size);
    return CRUSHLET_OK;
  });
}

int crushlet_packer_finish(crushlet_packer* packer) {
  return guarded([&]() -> int {
    if (packer == nullptr) return CRUSHLET_ERROR_ARGUMENT;
    if (packer->failure) return packer->failure;
    const CallTimer timer(packer->options, packer->elapsed_ms);
    crushlet::StreamEncoder& encoder = *packer->encoder;
    if (packer->announced && encoder.input_length() != *packer->announced) {
      return packer->failure = CRUSHLET_ERROR_SIZE_MISMATCH;
    }
    encoder.finish();
    return CRUSHLET_OK;
  });
}

int crushlet_packer_read(crushlet_packer* packer, void* output, size_t capacity, size_t* written) {
  return guarded([&]() -> int {
    if (packer == nullptr || written == nullptr || (output == nullptr && capacity != 0)) {
      return CRUSHLET_ERROR_ARGUMENT;
    }
    *written = 0;
    if (packer->failure) return packer->failure;
    const CallTimer timer(packer->options, packer->elapsed_ms);
    auto* out = static_cast<std::uint8_t*>(output);
    const std::size_t first =
        std::min(capacity, packer->first_bytes.size() - packer->first_bytes_given);
    if (first != 0) {
      std::memcpy(out, packer->first_bytes.data() + packer->first_bytes_given, first);
      packer->first_bytes_given += first;
    }
    *written = first + packer->encoder->read(out + first, capacity - first);
    return CRUSHLET_OK;
  });
}

int crushlet_packer_header(const crushlet_packer* packer,
                           unsigned char header[CRUSHLET_HEADER_SIZE]) {
  return guarded([&]() -> int {
    if (packer == nullptr || header == nullptr) return CRUSHLET_ERROR_ARGUMENT;
    if (packer->failure) return packer->failure;
    const crushlet::StreamEncoder& encoder = *packer->encoder;
    if (!packer->announced && !encoder.input_ended()) return CRUSHLET_ERROR_ORDER;
    const crushlet::PackedHeader made = crushlet::make_packed_header(
        packer->announced ? *packer->announced : encoder.input_length());
    std::memcpy(header, made.data(), made.size());
    return CRUSHLET_OK;
  });
}

int crushlet_packer_statistics(const crushlet_packer* packer, crushlet_statistics* statistics) {
  return guarded([&]() -> int {
    if (packer == nullptr || statistics == nullptr) return CRUSHLET_ERROR_ARGUMENT;
    if (packer->failure) return packer->failure;
    const crushlet::StreamEncoder& encoder = *packer->encoder;
    if (!encoder.complete() || packer->first_bytes_given != packer->first_bytes.size()) {
      return CRUSHLET_ERROR_ORDER;
    }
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

void crushlet_packer_destroy(crushlet_packer* packer) {
  // Stopping the workers joins threads; nothing in it throws.
  delete packer;
}

// ---- Unpacking -------------------------------------------------------------------------

int crushlet_unpacker_create(unsigned long long packed_size, crushlet_unpacker** unpacker) {
  return guarded([&]() -> int {
    if (unpacker == nullptr) return CRUSHLET_ERROR_ARGUMENT;
    *unpacker = nullptr;
    std::unique_ptr<crushlet_unpacker> made(new (std::nothrow) crushlet_unpacker);
    if (!made) return CRUSHLET_ERROR_MEMORY;
    if (packed_size != CRUSHLET_SIZE_UNKNOWN) {
      made->packed_size = packed_size;
      if (packed_size < crushlet::PACKED_HEADER_SIZE) made->failure = CRUSHLET_ERROR_SHORT_HEADER;
    }
    *unpacker = made.release();
    return CRUSHLET_OK;
  });
}

namespace {

// Makes the decoder once the header is in.
int begin_decoding(crushlet_unpacker& unpacker) {
  const std::uint32_t unpacked_size = *crushlet::read_unpacked_size(unpacker.header);
  std::optional<std::uint64_t> stream_size;
  if (unpacker.packed_size) stream_size = *unpacker.packed_size - crushlet::PACKED_HEADER_SIZE;
  DecodeStatus status;
  unpacker.decoder = crushlet::StreamDecoder::create(unpacked_size, stream_size, status);
  return error_of(status);
}

// The fault of a stream of unknown size, once it has ended.
int fault_at_end(const crushlet_unpacker& unpacker, int fault) {
  const std::uint32_t unpacked_size = *crushlet::read_unpacked_size(unpacker.header);
  const std::uint64_t stream_size = unpacker.bytes_in - crushlet::PACKED_HEADER_SIZE;
  if (unpacked_size > crushlet::max_unpacked_size(stream_size)) {
    return CRUSHLET_ERROR_SIZE_BEYOND_STREAM;
  }
  return fault;
}

}  // namespace

int crushlet_unpacker_write(crushlet_unpacker* unpacker, const void* input, size_t size,
                            size_t* accepted) {
  return guarded([&]() -> int {
    if (unpacker == nullptr || accepted == nullptr || (input == nullptr && size != 0)) {
      return CRUSHLET_ERROR_ARGUMENT;
    }
    *accepted = 0;
    if (unpacker->failure) return unpacker->failure;
    if (unpacker->ended) return CRUSHLET_ERROR_ORDER;
    if (unpacker->packed_size && size > *unpacker->packed_size - unpacker->bytes_in) {
      return unpacker->failure = CRUSHLET_ERROR_SIZE_MISMATCH;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(input);
    std::size_t taken = 0;
    if (unpacker->header_bytes < unpacker->header.size()) {
      taken = std::min(size, unpacker->header.size() - unpacker->header_bytes);
      std::memcpy(unpacker->header.data() + unpacker->header_bytes, bytes, taken);
      unpacker->header_bytes += taken;
      if (unpacker->header_bytes == unpacker->header.size()) {
        if (const int error = begin_decoding(*unpacker)) {
          unpacker->bytes_in += taken;
          *accepted = taken;
          return unpacker->failure = error;
        }
      }
    }
    if (unpacker->decoder && taken < size) {
      if (unpacker->pending_failure || unpacker->decoder->complete()) {
        // Nothing more is decoded: the bytes only count towards the file's size.
        taken = size;
      } else {
        taken += unpacker->decoder->write({bytes + taken, size - taken});
      }
    }
    unpacker->bytes_in += taken;
    *accepted = taken;
    return CRUSHLET_OK;
  });
}

int crushlet_unpacker_finish(crushlet_unpacker* unpacker) {
  return guarded([&]() -> int {
    if (unpacker == nullptr) return CRUSHLET_ERROR_ARGUMENT;
    if (unpacker->failure) return unpacker->failure;
    if (unpacker->packed_size && unpacker->bytes_in != *unpacker->packed_size) {
      return unpacker->failure = CRUSHLET_ERROR_SIZE_MISMATCH;
    }
    unpacker->ended = true;
    if (!unpacker->decoder) return unpacker->failure = CRUSHLET_ERROR_SHORT_HEADER;
    unpacker->decoder->end_input();
    if (!unpacker->packed_size) {
      if (const int fault = fault_at_end(*unpacker, unpacker->pending_failure)) {
        return unpacker->failure = fault;
      }
    }
    return CRUSHLET_OK;
  });
}

int crushlet_unpacker_read(crushlet_unpacker* unpacker, void* output, size_t capacity,
                           size_t* written) {
  return guarded([&]() -> int {
    if (unpacker == nullptr || written == nullptr || (output == nullptr && capacity != 0)) {
      return CRUSHLET_ERROR_ARGUMENT;
    }
    *written = 0;
    if (unpacker->failure) return unpacker->failure;
    if (!unpacker->decoder || unpacker->pending_failure) return CRUSHLET_OK;
    crushlet::StreamDecoder& decoder = *unpacker->decoder;
    auto* out = static_cast<std::uint8_t*>(output);
    std::size_t given = 0;
    for (;;) {
      const std::span<const std::uint8_t> made = decoder.output();
      const std::size_t count = std::min(made.size(), capacity - given);
      if (count != 0) std::memcpy(out + given, made.data(), count);
      decoder.take(count);
      given += count;
      *written = given;
      if (given == capacity || decoder.complete()) return CRUSHLET_OK;
      // With room enough, straight into the caller's buffer; else through the decoder's own.
      DecodeStatus status = DecodeStatus::ok;
      const std::size_t direct = decoder.run_into(out + given, capacity - given, status);
      given += direct;
      *written = given;
      if (status == DecodeStatus::ok && direct == 0) status = decoder.run();
      if (status != DecodeStatus::ok) {
        const int fault = error_of(status);
        if (unpacker->packed_size || decoder.input_ended()) {
          return unpacker->failure = unpacker->packed_size ? fault : fault_at_end(*unpacker, fault);
        }
        unpacker->pending_failure = fault;
        return CRUSHLET_OK;
      }
      if (direct == 0 && decoder.output().empty()) return CRUSHLET_OK;  // it needs more input
    }
  });
}

int crushlet_unpacker_unpacked_size(const crushlet_unpacker* unpacker, unsigned long long* size) {
  return guarded([&]() -> int {
    if (unpacker == nullptr || size == nullptr) return CRUSHLET_ERROR_ARGUMENT;
    if (unpacker->header_bytes < unpacker->header.size()) return CRUSHLET_ERROR_ORDER;
    *size = *crushlet::read_unpacked_size(unpacker->header);
    return CRUSHLET_OK;
  });
}

void crushlet_unpacker_destroy(crushlet_unpacker* unpacker) {
  delete unpacker;
}

// ---- Whole buffers ---------------------------------------------------------------------

size_t crushlet_pack_bound(size_t input_size) {
  if (input_size > crushlet::MAX_UNPACKED_SIZE) return 0;
  const std::uint64_t bound = crushlet::PACKED_HEADER_SIZE +
                              crushlet::stream_area_size(static_cast<std::uint32_t>(input_size));
  if (bound > std::numeric_limits<size_t>::max()) return 0;
  return static_cast<size_t>(bound);
}

int crushlet_pack(const void* input, size_t input_size, void* packed, size_t capacity,
                  size_t* packed_size) {
  if (packed_size == nullptr || (input == nullptr && input_size != 0) ||
      (packed == nullptr && capacity != 0)) {
    return CRUSHLET_ERROR_ARGUMENT;
  }
  *packed_size = 0;
  if (input_size > crushlet::MAX_UNPACKED_SIZE) return CRUSHLET_ERROR_TOO_LARGE;
  crushlet_packer* packer = nullptr;
  if (const int error = crushlet_packer_create(nullptr, input_size, &packer)) return error;
  const auto* in = static_cast<const std::uint8_t*>(input);
  auto* out = static_cast<std::uint8_t*>(packed);
  std::size_t taken = 0;
  std::size_t made = 0;
  int error = CRUSHLET_OK;
  for (;;) {
    std::size_t count = 0;
    if ((error = crushlet_packer_write(packer, in + taken, input_size - taken, &count))) break;
    taken += count;
    if ((error = crushlet_packer_read(packer, out + made, capacity - made, &count))) break;
    made += count;
    if (packer->encoder->complete() && packer->first_bytes_given == packer->first_bytes.size()) {
      break;
    }
    if (made == capacity) {
      error = CRUSHLET_ERROR_CAPACITY;
      break;
    }
  }
  crushlet_packer_destroy(packer);
  if (error == CRUSHLET_OK) *packed_size = made;
  return error;
}

int crushlet_unpacked_size(const void* packed, size_t packed_size, unsigned long long* size) {
  if (size == nullptr || (packed == nullptr && packed_size != 0)) return CRUSHLET_ERROR_ARGUMENT;
  const std::optional<std::uint32_t> claimed =
      crushlet::read_unpacked_size({static_cast<const std::uint8_t*>(packed), packed_size});
  if (!claimed) return CRUSHLET_ERROR_SHORT_HEADER;
  *size = *claimed;
  return CRUSHLET_OK;
}

int crushlet_unpack(const void* packed, size_t packed_size, void* output, size_t capacity,
                    size_t* output_size) {
  if (output_size == nullptr || (packed == nullptr && packed_size != 0) ||
      (output == nullptr && capacity != 0)) {
    return CRUSHLET_ERROR_ARGUMENT;
  }
  *output_size = 0;
  crushlet_unpacker* unpacker = nullptr;
  if (const int error = crushlet_unpacker_create(packed_size, &unpacker)) return error;
  const auto* in = static_cast<const std::uint8_t*>(packed);
  auto* out = static_cast<std::uint8_t*>(output);
  std::size_t taken = 0;
  std::size_t made = 0;
  int error = CRUSHLET_OK;
  unsigned long long claimed = 0;
  for (;;) {
    std::size_t count = 0;
    if ((error = crushlet_unpacker_write(unpacker, in + taken, packed_size - taken, &count))) {
      break;
    }
    taken += count;
    if (taken == packed_size && !unpacker->ended && (error = crushlet_unpacker_finish(unpacker))) {
      break;
    }
    if (claimed == 0 && crushlet_unpacked_size(packed, packed_size, &claimed) == CRUSHLET_OK &&
        claimed > capacity) {
      error = CRUSHLET_ERROR_CAPACITY;
      break;
    }
    if ((error = crushlet_unpacker_read(unpacker, out + made, capacity - made, &count))) break;
    made += count;
    if (unpacker->decoder && unpacker->decoder->complete()) break;
  }
  crushlet_unpacker_destroy(unpacker);
  if (error == CRUSHLET_OK) *output_size = made;
  return error;
}

}  // extern "C"
