#pragma once

#include <cstddef>
#include <memory>

#include "platform/webrtc/DataChannel.h"
#include "platform/webrtc/WebRTCTypes.h"

namespace vesk::platform::webrtc {

// Receives the events of peer connections. The stack raises them on its own threads; they are
// copied there and delivered on the factory's executor (the main thread), each carrying the id
// of the peer connection that raised it so that a replaced connection's events can be dropped.
// Observers are held weakly: an event that finds its observer gone is dropped.
class PeerConnectionObserver {
 public:
  virtual ~PeerConnectionObserver() = default;

  virtual void onSignalingChange(PeerConnectionID, SignalingState) {}
  virtual void onConnectionChange(PeerConnectionID, PeerConnectionState) {}
  virtual void onIceConnectionChange(PeerConnectionID, IceConnectionState) {}
  virtual void onIceGatheringChange(PeerConnectionID, IceGatheringState) {}
  virtual void onIceCandidate(PeerConnectionID, const IceCandidate&) {}
  virtual void onIceCandidatesRemoved(PeerConnectionID, std::size_t /*count*/) {}
  // A channel that the remote side opened.
  virtual void onDataChannel(PeerConnectionID, std::shared_ptr<DataChannel>) {}
  virtual void onRenegotiationNeeded(PeerConnectionID) {}
  // A remote track arrived (unified plan).
  virtual void onTrack(PeerConnectionID, const RemoteTrackInfo&) {}
};

// Receives what is decoded of remote video, on the factory's executor.
class RemoteVideoObserver {
 public:
  virtual ~RemoteVideoObserver() = default;

  virtual void onFrame(PeerConnectionID, const ReceivedVideoFrame&) = 0;
};

}  // namespace vesk::platform::webrtc
