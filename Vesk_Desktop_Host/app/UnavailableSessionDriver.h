#pragma once

#include "Vesk_Desktop_Host/model/HostSessionDriver.h"

namespace vesk::host {

// The session driver of a host built without a media session: invitations are accepted and the
// display "prepared", but every start fails, so the user sees the start-failure text and the
// host returns to ready. Stands in until the WebRTC session is wired to the model.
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
