// The figures of the status report that follows packing, and the report itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "packed_buffer.h"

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

// The figures for one compression of `length` bytes that took `elapsed_ms` and produced
// `packed` (nothing when it failed). The code counts come from a walk of the finished stream.
PackStats compute_pack_stats(std::uint32_t elapsed_ms, std::uint32_t length,
                             const PackedBuffer* packed);

// The status report, exactly as printed, CR LF line ends included.
std::string format_status_report(const PackStats& stats);

// The last figures that timed_compress recorded; all zero before its first call.
extern PackStats pack_stats;

// compress_buffer timed with the platform's tick count; records its figures in pack_stats.
std::optional<PackedBuffer> timed_compress(const std::uint8_t* data, std::uint32_t length);

}  // namespace crushlet
