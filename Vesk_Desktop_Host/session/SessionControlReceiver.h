#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/input/RemoteCursorSnapshot.h"
#include "core/media/quality/RetinaFlowActivity.h"
#include "core/media/live/DisplayGeometry.h"
#include "core/media/live/VideoReceiverLimits.h"
#include "core/media/live/VideoViewport.h"
#include "core/runtime/Task.h"
#include "core/runtime/Uuid.h"
#include "platform/webrtc/DataChannel.h"
#include "wire/VeskCapabilities.h"
#include "wire/VeskPeerReleaseAuthority.h"
#include "wire/VeskWire_Envelope.h"
#include "wire/WireMessages.h"

namespace vesk::host {

// What the control receiver tells the session. Each hook is called on the main thread.
struct ControlReceiverHooks {
  std::function<void(wire::VeskPeerReleaseDecision)> onReleaseCompatibilityIssue;
  // The tablet ended the session over the control channel.
  std::function<void()> onSessionEnd;
  std::function<void()> onMediaResumeRequested;
  // A control channel closed or the reliable ingress failed; the label says which. Once per session.
  std::function<void(std::string)> onControlTransportTerminal;
  std::function<void(bool)> onAudioPreference;
  std::function<void(wire::VeskCapabilities)> onCapabilitiesNegotiated;
  // The tablet's video-profile request with its latest viewport and receiver limits; the answer
  // goes back to the tablet unless the receiver was reset meanwhile.
  std::function<runtime::Task<wire::VeskWire_AppliedVideoProfile>(
      wire::VeskWire_VideoProfileIntent, std::optional<media::VideoViewport>, std::optional<media::VideoReceiverLimits>)>
      onVideoProfileIntent;
  // The tablet accepted or rejected a detail-plane generation.
  std::function<void(std::uint64_t generation, bool accepted)> onDetailPlaneAck;
  // The tablet's viewport changed; its epoch (an older epoch than the last is reported too).
  std::function<void(std::uint64_t epoch)> onViewportChanged;
  // An input receipt went back to the tablet just now: how long the host took from the input's
  // arrival to the receipt.
  std::function<void(std::uint64_t hostProcessingMicros)> onInputReceipt;
};

// The control receiver as the session drives it: prepared for each session with its two data
// channels (held weakly) and reset at its end. Main thread.
class SessionControlReceiver {
 public:
  // The tablet's input activity and its time (uptime, microseconds): keys, committed text,
  // buttons and gestures from the main thread, pointer motion and scroll from the realtime input
  // queue. It must only queue work elsewhere.
  using InputActivityHandler = std::function<void(media::RetinaFlowActivity, std::uint64_t monotonicMicros)>;

  virtual ~SessionControlReceiver() = default;

  virtual void setHooks(ControlReceiverHooks hooks) = 0;
  virtual void setMinimumPadBuild(std::int64_t build) = 0;
  // Forgets the session: channels, expected session, negotiated capabilities, held input;
  // waits for a video-profile request in progress to end.
  virtual runtime::Task<void> reset() = 0;
  // Lets go of every key and button the tablet holds down, as a lost connection must.
  virtual void releaseAllInputs() = 0;
  // Binds a new session: sequences and viewport epoch back to 0, the channels, the expected
  // session identifier and the display; then starts reading both channels.
  virtual void prepare(std::weak_ptr<platform::webrtc::DataChannel> fastChannel,
                       std::weak_ptr<platform::webrtc::DataChannel> reliableChannel, runtime::Uuid sessionID,
                       std::uint32_t displayID, media::DisplayGeometry display) = 0;
  // What both sides negotiated for the session bound now; none before negotiation.
  virtual std::optional<wire::VeskCapabilities> negotiatedCapabilities() const = 0;
  // Sends `payload` in the host's next envelope on "control-reliable", without viewport epoch;
  // false when it could not go out.
  virtual bool sendReliable(wire::VeskWire_Envelope::OneOf_Payload payload) = 0;
  // The shared display's frame after its mode changed: where the tablet's pointer positions map
  // to from now on, on the main thread and the realtime input path alike.
  virtual void updateDisplay(media::DisplayGeometry display) = 0;
  // Announces the detail plane's state on the reliable control channel, stamped with the
  // viewport epoch it belongs to; false when it could not be sent. Receivers that carry no
  // detail plane send nothing.
  virtual bool sendDetailPlaneState(const wire::VeskWire_DetailPlaneState& /*state*/, std::uint64_t /*viewportEpoch*/) {
    return false;
  }
  // Sends a cursor shape on the reliable channel; false when it cannot go out now.
  virtual bool sendCursorShape(const input::RemoteCursorSnapshot& snapshot) = 0;
  // Where input activity goes from now on, on both paths at once; none stops it.
  virtual void setInputActivityHandler(InputActivityHandler handler) = 0;
};

}  // namespace vesk::host
