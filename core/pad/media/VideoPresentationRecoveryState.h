#pragma once

#include <cstdint>

namespace vesk::media {

enum class VideoRenderCommandOutcome { completed, failed, cancelled, incomplete };

namespace VideoRenderCommandCompletionPolicy {

// Only a completed render command counts as presented.
constexpr bool isSuccessful(VideoRenderCommandOutcome outcome) { return outcome == VideoRenderCommandOutcome::completed; }

}  // namespace VideoRenderCommandCompletionPolicy

// Keeps the tablet's video renderer presenting: waits for the first frame of the active
// renderer generation; when the caller's deadline passes without one, asks once for a rebuilt
// renderer (a new generation) and a media restart, and for the session to be replaced if that
// fails too. Presentations of any other generation never change the state. A plain value.
class VideoPresentationRecoveryState {
 public:
  enum class Phase { awaitingFirstFrame, ready, recovering, terminal };
  enum class PresentationResult { ignoredStale, firstFrame, frame, recoveryCompleted };

  struct DeadlineAction {
    enum class Kind { rebuildRendererAndRestartMedia, none, replaceSession };
    Kind kind = Kind::none;
    std::uint64_t rendererGeneration = 0;  // rebuildRendererAndRestartMedia only

    static DeadlineAction rebuildRendererAndRestartMedia(std::uint64_t generation) {
      return {Kind::rebuildRendererAndRestartMedia, generation};
    }
    static DeadlineAction none() { return {Kind::none, 0}; }
    static DeadlineAction replaceSession() { return {Kind::replaceSession, 0}; }

    friend bool operator==(const DeadlineAction& a, const DeadlineAction& b) {
      return a.kind == b.kind &&
             (a.kind != Kind::rebuildRendererAndRestartMedia || a.rendererGeneration == b.rendererGeneration);
    }
  };

  explicit VideoPresentationRecoveryState(std::uint64_t rendererGeneration)
      : activeRendererGeneration_(rendererGeneration) {}

  // Awaits the first frame of `rendererGeneration`; the only way out of `terminal`.
  void reset(std::uint64_t rendererGeneration);
  // Follows a newer renderer (an older one is ignored); the phase stays.
  void adoptRendererGeneration(std::uint64_t rendererGeneration);
  // Starts recovering onto a newer renderer; false (nothing changes) when terminal or not newer.
  bool beginRecovery(std::uint64_t rendererGeneration);
  PresentationResult presented(std::uint64_t rendererGeneration);
  DeadlineAction deadlineExpired();
  void markTerminal() { phase_ = Phase::terminal; }

  Phase phase() const { return phase_; }
  std::uint64_t activeRendererGeneration() const { return activeRendererGeneration_; }

  friend bool operator==(const VideoPresentationRecoveryState&, const VideoPresentationRecoveryState&) = default;

 private:
  Phase phase_ = Phase::awaitingFirstFrame;
  std::uint64_t activeRendererGeneration_;
};

}  // namespace vesk::media
