/*
 * Derives the report's figures from one compression's time, sizes and code counts, in integer
 * arithmetic that rounds down.
 */
#include "pack_stats.h"

namespace crushlet {

PackStats compute_pack_stats(std::uint32_t elapsed_ms, std::uint32_t length,
                             std::uint32_t packed_size, const CodeCounts& counts) {
  PackStats stats;
  stats.compression_seconds = elapsed_ms / 1000;
  // Dividing before the shift: 10 MiB in 2500 ms counts as 2 s and gives 5120.
  stats.average_speed =
      (stats.compression_seconds != 0 ? length / stats.compression_seconds : length) >> 10;
  stats.unpacked_file_size = length;
  stats.packed_data_size = packed_size;
  if (length != 0) {
    // The product needs 64 bits: times 100, a packed size above about 42.9 million bytes would
    // overflow 32.
    stats.compression_ratio = static_cast<std::uint32_t>(std::uint64_t{packed_size} * 100 / length);
  }
  stats.total_items = counts.literals + counts.references;
  stats.direct_bytes = counts.literals;
  stats.dictionary_entries = counts.references;
  return stats;
}

}  // namespace crushlet
