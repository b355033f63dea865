// What the C interface's functions share: errors as codes, and no exception past the boundary.
#pragma once

#include <new>

#include "crushlet.h"
#include "lzss_decoder.h"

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
