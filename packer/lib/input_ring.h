// The encoder's input: a ring of bytes that the caller fills a piece at a time, and that the
// coding loop and the search's workers read.
//
// Input index i lives at ring[i mod capacity], so the ring holds a window of the input that
// slides as everyone who reads it moves on: the writer may overwrite index i - capacity only
// once the coding loop and every worker are far enough past it (the history that they may still
// read: the 4096-byte window behind a position, for the look-ahead past the input's end). The
// capacity is a power of two and a multiple of 64, so a 64-byte block that starts at a multiple
// of 64 never wraps.
//
// InputProgress tells the readers how far the input goes: how many bytes have been written,
// and whether that is all. A position's string reaches 17 bytes past it, so position p can be
// searched once p + 18 bytes are in, or the input has ended.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "coder_constants.h"
#include "waitable_counter.h"

namespace crushlet {

class InputRing {
 public:
  // A ring of `capacity` bytes (a power of two, 64 or more); empty() when memory is exhausted.
  explicit InputRing(std::uint32_t capacity)
      : bytes_(new (std::nothrow) std::uint8_t[capacity]), mask_(capacity - 1) {}
  bool empty() const { return !bytes_; }
  std::uint32_t capacity() const { return mask_ + 1; }

  std::uint8_t operator[](std::uint32_t index) const { return bytes_[index & mask_]; }

  // The ring's bytes as a value, for loops that keep it in registers: a byte store elsewhere
  // could alias the ring object's own fields, and make every access load them again.
  struct View {
    const std::uint8_t* bytes;
    std::uint32_t mask;
    std::uint8_t operator[](std::uint32_t index) const { return bytes[index & mask]; }
  };
  View view() const { return {bytes_.get(), mask_}; }
  // The bytes from `index` on, up to the ring's end: `contiguous(index)` of them.
  const std::uint8_t* at(std::uint32_t index) const { return &bytes_[index & mask_]; }
  std::uint32_t contiguous(std::uint32_t index) const { return capacity() - (index & mask_); }

  // Copies `count` bytes from `index` on to `destination`.
  void copy_out(std::uint8_t* destination, std::uint32_t index, std::uint32_t count) const {
    while (count != 0) {
      const std::uint32_t run = std::min(count, contiguous(index));
      std::memcpy(destination, at(index), run);
      destination += run;
      index += run;
      count -= run;
    }
  }
  // Stores `count` bytes at `index` on.
  void copy_in(std::uint32_t index, const std::uint8_t* source, std::uint32_t count) {
    while (count != 0) {
      const std::uint32_t run = std::min(count, contiguous(index));
      std::memcpy(&bytes_[index & mask_], source, run);
      source += run;
      index += run;
      count -= run;
    }
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::uint32_t mask_;
};

// How far the input in the ring goes, shared by the writer with the threads that read it.
class InputProgress {
 public:
  // Input bytes written so far, and whether the input has ended with them.
  std::uint32_t written() const { return written_.load(std::memory_order_acquire); }
  bool ended() const { return ended_.load(std::memory_order_acquire); }

  // The positions 0 .. ready() - 1 can be searched: their strings are in, or past the end.
  std::uint32_t ready() const {
    // `ended` first: once it is seen, `written` is the whole length.
    const bool all_in = ended();
    const std::uint32_t in = written();
    if (all_in) return in;
    return in > LOOKAHEAD_SIZE - 1 ? in - (LOOKAHEAD_SIZE - 1) : 0;
  }

  // Changes with every write, the end and a stop, for readers that wait for more.
  std::uint32_t events() const { return events_.load(); }
  void wait_for_news(std::uint32_t seen_events) { events_.wait_while_equal(seen_events); }

  // More bytes are in. Readers that wait are woken once a few KiB have come, not at every
  // small piece: the writer's thread runs the coding loop too and announces the rest before
  // it waits for a reader (announce), so no reader sleeps on input that is there while anyone
  // waits for it.
  void add_written(std::uint32_t count) {
    written_.store(written_.load(std::memory_order_relaxed) + count, std::memory_order_release);
    unannounced_ += count;
    if (unannounced_ >= WAKE_STEP) announce();
  }
  void announce() {
    if (unannounced_ == 0) return;
    unannounced_ = 0;
    events_.increment();
  }
  void end() {
    ended_.store(true, std::memory_order_release);
    events_.increment();
  }
  // Wakes the readers that wait, for them to see a stop.
  void wake() { events_.increment(); }

 private:
  static constexpr std::uint32_t WAKE_STEP = 4096;
  std::atomic<std::uint32_t> written_{0};
  std::uint32_t unannounced_ = 0;  // the writer's own count
  std::atomic<bool> ended_{false};
  WaitableCounter events_;
};

}  // namespace crushlet
