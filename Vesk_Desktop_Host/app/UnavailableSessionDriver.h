#pragma once

#include "Vesk_Desktop_Host/model/HostSessionDriver.h"

namespace vesk::host {

// The session driver of a host whose media session cannot be made (yet): there is no display it
// could share, so an invitation ends with the display text and the host returns to ready, and a
// start, should one come, fails. It stands in until the session stack is made.
class UnavailableSessionDriver final : public HostSessionDriver {
 public:
  runtime::Task<runtime::Result<bool, HostSessionFailure>> prepareDisplay(std::function<bool()> isCurrent) override;
  runtime::Task<runtime::Result<void, HostSessionFailure>> start(HostSessionStart request) override;
  runtime::Task<void> stop() override;
  bool isStopping() const override { return false; }
  runtime::Task<void> disconnectByHost() override;
  void setSystemAudioEnabled(bool) override {}
};

}  // namespace vesk::host
