#pragma once

#include <chrono>
#include <functional>

namespace vesk::platform::threads {

// Runs `release` on a detached thread named `threadName` and waits for it at most `budget`; true
// when it finished within it. For what closes connections to another process (an X server) at
// quit: a process that answers nothing holds that thread, never the caller, and the process's
// end closes what is left. `release` must own everything it touches.
bool releaseAside(std::function<void()> release, std::chrono::milliseconds budget, const char* threadName);

}  // namespace vesk::platform::threads
