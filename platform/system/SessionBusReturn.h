#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vesk::platform::system {

// Watches a session bus that the start left out (`leaveOutSessionBusThatDoesNotAnswer`) until its
// daemon answers. A bus that was only slow at login is not given up for the life of the process:
// once it answers, this process's environment names it again, so that whatever asks the session
// bus from then on (the secret store, the readiness run's accessibility check) finds it, and
// `onAnswer` runs, once, on the watch's own thread. The daemon is asked every `interval`, each
// question bounded by `interval` (`busAnswers`).
//
// The environment is changed while other threads may read it: glibc replaces the one entry's
// pointer in place and never frees the old text, so a reader sees the old or the new address.
class SessionBusReturn {
 public:
  SessionBusReturn(std::string address, std::function<void()> onAnswer,
                   std::chrono::milliseconds interval = std::chrono::milliseconds(1000));
  // Never waits for the watch's thread (its question may be held by a stopped daemon): the thread
  // ends on its own after its current question, and `onAnswer` is not called once this returns.
  ~SessionBusReturn();
  SessionBusReturn(const SessionBusReturn&) = delete;
  SessionBusReturn& operator=(const SessionBusReturn&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vesk::platform::system
