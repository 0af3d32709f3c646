#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <variant>

#include "Vesk_Desktop_Host/qualification/RecoverySoakFinalArtifact.h"
#include "Vesk_Desktop_Host/qualification/RecoverySoakSessionToken.h"
#include "Vesk_Desktop_Host/qualification/RecoverySoakWebRTCStatsInput.h"
#include "core/qualification/RecoverySoakAccumulator.h"
#include "core/qualification/RecoverySoakCaptureConfiguration.h"
#include "core/qualification/RecoverySoakCondition.h"
#include "core/qualification/RecoverySoakObservation.h"
#include "core/qualification/RecoverySoakRunManifest.h"

namespace vesk::qualification {

// The answer to one event or statistics callback.
struct RecoverySoakSessionRecordResult {
  enum class Kind { deferred, rejected, accumulatorRejected, accepted };
  Kind kind = Kind::accepted;
  std::optional<RecoverySoakStatsDeferralReason> deferral;
  std::optional<RecoverySoakSessionRejectionReason> rejection;
  std::optional<RecoverySoakRejectionReason> accumulatorRejection;

  static RecoverySoakSessionRecordResult accepted() { return {}; }
  static RecoverySoakSessionRecordResult deferred(RecoverySoakStatsDeferralReason r) {
    return {Kind::deferred, r, {}, {}};
  }
  static RecoverySoakSessionRecordResult rejected(RecoverySoakSessionRejectionReason r) {
    return {Kind::rejected, {}, r, {}};
  }
  static RecoverySoakSessionRecordResult accumulatorRejected(RecoverySoakRejectionReason r) {
    return {Kind::accumulatorRejected, {}, {}, r};
  }
  bool operator==(const RecoverySoakSessionRecordResult&) const = default;
};

// Why a run ends.
struct RecoverySoakSessionFinishReason {
  enum class Kind { conditionChanged, cleanStop, crash };
  Kind kind = Kind::cleanStop;
  // The condition now observed, for `conditionChanged`.
  std::optional<RecoverySoakCondition> condition;

  static RecoverySoakSessionFinishReason cleanStop() { return {Kind::cleanStop, {}}; }
  static RecoverySoakSessionFinishReason crash() { return {Kind::crash, {}}; }
  static RecoverySoakSessionFinishReason conditionChanged(RecoverySoakCondition c) { return {Kind::conditionChanged, c}; }
  bool operator==(const RecoverySoakSessionFinishReason&) const = default;
};

// The answer to `finish`: the artifact (new or the one made before) or why the run stays open.
struct RecoverySoakSessionFinishResult {
  enum class Kind { finalized, alreadyFinalized, rejected, accumulatorRejected };
  Kind kind = Kind::finalized;
  std::optional<RecoverySoakFinalArtifact> artifact;
  std::optional<RecoverySoakSessionRejectionReason> rejection;
  std::optional<RecoverySoakRejectionReason> accumulatorRejection;
};

// Turns the raw callbacks of one live session into observations for the run's accumulator and,
// at the end, into the run's final artifact. Every callback presents the run's token and a
// strictly increasing callback clock; each pair of consecutive usable statistics callbacks
// becomes one performance sample; every deferral and rejection is counted by reason, so the
// artifact shows how clean the recording was. Never throws; counters saturate.
//
// Confined to one thread (the host's main thread): callers serialise their calls.
class RecoverySoakSessionRecorder {
 public:
  RecoverySoakSessionRecorder(RecoverySoakRunManifest manifest, RecoverySoakCaptureConfiguration captureConfiguration);
  RecoverySoakSessionRecorder(const RecoverySoakSessionRecorder&) = delete;
  RecoverySoakSessionRecorder& operator=(const RecoverySoakSessionRecorder&) = delete;

  const RecoverySoakSessionToken& token() const { return token_; }
  const RecoverySoakRunManifest& manifest() const { return manifest_; }

  // `callbackMicros` is the caller's monotonic clock; it orders the callbacks and stamps the
  // observations.
  RecoverySoakSessionRecordResult recordEvent(const RecoverySoakEvent& event, const RecoverySoakSessionToken& token,
                                              std::uint64_t callbackMicros);
  RecoverySoakSessionRecordResult recordStats(const RecoverySoakWebRTCStatsInput& input,
                                              const RecoverySoakSessionToken& token, std::uint64_t callbackMicros);
  // Closes the run once; later calls answer `alreadyFinalized` with the same artifact. A refused
  // finish leaves the run open for another try.
  RecoverySoakSessionFinishResult finish(const RecoverySoakSessionFinishReason& reason,
                                         const RecoverySoakSessionToken& token, std::uint64_t callbackMicros);

  RecoverySoakSnapshot snapshot() const { return accumulator_.snapshot(); }
  const RecoverySoakSessionIntegrationSummary& integrationSummary() const { return summary_; }
  bool usableMediaReady() const { return usableMediaReady_; }

 private:
  std::optional<RecoverySoakSessionRejectionReason> guard(const RecoverySoakSessionToken& token,
                                                          std::uint64_t callbackMicros);
  RecoverySoakSessionRecordResult recordDeferral(RecoverySoakStatsDeferralReason reason);
  RecoverySoakSessionRecordResult recordRejection(RecoverySoakSessionRejectionReason reason);
  RecoverySoakSessionRecordResult submit(const RecoverySoakEvent& event, std::uint64_t callbackMicros);
  RecoverySoakSessionRecordResult evaluateStats(const RecoverySoakWebRTCStatsInput& input,
                                                std::uint64_t callbackMicros);
  RecoverySoakFinalArtifact makeFinalArtifact() const;

  RecoverySoakSessionToken token_;
  RecoverySoakRunManifest manifest_;
  RecoverySoakAccumulator accumulator_;
  std::uint64_t nextSequence_ = 1;
  std::optional<RecoverySoakWebRTCStatsInput> previousStats_;
  std::optional<std::uint64_t> lastCallbackMicros_;
  RecoverySoakSessionIntegrationSummary summary_;
  std::optional<RecoverySoakFinalArtifact> finalArtifact_;
  bool usableMediaReady_ = false;
};

}  // namespace vesk::qualification
