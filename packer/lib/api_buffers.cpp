// The C interface: whole buffers, straight over the encoder and the decoder (the contexts'
// bookkeeping for calls in pieces has nothing to do here).
#include <algorithm>
#include <cstring>
#include <limits>

#include "api_errors.h"
#include "container_format.h"
#include "lzss_decoder.h"
#include "lzss_encoder.h"

using crushlet::DecodeStatus;
using crushlet::api::error_of;
using crushlet::api::guarded;

extern "C" {

// Packs or unpacks a whole buffer in one call by driving the streaming contexts to their end. Both
// directions have the same shape: create a context, alternate write and read while `taken` and
// `made` add up the counts, stop when the encoder or decoder is complete, then destroy the
// context. The caller's size result is zeroed once the arguments pass and gets the real count only
// on success, so after an error the output buffer may hold partial data that no size describes.
size_t crushlet_pack_bound(size_t input_size) {
  if (input_size > crushlet::MAX_UNPACKED_SIZE) return 0;
  const std::uint64_t bound = crushlet::PACKED_HEADER_SIZE +
                              crushlet::stream_area_size(static_cast<std::uint32_t>(input_size));
  if (bound > std::numeric_limits<size_t>::max()) return 0;
  return static_cast<size_t>(bound);
}

int crushlet_pack(const void* input, size_t input_size, void* packed, size_t capacity,
                  size_t* packed_size) {
  if (packed_size == nullptr || (input == nullptr && input_size != 0) ||
      (packed == nullptr && capacity != 0)) {
    return CRUSHLET_ERROR_ARGUMENT;
  }
  *packed_size = 0;
  if (input_size > crushlet::MAX_UNPACKED_SIZE) return CRUSHLET_ERROR_TOO_LARGE;
  if (capacity < crushlet::PACKED_HEADER_SIZE) return CRUSHLET_ERROR_CAPACITY;
  return guarded([&]() -> int {
    const auto length = static_cast<std::uint32_t>(input_size);
    // One thread, the caller's, as for a packer made with the default options.
    const std::unique_ptr<crushlet::StreamEncoder> encoder =
        crushlet::StreamEncoder::create(length, {1});
    if (!encoder) return CRUSHLET_ERROR_MEMORY;
    const crushlet::PackedHeader header = crushlet::make_packed_header(length);
    auto* out = static_cast<std::uint8_t*>(packed);
    std::memcpy(out, header.data(), header.size());
    const auto* in = static_cast<const std::uint8_t*>(input);
    std::size_t taken = 0;
    std::size_t made = header.size();
    while (!encoder->complete()) {
      taken += encoder->write(in + taken, input_size - taken);
      if (made < capacity) {
        made += encoder->read(out + made, capacity - made);
        continue;
      }
      // The area is full: the stream fits only if nothing of it is left, which a read into
      // spare room tells (it also lets the encoder see an end that it has not reached yet).
      std::uint8_t spare;
      if (encoder->read(&spare, 1) != 0) return CRUSHLET_ERROR_CAPACITY;
    }
    *packed_size = made;
    return CRUSHLET_OK;
  });
}

int crushlet_unpacked_size(const void* packed, size_t packed_size, unsigned long long* size) {
  if (size == nullptr || (packed == nullptr && packed_size != 0)) return CRUSHLET_ERROR_ARGUMENT;
  const std::optional<std::uint32_t> claimed =
      crushlet::read_unpacked_size({static_cast<const std::uint8_t*>(packed), packed_size});
  // On this error `*size` stays untouched; on success it is only the header's claim, not checked
  // against the stream.
  if (!claimed) return CRUSHLET_ERROR_SHORT_HEADER;
  *size = *claimed;
  return CRUSHLET_OK;
}

int crushlet_unpack(const void* packed, size_t packed_size, void* output, size_t capacity,
                    size_t* output_size) {
  if (output_size == nullptr || (packed == nullptr && packed_size != 0) ||
      (output == nullptr && capacity != 0)) {
    return CRUSHLET_ERROR_ARGUMENT;
  }
  *output_size = 0;
  return guarded([&]() -> int {
    const std::span<const std::uint8_t> file(static_cast<const std::uint8_t*>(packed), packed_size);
    const std::optional<std::uint32_t> claimed = crushlet::read_unpacked_size(file);
    if (!claimed) return CRUSHLET_ERROR_SHORT_HEADER;
    std::span<const std::uint8_t> stream = file.subspan(crushlet::PACKED_HEADER_SIZE);
    DecodeStatus status;
    const std::unique_ptr<crushlet::StreamDecoder> decoder =
        crushlet::StreamDecoder::create(*claimed, stream.size(), status);
    if (!decoder) return error_of(status);
    if (*claimed > capacity) return CRUSHLET_ERROR_CAPACITY;
    auto* out = static_cast<std::uint8_t*>(output);
    std::size_t made = 0;
    while (!decoder->complete()) {
      stream = stream.subspan(decoder->write(stream));
      made += decoder->read(out + made, capacity - made, status);
      if (status != DecodeStatus::ok) return error_of(status);
    }
    *output_size = made;
    return CRUSHLET_OK;
  });
}
}  // extern "C"
