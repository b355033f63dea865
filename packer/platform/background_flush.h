// Flushes a file on a thread of its own while it is still being written.
//
// Flushing a file costs time in proportion to what was written since its last flush: the
// system has to bring those bytes to the disk and the disk has to take them. Left to the end,
// a large file's flush waits for all of it. Asked for every few megabytes on a thread of its
// own, the flushing runs beside the writing, and the last flush waits only for what came after
// the last request. The writer never waits for a flush: a request that comes while a flush is
// under way makes one more flush after it, of everything written by then.
//
// A flush that fails is remembered and reported by stop(): on some systems a failed flush
// reports its error only once, so the final flush alone might no longer see it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/failure.h"

namespace crushlet::platform {

class BackgroundFlush {
 public:
  // `flush` flushes the file; it is called on the thread only, one call at a time.
  explicit BackgroundFlush(std::function<Failure()> flush);
  // Stops as stop() does, dropping any failure.
  ~BackgroundFlush();
  BackgroundFlush(const BackgroundFlush&) = delete;
  BackgroundFlush& operator=(const BackgroundFlush&) = delete;

  // Asks for a flush of everything written so far, without waiting for it. The thread starts
  // at the first request; where no thread can be had, nothing is flushed ahead, as the final
  // flush still comes.
  void request();
  // Waits for a flush under way, lets no further one start, and ends the thread. Returns the
  // first failure of a flush, if any. After it, the file may be closed.
  Failure stop();

 private:
  void run();

  std::function<Failure()> flush_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
  bool stopping_ = false;
  Failure failure_;
  std::thread thread_;
};

}  // namespace crushlet::platform
