// A 32-bit counter that one thread can wait on until another changes it.
//
// Built on a mutex and a condition variable rather than on std::atomic::wait, whose fallback
// for systems without a futex can miss a wake-up in the standard libraries of this generation
// (and the Windows build uses that fallback). Changing the value costs an atomic store, plus
// a lock and a notification only while someone waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace crushlet {

class WaitableCounter {
 public:
  std::uint32_t load() const { return value_.load(std::memory_order_acquire); }

  void store(std::uint32_t value) {
    value_.store(value, std::memory_order_seq_cst);
    wake_waiters();
  }
  void increment() {
    value_.fetch_add(1, std::memory_order_seq_cst);
    wake_waiters();
  }

  // Returns once the value differs from `seen`.
  void wait_while_equal(std::uint32_t seen) {
    wait_for(0, [&] { return value_.load(std::memory_order_seq_cst) != seen; });
  }
  // Returns once the value is `target` or more. Changes below it wake nobody, so a waiter
  // that needs a long way to go sleeps through the steps on the way.
  void wait_until_at_least(std::uint32_t target) {
    wait_for(target, [&] { return value_.load(std::memory_order_seq_cst) >= target; });
  }

 private:
  // Waits until `done`, woken by changes to `wake_at` or more. The threshold is one for all
  // waiters, so threads that wait on a counter at the same time wait alike (the workers all
  // for their start signal; otherwise one thread waits on a counter).
  template <typename Done>
  void wait_for(std::uint32_t wake_at, Done done) {
    // The threshold, then the waiter, are counted before the value is checked under the lock:
    // a changer either sees the waiter with its threshold and notifies it if the change
    // reaches that, or changed the value before the check, which then sees the change.
    wake_at_.store(wake_at, std::memory_order_seq_cst);
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, done);
    }
    waiters_.fetch_sub(1, std::memory_order_seq_cst);
  }

  void wake_waiters() {
    if (waiters_.load(std::memory_order_seq_cst) == 0) return;
    if (value_.load(std::memory_order_relaxed) < wake_at_.load(std::memory_order_seq_cst)) return;
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

  std::atomic<std::uint32_t> value_{0};
  std::atomic<std::uint32_t> waiters_{0};
  std::atomic<std::uint32_t> wake_at_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace crushlet
