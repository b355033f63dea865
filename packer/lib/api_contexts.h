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
