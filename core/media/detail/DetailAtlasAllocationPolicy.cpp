#include "core/media/detail/DetailAtlasAllocationPolicy.h"

namespace vesk::media::DetailAtlasAllocationPolicy {

std::optional<DetailAtlasPlan> plan(std::int64_t width, std::int64_t height) {
  // Sides are bounded first, so the product cannot overflow.
  if (width < 1 || width > maximumSide || height < 1 || height > maximumSide) return std::nullopt;
  if (width * height >= residentBudgetBytes / bytesPerPixel + 1) return std::nullopt;
  return DetailAtlasPlan{width, height, width * height * bytesPerPixel};
}

}  // namespace vesk::media::DetailAtlasAllocationPolicy
