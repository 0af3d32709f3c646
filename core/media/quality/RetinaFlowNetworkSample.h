#pragma once

#include <cstdint>
#include <optional>

namespace vesk::media {

// The network statistics RetinaFlow reads, each absent when the session had no such figure.
// Equal when every field is equal, an absent field equalling only an absent one.
struct RetinaFlowNetworkSample {
  std::optional<std::int64_t> estimatedAvailableBitrateBps = std::nullopt;
  std::optional<double> roundTripTimeMilliseconds = std::nullopt;
  std::optional<double> packetLossFraction = std::nullopt;
  std::optional<double> averagePacketSendDelayMilliseconds = std::nullopt;
  std::optional<double> jitterBufferMilliseconds = std::nullopt;
  std::optional<double> averageQP = std::nullopt;
  std::optional<std::int64_t> encoderQueueDepthFrames = std::nullopt;

  friend bool operator==(const RetinaFlowNetworkSample&, const RetinaFlowNetworkSample&) = default;
};

}  // namespace vesk::media
