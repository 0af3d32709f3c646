#pragma once

#include <optional>

#include "Vesk_Desktop_Host/model/HostSessionDriver.h"

namespace vesk::host {

// The session driver the model is given for the life of the host: it hands every call to the
// driver it uses now. A host started without its X display uses one whose starts all fail, and
// the session stack's once the display appears and the stack can be made. The model's hooks and
// the system-audio switch reach whichever driver is in use.
//
// The stack is made while the host runs on, so `use` may come while a session is being set up: a
// session stays with the driver that prepared its display, from `prepareDisplay` to its `stop`;
// the next one starts on the driver in use then.
//
// Main thread.
class SwitchableSessionDriver final : public HostSessionDriver {
 public:
  explicit SwitchableSessionDriver(HostSessionDriver& initial) : session_(&initial) { use(initial); }

  void use(HostSessionDriver& target);

  runtime::Task<runtime::Result<bool, HostSessionFailure>> prepareDisplay(std::function<bool()> isCurrent) override {
    session_ = target_;
    return session_->prepareDisplay(std::move(isCurrent));
  }
  runtime::Task<runtime::Result<void, HostSessionFailure>> start(HostSessionStart request) override {
    return session_->start(std::move(request));
  }
  runtime::Task<void> stop() override { return session_->stop(); }
  bool isStopping() const override { return session_->isStopping(); }
  runtime::Task<void> disconnectByHost() override { return session_->disconnectByHost(); }
  void setSystemAudioEnabled(bool enabled) override;

 private:
  // The driver new sessions start on.
  HostSessionDriver* target_ = nullptr;
  // The driver of the session prepared last (until one is, the first driver).
  HostSessionDriver* session_ = nullptr;
  std::optional<bool> systemAudio_;
};

}  // namespace vesk::host
