// The flushing beside the writing: a request never waits, requests that come during a flush
// make one more flush after it, a stop waits for the flush under way and reports the first
// failure, and nothing runs without a request or after a stop.
#include "platform/background_flush.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace crushlet::platform {
namespace {

using namespace std::chrono_literals;

// A flush that the test holds until it lets it go, and that fails on the calls it names.
class HeldFlush {
 public:
  explicit HeldFlush(unsigned failing_call = 0) : failing_call_(failing_call) {}

  Failure operator()() {
    std::unique_lock lock(mutex_);
    const unsigned call = ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= call; });
    ++finished_;
    if (call == failing_call_) return {FailureStage::write, "flush " + std::to_string(call)};
    return {};
  }
  // Waits up to a few seconds until `count` flushes have started.
  bool started(unsigned count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return started_ >= count; });
  }
  void release(unsigned count) {
    const std::lock_guard lock(mutex_);
    released_ = count;
    changed_.notify_all();
  }
  unsigned started_count() {
    const std::lock_guard lock(mutex_);
    return started_;
  }
  unsigned finished_count() {
    const std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  unsigned failing_call_;
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned started_ = 0;
  unsigned released_ = 0;
  unsigned finished_ = 0;
};

TEST(BackgroundFlush, RequestsDuringAFlushMakeOneMoreAfterIt) {
  HeldFlush held;
  BackgroundFlush flush([&] { return held(); });
  flush.request();
  ASSERT_TRUE(held.started(1));
  // The first flush is held: these requests neither wait nor start flushes of their own.
  for (int i = 0; i < 5; ++i) flush.request();
  EXPECT_EQ(held.started_count(), 1u);
  held.release(1);
  ASSERT_TRUE(held.started(2)) << "the requests made while a flush ran were lost";
  held.release(2);
  // Nothing more was asked for, so nothing more runs.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(held.started_count(), 2u);
  EXPECT_FALSE(flush.stop());
  EXPECT_EQ(held.finished_count(), 2u);
}

TEST(BackgroundFlush, StopWaitsForTheFlushUnderWayAndReportsTheFirstFailure) {
  HeldFlush held(/*failing_call=*/1);
  BackgroundFlush flush([&] { return held(); });
  flush.request();
  ASSERT_TRUE(held.started(1));
  flush.request();
  held.release(2);
  ASSERT_TRUE(held.started(2));
  // The second flush succeeds; the first one's failure is what a stop reports.
  const Failure failure = flush.stop();
  EXPECT_EQ(held.finished_count(), 2u) << "the stop did not wait for the flush under way";
  EXPECT_EQ(failure.stage, FailureStage::write);
  EXPECT_EQ(failure.reason, "flush 1");
  // After a stop, requests start nothing.
  flush.request();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(held.started_count(), 2u);
}

TEST(BackgroundFlush, NothingRunsWithoutARequest) {
  HeldFlush held;
  {
    BackgroundFlush flush([&] { return held(); });
    EXPECT_FALSE(flush.stop());
  }
  {
    BackgroundFlush destroyed_unstopped([&] { return held(); });
  }
  EXPECT_EQ(held.started_count(), 0u);
}

}  // namespace
}  // namespace crushlet::platform
