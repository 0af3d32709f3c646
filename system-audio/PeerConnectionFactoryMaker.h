#pragma once

#include <memory>
#include <string>

#include "core/runtime/Executor.h"
#include "core/runtime/Result.h"
#include "platform/webrtc/PeerConnectionFactory.h"
#include "platform/webrtc/VideoEncoderHook.h"
#include "system-audio/VeskSystemAudioDevice.h"

namespace vesk::host {

// The session's peer-connection factory on the WebRTC stack: the stock H.264 encoders behind
// `encoderHook` (none: the stock encoders unchanged), the stack's stock decoders, the Opus audio
// codecs and `audioDevice` as the device the stack records from. `allowLoopback` is for tests in
// a loopback-only network namespace; `frameTracePath`, when not empty, is where each frame's times
// through the sender are written, for latency measurements. Completions and events arrive on
// `executor`.
runtime::Result<std::shared_ptr<platform::webrtc::PeerConnectionFactory>, platform::webrtc::WebRTCError>
makePeerConnectionFactory(runtime::Executor& executor, std::shared_ptr<platform::webrtc::VideoEncoderHook> encoderHook,
                          std::shared_ptr<VeskSystemAudioDevice> audioDevice, bool allowLoopback = false,
                          std::string frameTracePath = {});

}  // namespace vesk::host
