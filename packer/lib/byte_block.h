// A zero-filled, heap-allocated byte area that owns its memory.
//
// The decoder's buffers and the stream areas of the whole-buffer functions are such blocks. The
// memory comes zero-filled (calloc), which lets large areas come straight from fresh zero pages
// instead of being cleared by hand, and lets a stream area rely on the zero bits after the
// last code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>

namespace crushlet {

class ByteBlock {
 public:
  ByteBlock() = default;
  // Allocates `size` zero bytes; the result is empty() when memory is exhausted.
  static ByteBlock allocate(std::size_t size) noexcept {
    ByteBlock block;
    block.data_ = static_cast<std::uint8_t*>(std::calloc(size ? size : 1, 1));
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
  ~ByteBlock() { std::free(data_); }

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
