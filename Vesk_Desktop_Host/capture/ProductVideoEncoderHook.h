#pragma once

#include <cstdint>
#include <memory>

#include "platform/webrtc/VideoEncoderHook.h"

namespace vesk::host {

// What the host's encoder factory does to the stock H.264 encoder: every bit rate the stack asks
// of it (the starting rate and each update) reaches the stock encoder at 65 %, truncated, leaving
// headroom for key frames and bursts. The WebRTC layer wraps each stock encoder it makes around
// this hook and hands the stock encoder a copy of the settings, so the caller's settings are left
// as they were given. Stateless; any thread.
class ProductVideoEncoderHook final : public platform::webrtc::VideoEncoderHook {
 public:
  std::uint32_t encoderBitrate(std::uint32_t requested) const override;

  static std::shared_ptr<platform::webrtc::VideoEncoderHook> make();
};

}  // namespace vesk::host
