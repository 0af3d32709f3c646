#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "Vesk_Desktop_Host/qualification/RecoverySoakJSONArtifactWriter.h"
#include "Vesk_Desktop_Host/qualification/RecoverySoakProcessMetricsSampler.h"
#include "Vesk_Desktop_Host/qualification/RecoverySoakSessionRecorder.h"
#include "core/media/live/VideoStreamProfile.h"
#include "core/runtime/Result.h"
#include "platform/webrtc/WebRTCSessionStats.h"

namespace vesk::qualification {

// Why the harness wrote no artifact.
struct RecoverySoakSessionHarnessError {
  enum class Kind {
    finalizationRejected,             // the recorder refused the finish (`rejection`)
    accumulatorRejectedFinalization,  // the accumulator refused the closing event (`accumulatorRejection`)
    applicationSupportUnavailable,    // no folder for per-user application data
    finalizationInProgress,           // a finish is already running
    writeFailed,                      // the artifact writer failed (`writer`)
  };
  Kind kind = Kind::writeFailed;
  std::optional<RecoverySoakSessionRejectionReason> rejection;
  std::optional<RecoverySoakRejectionReason> accumulatorRejection;
  std::optional<RecoverySoakArtifactWriterError> writer;

  static RecoverySoakSessionHarnessError of(Kind kind) {
    RecoverySoakSessionHarnessError error;
    error.kind = kind;
    return error;
  }

  // Plain text for the trace line and the log.
  std::string description() const;
  bool operator==(const RecoverySoakSessionHarnessError&) const = default;
};

// The host's side of one recovery-soak run: owns the run's recorder, adds this process's CPU and
// memory figures to every statistics sample, and at the end finishes the recorder once and writes
// the final artifact. A write that failed is retried by the next finish without asking the
// recorder again; once written, every finish answers the same file.
//
// Main thread only (the host's serialised objects are confined to it).
class RecoverySoakSessionHarness {
 public:
  using FinishResult = runtime::Result<std::filesystem::path, RecoverySoakSessionHarnessError>;
  // An input round trip older than this when statistics are taken is not used.
  static constexpr std::uint64_t kInputRoundTripMaximumAgeMicros = 10'000'000;

  RecoverySoakSessionHarness(RecoverySoakRunManifest manifest, RecoverySoakCaptureConfiguration captureConfiguration,
                             RecoverySoakProcessMetricsSampler sampler = RecoverySoakProcessMetricsSampler());
  RecoverySoakSessionHarness(const RecoverySoakSessionHarness&) = delete;
  RecoverySoakSessionHarness& operator=(const RecoverySoakSessionHarness&) = delete;

  const RecoverySoakSessionToken& token() const { return recorder_.token(); }
  const RecoverySoakRunManifest& manifest() const { return recorder_.manifest(); }
  const RecoverySoakSessionRecorder& recorder() const { return recorder_; }

  // Dropped once the run is finishing or finished.
  void recordEvent(const RecoverySoakEvent& event, const RecoverySoakSessionToken& token, std::uint64_t monotonicMicros);
  RecoverySoakSessionRecordResult recordStats(const platform::webrtc::WebRTCSessionStats& sample,
                                              const RecoverySoakObservedRuntimeCondition& observed,
                                              const RecoverySoakSessionToken& token, std::uint64_t monotonicMicros);
  // The newest measured input round trip; the next statistics call consumes it.
  void noteInputRoundTrip(double milliseconds, std::uint64_t monotonicMicros) {
    latestInputRoundTrip_ = std::make_pair(milliseconds, monotonicMicros);
  }
  FinishResult finish(const RecoverySoakSessionFinishReason& reason, const RecoverySoakSessionToken& token,
                      const std::filesystem::path& directory, std::uint64_t monotonicMicros);

  // "<per-user data folder>/Vesk/RecoverySoak": $XDG_DATA_HOME, else $HOME/.local/share (both
  // absolute). Not created here; the writer creates it.
  static runtime::Result<std::filesystem::path, RecoverySoakSessionHarnessError> artifactDirectory(
      const char* xdgDataHome, const char* home);
  static runtime::Result<std::filesystem::path, RecoverySoakSessionHarnessError> artifactDirectory();

  static std::optional<RecoverySoakVideoProfile> observedVideoProfile(std::optional<media::VideoStreamProfile> requested,
                                                                      std::optional<std::uint32_t> frameWidth,
                                                                      std::optional<std::uint32_t> frameHeight);
  // The codec seen in `sample` and whether a custom-codec fallback was observed.
  static std::pair<std::optional<RecoverySoakCodec>, std::optional<bool>> observedCodec(
      const platform::webrtc::WebRTCSessionStats& sample, bool customCodecEnabled);
  static RecoverySoakObservedRoute observedRoute(platform::webrtc::WebRTCSessionStats::Route route,
                                                 const std::optional<std::string>& relayProtocol);

 private:
  enum class TerminalState { active, finalizing, finalized };
  FinishResult writePending(const std::filesystem::path& directory);

  RecoverySoakSessionRecorder recorder_;
  RecoverySoakProcessMetricsSampler processSampler_;
  std::optional<std::pair<double, std::uint64_t>> latestInputRoundTrip_;
  std::optional<std::filesystem::path> writtenArtifactPath_;
  std::optional<RecoverySoakFinalArtifact> pendingFinalArtifact_;
  TerminalState terminalState_ = TerminalState::active;
};

}  // namespace vesk::qualification
