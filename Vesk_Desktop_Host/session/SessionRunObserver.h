#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/media/live/FusionRetinaFlowMode.h"
#include "core/media/live/VideoStreamProfile.h"
#include "platform/webrtc/WebRTCSessionStats.h"

namespace vesk::host {

// What the session's media runs under at one statistics sample, in the session's own terms.
struct SessionMediaCondition {
  // The profile of the capture's current plan; none without a capture or plan.
  std::optional<media::VideoStreamProfile> planProfile;
  // The adaptive-fusion configuration in force; 0 while none has been applied.
  std::uint64_t configurationGeneration = 0;
  bool fastLane = false;
  // The RetinaFlow mode the media was configured with.
  media::FusionRetinaFlowMode retinaFlowMode = media::FusionRetinaFlowMode::off;
  // The machine's thermal level as the thermal monitor reports it (0 nominal .. 3 critical).
  int thermalLevel = 0;
  // The peer connection is connected, and both control channels are open.
  bool connected = false;
  bool controlChannelsOpen = false;

  friend bool operator==(const SessionMediaCondition&, const SessionMediaCondition&) = default;
};

// Watches one session's run from its start to its stop, for runs that qualify the host. The
// product makes none. Every call carries the session's uptime clock in microseconds.
//
// Main thread only; the session calls it synchronously, in the order things happen.
class SessionRunObserver {
 public:
  virtual ~SessionRunObserver() = default;

  virtual void attemptStarted(std::uint64_t nowMicros) = 0;
  // The capture did not start; the session stops.
  virtual void attemptFailed(std::uint64_t nowMicros) = 0;
  virtual void statisticsSampled(const platform::webrtc::WebRTCSessionStats& sample,
                                 const SessionMediaCondition& condition, std::uint64_t nowMicros) = 0;
  // The session began recovering its connection.
  virtual void recoveryRequested(std::uint64_t nowMicros) = 0;
  // An input receipt went back: the host's part of the input's round trip.
  virtual void inputRoundTrip(std::uint64_t hostProcessingMicros, std::uint64_t nowMicros) = 0;
  // The teardown began; `stopped` follows once the connection is gone, and the session then drops
  // the observer.
  virtual void stopStarted() = 0;
  virtual void stopped(std::uint64_t nowMicros) = 0;
};

// Makes the observer of a session that starts; none (or a factory returning none) leaves the
// session unobserved.
using SessionRunObserverFactory = std::function<std::shared_ptr<SessionRunObserver>()>;

}  // namespace vesk::host
