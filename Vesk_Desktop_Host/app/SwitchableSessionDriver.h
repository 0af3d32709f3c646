#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "Vesk_Desktop_Host/model/HostSessionDriver.h"
#include "core/runtime/Completion.h"
#include "core/runtime/Executor.h"

namespace vesk::host {

// The session driver the model is given for the life of the host: it hands every call to the
// driver it uses now. A host started without its X display uses one that has no display to offer,
// and the session stack's once the display appears and the stack can be made. The model's hooks
// and the system-audio switch reach whichever driver is in use.
//
// The stack is made while the host runs on, and presence may deliver an invitation meanwhile: a
// session whose display is prepared while a making runs waits for that making to end (at most
// `kMakingWait`, and no longer than its start stays wanted), then goes on with the driver in use
// by then. A session stays with the driver that prepared its display, from `prepareDisplay` to its
// `stop`; the next one starts on the driver in use then.
//
// Main thread.
class SwitchableSessionDriver final : public HostSessionDriver {
 public:
  // How long a session's start waits for a driver being made: the session's own connection
  // time-out, the wait a tablet gives a session it asked for to come up.
  static constexpr std::chrono::seconds kMakingWait{20};

  SwitchableSessionDriver(HostSessionDriver& initial, runtime::Executor& executor)
      : executor_(executor), session_(&initial) {
    use(initial);
  }

  void use(HostSessionDriver& target);
  // A driver is being made: display preparations wait for `endMaking`.
  void beginMaking() { making_ = true; }
  // The making is over, with a driver given to `use` before this call or without one: the waiting
  // preparations go on with the driver in use.
  void endMaking();
  bool isMaking() const { return making_; }

  runtime::Task<runtime::Result<bool, HostSessionFailure>> prepareDisplay(std::function<bool()> isCurrent) override;
  runtime::Task<runtime::Result<void, HostSessionFailure>> start(HostSessionStart request) override {
    return session_->start(std::move(request));
  }
  runtime::Task<void> stop() override { return session_->stop(); }
  bool isStopping() const override { return session_->isStopping(); }
  runtime::Task<void> disconnectByHost() override { return session_->disconnectByHost(); }
  void setSystemAudioEnabled(bool enabled) override;

 private:
  // Waits until the making ends, `kMakingWait` passes or the task is cancelled.
  runtime::Task<void> waitForMaking();

  runtime::Executor& executor_;
  // The driver new sessions start on.
  HostSessionDriver* target_ = nullptr;
  // The driver of the session prepared last (until one is, the first driver).
  HostSessionDriver* session_ = nullptr;
  std::optional<bool> systemAudio_;
  bool making_ = false;
  // The preparations waiting for the making; each wakes once, whichever comes first.
  std::vector<runtime::Completion<void>> waiting_;
};

}  // namespace vesk::host
