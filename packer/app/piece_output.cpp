#include "app/piece_output.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace crushlet {
namespace {

// Not cleared: only the part that a small output fills is ever touched.
std::unique_ptr<std::uint8_t[]> new_area(std::size_t size) {
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size]);
}

class DirectOutput final : public PieceOutput {
 public:
  DirectOutput(PieceSink& sink, std::size_t area_size) : sink_(sink), area_size_(area_size) {}

  std::span<std::uint8_t> acquire() override {
    if (failure_) return {};
    if (!area_) area_ = new_area(area_size_);
    return {area_.get(), area_size_};
  }
  void release(std::size_t count) override {
    if (!failure_) failure_ = sink_.take({area_.get(), count});
  }
  Failure finish() override { return failure_; }

 private:
  PieceSink& sink_;
  std::size_t area_size_;
  std::unique_ptr<std::uint8_t[]> area_;
  Failure failure_;
};

// One piece at most is with the thread, while the caller fills the other area: release()
// waits for the piece before, so the area that the caller acquires next is always free.
class WriteBehindOutput final : public PieceOutput {
 public:
  WriteBehindOutput(PieceSink& sink, std::size_t area_size) : sink_(sink), area_size_(area_size) {
    try {
      thread_ = std::thread([this] { hand_over_pieces(); });
    } catch (const std::system_error&) {
      // No thread: each piece goes to the sink from release().
    }
  }
  ~WriteBehindOutput() override {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  std::span<std::uint8_t> acquire() override {
    {
      const std::lock_guard lock(mutex_);
      if (failure_) return {};
    }
    std::unique_ptr<std::uint8_t[]>& area = areas_[current_];
    if (!area) area = new_area(area_size_);
    return {area.get(), area_size_};
  }

  void release(std::size_t count) override {
    const std::span<const std::uint8_t> piece(areas_[current_].get(), count);
    current_ ^= 1;
    if (!thread_.joinable()) {
      if (!failure_) failure_ = sink_.take(piece);
      return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    pending_ = true;
    piece_ = piece;
    lock.unlock();
    changed_.notify_all();
  }

  Failure finish() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    return failure_;
  }

 private:
  void hand_over_pieces() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return pending_ || stopping_; });
      if (!pending_) return;
      const bool failed = static_cast<bool>(failure_);
      lock.unlock();
      Failure failure;
      if (!failed) failure = sink_.take(piece_);
      lock.lock();
      if (failure) failure_ = std::move(failure);
      pending_ = false;
      changed_.notify_all();
    }
  }

  PieceSink& sink_;
  std::size_t area_size_;
  std::unique_ptr<std::uint8_t[]> areas_[2];
  int current_ = 0;  // the area that acquire() gives
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;  // piece_ is with the thread
  bool stopping_ = false;
  std::span<const std::uint8_t> piece_;
  Failure failure_;
  std::thread thread_;  // last: it starts once everything it uses exists
};

}  // namespace

std::unique_ptr<PieceOutput> make_direct_output(PieceSink& sink, std::size_t area_size) {
  return std::make_unique<DirectOutput>(sink, area_size);
}

std::unique_ptr<PieceOutput> make_write_behind_output(PieceSink& sink, std::size_t area_size) {
  return std::make_unique<WriteBehindOutput>(sink, area_size);
}

}  // namespace crushlet
