// The C interface: the unpacker.
#include <algorithm>
#include <cstring>

#include "api_contexts.h"

using crushlet::DecodeStatus;
using crushlet::api::error_of;
using crushlet::api::guarded;
using crushlet::api::Phase;
using crushlet::api::refusal_of_input_call;

extern "C" {

// Unpacks a packed file that arrives in pieces. Write gathers the 8-byte header, makes the decoder
// from it and passes the rest on; read draws the unpacked bytes, and finish marks the end of the
// input. A packed size given here is enforced by write and finish, and one too short for a header
// still yields an unpacker, already failed. Without a size, a fault met by read before the end is
// held as pending while write goes on counting bytes, since finish needs the total to choose the
// error to report.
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
  // Called only with all 8 header bytes in, so the optional holds a value.
  const std::uint32_t unpacked_size = *crushlet::read_unpacked_size(unpacker.header);
  std::optional<std::uint64_t> stream_size;
  // Cannot wrap, because a packed size below the header's was made a failure at creation: 100
  // packed bytes leave a stream of 92.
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
  if (unpacker == nullptr || accepted == nullptr || (input == nullptr && size != 0)) {
    return CRUSHLET_ERROR_ARGUMENT;
  }
  *accepted = 0;
  return guarded(unpacker->failure, [&]() -> int {
    if (const int refusal = refusal_of_input_call(*unpacker)) return refusal;
    // bytes_in never exceeds the given size, so the difference cannot wrap. With 20 bytes given
    // and 15 in, an offer of 6 is refused whole.
    if (unpacker->packed_size && size > *unpacker->packed_size - unpacker->bytes_in) {
      return CRUSHLET_ERROR_SIZE_MISMATCH;
    }
    // No bytes may come with no buffer at all, which no copy below may be handed.
    if (size == 0) return CRUSHLET_OK;
    const auto* bytes = static_cast<const std::uint8_t*>(input);
    std::size_t taken = 0;
    if (unpacker->header_bytes < unpacker->header.size()) {
      // The header may be split between calls: after 3 bytes, a write of 10 puts 5 here and leaves
      // 5 for the decoder.
      taken = std::min(size, unpacker->header.size() - unpacker->header_bytes);
      std::memcpy(unpacker->header.data() + unpacker->header_bytes, bytes, taken);
      unpacker->header_bytes += taken;
      if (unpacker->header_bytes == unpacker->header.size()) {
        if (const int error = begin_decoding(*unpacker)) {
          // The header bytes were consumed even though the call fails, so they are counted and
          // reported as accepted.
          unpacker->bytes_in += taken;
          *accepted = taken;
          // Stored by hand, because guarded() keeps only memory and internal errors.
          return unpacker->failure = error;
        }
      }
    }
    if (unpacker->decoder && taken < size) {
      // These bytes must still be accepted: finish compares bytes_in with the given size, or
      // fault_at_end derives the stream's size from it.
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
  if (unpacker == nullptr) return CRUSHLET_ERROR_ARGUMENT;
  return guarded(unpacker->failure, [&]() -> int {
    if (const int refusal = refusal_of_input_call(*unpacker)) return refusal;
    // Too few bytes is not a lasting failure: the unpacker stays in its taking phase, and the
    // caller can write the rest and finish again.
    if (unpacker->packed_size && unpacker->bytes_in != *unpacker->packed_size) {
      return CRUSHLET_ERROR_SIZE_MISMATCH;
    }
    unpacker->ended = true;
    // Reached only with the size unknown, when fewer than 8 bytes came in all.
    if (!unpacker->decoder) return unpacker->failure = CRUSHLET_ERROR_SHORT_HEADER;
    unpacker->decoder->end_input();
    if (!unpacker->packed_size) {
      // Checks the header's claim even when no fault is pending, as it could not be checked
      // against the stream's size before.
      if (const int fault = fault_at_end(*unpacker, unpacker->pending_failure)) {
        return unpacker->failure = fault;
      }
    }
    return CRUSHLET_OK;
  });
}

int crushlet_unpacker_read(crushlet_unpacker* unpacker, void* output, size_t capacity,
                           size_t* written) {
  if (unpacker == nullptr || written == nullptr || (output == nullptr && capacity != 0)) {
    return CRUSHLET_ERROR_ARGUMENT;
  }
  *written = 0;
  return guarded(unpacker->failure, [&]() -> int {
    // Counts what this call wrote out, on whichever of its ways it returns.
    struct CountedOnReturn {
      // References, so the destructor sees the value that `written` has at return, including bytes
      // produced before a fault.
      std::uint64_t& total;
      const std::size_t& written;
      ~CountedOnReturn() { total += written; }
    } counted{unpacker->bytes_out, *written};
    if (unpacker->phase() == Phase::failed) return unpacker->failure;
    // Success with nothing written is therefore no sign of the end: the header may be incomplete,
    // or a fault may be waiting for finish.
    if (!unpacker->decoder || unpacker->pending_failure) return CRUSHLET_OK;
    crushlet::StreamDecoder& decoder = *unpacker->decoder;
    DecodeStatus status = DecodeStatus::ok;
    *written = decoder.read(static_cast<std::uint8_t*>(output), capacity, status);
    if (status == DecodeStatus::ok) return CRUSHLET_OK;
    const int fault = error_of(status);
    // The fault is final if the stream's size is known, from the start or because the input has
    // ended; otherwise it waits, and this call still succeeds.
    if (unpacker->packed_size || decoder.input_ended()) {
      return unpacker->failure = unpacker->packed_size ? fault : fault_at_end(*unpacker, fault);
    }
    unpacker->pending_failure = fault;
    return CRUSHLET_OK;
  });
}

// Answers as soon as the header is in, before any data is unpacked. With the packed size unknown,
// the value is then only the header's claim, which finish has yet to check.
int crushlet_unpacker_unpacked_size(const crushlet_unpacker* unpacker, unsigned long long* size) {
  return guarded([&]() -> int {
    if (unpacker == nullptr || size == nullptr) return CRUSHLET_ERROR_ARGUMENT;
    if (unpacker->phase() == Phase::failed) return unpacker->failure;
    if (unpacker->header_bytes < unpacker->header.size()) return CRUSHLET_ERROR_ORDER;
    *size = *crushlet::read_unpacked_size(unpacker->header);
    return CRUSHLET_OK;
  });
}

// Has no phase check, so the counts can be read after a failure too; the bytes in include the
// header.
int crushlet_unpacker_progress(const crushlet_unpacker* unpacker, crushlet_progress* progress) {
  if (unpacker == nullptr || progress == nullptr) return CRUSHLET_ERROR_ARGUMENT;
  *progress = {unpacker->bytes_in, unpacker->bytes_out};
  return CRUSHLET_OK;
}

// Null is accepted, and unpacking may be abandoned in any phase.
void crushlet_unpacker_destroy(crushlet_unpacker* unpacker) {
  delete unpacker;
}
}  // extern "C"
