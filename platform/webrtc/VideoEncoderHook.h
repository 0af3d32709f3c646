#pragma once

#include <cstdint>

namespace vesk::platform::webrtc {

// Shapes the stock video encoder that the factory wraps: every bit rate the stack asks of an
// encoder (the starting one and each update, per layer) is passed through `encoderBitrate`
// before the stock encoder sees it. Called on the stack's encoder threads; implementations hold
// no mutable state.
class VideoEncoderHook {
 public:
  virtual ~VideoEncoderHook() = default;
  virtual std::uint32_t encoderBitrate(std::uint32_t requested) const = 0;
};

}  // namespace vesk::platform::webrtc
