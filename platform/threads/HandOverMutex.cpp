/*
 * Counts the threads still waiting in `lock`, so the worker can sleep until none is left.
 */
#include "platform/threads/HandOverMutex.h"

namespace vesk::platform::threads {

void HandOverMutex::lock() {
  {
    std::lock_guard waiters(waitersMutex_);
    ++waiters_;
  }
  // Taken without `waitersMutex_`, so that other threads can still be counted meanwhile.
  mutex_.lock();
  {
    std::lock_guard waiters(waitersMutex_);
    --waiters_;
  }
  waitersChanged_.notify_all();
}

void HandOverMutex::unlock() { mutex_.unlock(); }

void HandOverMutex::handOverToWaiters() {
  std::unique_lock waiters(waitersMutex_);
  waitersChanged_.wait_for(waiters, kMaximumHandOverWait, [this]() VESK_REQUIRES(waitersMutex_) { return waiters_ == 0; });
}

}  // namespace vesk::platform::threads
