#include "lib/waitable_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace crushlet {
namespace {

// A waiter for a value well ahead sleeps through the smaller steps on the way, yet wakes once
// the value gets there, and not before: the last step, made while it sleeps, must wake it.
TEST(WaitableCounter, WaitUntilAtLeastReturnsOnlyOnceTheTargetIsReached) {
  for (std::uint32_t target : {1u, 2u, 1000u}) {
    WaitableCounter counter;
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
      counter.wait_until_at_least(target);
      returned.store(true);
    });
    for (std::uint32_t step = 1; step < target; ++step) counter.increment();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // long enough to fall asleep
    EXPECT_FALSE(returned.load()) << "target " << target;
    counter.increment();
    waiter.join();
    EXPECT_EQ(counter.load(), target);
  }
}

// Jumps past the target with one store, and a target that is already reached, both wake (or
// do not wait) at once.
TEST(WaitableCounter, StoresPastTheTargetAndReachedTargetsDoNotHang) {
  WaitableCounter counter;
  std::thread waiter([&] { counter.wait_until_at_least(700); });
  counter.store(10);
  counter.store(5000);
  waiter.join();
  counter.wait_until_at_least(5000);
  counter.wait_while_equal(4999);
  EXPECT_EQ(counter.load(), 5000u);
}

}  // namespace
}  // namespace crushlet
