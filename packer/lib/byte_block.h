// A zero-filled, heap-allocated byte area that owns its memory.
//
// Every buffer of the packer (input file, stream area, unpacked output) is one of these. The
// memory comes zero-filled from the platform layer, which lets large areas come straight from
// fresh zero pages instead of being cleared by hand, and lets the encoder rely on the zero bits
// after the last code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace crushlet::platform {
// Returns `size` zero bytes, or null when memory is exhausted; a size of 0 gives a valid
// pointer. Implemented once per operating system, beside the rest of the platform layer.
void* allocate_zeroed(std::size_t size) noexcept;
// Releases an area from allocate_zeroed; null is ignored.
void release_zeroed(void* area) noexcept;
}  // namespace crushlet::platform

namespace crushlet {

class ByteBlock {
 public:
  ByteBlock() = default;
  // Allocates `size` zero bytes; the result is empty() when memory is exhausted.
  static ByteBlock allocate(std::size_t size) noexcept {
    ByteBlock block;
    block.data_ = static_cast<std::uint8_t*>(platform::allocate_zeroed(size));
    block.size_ = block.data_ ? size : 0;
    return block;
  }

  ByteBlock(ByteBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  ByteBlock& operator=(ByteBlock&& other) noexcept {
    ByteBlock(std::move(other)).swap(*this);
    return *this;
  }
  ByteBlock(const ByteBlock&) = delete;
  ByteBlock& operator=(const ByteBlock&) = delete;
  ~ByteBlock() { platform::release_zeroed(data_); }

  // False when allocation failed (or for a default-constructed block).
  explicit operator bool() const noexcept { return data_ != nullptr; }
  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
  std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }

  void swap(ByteBlock& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace crushlet
