#pragma once

#include <array>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// What the video sender gives up first when the network or the encoder cannot keep up.
enum class VideoDegradationPolicy {
  maintainResolution,
  maintainFramerate,
};

template <>
struct StringEnumCases<VideoDegradationPolicy> {
  static constexpr std::array<std::string_view, 2> names{"maintainResolution", "maintainFramerate"};
};

}  // namespace vesk::media
