#include "platform/threads/ReleaseAside.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/threads/ThreadName.h"

namespace vesk::platform::threads {

bool releaseAside(std::function<void()> release, std::chrono::milliseconds budget, const char* threadName) {
  // Shared with the releasing thread, which may outlive the wait.
  struct Meeting {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
  };
  auto meeting = std::make_shared<Meeting>();
  // Detached: nothing waits for it beyond `budget`, not even the process's exit.
  std::thread([meeting, release = std::move(release), name = std::string(threadName)]() mutable {
    nameCurrentThread(name);
    release();
    release = nullptr;
    std::lock_guard lock(meeting->mutex);
    meeting->done = true;
    meeting->finished.notify_all();
  }).detach();
  std::unique_lock lock(meeting->mutex);
  return meeting->finished.wait_for(lock, budget, [&] { return meeting->done; });
}

}  // namespace vesk::platform::threads
