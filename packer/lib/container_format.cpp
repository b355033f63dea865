#include "container_format.h"

#include <algorithm>

namespace crushlet {

PackedHeader make_packed_header(std::uint32_t unpacked_size) {
  PackedHeader header{};
  std::copy(PACKED_SIGNATURE.begin(), PACKED_SIGNATURE.end(), header.begin());
  for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(unpacked_size >> (8 * i));
  return header;
}

std::optional<std::uint32_t> read_unpacked_size(std::span<const std::uint8_t> file) {
  if (file.size() < PACKED_HEADER_SIZE) return std::nullopt;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= std::uint32_t{file[4 + i]} << (8 * i);
  return size;
}

}  // namespace crushlet
