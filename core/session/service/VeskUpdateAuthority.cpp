#include "core/session/service/VeskUpdateAuthority.h"

#include "core/session/service/VeskCompatibilityAuthority.h"

namespace vesk::session {

std::optional<VeskUpdateNotice> VeskUpdateAuthority::notice(const VeskServiceConfiguration& configuration,
                                                            VeskClientPlatform platform, std::int64_t localBuild,
                                                            std::uint32_t localProtocolMajor) {
  const auto decision = VeskCompatibilityAuthority::evaluate(configuration, platform, localBuild, localProtocolMajor);
  const auto& url = updateURL(configuration, platform);
  if (decision.kind != VeskCompatibilityDecision::Kind::compatible) {
    return VeskUpdateNotice{VeskUpdateNotice::Level::required, minimumBuild(configuration, platform), std::nullopt,
                            url};
  }
  const auto plan = rollout(configuration, platform);
  if (!plan) return std::nullopt;
  if (plan->scheduledMinimumBuild && localBuild < *plan->scheduledMinimumBuild && plan->requiredAfter &&
      *plan->requiredAfter >= 1) {
    return VeskUpdateNotice{VeskUpdateNotice::Level::scheduled, *plan->scheduledMinimumBuild,
                            std::chrono::sys_seconds(std::chrono::seconds(*plan->requiredAfter)), url};
  }
  if (localBuild < plan->recommendedBuild) {
    return VeskUpdateNotice{VeskUpdateNotice::Level::recommended, plan->recommendedBuild, std::nullopt, url};
  }
  return std::nullopt;
}

}  // namespace vesk::session
