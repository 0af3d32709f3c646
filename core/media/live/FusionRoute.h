#pragma once

#include <array>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// The session's selected ICE route: a local path, a direct path, a path through a TURN relay,
// or not yet determined.
enum class FusionRoute {
  local,
  direct,
  relay,
  unknown,
};

template <>
struct StringEnumCases<FusionRoute> {
  static constexpr std::array<std::string_view, 4> names{"local", "direct", "relay", "unknown"};
};

}  // namespace vesk::media
