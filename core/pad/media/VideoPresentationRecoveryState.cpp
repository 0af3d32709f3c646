/*
 * Tracks whether the active renderer generation has shown a frame. A matching presentation leads
 * from waiting or recovering to ready, while expired deadlines escalate from waiting to recovering
 * and from there to terminal.
 */
#include "core/pad/media/VideoPresentationRecoveryState.h"

namespace vesk::media {

void VideoPresentationRecoveryState::reset(std::uint64_t rendererGeneration) {
  phase_ = Phase::awaitingFirstFrame;
  activeRendererGeneration_ = rendererGeneration;
}

void VideoPresentationRecoveryState::adoptRendererGeneration(std::uint64_t rendererGeneration) {
  if (rendererGeneration >= activeRendererGeneration_) activeRendererGeneration_ = rendererGeneration;
}

bool VideoPresentationRecoveryState::beginRecovery(std::uint64_t rendererGeneration) {
  // The generation must be strictly newer: with 3 active, 3 is refused and 4 starts a recovery,
  // even from ready.
  if (phase_ == Phase::terminal || rendererGeneration <= activeRendererGeneration_) return false;
  activeRendererGeneration_ = rendererGeneration;
  phase_ = Phase::recovering;
  return true;
}

VideoPresentationRecoveryState::PresentationResult VideoPresentationRecoveryState::presented(
    std::uint64_t rendererGeneration) {
  if (phase_ == Phase::terminal || rendererGeneration != activeRendererGeneration_) {
    return PresentationResult::ignoredStale;
  }
  switch (phase_) {
    case Phase::awaitingFirstFrame:
      phase_ = Phase::ready;
      return PresentationResult::firstFrame;
    case Phase::recovering:
      phase_ = Phase::ready;
      return PresentationResult::recoveryCompleted;
    case Phase::ready:
    case Phase::terminal:
      break;
  }
  return PresentationResult::frame;
}

VideoPresentationRecoveryState::DeadlineAction VideoPresentationRecoveryState::deadlineExpired() {
  switch (phase_) {
    case Phase::awaitingFirstFrame:
      // Advancing the generation here makes late frames of the old renderer stale. With 4 active
      // it becomes 5, presented(4) is then ignored, and the caller learns from the returned action
      // that the rebuilt renderer must report as 5.
      ++activeRendererGeneration_;  // wraps to 0 after the largest value
      phase_ = Phase::recovering;
      return DeadlineAction::rebuildRendererAndRestartMedia(activeRendererGeneration_);
    case Phase::recovering:
      phase_ = Phase::terminal;
      return DeadlineAction::replaceSession();
    case Phase::ready:
    case Phase::terminal:
      break;
  }
  return DeadlineAction::none();
}

}  // namespace vesk::media
