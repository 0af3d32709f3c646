#pragma once

#include <array>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// The codec that carries the moving picture.
enum class FusionMotionCodec {
  stockH264,
  customH264,
  hevc,
};

template <>
struct StringEnumCases<FusionMotionCodec> {
  static constexpr std::array<std::string_view, 3> names{"stockH264", "customH264", "hevc"};
};

}  // namespace vesk::media
