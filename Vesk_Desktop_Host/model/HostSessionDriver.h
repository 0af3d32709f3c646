#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/cloud/DeviceIdentity.h"
#include "Vesk_Desktop_Host/cloud/IceServer.h"
#include "core/media/live/FusionFeatures.h"
#include "core/runtime/Result.h"
#include "core/runtime/Task.h"
#include "core/runtime/Uuid.h"
#include "core/session/signaling/WebSocketTask.h"
#include "wire/VeskPeerReleaseAuthority.h"

namespace vesk::host {

// The peer connection's state as the session reports it, in the standard order.
enum class HostConnectionState { new_, connecting, connected, disconnected, failed, closed };

// Why preparing the display or starting the session failed. `cancelled` is the task-cancellation
// error (the start was overtaken or its task stopped); anything else is `failed`.
struct HostSessionFailure {
  enum class Kind { cancelled, failed };
  Kind kind = Kind::failed;
  std::string description;  // for logs; never holds a token

  static HostSessionFailure cancellation() { return {Kind::cancelled, "cancelled"}; }
  bool isCancellation() const { return kind == Kind::cancelled; }
};

// What a session start needs besides the display the driver prepared.
struct HostSessionStart {
  runtime::Uuid sessionID;
  std::vector<IceServer> iceServers;
  session::WebSocketRequest signalingRequest;  // carries the bearer token: never logged
  DeviceIdentity::Shared identity;
  media::FusionFeatures features;
  std::int64_t minimumPadBuild = 1;
};

// The one session object as the model drives it: the display preparation before a start, the
// start, the stop, the host's own end message and the session's two callbacks. The WebRTC host
// session backs it in the application; tests use a scripted one. Main thread.
class HostSessionDriver {
 public:
  using ConnectionStateHook = std::function<void(HostConnectionState)>;
  using CompatibilityHook = std::function<void(wire::VeskPeerReleaseDecision)>;

  virtual ~HostSessionDriver() = default;

  // Wakes and selects the display for the next start; true when a display is ready, false when
  // there is none. Ends with a cancellation as soon as `isCurrent` turns false or the task is
  // cancelled.
  virtual runtime::Task<runtime::Result<bool, HostSessionFailure>> prepareDisplay(std::function<bool()> isCurrent) = 0;
  // Starts the session on the prepared display.
  virtual runtime::Task<runtime::Result<void, HostSessionFailure>> start(HostSessionStart request) = 0;
  // Tears the running session down; never fails.
  virtual runtime::Task<void> stop() = 0;
  virtual bool isStopping() const = 0;
  // Releases held input, sends the tablet the session-control end "host_user_disconnected" on the
  // reliable channel and waits 0.15 s so that it can leave.
  virtual runtime::Task<void> disconnectByHost() = 0;
  // Switches the computer's sound to the tablet on or off; off holds until a later on (shutdown
  // turns it off before it ends the connection).
  virtual void setSystemAudioEnabled(bool enabled) = 0;

  // Set by the model before each start, cleared after teardown.
  ConnectionStateHook onConnectionState;
  CompatibilityHook onCompatibilityIssue;
};

}  // namespace vesk::host
