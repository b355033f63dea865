/*
 * Runs a whole buffer in memory through the library's streaming encoder or decoder. Both
 * directions create the coder first, then allocate the output, then alternate write and read until
 * the coder reports that it is complete. Running offsets carry the progress from one round to the
 * next, and a failed creation or allocation ends the call before any coding.
 */
#include "support/buffer_coding.h"

#include <algorithm>
#include <memory>

#include "lib/container_format.h"
#include "lib/lzss_encoder.h"

namespace crushlet::testing {
namespace {

std::optional<PackedBuffer> compress_with(const std::uint8_t* data, std::uint32_t length,
                                          const StreamEncoder::Settings& settings) {
  const std::unique_ptr<StreamEncoder> encoder = StreamEncoder::create(length, settings);
  if (!encoder) return std::nullopt;
  PackedBuffer result;
  result.data = ByteBlock::allocate(static_cast<std::size_t>(stream_area_size(length)));
  if (!result.data) return std::nullopt;
  result.unpacked_size = length;
  std::uint8_t* const area = result.data.data();
  const std::size_t area_size = result.data.size();
  std::size_t packed = 0;
  std::uint32_t taken = 0;
  while (!encoder->complete()) {
    // The encoder may take less than it is offered, so `taken` advances by the returned count.
    // Once it equals `length`, the offer is empty and the rounds only drain output.
    taken += static_cast<std::uint32_t>(encoder->write(data + taken, length - taken));
    packed += encoder->read(area + packed, area_size - packed);
  }
  result.packed_size = static_cast<std::uint32_t>(packed);
  return result;
}

}  // namespace

std::optional<PackedBuffer> compress_buffer(const std::uint8_t* data, std::uint32_t length,
                                            unsigned thread_count) {
  return compress_with(data, length, {thread_count, false});
}

std::optional<PackedBuffer> compress_buffer_on_threads(const std::uint8_t* data,
                                                       std::uint32_t length,
                                                       unsigned thread_count) {
  return compress_with(data, length, {thread_count, true});
}

DecodeResult expand_buffer(std::span<const std::uint8_t> stream, std::uint32_t unpacked_size,
                           std::size_t read_piece) {
  DecodeResult result;
  const std::unique_ptr<StreamDecoder> decoder =
      StreamDecoder::create(unpacked_size, stream.size(), result.status);
  if (!decoder) return result;
  ByteBlock output = ByteBlock::allocate(unpacked_size);
  if (!output) {
    result.status = DecodeStatus::out_of_memory;
    return result;
  }
  std::size_t made = 0;
  while (!decoder->complete()) {
    stream = stream.subspan(decoder->write(stream));
    // Keeps a read inside the block: with 10 bytes to make and a read_piece of 4, full reads get
    // room for 4, 4 and then 2.
    const std::size_t room = std::min(read_piece, output.size() - made);
    made += decoder->read(output.data() + made, room, result.status);
    // The partial output is dropped here, so a failed result carries a status and no bytes.
    if (result.status != DecodeStatus::ok) return result;
  }
  result.bytes = std::move(output);
  return result;
}

}  // namespace crushlet::testing
