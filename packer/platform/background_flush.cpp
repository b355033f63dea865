#include "platform/background_flush.h"

#include <system_error>
#include <utility>

namespace crushlet::platform {

BackgroundFlush::BackgroundFlush(std::function<Failure()> flush) : flush_(std::move(flush)) {}

BackgroundFlush::~BackgroundFlush() {
  static_cast<void>(stop());
}

void BackgroundFlush::request() {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    requested_ = true;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread: the final flush does it all, as it would without this.
      const std::lock_guard lock(mutex_);
      requested_ = false;
      return;
    }
  }
  changed_.notify_one();
}

Failure BackgroundFlush::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
  return std::exchange(failure_, {});
}

void BackgroundFlush::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return requested_ || stopping_; });
    // A stop leaves a requested flush to the final one, which comes right after.
    if (stopping_) return;
    requested_ = false;
    lock.unlock();
    Failure failure = flush_();
    lock.lock();
    if (failure && !failure_) failure_ = std::move(failure);
  }
}

}  // namespace crushlet::platform
