#include "app/piece_input.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace crushlet {
namespace {

class MemoryInput final : public PieceInput {
 public:
  MemoryInput(std::span<const std::uint8_t> bytes, std::size_t piece_size)
      : rest_(bytes), piece_size_(piece_size) {}
  Failure next(std::span<const std::uint8_t>& piece) override {
    piece = rest_.first(std::min(rest_.size(), piece_size_));
    rest_ = rest_.subspan(piece.size());
    return {};
  }

 private:
  std::span<const std::uint8_t> rest_;
  std::size_t piece_size_;
};

// Piece k goes into area k % 2, once the caller has asked for piece k - 1 and so is done with
// piece k - 2, which that area held.
class ReadAheadInput final : public PieceInput {
 public:
  ReadAheadInput(const platform::FileReader& file, std::uint64_t size, std::size_t piece_size)
      : file_(file),
        size_(size),
        piece_size_(piece_size),
        // Not cleared: only the part that a small file fills is ever touched.
        areas_{std::make_unique_for_overwrite<std::uint8_t[]>(piece_length(0)),
               std::make_unique_for_overwrite<std::uint8_t[]>(piece_length(1))} {
    try {
      thread_ = std::thread([this] { read_pieces(); });
    } catch (const std::system_error&) {
      // No thread: next() reads each piece itself.
    }
  }
  ~ReadAheadInput() override {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  Failure next(std::span<const std::uint8_t>& piece) override {
    const std::uint64_t index = asked_;
    piece = {areas_[index % 2].get(), piece_length(index)};
    if (index >= piece_count()) return {};
    if (!thread_.joinable()) {
      asked_ += 1;
      return read_piece(index);
    }
    std::unique_lock lock(mutex_);
    asked_ += 1;
    changed_.notify_all();
    changed_.wait(lock, [&] { return read_ > index || failure_; });
    if (read_ > index) return {};
    return failure_;
  }

 private:
  std::uint64_t piece_count() const { return (size_ + piece_size_ - 1) / piece_size_; }
  std::size_t piece_length(std::uint64_t index) const {
    const std::uint64_t start = std::min(size_, index * piece_size_);
    return static_cast<std::size_t>(std::min<std::uint64_t>(size_ - start, piece_size_));
  }
  Failure read_piece(std::uint64_t index) const {
    return file_.read_at(index * piece_size_, {areas_[index % 2].get(), piece_length(index)});
  }

  void read_pieces() {
    std::unique_lock lock(mutex_);
    for (std::uint64_t index = 0; index < piece_count(); ++index) {
      changed_.wait(lock, [&] { return index <= asked_ || stopping_; });
      if (stopping_) return;
      lock.unlock();
      Failure failure = read_piece(index);
      lock.lock();
      if (failure) {
        failure_ = std::move(failure);
        changed_.notify_all();
        return;
      }
      read_ = index + 1;
      changed_.notify_all();
    }
  }

  const platform::FileReader& file_;
  std::uint64_t size_;
  std::size_t piece_size_;
  std::unique_ptr<std::uint8_t[]> areas_[2];
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t asked_ = 0;  // pieces that next() has begun to give
  std::uint64_t read_ = 0;   // pieces in their areas
  bool stopping_ = false;
  Failure failure_;     // of piece read_, which the thread could not read
  std::thread thread_;  // last: it starts once everything it uses exists
};

class SequentialInput final : public PieceInput {
 public:
  SequentialInput(platform::FileReader& file, std::size_t piece_size)
      : file_(file), piece_size_(piece_size) {}
  Failure next(std::span<const std::uint8_t>& piece) override {
    piece = {};
    if (ended_) return {};
    if (!area_) area_ = std::make_unique_for_overwrite<std::uint8_t[]>(piece_size_);
    std::size_t got = 0;
    if (Failure failure = file_.read_until_end({area_.get(), piece_size_}, got)) return failure;
    ended_ = got < piece_size_;
    piece = {area_.get(), got};
    return {};
  }

 private:
  platform::FileReader& file_;
  std::size_t piece_size_;
  std::unique_ptr<std::uint8_t[]> area_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<PieceInput> make_sequential_input(platform::FileReader& file,
                                                  std::size_t piece_size) {
  return std::make_unique<SequentialInput>(file, piece_size);
}

std::unique_ptr<PieceInput> make_memory_input(std::span<const std::uint8_t> bytes,
                                              std::size_t piece_size) {
  return std::make_unique<MemoryInput>(bytes, piece_size);
}

std::unique_ptr<PieceInput> make_read_ahead_input(const platform::FileReader& file,
                                                  std::uint64_t size, std::size_t piece_size) {
  return std::make_unique<ReadAheadInput>(file, size, piece_size);
}

}  // namespace crushlet
