#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/runtime/ThreadAnnotations.h"

namespace vesk::platform::threads {

// A mutex for one thread that takes it again and again (a worker doing a long job in short
// batches) and others that need it now and then and must not wait for the whole job. A plain
// mutex hands over to nobody: the worker releases it and takes it again at once, while a waiter
// that was woken still waits for a CPU; on a busy machine the waiter gets it only when the job
// is over. Here the worker, before its next batch, lets every thread that waits for the lock
// have it first.
//
// Thread-safe. `lock` and `unlock` make it a BasicLockable (std::lock_guard takes it).
class HandOverMutex {
 public:
  // The worker's yield is bounded: waiters that keep taking the lock one after the other, or one
  // that gets no CPU for that long (a machine under a load of 50 on 8 cores leaves a woken thread
  // waiting for a CPU for a tenth of a second and more), do not stop it for longer than this.
  static constexpr std::chrono::milliseconds kMaximumHandOverWait{1000};

  void lock();
  void unlock();
  // For the worker, between batches and without the lock: returns once no other thread waits for
  // the lock (every one that waited has had it), or after `kMaximumHandOverWait`.
  void handOverToWaiters();

 private:
  std::mutex mutex_;
  std::mutex waitersMutex_;
  std::condition_variable waitersChanged_;
  int waiters_ VESK_GUARDED_BY(waitersMutex_) = 0;
};

}  // namespace vesk::platform::threads
