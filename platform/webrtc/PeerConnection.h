#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/Result.h"
#include "platform/webrtc/DataChannel.h"
#include "platform/webrtc/MediaTrack.h"
#include "platform/webrtc/PeerConnectionObserver.h"
#include "platform/webrtc/RtpSender.h"
#include "platform/webrtc/RtpTransceiver.h"
#include "platform/webrtc/StatsReport.h"
#include "platform/webrtc/WebRTCTypes.h"

namespace vesk::platform::webrtc {

using VoidCompletion = std::function<void(runtime::Result<void, WebRTCError>)>;
using DescriptionCompletion = std::function<void(runtime::Result<SessionDescription, WebRTCError>)>;
using StatsCompletion = std::function<void(StatsReport)>;

// One peer connection (unified plan). Called on the main thread. Asynchronous operations take a
// completion that runs once, later, as a job on the factory's executor, whatever thread the stack
// completed on; errors are the stack's own, unchanged. Shared because tasks of the session hold
// it (some weakly) beyond the session's own field.
class PeerConnection {
 public:
  virtual ~PeerConnection() = default;

  virtual PeerConnectionID id() const = 0;

  // Sends `track` (made by the same factory) with the given stream ids.
  virtual runtime::Result<std::shared_ptr<RtpSender>, WebRTCError> addTrack(
      const std::shared_ptr<MediaTrack>& track, const std::vector<std::string>& streamIDs) = 0;
  virtual runtime::Result<std::shared_ptr<RtpTransceiver>, WebRTCError> addTransceiver(
      const std::shared_ptr<MediaTrack>& track, const TransceiverInit& init) = 0;
  virtual std::vector<std::shared_ptr<RtpTransceiver>> transceivers() const = 0;
  virtual runtime::Result<std::shared_ptr<DataChannel>, WebRTCError> createDataChannel(const std::string& label,
                                                                                      const DataChannelInit& init) = 0;

  virtual void createOffer(const OfferAnswerOptions& options, DescriptionCompletion completion) = 0;
  virtual void createAnswer(const OfferAnswerOptions& options, DescriptionCompletion completion) = 0;
  // A description the stack cannot parse fails with `syntaxError`.
  virtual void setLocalDescription(const SessionDescription& description, VoidCompletion completion) = 0;
  virtual void setRemoteDescription(const SessionDescription& description, VoidCompletion completion) = 0;
  virtual void addIceCandidate(const IceCandidate& candidate, VoidCompletion completion) = 0;
  virtual std::optional<SessionDescription> localDescription() const = 0;
  virtual std::optional<SessionDescription> remoteDescription() const = 0;

  virtual void restartIce() = 0;
  virtual PeerConnectionConfiguration configuration() const = 0;
  // Settings of the running connection; what our configuration does not name keeps its value.
  virtual runtime::Result<void, WebRTCError> setConfiguration(const PeerConnectionConfiguration& configuration) = 0;
  virtual runtime::Result<void, WebRTCError> setBitrate(const BitrateSettings& settings) = 0;
  virtual PeerConnectionState connectionState() const = 0;

  // One statistics report; the completion runs on the factory's executor.
  virtual void getStats(StatsCompletion completion) = 0;
  // What is decoded of every remote video track, present and future; held weakly. Replaces the
  // previous observer and its options. Pixels are copied only when `options.withPixels` is set.
  virtual void setRemoteVideoObserver(std::weak_ptr<RemoteVideoObserver> observer,
                                      RemoteVideoObserverOptions options = {}) = 0;

  // Ends the connection; later events are not raised. Closing twice is harmless.
  virtual void close() = 0;
};

}  // namespace vesk::platform::webrtc
