#pragma once

#include <chrono>
#include <cstdio>
#include <optional>

namespace vesk::runtime::testing {

// How long the calling thread has been runnable without a CPU since it started, as the kernel
// counts it (the second field of /proc/thread-self/schedstat, in nanoseconds); none where the
// kernel does not keep the count.
inline std::optional<std::chrono::nanoseconds> runQueueWaitOfThisThread() {
  std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
  if (file == nullptr) return std::nullopt;
  unsigned long long running = 0;
  unsigned long long waiting = 0;
  const int read = std::fscanf(file, "%llu %llu", &running, &waiting);
  std::fclose(file);
  if (read != 2) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(waiting));
}

// A stopwatch for a bound on what a call itself decides (a budget it keeps, a wait it gives up),
// run on the thread that makes the call: `own()` is the wall time since the start less the time
// this thread spent runnable while every CPU was given to something else. On a busy machine the
// second can be seconds; the first is what the code under test chose to wait. Where the kernel
// does not count the waits, `own()` is the wall time.
class ThreadStopwatch {
 public:
  ThreadStopwatch() : startedAt_(std::chrono::steady_clock::now()), waitedBefore_(runQueueWaitOfThisThread()) {}

  std::chrono::nanoseconds wall() const { return std::chrono::steady_clock::now() - startedAt_; }
  // The time this thread waited for a CPU since the start (zero where it is not counted).
  std::chrono::nanoseconds cpuWait() const {
    const std::optional<std::chrono::nanoseconds> now = runQueueWaitOfThisThread();
    if (!now || !waitedBefore_) return std::chrono::nanoseconds(0);
    return *now - *waitedBefore_;
  }
  std::chrono::nanoseconds own() const {
    // The clock is read before the count: this thread left without a CPU between the two reads
    // is taken off too, never counted against the call.
    const std::chrono::nanoseconds elapsed = wall();
    return elapsed - cpuWait();
  }

 private:
  std::chrono::steady_clock::time_point startedAt_;
  std::optional<std::chrono::nanoseconds> waitedBefore_;
};

}  // namespace vesk::runtime::testing
