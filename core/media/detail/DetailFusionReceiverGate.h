#pragma once

#include <cstdint>

#include "core/media/detail/DetailFusionError.h"
#include "core/runtime/Result.h"

namespace vesk::media {

// The receiving side's memory of the newest plane: tiles of an older viewport epoch or
// generation are refused. A newer epoch resets the generation to 0, so the first generation of
// an epoch is accepted whatever its number (at least 1).
struct DetailFusionReceiverGate {
  std::uint64_t viewportEpoch = 0;
  std::uint64_t generation = 0;

  // Moves to a newer epoch (generation 0); an equal or older one is ignored.
  void advanceViewportEpoch(std::uint64_t epoch) {
    if (viewportEpoch < epoch) {
      viewportEpoch = epoch;
      generation = 0;
    }
  }

  // `staleViewport` for another epoch, then `staleGeneration` unless `newGeneration` is newer.
  runtime::Result<void, DetailFusionError> advanceGeneration(std::uint64_t newGeneration, std::uint64_t epoch) {
    if (epoch != viewportEpoch) return runtime::fail(DetailFusionError::staleViewport);
    if (generation >= newGeneration) return runtime::fail(DetailFusionError::staleGeneration);
    generation = newGeneration;
    return {};
  }

  bool matches(std::uint64_t epoch, std::uint64_t gateGeneration) const {
    return epoch == viewportEpoch && gateGeneration == generation;
  }

  friend bool operator==(const DetailFusionReceiverGate&, const DetailFusionReceiverGate&) = default;
};

}  // namespace vesk::media
