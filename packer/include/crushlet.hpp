// crushlet.hpp: a thin, header-only C++20 layer over crushlet.h.
//
// The two streaming contexts become owners (crushlet::packer, crushlet::unpacker) that release
// theirs when they go out of scope and can be moved but not copied; data goes in and out as
// std::span of bytes; a failed call throws crushlet::error, which carries the library's code
// (one of enum crushlet_error). Nothing else is added: every function maps to one of crushlet.h,
// whose comments, and crushlet(3), describe what it does and when it fails. Link with the
// library as for crushlet.h.
#ifndef CRUSHLET_HPP
#define CRUSHLET_HPP

#include <array>
#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "crushlet.h"

namespace crushlet {

// A failed call of the library; code() is the CRUSHLET_ERROR_ value it returned.
class error : public std::runtime_error {
 public:
  explicit error(int code) : std::runtime_error(crushlet_error_text(code)), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

namespace detail {
inline void check(int status) {
  if (status != CRUSHLET_OK) throw error(status);
}
}  // namespace detail

// Passed as a size that is known only at the end of the data.
inline constexpr unsigned long long size_unknown = CRUSHLET_SIZE_UNKNOWN;
inline constexpr std::size_t header_size = CRUSHLET_HEADER_SIZE;

using header = std::array<std::byte, CRUSHLET_HEADER_SIZE>;

inline const char* version() noexcept {
  return crushlet_version();
}

// The largest packed file an input of `input_size` bytes can give; 0 if it cannot be packed.
inline std::size_t pack_bound(std::size_t input_size) noexcept {
  return crushlet_pack_bound(input_size);
}

// Packs `input` into `packed` and returns the packed file's length.
inline std::size_t pack(std::span<const std::byte> input, std::span<std::byte> packed) {
  std::size_t size = 0;
  detail::check(crushlet_pack(input.data(), input.size(), packed.data(), packed.size(), &size));
  return size;
}

// Packs `input` into a new buffer of the packed file's length.
inline std::vector<std::byte> pack(std::span<const std::byte> input) {
  const std::size_t bound = pack_bound(input.size());
  if (bound == 0) throw error(CRUSHLET_ERROR_TOO_LARGE);
  std::vector<std::byte> packed(bound);
  packed.resize(pack(input, packed));
  return packed;
}

// The unpacked size that the header of `packed` claims.
inline unsigned long long unpacked_size(std::span<const std::byte> packed) {
  unsigned long long size = 0;
  detail::check(crushlet_unpacked_size(packed.data(), packed.size(), &size));
  return size;
}

// Unpacks the whole packed file `packed` into `output` and returns the number of bytes made.
inline std::size_t unpack(std::span<const std::byte> packed, std::span<std::byte> output) {
  std::size_t size = 0;
  detail::check(crushlet_unpack(packed.data(), packed.size(), output.data(), output.size(), &size));
  return size;
}

// Unpacks the whole packed file `packed` into a new buffer.
inline std::vector<std::byte> unpack(std::span<const std::byte> packed) {
  const unsigned long long claimed = unpacked_size(packed);
  // A damaged header may claim gigabytes. A call with no room checks the claim against what the
  // stream can hold, and decodes nothing when the claim is more than none, so nothing is
  // allocated for a claim that the file cannot back.
  std::size_t made = 0;
  const int status = crushlet_unpack(packed.data(), packed.size(), nullptr, 0, &made);
  if (status != CRUSHLET_OK && status != CRUSHLET_ERROR_CAPACITY) throw error(status);
  if (claimed > std::numeric_limits<std::size_t>::max()) throw error(CRUSHLET_ERROR_MEMORY);
  std::vector<std::byte> output(static_cast<std::size_t>(claimed));
  output.resize(unpack(packed, output));
  return output;
}

// A packing in progress (crushlet_packer).
class packer {
 public:
  explicit packer(unsigned long long input_size = size_unknown,
                  const crushlet_options* options = nullptr) {
    crushlet_packer* made = nullptr;
    detail::check(crushlet_packer_create(options, input_size, &made));
    context_.reset(made);
  }

  // Hands over input; returns how many of its bytes, from the first on, the packer took.
  std::size_t write(std::span<const std::byte> input) {
    std::size_t accepted = 0;
    detail::check(crushlet_packer_write(get(), input.data(), input.size(), &accepted));
    return accepted;
  }
  void finish() { detail::check(crushlet_packer_finish(get())); }
  // Copies the next packed bytes into `output`; returns their number.
  std::size_t read(std::span<std::byte> output) {
    std::size_t written = 0;
    detail::check(crushlet_packer_read(get(), output.data(), output.size(), &written));
    return written;
  }
  crushlet::header header() const {
    crushlet::header made{};
    detail::check(crushlet_packer_header(get(), reinterpret_cast<unsigned char*>(made.data())));
    return made;
  }
  crushlet_statistics statistics() const {
    crushlet_statistics figures{};
    detail::check(crushlet_packer_statistics(get(), &figures));
    return figures;
  }
  // The input taken and the packed bytes read out so far, for a progress display.
  crushlet_progress progress() const {
    crushlet_progress done{};
    detail::check(crushlet_packer_progress(get(), &done));
    return done;
  }

  // The C context, for calls this layer does not wrap; it stays owned here.
  crushlet_packer* get() const noexcept { return context_.get(); }

 private:
  struct release {
    void operator()(crushlet_packer* context) const noexcept { crushlet_packer_destroy(context); }
  };
  std::unique_ptr<crushlet_packer, release> context_;
};

// An unpacking in progress (crushlet_unpacker).
class unpacker {
 public:
  explicit unpacker(unsigned long long packed_size = size_unknown) {
    crushlet_unpacker* made = nullptr;
    detail::check(crushlet_unpacker_create(packed_size, &made));
    context_.reset(made);
  }

  // Hands over packed bytes; returns how many of them, from the first on, the unpacker took.
  std::size_t write(std::span<const std::byte> input) {
    std::size_t accepted = 0;
    detail::check(crushlet_unpacker_write(get(), input.data(), input.size(), &accepted));
    return accepted;
  }
  void finish() { detail::check(crushlet_unpacker_finish(get())); }
  // Copies the next unpacked bytes into `output`; returns their number.
  std::size_t read(std::span<std::byte> output) {
    std::size_t written = 0;
    detail::check(crushlet_unpacker_read(get(), output.data(), output.size(), &written));
    return written;
  }
  unsigned long long unpacked_size() const {
    unsigned long long size = 0;
    detail::check(crushlet_unpacker_unpacked_size(get(), &size));
    return size;
  }
  // The packed bytes taken and the unpacked bytes read out so far, for a progress display.
  crushlet_progress progress() const {
    crushlet_progress done{};
    detail::check(crushlet_unpacker_progress(get(), &done));
    return done;
  }

  // The C context, for calls this layer does not wrap; it stays owned here.
  crushlet_unpacker* get() const noexcept { return context_.get(); }

 private:
  struct release {
    void operator()(crushlet_unpacker* context) const noexcept {
      crushlet_unpacker_destroy(context);
    }
  };
  std::unique_ptr<crushlet_unpacker, release> context_;
};

}  // namespace crushlet

#endif  // CRUSHLET_HPP
