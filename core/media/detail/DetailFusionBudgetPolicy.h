#pragma once

#include <cstdint>

#include "core/media/detail/DetailFusionBudgetInput.h"

namespace vesk::media {

// The bit rate detail tiles may use now; 0 means "send nothing". Detail only runs while the
// picture is still, nobody gives input, the network is calm and the machine is not hot, and it
// takes a small share of the estimated link, never pushing video plus detail over the ceiling.
namespace DetailFusionBudgetPolicy {

inline constexpr double availableBitrateShare = 0.15;
inline constexpr std::int64_t maximumDetailBitrateBps = 2'000'000;
inline constexpr std::int64_t totalBitrateCeilingBps = 28'000'000;
// The rate at which the sender spaces consecutive submissions.
inline constexpr std::int64_t burstPacingBitrateBps = 3'000'000;

// Bits per second, at least 0. Never fails.
std::int64_t budget(const DetailFusionBudgetInput& input);

}  // namespace DetailFusionBudgetPolicy

}  // namespace vesk::media
