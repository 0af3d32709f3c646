#pragma once

#include <cstdint>
#include <optional>

#include "core/media/live/FusionRoute.h"

namespace vesk::media {

// The latest network statistics of the session. A run starts with route `unknown` and every value
// absent; each statistics sample replaces the whole observation. Equality compares optionals as
// absent on both sides or present with equal values, so a NaN never equals anything.
struct AdaptiveFusionNetworkObservation {
  FusionRoute route = FusionRoute::unknown;
  std::optional<std::int64_t> estimatedAvailableBitrateBps{};
  std::optional<double> roundTripTimeMilliseconds{};
  std::optional<double> packetLossFraction{};  // 0 ... 1 when valid
  std::optional<double> jitterBufferMilliseconds{};
  std::optional<double> packetSendDelayMilliseconds{};

  friend bool operator==(const AdaptiveFusionNetworkObservation&, const AdaptiveFusionNetworkObservation&) = default;
};

}  // namespace vesk::media
