#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/Result.h"
#include "platform/webrtc/MediaTrack.h"
#include "platform/webrtc/PeerConnection.h"
#include "platform/webrtc/PeerConnectionObserver.h"
#include "platform/webrtc/WebRTCTypes.h"

namespace vesk::platform::webrtc {

// Makes peer connections, sources and tracks. Main thread. Everything it makes may keep the
// factory's internals alive, so the factory object itself may go first.
class PeerConnectionFactory {
 public:
  virtual ~PeerConnectionFactory() = default;

  // `observer` is held weakly and receives the connection's events on the factory's executor.
  virtual runtime::Result<std::shared_ptr<PeerConnection>, WebRTCError> createPeerConnection(
      const PeerConnectionConfiguration& configuration, std::weak_ptr<PeerConnectionObserver> observer) = 0;
  virtual std::shared_ptr<VideoSource> createVideoSource(bool isScreencast) = 0;
  virtual std::shared_ptr<MediaTrack> createVideoTrack(const std::string& id,
                                                       const std::shared_ptr<VideoSource>& source) = 0;
  // An audio track on a new audio source of the factory's audio device.
  virtual std::shared_ptr<MediaTrack> createAudioTrack(const std::string& id, const AudioSourceOptions& options) = 0;
  // The codecs the factory can send, in the stack's order.
  virtual std::vector<RtpCodecCapability> senderCapabilities(MediaKind kind) const = 0;
  // The next frame each video encoder of this factory encodes is a key frame, so that a receiver
  // that lost frames can decode again without asking for one. Requests made before that frame
  // are answered by it (one key frame); an encoder made later starts with a key frame anyway.
  // Frames the encoder never gets (paused, or the source sends none) leave the request waiting.
  // Any thread.
  virtual void requestKeyFrame() = 0;
};

}  // namespace vesk::platform::webrtc
