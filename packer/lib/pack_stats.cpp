#include "pack_stats.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "bit_cursor.h"
#include "coder_constants.h"
#include "lzss_encoder.h"
#include "platform/platform.h"

namespace crushlet {

PackStats pack_stats;

namespace {

// The 64 stream bits from byte `byte` on, the first as the least significant.
std::uint64_t load_bits(const std::uint8_t* bytes, std::size_t byte) {
  std::uint64_t bits;
  std::memcpy(&bits, bytes + byte, sizeof bits);
  if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
  return bits;
}

// Walks the codes as the decoder reads them, producing nothing, until they account for
// `unpacked_size` bytes or the stream ends.
void count_codes(const PackedBuffer& packed, PackStats& stats) {
  const std::uint8_t* const bytes = packed.data.data();
  const std::size_t size = packed.packed_size;
  std::int64_t remaining = packed.unpacked_size;
  // While 8 whole bytes from the code's first one lie in the stream, one load holds at least
  // 57 of its bits: three codes of at most 17 bits each, none of which can run past the end.
  // The flag decides a code's width, so the walk adds it in rather than branching on it.
  std::uint64_t position = 0;  // in bits
  std::uint32_t items = 0;
  std::uint32_t references = 0;
  while (remaining > 0 && (position >> 3) + 8 <= size) {
    std::uint64_t bits = load_bits(bytes, position >> 3) >> (position & 7);
    for (int code = 0; code < 3 && remaining > 0; ++code) {
      const auto reference = static_cast<std::uint32_t>(bits & 1);
      const auto length_field = static_cast<std::uint32_t>(bits >> (FLAG_BITS + POSITION_BITS)) &
                                ((1u << LENGTH_BITS) - 1);
      ++items;
      references += reference;
      remaining -= 1 + reference * (length_field + MIN_MATCH_LENGTH - 1);
      const unsigned width =
          LITERAL_CODE_BITS + reference * (REFERENCE_CODE_BITS - LITERAL_CODE_BITS);
      bits >>= width;
      position += width;
    }
  }
  stats.total_items += items;
  stats.dictionary_entries += references;
  stats.direct_bytes += items - references;

  // The last codes, bit by bit: a damaged stream may end inside one of them.
  BitCursor cursor = bit_cursor_open(const_cast<std::uint8_t*>(bytes), size);
  cursor.word += 4 * (position / 32);
  cursor.bit_offset = static_cast<std::uint32_t>(position % 32);
  while (remaining > 0 && !cursor.overrun) {
    ++stats.total_items;
    if (get_bits(cursor, FLAG_BITS) == 0) {
      ++stats.direct_bytes;
      get_bits(cursor, LITERAL_BITS);
      remaining -= 1;
    } else {
      get_bits(cursor, POSITION_BITS);
      ++stats.dictionary_entries;
      remaining -= get_bits(cursor, LENGTH_BITS) + MIN_MATCH_LENGTH;
    }
  }
}

}  // namespace

PackStats compute_pack_stats(std::uint32_t elapsed_ms, std::uint32_t length,
                             const PackedBuffer* packed) {
  PackStats stats;
  stats.compression_seconds = elapsed_ms / 1000;
  stats.average_speed =
      (stats.compression_seconds != 0 ? length / stats.compression_seconds : length) >> 10;
  stats.unpacked_file_size = length;
  if (packed == nullptr) return stats;
  stats.packed_data_size = packed->packed_size;
  if (length != 0) {
    stats.compression_ratio =
        static_cast<std::uint32_t>(std::uint64_t{packed->packed_size} * 100 / length);
  }
  count_codes(*packed, stats);
  return stats;
}

std::string format_status_report(const PackStats& stats) {
  // Figures are unsigned: a %d would show sizes of 2 GiB and more as negative numbers.
  static constexpr char format[] =
      "status: \r\n"
      "   total compression time: %u seconds\r\n"
      "            average speed: %u kbytes/sec\r\n"
      "       unpacked file size: %u bytes\r\n"
      "         packed data size: %u bytes\r\n"
      "        compression ratio: %u percent\r\n"
      "\r\n"
      "              total items: %u\r\n"
      "  direct (unpacked) bytes: %u\r\n"
      "       dictionary entries: %u\r\n";
  char text[sizeof format + 8 * 10];
  const int written =
      std::snprintf(text, sizeof text, format, stats.compression_seconds, stats.average_speed,
                    stats.unpacked_file_size, stats.packed_data_size, stats.compression_ratio,
                    stats.total_items, stats.direct_bytes, stats.dictionary_entries);
  return std::string(text, written > 0 ? static_cast<std::size_t>(written) : 0);
}

std::optional<PackedBuffer> timed_compress(const std::uint8_t* data, std::uint32_t length) {
  const std::uint32_t start = platform::tick_count_ms();
  std::optional<PackedBuffer> packed = compress_buffer(data, length);
  const std::uint32_t elapsed = elapsed_ms(start, platform::tick_count_ms());
  pack_stats = compute_pack_stats(elapsed, length, packed ? &*packed : nullptr);
  return packed;
}

}  // namespace crushlet
