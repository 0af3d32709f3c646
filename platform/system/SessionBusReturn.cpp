/*
 * A detached thread asks the bus at one address again and again until it answers or the owner is
 * destroyed. Thread and owner share the state, so it lasts as long as either needs it, and its
 * mutex orders the stop flag against the callback.
 */
#include "platform/system/SessionBusReturn.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/system/BusConnection.h"
#include "platform/threads/ThreadName.h"

namespace vesk::platform::system {

struct SessionBusReturn::State {
  std::mutex mutex;
  std::condition_variable stopping;
  bool stopped = false;
  std::function<void()> onAnswer;
};

SessionBusReturn::SessionBusReturn(std::string address, std::function<void()> onAnswer,
                                   std::chrono::milliseconds interval)
    : state_(std::make_shared<State>()) {
  state_->onAnswer = std::move(onAnswer);
  std::thread([state = state_, address = std::move(address), interval] {
    threads::nameCurrentThread("vesk-bus-return");
    for (;;) {
      // Asked before the mutex is taken, so that the destructor never waits for a question.
      const bool answers = busAnswers(address, interval);
      std::unique_lock lock(state->mutex);
      if (state->stopped) return;
      if (answers) {
        // Only the address this process left out is put back; one set by anything else stays.
        const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (named != nullptr && std::strcmp(named, kNoSessionBusAddress) == 0) {
          ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        }
        // Runs with the mutex held: the destructor either sets the flag first, and this is not
        // reached, or waits until the callback has returned. The callback must therefore not
        // destroy the watch.
        state->onAnswer();
        return;
      }
      if (state->stopping.wait_for(lock, interval, [&] { return state->stopped; })) return;
    }
  }).detach();
}

SessionBusReturn::~SessionBusReturn() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
  state_->stopping.notify_all();
}

}  // namespace vesk::platform::system
