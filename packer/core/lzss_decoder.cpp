// Decoding straight into the output. A ring position names the byte produced at the output
// offset that was stored there last: output byte i went to ring position (4078 + i) mod 4096.
// So a reference to position p, met when `produced` bytes exist, reads from d places back,
// where d = (write position - p) mod 4096, or 4096 when p is the write position itself. Where
// that lies before the first output byte the ring still holds its initial zeros.
//
// The result must equal a forward byte-by-byte copy, which gives overlapping references (d
// smaller than the length) their meaning: each byte read may be one that the same reference has
// just produced. The fast copy moves 8 bytes at a time when d is at least 8: every 8-byte piece
// then reads only bytes that are already final, so copying the pieces in order gives the same
// bytes. The pieces may write up to 6 bytes past the reference's end; that is allowed only while
// the output has room for them, and those bytes are overwritten by the codes that follow.
//
// Bits come through a 64-bit buffer that is topped up with one unaligned 8-byte load while at
// least 8 stream bytes remain, and a byte at a time after that, so no load ever reaches past the
// stream.
#include "lzss_decoder.h"

#include <bit>
#include <cstring>
#include <utility>

#include "coder_constants.h"

namespace crushlet {
namespace {

std::uint64_t load_u64_le(const std::uint8_t* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

// The stream's bits, least significant first. Invariant: the byte at `next` begins at bit
// `count` of `bits`; bits at and above `count` are zero or already equal to the stream's.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> stream)
      : next_(stream.data()), end_(stream.data() + stream.size()) {}

  // Tops the buffer up to at least 56 bits, or to what the stream still holds.
  void refill() {
    if (end_ - next_ >= 8) {
      bits_ |= load_u64_le(next_) << count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56 && next_ != end_) {
      bits_ |= std::uint64_t{*next_++} << count_;
      count_ += 8;
    }
  }
  unsigned available() const { return count_; }
  // At least 8 stream bytes remain, so a refill gives at least 56 bits.
  bool has_bulk_input() const { return end_ - next_ >= 8; }
  std::uint64_t peek() const { return bits_; }
  void consume(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }

 private:
  const std::uint8_t* next_;
  const std::uint8_t* end_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

constexpr std::uint32_t PIECE = 8;
// Bytes that the piecewise copy of one reference may write: three pieces cover 18 bytes.
constexpr std::uint32_t PIECEWISE_REACH = 3 * PIECE;

void copy_piece(std::uint8_t* destination, const std::uint8_t* source) {
  std::uint64_t piece;
  std::memcpy(&piece, source, PIECE);
  std::memcpy(destination, &piece, PIECE);
}

// Copies one reference of `length` bytes from `distance` places back to out[produced], with
// the meaning of a forward byte-by-byte copy; `room` is the output left from out[produced].
void copy_reference(std::uint8_t* out, std::uint32_t produced, std::uint32_t distance,
                    std::uint32_t length, std::uint32_t room) {
  std::uint8_t* destination = out + produced;
  if (distance <= produced) {
    const std::uint8_t* source = destination - distance;
    if (distance >= PIECE && room >= PIECEWISE_REACH) {
      copy_piece(destination, source);
      copy_piece(destination + PIECE, source + PIECE);
      copy_piece(destination + 2 * PIECE, source + 2 * PIECE);
    } else if (distance >= length) {
      std::memcpy(destination, source, length);
    } else {
      for (std::uint32_t i = 0; i < length; ++i) destination[i] = source[i];
    }
    return;
  }
  // Reaches before the first output byte, where the ring holds zeros. The zero fill of the
  // output cannot be trusted here: an earlier piecewise copy may have written past its end.
  for (std::uint32_t i = 0; i < length; ++i) {
    destination[i] = produced + i >= distance ? out[produced + i - distance] : 0;
  }
}

std::uint32_t reference_length(std::uint64_t code) {
  return (static_cast<std::uint32_t>(code >> (FLAG_BITS + POSITION_BITS)) & 0xF) + MIN_MATCH_LENGTH;
}

// 1 to 4096: a reference to the write position itself reads 4096 places back.
std::uint32_t reference_distance(std::uint64_t code, std::uint32_t produced) {
  const auto position = static_cast<std::uint32_t>(code >> FLAG_BITS) & WINDOW_MASK;
  return ((START_POSITION + produced - position - 1) & WINDOW_MASK) + 1;
}

// The bulk of the stream, while at least 8 stream bytes remain and the output has room for
// three whole references of piecewise copying: no code can end the stream or overrun the
// output there, so the loop checks neither per code. A literal is copied like a reference of
// length 1 from a scratch piece, which spares the hard-to-predict branch on the flag; only
// references that overlap closely or reach before the output's start take a branch.
std::uint32_t decode_bulk(BitReader& reader, std::uint8_t* out, std::uint32_t unpacked_size) {
  std::uint32_t produced = 0;
  constexpr std::uint32_t codes_per_refill = 3;  // 3 x 17 bits fit in the 56 of a refill
  while (reader.has_bulk_input() &&
         unpacked_size - produced >= codes_per_refill * LOOKAHEAD_SIZE + PIECEWISE_REACH) {
    reader.refill();
    for (std::uint32_t k = 0; k < codes_per_refill; ++k) {
      const std::uint64_t code = reader.peek();
      const std::uint64_t is_reference = code & 1;
      const std::uint32_t distance = reference_distance(code, produced);
      if (is_reference != 0 && (distance < PIECE || distance > produced)) {
        const std::uint32_t length = reference_length(code);
        copy_reference(out, produced, distance, length, unpacked_size - produced);
        produced += length;
        reader.consume(REFERENCE_CODE_BITS);
        continue;
      }
      const std::uint64_t scratch[3] = {(code >> FLAG_BITS) & 0xFF, 0, 0};
      const std::uint8_t* source =
          is_reference ? out + produced - distance : reinterpret_cast<const std::uint8_t*>(scratch);
      std::uint8_t* destination = out + produced;
      copy_piece(destination, source);
      copy_piece(destination + PIECE, source + PIECE);
      copy_piece(destination + 2 * PIECE, source + 2 * PIECE);
      produced += is_reference ? reference_length(code) : 1;
      reader.consume(is_reference ? REFERENCE_CODE_BITS : LITERAL_CODE_BITS);
    }
  }
  return produced;
}

}  // namespace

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

  BitReader reader(stream);
  std::uint8_t* out = output.data();
  std::uint32_t produced = decode_bulk(reader, out, unpacked_size);
  while (produced < unpacked_size) {
    reader.refill();
    if (reader.available() < LITERAL_CODE_BITS) break;
    const std::uint64_t code = reader.peek();
    if ((code & 1) == 0) {
      out[produced++] = static_cast<std::uint8_t>(code >> FLAG_BITS);
      reader.consume(LITERAL_CODE_BITS);
      continue;
    }
    if (reader.available() < REFERENCE_CODE_BITS) break;
    const std::uint32_t length = reference_length(code);
    reader.consume(REFERENCE_CODE_BITS);
    const std::uint32_t room = unpacked_size - produced;
    if (length > room) {
      result.status = DecodeStatus::reference_past_end;
      return result;
    }
    copy_reference(out, produced, reference_distance(code, produced), length, room);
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
