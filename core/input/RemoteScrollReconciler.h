#pragma once

#include <cstdint>
#include <optional>

#include "core/input/RemoteScrollSample.h"

namespace vesk::input {

// Turns the unordered, lossy stream of scroll samples back into ordered deltas whose sum is what
// the user really scrolled: each accepted sample posts the difference between its gesture total
// and the last accepted total. Stale and duplicate samples are dropped, and a gesture whose first
// samples were lost still starts with a `began` (or `momentumBegan`) phase. A plain value used on
// one queue.
struct RemoteScrollReconciler {
  std::uint64_t gestureID = 0;
  std::uint64_t sampleID = 0;
  double cumulativeX = 0;
  double cumulativeY = 0;
  RemoteScrollPhase lastPhase = RemoteScrollPhase::legacy;

  // The sample to post, or none to drop it. Any non-finite delta or total drops the sample.
  // Samples without a gesture or sample id are passed through untouched.
  std::optional<RemoteScrollSample> reconcile(const RemoteScrollSample& sample);

  friend bool operator==(const RemoteScrollReconciler&, const RemoteScrollReconciler&) = default;
};

}  // namespace vesk::input
