#pragma once

#include "core/session/service/VeskServiceConfiguration.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vesk::session {

// What the host tells its user about updating itself.
struct VeskUpdateNotice {
  enum class Level { recommended, scheduled, required };

  Level level = Level::recommended;
  std::int64_t build = 0;  // the build to install: the minimum, scheduled minimum or recommended one
  std::optional<std::chrono::sys_seconds> requiredAfter;  // set only for `scheduled`
  std::optional<std::string> url;                         // the platform's update URL

  bool isRequired() const { return level == Level::required; }

  friend bool operator==(const VeskUpdateNotice&, const VeskUpdateNotice&) = default;
};

// Chooses the update notice: a required update when the build is not compatible (including a
// protocol mismatch, even when the build meets the minimum); otherwise a scheduled update when
// the rollout names a scheduled minimum above this build and a positive date, else a
// recommended one when this build is below the recommended build; else none. Never reads a
// clock: a scheduled notice whose date has passed is still a scheduled notice.
struct VeskUpdateAuthority {
  VeskUpdateAuthority() = delete;

  static std::optional<VeskUpdateNotice> notice(const VeskServiceConfiguration& configuration,
                                                VeskClientPlatform platform, std::int64_t localBuild,
                                                std::uint32_t localProtocolMajor);
};

}  // namespace vesk::session
