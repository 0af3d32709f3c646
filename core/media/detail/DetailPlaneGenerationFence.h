#pragma once

#include <cstdint>
#include <limits>

namespace vesk::media {

// Generations follow each other one by one: only the watermark + 1 passes, so a skipped or
// repeated generation is refused. After `reset` only generation 1 passes.
struct DetailPlaneGenerationFence {
  std::uint64_t watermark = 0;

  bool advance(std::uint64_t generation) {
    if (watermark == std::numeric_limits<std::uint64_t>::max() || generation != watermark + 1) return false;
    watermark = generation;
    return true;
  }

  void reset() { watermark = 0; }

  friend constexpr bool operator==(const DetailPlaneGenerationFence&, const DetailPlaneGenerationFence&) = default;
};

// Which acknowledgements from the tablet count: only one for the current generation (at least 1)
// while the plane is active.
namespace DetailPlaneAcknowledgementPolicy {

constexpr bool accepts(bool planeActive, std::uint64_t acknowledgedGeneration, std::uint64_t currentGeneration) {
  return planeActive && currentGeneration >= 1 && acknowledgedGeneration == currentGeneration;
}

}  // namespace DetailPlaneAcknowledgementPolicy

}  // namespace vesk::media
