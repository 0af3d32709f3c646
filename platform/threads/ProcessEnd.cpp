#include "platform/threads/ProcessEnd.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "core/runtime/LogRateLimiter.h"
#include "core/runtime/Logger.h"
#include "platform/threads/ThreadName.h"

namespace vesk::platform::threads {
namespace {

// Set by the caller that ends the process; never cleared.
std::atomic<bool> ending{false};

}  // namespace

void endProcess(int code) {
  if (ending.exchange(true)) {
    // Another thread is ending the process with its code already.
    for (;;) ::pause();
  }
  runtime::reportEndedLogWindows(std::chrono::steady_clock::time_point::max());
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

void endWithin(int code, std::chrono::milliseconds budget) {
  // Detached: it ends the process, or the process ends before it wakes.
  std::thread([code, budget] {
    nameCurrentThread("vesk-quit-deadline");
    std::this_thread::sleep_for(budget);
    if (ending.load()) return;
    runtime::Logger("Shutdown").error(
        "the quit's last steps did not end within %lld ms (an X server that does not answer holds them); "
        "the process ends without them",
        static_cast<long long>(budget.count()));
    endProcess(code);
  }).detach();
}

}  // namespace vesk::platform::threads
