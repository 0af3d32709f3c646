#pragma once

#include <optional>

#include "Vesk_Desktop_Host/model/HostSessionDriver.h"

namespace vesk::host {

// The session driver the model is given for the life of the host: it hands every call to the
// driver it uses now. A host started without its X display uses one whose starts all fail, and
// the session stack's once the display appears and the stack can be made. The model's hooks and
// the system-audio switch reach whichever driver is in use.
//
// Main thread. `use` is called between sessions only.
class SwitchableSessionDriver final : public HostSessionDriver {
 public:
  explicit SwitchableSessionDriver(HostSessionDriver& initial) { use(initial); }

  void use(HostSessionDriver& target);

  runtime::Task<runtime::Result<bool, HostSessionFailure>> prepareDisplay(std::function<bool()> isCurrent) override {
    return target_->prepareDisplay(std::move(isCurrent));
  }
  runtime::Task<runtime::Result<void, HostSessionFailure>> start(HostSessionStart request) override {
    return target_->start(std::move(request));
  }
  runtime::Task<void> stop() override { return target_->stop(); }
  bool isStopping() const override { return target_->isStopping(); }
  runtime::Task<void> disconnectByHost() override { return target_->disconnectByHost(); }
  void setSystemAudioEnabled(bool enabled) override;

 private:
  HostSessionDriver* target_ = nullptr;
  std::optional<bool> systemAudio_;
};

}  // namespace vesk::host
