// Decoding straight into the output. A ring position names the byte produced at the output
// offset that was stored there last: output byte i went to ring position (4078 + i) mod 4096.
// So a reference to position p, met when `produced` bytes exist, reads from d places back,
// where d = (write position - p) mod 4096, or 4096 when p is the write position itself. Where
// that lies before the first output byte the ring still holds its initial zeros. Copying byte
// by byte, forwards, gives overlapping references (d smaller than the length) their meaning:
// each byte read may be one that the same reference has just produced.
#include "lzss_decoder.h"

#include <cstring>
#include <utility>

#include "bit_cursor.h"
#include "coder_constants.h"

namespace crushlet {

std::uint64_t max_unpacked_size(std::uint64_t stream_bytes) {
  const std::uint64_t bits = 8 * stream_bytes;
  return bits / REFERENCE_CODE_BITS * LOOKAHEAD_SIZE +
         (bits % REFERENCE_CODE_BITS >= LITERAL_CODE_BITS ? 1 : 0);
}

DecodeResult expand_buffer(std::span<const std::uint8_t> stream, std::uint32_t unpacked_size) {
  DecodeResult result;
  if (unpacked_size > max_unpacked_size(stream.size())) {
    result.status = DecodeStatus::size_beyond_stream;
    return result;
  }
  ByteBlock output = ByteBlock::allocate(unpacked_size);
  if (!output) {
    result.status = DecodeStatus::out_of_memory;
    return result;
  }

  // The cursor only reads; it takes a mutable pointer because it also serves the encoder.
  BitCursor cursor = bit_cursor_open(const_cast<std::uint8_t*>(stream.data()), stream.size());
  std::uint8_t* out = output.data();
  std::uint32_t produced = 0;
  while (produced < unpacked_size) {
    if (get_bits(cursor, FLAG_BITS) == 0) {
      const auto byte = static_cast<std::uint8_t>(get_bits(cursor, LITERAL_BITS));
      if (cursor.overrun) break;
      out[produced++] = byte;
      continue;
    }
    const std::uint32_t position = get_bits(cursor, POSITION_BITS);
    const std::uint32_t length = get_bits(cursor, LENGTH_BITS) + MIN_MATCH_LENGTH;
    if (cursor.overrun) break;
    if (length > unpacked_size - produced) {
      result.status = DecodeStatus::reference_past_end;
      return result;
    }
    const std::uint32_t write_position = (START_POSITION + produced) & WINDOW_MASK;
    std::uint32_t distance = (write_position - position) & WINDOW_MASK;
    if (distance == 0) distance = WINDOW_SIZE;

    std::uint8_t* destination = out + produced;
    if (distance <= produced && distance >= length) {
      std::memcpy(destination, destination - distance, length);
    } else {
      // Bytes before the first output byte are the ring's initial zeros, which the
      // zero-filled output already holds.
      for (std::uint32_t i = 0; i < length; ++i) {
        if (produced + i >= distance) destination[i] = out[produced + i - distance];
      }
    }
    produced += length;
  }

  if (produced < unpacked_size) {
    result.status = DecodeStatus::truncated_stream;
    return result;
  }
  result.bytes = std::move(output);
  return result;
}

}  // namespace crushlet
