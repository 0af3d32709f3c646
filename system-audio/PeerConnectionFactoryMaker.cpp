/*
 * Packs its arguments into one options value and has the WebRTC layer build the factory, handing
 * back that layer's result or error unchanged.
 */
#include "system-audio/PeerConnectionFactoryMaker.h"

#include <string>
#include <utility>

#include "platform/webrtc/LibWebRTC.h"

namespace vesk::host {

runtime::Result<std::shared_ptr<platform::webrtc::PeerConnectionFactory>, platform::webrtc::WebRTCError>
makePeerConnectionFactory(runtime::Executor& executor, std::shared_ptr<platform::webrtc::VideoEncoderHook> encoderHook,
                          std::shared_ptr<VeskSystemAudioDevice> audioDevice, bool allowLoopback,
                          std::string frameTracePath) {
  platform::webrtc::LibWebRTCFactoryOptions options;
  // Only the address is passed: the caller keeps ownership, and the executor must outlive whatever
  // can still arrive on it.
  options.executor = &executor;
  options.encoderHook = std::move(encoderHook);
  options.audioDevice = std::move(audioDevice);
  options.allowLoopback = allowLoopback;
  options.frameTracePath = std::move(frameTracePath);
  return platform::webrtc::createLibWebRTCPeerConnectionFactory(options);
}

}  // namespace vesk::host
