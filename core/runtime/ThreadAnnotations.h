#pragma once

#include <cassert>
#include <thread>

// Clang's thread-safety attributes; empty under GCC, where they still document intent.
#if defined(__clang__)
#define VESK_GUARDED_BY(x) __attribute__((guarded_by(x)))
#define VESK_REQUIRES(...) __attribute__((requires_capability(__VA_ARGS__)))
#else
#define VESK_GUARDED_BY(x)
#define VESK_REQUIRES(...)
#endif

namespace vesk::runtime {

// Remembers the thread it was created (or last detached) on and checks later calls against it.
// Used at the top of methods that must run on one thread, such as main-thread model code.
class ThreadChecker {
 public:
  ThreadChecker() : owner_(std::this_thread::get_id()) {}

  bool isCurrent() const { return owner_ == std::this_thread::get_id(); }
  // Rebinds to the next thread that calls `check`, for objects built on one thread and used on another.
  void detach() { owner_ = std::thread::id(); }
  void check() {
    if (owner_ == std::thread::id()) owner_ = std::this_thread::get_id();
    assert(isCurrent() && "called off the owning thread");
  }

 private:
  std::thread::id owner_;
};

}  // namespace vesk::runtime
