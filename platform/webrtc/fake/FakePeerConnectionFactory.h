#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/runtime/Executor.h"
#include "platform/webrtc/PeerConnectionFactory.h"
#include "platform/webrtc/fake/FakeCallLog.h"
#include "platform/webrtc/fake/FakeMedia.h"
#include "platform/webrtc/fake/FakePeerConnection.h"

namespace vesk::platform::webrtc {

// A factory that makes fakes. Sender capabilities default to what the real stack offers
// (H.264 in three profiles with their retransmission codecs, VP8, red and ulpfec for video;
// opus for audio) and can be replaced.
class FakePeerConnectionFactory final : public PeerConnectionFactory {
 public:
  // `executor` receives every completion and event; it must outlive the factory's products.
  explicit FakePeerConnectionFactory(runtime::Executor& executor);

  runtime::Result<std::shared_ptr<PeerConnection>, WebRTCError> createPeerConnection(
      const PeerConnectionConfiguration& configuration, std::weak_ptr<PeerConnectionObserver> observer) override;
  std::shared_ptr<VideoSource> createVideoSource(bool isScreencast) override;
  std::shared_ptr<MediaTrack> createVideoTrack(const std::string& id,
                                               const std::shared_ptr<VideoSource>& source) override;
  std::shared_ptr<MediaTrack> createAudioTrack(const std::string& id, const AudioSourceOptions& options) override;
  std::vector<RtpCodecCapability> senderCapabilities(MediaKind kind) const override;
  void requestKeyFrame() override;

  void setSenderCapabilities(MediaKind kind, std::vector<RtpCodecCapability> codecs);
  // The next `createPeerConnection` fails with `error`.
  void failNextPeerConnection(WebRTCError error);

  const std::shared_ptr<FakeCallLog>& log() const { return log_; }
  // Connections made so far that are still alive, oldest first.
  std::vector<std::shared_ptr<FakePeerConnection>> peerConnections() const;
  std::shared_ptr<FakePeerConnection> lastPeerConnection() const;
  std::vector<std::shared_ptr<FakeMediaTrack>> tracks() const;
  // Key frames asked for so far (each request counts; the stack would join those that come before
  // the next frame).
  int keyFrameRequests() const { return keyFrameRequests_.load(); }

  static std::vector<RtpCodecCapability> defaultVideoCapabilities();
  static std::vector<RtpCodecCapability> defaultAudioCapabilities();

 private:
  runtime::Executor* executor_;
  std::shared_ptr<FakeCallLog> log_ = std::make_shared<FakeCallLog>();
  mutable std::mutex mutex_;
  std::map<MediaKind, std::vector<RtpCodecCapability>> capabilities_;
  std::optional<WebRTCError> nextFailure_;
  std::vector<std::weak_ptr<FakePeerConnection>> connections_;
  std::vector<std::shared_ptr<FakeMediaTrack>> tracks_;
  std::atomic<int> keyFrameRequests_{0};
};

}  // namespace vesk::platform::webrtc
