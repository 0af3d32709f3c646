/*
 * Gathers into one comparable value what the fusion policy judges at a moment. The network part is
 * copied from the latest observation, while health, thermal pressure, content state and time are
 * supplied by the caller.
 */
#pragma once

#include <cstdint>
#include <optional>

#include "core/media/live/AdaptiveFusionNetworkObservation.h"
#include "core/media/live/FusionRoute.h"
#include "core/media/live/FusionSessionHealth.h"
#include "core/media/live/FusionThermalPressure.h"
#include "core/media/live/RetinaFlowState.h"

namespace vesk::media {

// One input of the adaptive-fusion policy: the session's health, thermal state, network figures
// and content state at one moment. Equality is field by field, optionals as in
// `AdaptiveFusionNetworkObservation`.
struct AdaptiveFusionSample {
  std::uint64_t monotonicMicros = 0;
  FusionRoute route = FusionRoute::unknown;
  FusionSessionHealth sessionHealth = FusionSessionHealth::connected;
  FusionThermalPressure thermalPressure = FusionThermalPressure::nominal;
  // An absent value means that there is no figure, which is distinct from a measured zero.
  std::optional<std::int64_t> estimatedAvailableBitrateBps{};
  std::optional<double> roundTripTimeMilliseconds{};
  std::optional<double> packetLossFraction{};
  std::optional<double> jitterBufferMilliseconds{};
  std::optional<double> packetSendDelayMilliseconds{};
  // The health flags start out false, so a codec or the detail plane counts as healthy only once a
  // caller says so.
  bool customH264Healthy = false;
  bool hevcHealthy = false;
  bool detailHealthy = false;
  RetinaFlowState contentState = RetinaFlowState::motion;

  // A sample whose route and five network values come from `network`.
  static AdaptiveFusionSample fromObservation(std::uint64_t monotonicMicros,
                                              const AdaptiveFusionNetworkObservation& network,
                                              FusionSessionHealth sessionHealth,
                                              FusionThermalPressure thermalPressure, RetinaFlowState contentState,
                                              bool customH264Healthy, bool hevcHealthy, bool detailHealthy) {
    // Designated initialisers must follow the declaration order of the fields. One left out here
    // would silently take its default, so a new field needs a line here as well. The three health
    // flags are adjacent parameters of the same type, so swapped arguments would compile.
    return AdaptiveFusionSample{
        .monotonicMicros = monotonicMicros,
        .route = network.route,
        .sessionHealth = sessionHealth,
        .thermalPressure = thermalPressure,
        .estimatedAvailableBitrateBps = network.estimatedAvailableBitrateBps,
        .roundTripTimeMilliseconds = network.roundTripTimeMilliseconds,
        .packetLossFraction = network.packetLossFraction,
        .jitterBufferMilliseconds = network.jitterBufferMilliseconds,
        .packetSendDelayMilliseconds = network.packetSendDelayMilliseconds,
        .customH264Healthy = customH264Healthy,
        .hevcHealthy = hevcHealthy,
        .detailHealthy = detailHealthy,
        .contentState = contentState,
    };
  }

  // The time is compared too, so samples that differ only in `monotonicMicros` are unequal.
  friend bool operator==(const AdaptiveFusionSample&, const AdaptiveFusionSample&) = default;
};

}  // namespace vesk::media
