#pragma once

#include <array>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// The WebRTC session's state as the host's session reports it.
enum class FusionSessionHealth {
  connected,
  recovering,
  degraded,
};

template <>
struct StringEnumCases<FusionSessionHealth> {
  static constexpr std::array<std::string_view, 3> names{"connected", "recovering", "degraded"};
};

}  // namespace vesk::media
