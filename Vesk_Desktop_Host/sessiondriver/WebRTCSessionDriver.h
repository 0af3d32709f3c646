#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Vesk_Desktop_Host/model/HostSessionDriver.h"
#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"

namespace vesk::host {

// The model's session driver over the WebRTC host session: the display is chosen when the start
// is prepared, the start request is translated into the session's own, the session's connection
// states and compatibility issues are handed on to the model's hooks, and the host's end message
// goes out through the control receiver. Main thread, like the session it drives.
class WebRTCSessionDriver final : public HostSessionDriver {
 public:
  // The display the next session shares; none when there is no display to share.
  using DisplaySelector = std::function<runtime::Task<std::optional<SessionDisplay>>()>;
  // Releases held input, sends the host's end message on the reliable channel and waits for it.
  using HostDisconnect = std::function<runtime::Task<void>()>;

  // `session` is driven only through this driver, whose hooks it takes over. `cloud` serves the
  // session's TURN refreshes and signaling reconnects.
  WebRTCSessionDriver(std::shared_ptr<WebRTCHostSession> session, std::shared_ptr<SessionCloud> cloud,
                      DisplaySelector displays, HostDisconnect disconnect);
  ~WebRTCSessionDriver() override;
  WebRTCSessionDriver(const WebRTCSessionDriver&) = delete;
  WebRTCSessionDriver& operator=(const WebRTCSessionDriver&) = delete;

  runtime::Task<runtime::Result<bool, HostSessionFailure>> prepareDisplay(std::function<bool()> isCurrent) override;
  runtime::Task<runtime::Result<void, HostSessionFailure>> start(HostSessionStart request) override;
  runtime::Task<void> stop() override;
  bool isStopping() const override { return session_->isStopping(); }
  runtime::Task<void> disconnectByHost() override;
  void setSystemAudioEnabled(bool enabled) override { session_->setSystemAudioEnabled(enabled); }

  // The display the last preparation chose; none before one or when there was none.
  const std::optional<SessionDisplay>& preparedDisplay() const { return display_; }
  WebRTCHostSession& session() { return *session_; }

  static HostConnectionState connectionState(platform::webrtc::PeerConnectionState state);
  static HostSessionFailure failure(const SessionStartFailure& failure);

 private:
  std::shared_ptr<WebRTCHostSession> session_;
  std::shared_ptr<SessionCloud> cloud_;
  DisplaySelector displays_;
  HostDisconnect disconnect_;
  std::optional<SessionDisplay> display_;
};

}  // namespace vesk::host
