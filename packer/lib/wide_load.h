// Loads and stores of several bytes at once from memory of any alignment, in a stated byte
// order: the one place where the swap for the host's order is written.
//
// The stream is little-endian (its bit k is bit k mod 8 of byte k div 8), so reading it a word
// at a time needs the bytes as a little-endian number on every host. The match trees compare
// strings as big-endian numbers, the first byte most significant, so that one integer
// comparison orders them as bytes compared in order (string_key.h).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace crushlet {

// The 8 bytes at `bytes` as a number whose least significant byte is the first.
inline std::uint64_t load_u64_le(const std::uint8_t* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

// Stores the 4 bytes of `value` at `bytes`, the least significant first.
inline void store_u32_le(std::uint8_t* bytes, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  std::memcpy(bytes, &value, sizeof value);
}

// The 8 bytes at `bytes` as a number whose most significant byte is the first.
inline std::uint64_t load_u64_be(const std::uint8_t* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  return value;
}

// The 4 bytes at `bytes` as a number whose most significant byte is the first.
inline std::uint32_t load_u32_be(const std::uint8_t* bytes) {
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap32(value);
  return value;
}

}  // namespace crushlet
