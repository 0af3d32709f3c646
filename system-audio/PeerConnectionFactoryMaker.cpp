#include "system-audio/PeerConnectionFactoryMaker.h"

#include <cstdlib>

#include "platform/webrtc/LibWebRTC.h"

namespace vesk::host {

runtime::Result<std::shared_ptr<platform::webrtc::PeerConnectionFactory>, platform::webrtc::WebRTCError>
makePeerConnectionFactory(runtime::Executor& executor, std::shared_ptr<platform::webrtc::VideoEncoderHook> encoderHook,
                          std::shared_ptr<VeskSystemAudioDevice> audioDevice, bool allowLoopback) {
  platform::webrtc::LibWebRTCFactoryOptions options;
  options.executor = &executor;
  options.encoderHook = std::move(encoderHook);
  options.audioDevice = std::move(audioDevice);
  options.allowLoopback = allowLoopback;
  // Each frame's times through the sender, for latency measurements (scripts/demo sets it).
  if (const char* path = std::getenv("VESK_FRAME_TRACE"); path != nullptr) options.frameTracePath = path;
  return platform::webrtc::createLibWebRTCPeerConnectionFactory(options);
}

}  // namespace vesk::host
