#pragma once

#include "core/session/service/VeskServiceConfiguration.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::session {

// Whether this build may work with the service at all.
struct VeskCompatibilityDecision {
  enum class Kind { updateLocal, compatible, incompatibleProtocol };

  Kind kind = Kind::compatible;
  // For `updateLocal` only: the platform that is too old and where it updates.
  VeskClientPlatform platform = VeskClientPlatform::host;
  std::optional<std::string> updateURL;

  static VeskCompatibilityDecision updateLocal(VeskClientPlatform platform, std::optional<std::string> updateURL) {
    return {Kind::updateLocal, platform, std::move(updateURL)};
  }
  static VeskCompatibilityDecision compatible() { return {}; }
  static VeskCompatibilityDecision incompatibleProtocol() { return {Kind::incompatibleProtocol, {}, {}}; }

  friend bool operator==(const VeskCompatibilityDecision&, const VeskCompatibilityDecision&) = default;
};

// Decides compatibility from the service configuration: another protocol major is
// incompatible whatever the build (minor versions play no part); otherwise a build below the
// platform's minimum must update. Comparisons are signed; a build equal to the minimum meets it.
struct VeskCompatibilityAuthority {
  VeskCompatibilityAuthority() = delete;

  static VeskCompatibilityDecision evaluate(const VeskServiceConfiguration& configuration,
                                            VeskClientPlatform platform, std::int64_t localBuild,
                                            std::uint32_t localProtocolMajor);
};

// The platform's minimum build, update URL and rollout in a configuration.
std::int64_t minimumBuild(const VeskServiceConfiguration& configuration, VeskClientPlatform platform);
const std::optional<std::string>& updateURL(const VeskServiceConfiguration& configuration,
                                            VeskClientPlatform platform);
std::optional<VeskUpdateRollout> rollout(const VeskServiceConfiguration& configuration, VeskClientPlatform platform);

}  // namespace vesk::session
