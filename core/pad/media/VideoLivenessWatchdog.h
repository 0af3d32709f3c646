#pragma once

#include <cstdint>
#include <optional>

namespace vesk::media {

// Notices that video has stopped appearing although the connection is active. The caller
// records activity samples (moments when video is expected to flow, with the decoder's frame
// counter when known) and every presentation; once enough activity has gone unanswered for
// longer than the response timeout, the watchdog asks for a recovery: rebuild the renderer when
// frames are still being decoded, restart the media source when they are not. Recoveries are
// spaced by a cooldown. A plain value owned by one caller; times are monotonic microseconds.
class VideoLivenessWatchdog {
 public:
  struct Configuration {
    std::int64_t minimumActivitySamples = 1;
    std::uint64_t responseTimeoutMicros = 0;
    std::uint64_t recoveryCooldownMicros = 0;

    Configuration() = default;
    // A sample count below 1 counts as 1.
    Configuration(std::int64_t minimumActivitySamples, std::uint64_t responseTimeoutMicros,
                  std::uint64_t recoveryCooldownMicros)
        : minimumActivitySamples(minimumActivitySamples < 1 ? 1 : minimumActivitySamples),
          responseTimeoutMicros(responseTimeoutMicros),
          recoveryCooldownMicros(recoveryCooldownMicros) {}

    friend bool operator==(const Configuration&, const Configuration&) = default;
  };

  enum class RecoveryAction { rebuildRenderer, restartMediaSource };

  explicit VideoLivenessWatchdog(Configuration configuration) : configuration_(configuration) {}

  // Closes the activity window and forgets the latest presentation and recovery (the cooldown ends).
  void reset();
  // Closes the activity window and forgets the latest presentation; the cooldown stays.
  void clearActivity();
  // Opens a window at the first sample (remembering `decodedFrames` as its baseline) and counts.
  void recordActivity(std::uint64_t nowMicros, std::optional<double> decodedFrames);
  // A frame reached the screen: the open window is answered and closes.
  void recordPresentation(std::uint64_t nowMicros);
  // The recovery to carry out now, if any. A recovery, or one blocked by the cooldown, closes
  // the window, so the next one has to reach the sample count and the timeout again.
  std::optional<RecoveryAction> evaluate(std::uint64_t nowMicros, double decodedFrames, bool forceMediaRestart,
                                         bool isMonitoring, bool canRecover);

  Configuration& configuration() { return configuration_; }
  const Configuration& configuration() const { return configuration_; }
  std::optional<std::uint64_t> activityStartedAtMicros() const { return activityStartedAtMicros_; }
  std::int64_t activitySampleCount() const { return activitySampleCount_; }
  std::optional<std::uint64_t> latestPresentationMicros() const { return latestPresentationMicros_; }
  std::optional<std::uint64_t> latestRecoveryMicros() const { return latestRecoveryMicros_; }

 private:
  void closeWindow();

  Configuration configuration_;
  std::optional<std::uint64_t> activityStartedAtMicros_;
  std::int64_t activitySampleCount_ = 0;
  std::optional<double> decodedFrameBaseline_;
  std::optional<std::uint64_t> latestPresentationMicros_;
  std::optional<std::uint64_t> latestRecoveryMicros_;
};

}  // namespace vesk::media
