// The C interface's contexts: what a packer and an unpacker hold between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "api_errors.h"
#include "container_format.h"
#include "crushlet.h"
#include "lzss_decoder.h"
#include "lzss_encoder.h"

namespace crushlet::api {

// Runs a call of a context as guarded() does; an exception (no memory, or a fault) leaves the
// context's inner state unknown, so the context keeps the code as its `failure`.
template <typename Body>
int guarded(int& failure, Body body) noexcept {
  const int code = guarded(body);
  if (code == CRUSHLET_ERROR_MEMORY || code == CRUSHLET_ERROR_INTERNAL) failure = code;
  return code;
}

// Where a context stands. What each call does in each phase is written once, in the table of
// crushlet(3): a call refused for its phase, its arguments or a size given up front changes
// nothing, and only a failure (damaged data, no memory, an inner fault) moves a context to
// `failed`, where every call gives that failure again.
enum class Phase {
  taking,  // until crushlet_*_finish has succeeded
  ended,   // after it: output is read to its end
  failed,
};

// What a call that hands over input or ends it (the write and finish calls of both contexts)
// answers in each phase before it does anything: nothing while taking, CRUSHLET_ERROR_ORDER
// once ended, and the failure again once failed.
template <class Context>
int refusal_of_input_call(const Context& context) {
  switch (context.phase()) {
    case Phase::taking:
      return CRUSHLET_OK;
    case Phase::ended:
      return CRUSHLET_ERROR_ORDER;
    case Phase::failed:
      return context.failure;
  }
  return CRUSHLET_ERROR_INTERNAL;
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

  bool finished = false;  // crushlet_packer_finish has succeeded

  crushlet::api::Phase phase() const {
    using crushlet::api::Phase;
    if (failure) return Phase::failed;
    return finished ? Phase::ended : Phase::taking;
  }
  // Whether the last byte of the packed file has been read: with a size given up front, this
  // may come before crushlet_packer_finish.
  bool drained() const { return first_bytes_given == first_bytes.size() && encoder->complete(); }
};

struct crushlet_unpacker {
  std::optional<std::uint64_t> packed_size;
  crushlet::PackedHeader header{};
  std::size_t header_bytes = 0;
  std::unique_ptr<crushlet::StreamDecoder> decoder;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;  // unpacked bytes read out, for the progress
  bool ended = false;
  int failure = CRUSHLET_OK;  // damaged data or a fault; once set, every call returns it
  // With the packed size unknown, a fault found before the end waits for it: a header that
  // claims more than the whole file can hold is reported as that, whatever came first.
  int pending_failure = CRUSHLET_OK;

  crushlet::api::Phase phase() const {
    using crushlet::api::Phase;
    if (failure) return Phase::failed;
    return ended ? Phase::ended : Phase::taking;
  }
};
