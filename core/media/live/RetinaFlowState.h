#pragma once

#include <array>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// The content state that RetinaFlow derives from how much of the display changes: the picture is
// changing or the user is acting (`motion`), change has nearly stopped (`settling`), or the
// picture has been still for a while (`detailRefinement`).
enum class RetinaFlowState {
  motion,
  settling,
  detailRefinement,
};

template <>
struct StringEnumCases<RetinaFlowState> {
  static constexpr std::array<std::string_view, 3> names{"motion", "settling", "detailRefinement"};
};

}  // namespace vesk::media
