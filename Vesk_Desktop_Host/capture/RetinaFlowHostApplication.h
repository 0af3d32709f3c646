#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/media/live/StringEnum.h"
#include "core/media/quality/RetinaFlowDecision.h"
#include "core/media/quality/RetinaFlowNetworkSample.h"

namespace vesk::host {

// How the session uses RetinaFlow's decisions: logged only, or applied to capture and sender.
enum class RetinaFlowHostApplicationMode { shadow, active };

// One RetinaFlow decision handed to the session: the coordinator's epoch and sequence, the
// decision, the statistics as received and the gated sample the policy evaluated.
struct RetinaFlowHostApplication {
  std::uint64_t epoch = 0;
  std::uint64_t sequence = 0;
  media::RetinaFlowDecision decision;
  media::RetinaFlowNetworkSample rawNetwork;
  media::RetinaFlowNetworkSample network;

  friend bool operator==(const RetinaFlowHostApplication&, const RetinaFlowHostApplication&) = default;
};

}  // namespace vesk::host

namespace vesk::media {
template <>
struct StringEnumCases<host::RetinaFlowHostApplicationMode> {
  static constexpr std::array<std::string_view, 2> names{"shadow", "active"};
};
}  // namespace vesk::media
