// The C interface: whole buffers, over the packer and the unpacker.
#include <limits>

#include "api_contexts.h"

extern "C" {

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
  crushlet_packer* packer = nullptr;
  if (const int error = crushlet_packer_create(nullptr, input_size, &packer)) return error;
  const auto* in = static_cast<const std::uint8_t*>(input);
  auto* out = static_cast<std::uint8_t*>(packed);
  std::size_t taken = 0;
  std::size_t made = 0;
  int error = CRUSHLET_OK;
  for (;;) {
    std::size_t count = 0;
    if ((error = crushlet_packer_write(packer, in + taken, input_size - taken, &count))) break;
    taken += count;
    if ((error = crushlet_packer_read(packer, out + made, capacity - made, &count))) break;
    made += count;
    if (packer->drained()) break;
    if (made == capacity) {
      error = CRUSHLET_ERROR_CAPACITY;
      break;
    }
  }
  crushlet_packer_destroy(packer);
  if (error == CRUSHLET_OK) *packed_size = made;
  return error;
}

int crushlet_unpacked_size(const void* packed, size_t packed_size, unsigned long long* size) {
  if (size == nullptr || (packed == nullptr && packed_size != 0)) return CRUSHLET_ERROR_ARGUMENT;
  const std::optional<std::uint32_t> claimed =
      crushlet::read_unpacked_size({static_cast<const std::uint8_t*>(packed), packed_size});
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
  crushlet_unpacker* unpacker = nullptr;
  if (const int error = crushlet_unpacker_create(packed_size, &unpacker)) return error;
  const auto* in = static_cast<const std::uint8_t*>(packed);
  auto* out = static_cast<std::uint8_t*>(output);
  std::size_t taken = 0;
  std::size_t made = 0;
  int error = CRUSHLET_OK;
  unsigned long long claimed = 0;
  for (;;) {
    std::size_t count = 0;
    if ((error = crushlet_unpacker_write(unpacker, in + taken, packed_size - taken, &count))) {
      break;
    }
    taken += count;
    if (taken == packed_size && !unpacker->ended && (error = crushlet_unpacker_finish(unpacker))) {
      break;
    }
    if (claimed == 0 && crushlet_unpacked_size(packed, packed_size, &claimed) == CRUSHLET_OK &&
        claimed > capacity) {
      error = CRUSHLET_ERROR_CAPACITY;
      break;
    }
    if ((error = crushlet_unpacker_read(unpacker, out + made, capacity - made, &count))) break;
    made += count;
    if (unpacker->decoder && unpacker->decoder->complete()) break;
  }
  crushlet_unpacker_destroy(unpacker);
  if (error == CRUSHLET_OK) *output_size = made;
  return error;
}
}  // extern "C"
