// The C interface's contexts and the helpers its functions share: errors as codes, and no
// exception past the boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>

#include "container_format.h"
#include "crushlet.h"
#include "lzss_decoder.h"
#include "lzss_encoder.h"

namespace crushlet::api {

// The code of a decoder's fault.
inline int error_of(DecodeStatus status) {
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

}  // namespace crushlet::api

struct crushlet_packer {
  crushlet_options options{};
  std::optional<std::uint32_t> announced;
  std::unique_ptr<crushlet::StreamEncoder> encoder;
  // The first 8 bytes of the output: the header when the size was announced, zeros otherwise.
  crushlet::PackedHeader first_bytes{};
  std::size_t first_bytes_given = 0;
  std::uint64_t bytes_out = 0;  // packed bytes read out, for the progress
  int failure = CRUSHLET_OK;    // once set, every call returns it
  std::uint32_t elapsed_ms = 0;
};

struct crushlet_unpacker {
  std::optional<std::uint64_t> packed_size;
  crushlet::PackedHeader header{};
  std::size_t header_bytes = 0;
  std::unique_ptr<crushlet::StreamDecoder> decoder;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;  // unpacked bytes read out, for the progress
  bool ended = false;
  int failure = CRUSHLET_OK;
  // With the packed size unknown, a fault found before the end waits for it: a header that
  // claims more than the whole file can hold is reported as that, whatever came first.
  int pending_failure = CRUSHLET_OK;
};
