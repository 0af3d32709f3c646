/*
 * Turns each sample's gesture total into the distance since the last accepted total, so movement
 * from a lost sample arrives with the next one. The remembered state changes only once a sample
 * has passed every drop check.
 */
#include "core/input/RemoteScrollReconciler.h"

#include <cmath>

namespace vesk::input {

std::optional<RemoteScrollSample> RemoteScrollReconciler::reconcile(const RemoteScrollSample& sample) {
  if (!std::isfinite(sample.deltaX) || !std::isfinite(sample.deltaY) || !std::isfinite(sample.cumulativeX) ||
      !std::isfinite(sample.cumulativeY)) {
    return std::nullopt;
  }
  // Without ids there is no order to judge, so the sample leaves the tracked gesture untouched.
  if (sample.gestureID == 0 || sample.sampleID == 0) return sample;
  if (sample.gestureID < gestureID) return std::nullopt;

  RemoteScrollSample out = sample;
  if (sample.gestureID > gestureID) {
    // The samples before this one are lost or will be dropped: post the whole total so far.
    out.deltaX = sample.cumulativeX;
    out.deltaY = sample.cumulativeY;
    if (out.phase == RemoteScrollPhase::changed) out.phase = RemoteScrollPhase::began;
    if (out.phase == RemoteScrollPhase::momentumChanged) out.phase = RemoteScrollPhase::momentumBegan;
    gestureID = sample.gestureID;
  } else {
    if (sample.sampleID <= sampleID) return std::nullopt;
    // With 10 points accepted, a total of 25 posts 15, whatever the sample's own delta says.
    out.deltaX = sample.cumulativeX - cumulativeX;
    out.deltaY = sample.cumulativeY - cumulativeY;
    // The opening momentum sample was lost, so this one takes its phase.
    if (out.phase == RemoteScrollPhase::momentumChanged && lastPhase != RemoteScrollPhase::momentumBegan &&
        lastPhase != RemoteScrollPhase::momentumChanged) {
      out.phase = RemoteScrollPhase::momentumBegan;
    }
  }
  sampleID = sample.sampleID;
  cumulativeX = sample.cumulativeX;
  cumulativeY = sample.cumulativeY;
  lastPhase = out.phase;
  return out;
}

}  // namespace vesk::input
