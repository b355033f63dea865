// The figures of one packing, as the status report shows them.
#pragma once

#include <cstdint>

#include "lzss_encoder.h"

namespace crushlet {

struct PackStats {
  std::uint32_t compression_seconds = 0;  // whole seconds spent coding, rounded down
  std::uint32_t average_speed = 0;        // input KiB per second (under a second counts as one)
  std::uint32_t unpacked_file_size = 0;   // input bytes
  std::uint32_t packed_data_size = 0;     // stream bytes, without the file header
  std::uint32_t compression_ratio = 0;    // packed as a whole percentage of unpacked; 0 if empty
  std::uint32_t total_items = 0;          // codes in the stream
  std::uint32_t direct_bytes = 0;         // literal codes
  std::uint32_t dictionary_entries = 0;   // reference codes
};

// Milliseconds between two tick readings; modulo 2^32, so a wrap of the counter is harmless.
inline std::uint32_t elapsed_ms(std::uint32_t first, std::uint32_t second) {
  return second - first;
}

// The figures for one compression of `length` bytes that took `elapsed_ms` and made a stream
// of `packed_size` bytes with the codes `counts`, as the encoder counted them while it wrote
// them (which equals a walk of the finished stream).
PackStats compute_pack_stats(std::uint32_t elapsed_ms, std::uint32_t length,
                             std::uint32_t packed_size, const CodeCounts& counts);

}  // namespace crushlet
