#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/webrtc/PeerConnectionObserver.h"
#include "platform/webrtc/libwebrtc/LibWebRTCInternal.h"

namespace vesk::platform::webrtc::backend {

// The connection's events: copied on the stack's thread, delivered on the executor. Video frames
// reach it as the sink of every remote video track.
class ConnectionEvents final : public lw::PeerConnectionObserver, public rtc::VideoSinkInterface<lw::VideoFrame> {
 public:
  ConnectionEvents(PeerConnectionID id, std::shared_ptr<FactoryCore> core,
                   std::weak_ptr<webrtc::PeerConnectionObserver> observer)
      : id_(id), core_(std::move(core)), observer_(std::move(observer)) {}

  void setVideoObserver(std::weak_ptr<RemoteVideoObserver> observer, RemoteVideoObserverOptions options);
  // Before release: no frame reaches this sink afterwards.
  void detachSinks();

  void OnSignalingChange(lw::PeerConnectionInterface::SignalingState state) override;
  void OnDataChannel(rtc::scoped_refptr<lw::DataChannelInterface> channel) override;
  void OnNegotiationNeededEvent(uint32_t) override;
  void OnStandardizedIceConnectionChange(lw::PeerConnectionInterface::IceConnectionState state) override;
  void OnConnectionChange(lw::PeerConnectionInterface::PeerConnectionState state) override;
  void OnIceGatheringChange(lw::PeerConnectionInterface::IceGatheringState state) override;
  void OnIceCandidate(const lw::IceCandidateInterface* candidate) override;
  void OnIceCandidatesRemoved(const std::vector<cricket::Candidate>& candidates) override;
  void OnTrack(rtc::scoped_refptr<lw::RtpTransceiverInterface> transceiver) override;
  // Decoder thread. The pixels are copied here, while the stack's buffer is valid, and only for
  // an observer that asked for them.
  void OnFrame(const lw::VideoFrame& frame) override;

 private:
  template <class F>
  void post(F event) {
    core_->executor->post([observer = observer_, id = id_, event = std::move(event)] {
      if (auto target = observer.lock()) event(*target, id);
    });
  }

  const PeerConnectionID id_;
  const std::shared_ptr<FactoryCore> core_;
  const std::weak_ptr<webrtc::PeerConnectionObserver> observer_;
  std::mutex mutex_;
  std::weak_ptr<RemoteVideoObserver> videoObserver_;
  RemoteVideoObserverOptions videoOptions_;
  std::vector<rtc::scoped_refptr<lw::VideoTrackInterface>> remoteVideo_;
};

}  // namespace vesk::platform::webrtc::backend
