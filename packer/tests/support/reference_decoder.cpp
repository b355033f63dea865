/*
 * Expands a packed stream one code at a time: a 0 flag brings a literal byte, a 1 flag a ring
 * position and a length to copy. BitReader supplies the fields, and each byte produced goes to
 * both the output and the ring, where later references find it.
 */
#include "reference_decoder.h"

namespace crushlet::testing {
namespace {

constexpr unsigned N = 4096;      // ring size
constexpr unsigned START = 4078;  // ring position of the first byte produced

class BitReader {
 public:
  explicit BitReader(const std::vector<std::uint8_t>& stream) : stream_(stream) {}

  // The next `width` bits, least significant first; nullopt when the stream has fewer left.
  std::optional<unsigned> field(unsigned width) {
    // Checked before any bit is taken, so a failed read leaves the position where it was.
    if (position_ + width > 8 * std::uint64_t{stream_.size()}) return std::nullopt;
    unsigned value = 0;
    for (unsigned i = 0; i < width; ++i, ++position_) {
      const unsigned bit = (stream_[position_ / 8] >> (position_ % 8)) & 1;
      value |= bit << i;
    }
    return value;
  }

 private:
  const std::vector<std::uint8_t>& stream_;
  std::uint64_t position_ = 0;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> reference_expand(const std::vector<std::uint8_t>& stream,
                                                          std::uint32_t unpacked_size) {
  // The zeros count as data: a reference may name ring positions that nothing has been written to
  // yet.
  std::vector<std::uint8_t> ring(N, 0);
  std::vector<std::uint8_t> output;
  unsigned write_position = START;
  BitReader reader(stream);
  auto produce = [&](std::uint8_t byte) {
    output.push_back(byte);
    ring[write_position] = byte;
    write_position = (write_position + 1) % N;
  };

  // Stopping on the size leaves padding bits unread, and a size of 0 succeeds without reading the
  // stream.
  while (output.size() < unpacked_size) {
    const auto flag = reader.field(1);
    if (!flag) return std::nullopt;
    if (*flag == 0) {
      const auto byte = reader.field(8);
      if (!byte) return std::nullopt;
      produce(static_cast<std::uint8_t>(*byte));
      continue;
    }
    const auto position = reader.field(12);
    const auto length_field = reader.field(4);
    if (!position || !length_field) return std::nullopt;
    const unsigned length = *length_field + 3;
    if (output.size() + length > unpacked_size) return std::nullopt;
    // Copying byte by byte lets a reference read what it has just produced: with "abc" at 4078,
    // position 4078 and length 9 repeat it three times.
    for (unsigned i = 0; i < length; ++i) produce(ring[(*position + i) % N]);
  }
  return output;
}

}  // namespace crushlet::testing
