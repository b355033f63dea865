// The packed stream's bit order, and the reader and writer that the decoder and the encoder
// use on it.
//
// Bit k of a stream is bit (k mod 8) of byte (k div 8). A field of n bits holding v takes n
// consecutive stream bits, the least significant bit of v first. Seen as little-endian 32-bit
// words this is bit (k mod 32) of word (k div 32), and the stream's stored length is defined on
// those words (stored_stream_length). The writer and reader go one way only, a word or more at
// a time, for speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "wide_load.h"

namespace crushlet {

// The stored length of a stream of `bit_count` bits: 4 bytes per full 32-bit word, and for a
// word in progress of b bits b div 8 + 1 bytes. A last word of exactly 8, 16 or 24 bits thus
// counts one zero byte more than its bits need; the packed format stores that byte.
constexpr std::uint64_t stored_stream_length(std::uint64_t bit_count) {
  const std::uint64_t partial_bits = bit_count % 32;
  return bit_count / 32 * 4 + (partial_bits == 0 ? 0 : partial_bits / 8 + 1);
}

// Writes fields least significant bit first, whole 32-bit words at a time, into an area that
// the caller gives and takes back in turns: the bytes written so far can be taken out, and the
// area begun again, at any time, while the bits of the word in progress stay in the writer.
class BitWriter {
 public:
  // The most bytes that finish() adds: the word in progress.
  static constexpr std::size_t FINISH_BYTES = 4;

  // Goes on writing at `area`, which has room for at least 4 bytes per full word to come.
  void begin_area(std::uint8_t* area) { next_ = area; }
  std::uint8_t* next() const { return next_; }

  // Appends the low `width` bits of `value` (width at most 32, value without higher bits).
  void put(std::uint32_t value, unsigned width) {
    pending_ |= std::uint64_t{value} << pending_bits_;
    pending_bits_ += width;
    if (pending_bits_ >= 32) {
      store_u32_le(next_, static_cast<std::uint32_t>(pending_));
      next_ += 4;
      pending_ >>= 32;
      pending_bits_ -= 32;
      full_words_ += 1;
    }
  }

  // Stores the word in progress as the stored-length rule counts it and returns the stream's
  // whole stored length; no field may follow.
  std::uint64_t finish() {
    const std::uint64_t bits = full_words_ * 32 + pending_bits_;
    const auto tail = static_cast<unsigned>(stored_stream_length(bits) - full_words_ * 4);
    for (unsigned i = 0; i < tail; ++i) *next_++ = static_cast<std::uint8_t>(pending_ >> (8 * i));
    pending_bits_ = 0;
    return stored_stream_length(bits);
  }

 private:
  std::uint8_t* next_ = nullptr;
  std::uint64_t pending_ = 0;
  unsigned pending_bits_ = 0;
  std::uint64_t full_words_ = 0;
};

// The stream's bits, least significant first, from the part of the stream loaded in memory.
// Invariant: the byte at `next` begins at bit `count` of `bits`; bits at and above `count` are
// zero or already equal to the stream's. The loaded part may grow at its end at any time
// (extend), and move as a whole (load).
class BitReader {
 public:
  // Goes on with the bytes at [begin, end): what the last part left unread, then more.
  void load(const std::uint8_t* begin, const std::uint8_t* end) {
    next_ = begin;
    end_ = end;
  }
  std::span<const std::uint8_t> unread() const {
    return {next_, static_cast<std::size_t>(end_ - next_)};
  }

  // Tops the buffer up to at least 56 bits, or to what the loaded part still holds.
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
  // At least 8 loaded bytes remain, so a refill gives at least 56 bits.
  bool has_bulk_input() const { return end_ - next_ >= 8; }
  std::uint64_t peek() const { return bits_; }
  void consume(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }

 private:
  friend class WideBitReader;
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

// A BitReader's position with the bits in two words, for a loop that takes a few fields at a
// time: the low word always holds the next 64 stream bits, the high word those after them.
// Moving on shifts bits down from the high word, and a top-up loads into the high word, so the
// next fields never wait for the load that a top-up makes, as they would with one word.
// Invariant: the byte at `next` begins at bit `high_count` of `high`, and the high word's bits
// at and above `high_count` are zero or already equal to the stream's.
class WideBitReader {
 public:
  // Takes over the position of `reader`, which has at least 8 loaded bytes left
  // (has_bulk_input).
  explicit WideBitReader(const BitReader& reader)
      : next_(reader.next_ + 8), last_load_(reader.end_ - 8), high_count_(reader.count_) {
    const std::uint64_t loaded = load_u64_le(reader.next_);
    low_ = reader.bits_ | loaded << reader.count_;
    high_ =
        loaded >> 1 >> (63 - reader.count_);  // the loaded bits that the low word has no room for
  }
  // At least 8 loaded bytes remain for top_up().
  bool has_input() const { return next_ <= last_load_; }
  // Tops the high word up to at least 56 bits.
  void top_up() {
    high_ |= load_u64_le(next_) << high_count_;
    next_ += (63 - high_count_) >> 3;
    high_count_ |= 56;
  }
  // The next 64 bits of the stream.
  std::uint64_t peek() const { return low_; }
  // Moves past `n` bits, 1 to 63 and no more than the high word holds.
  void consume(unsigned n) {
    low_ = low_ >> n | high_ << (64 - n);
    high_ >>= n;
    high_count_ -= n;
  }
  // Gives the position back to `reader`, which then holds the 56 to 63 bits of the low word
  // that end at a byte boundary.
  void give_back(BitReader& reader) const {
    const unsigned rewound_bytes = (high_count_ >> 3) + 1;
    reader.next_ = next_ - rewound_bytes;
    reader.bits_ = low_;
    reader.count_ = 64 + high_count_ - 8 * rewound_bytes;
  }

 private:
  const std::uint8_t* next_;
  const std::uint8_t* last_load_;  // the last place a top-up may load from
  std::uint64_t low_;
  std::uint64_t high_;
  unsigned high_count_;  // stream bits in the high word
};

}  // namespace crushlet
