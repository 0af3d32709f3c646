#include "core/session/service/VeskCompatibilityAuthority.h"

namespace vesk::session {

std::int64_t minimumBuild(const VeskServiceConfiguration& configuration, VeskClientPlatform platform) {
  return platform == VeskClientPlatform::host ? configuration.minimumHostBuild : configuration.minimumPadBuild;
}

const std::optional<std::string>& updateURL(const VeskServiceConfiguration& configuration,
                                            VeskClientPlatform platform) {
  return platform == VeskClientPlatform::host ? configuration.hostUpdateURL : configuration.padUpdateURL;
}

std::optional<VeskUpdateRollout> rollout(const VeskServiceConfiguration& configuration, VeskClientPlatform platform) {
  if (!configuration.updates) return std::nullopt;
  return platform == VeskClientPlatform::host ? configuration.updates->host : configuration.updates->pad;
}

VeskCompatibilityDecision VeskCompatibilityAuthority::evaluate(const VeskServiceConfiguration& configuration,
                                                               VeskClientPlatform platform, std::int64_t localBuild,
                                                               std::uint32_t localProtocolMajor) {
  if (configuration.protocolMajor != localProtocolMajor) return VeskCompatibilityDecision::incompatibleProtocol();
  if (localBuild < minimumBuild(configuration, platform)) {
    return VeskCompatibilityDecision::updateLocal(platform, updateURL(configuration, platform));
  }
  return VeskCompatibilityDecision::compatible();
}

}  // namespace vesk::session
