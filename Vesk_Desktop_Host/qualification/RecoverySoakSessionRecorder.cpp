/*
 * Checks the callbacks of one run and turns them into numbered observations. Events and statistics
 * pass the same entry checks for finalization, token and clock, and what survives goes through
 * submit, the one place where the sequence advances. Accepted events switch the media-ready flag,
 * without which statistics are deferred; two usable statistics inputs are then needed to form one
 * sample. Finishing submits a closing event through the same path and, once it is accepted,
 * freezes the artifact that blocks further recording.
 */
#include "Vesk_Desktop_Host/qualification/RecoverySoakSessionRecorder.h"

#include <cmath>
#include <limits>
#include <utility>

#include "core/qualification/RecoverySoakGateEvaluator.h"
#include "core/qualification/RecoverySoakGatePolicy.h"
#include "core/qualification/SaturatingCounter.h"

namespace vesk::qualification {

namespace {

using Result = RecoverySoakSessionRecordResult;
using Deferral = RecoverySoakStatsDeferralReason;
using Rejection = RecoverySoakSessionRejectionReason;

// Kept unused as a sequence number: submit refuses on reaching it, so the increment there cannot
// wrap to 0.
constexpr std::uint64_t kLastSequence = std::numeric_limits<std::uint64_t>::max();
// Largest frame difference that still fits the 32-bit counts of a performance sample.
constexpr std::uint64_t kMaximumFrameDelta = std::numeric_limits<std::uint32_t>::max();

// Indexing creates a missing entry at 0, so a reason appears in the map from its first occurrence
// on.
template <class K>
void countIn(std::map<K, std::uint64_t>& counts, K key) {
  (void)saturatingIncrement(counts[key]);
}

bool routeMatches(RecoverySoakObservedRoute observed, RecoverySoakRoute expected) {
  switch (observed) {
    case RecoverySoakObservedRoute::p2p: return expected == RecoverySoakRoute::p2p;
    case RecoverySoakObservedRoute::turnUDP: return expected == RecoverySoakRoute::turnUDP;
    case RecoverySoakObservedRoute::turnTLS: return expected == RecoverySoakRoute::turnTLS;
    case RecoverySoakObservedRoute::unknown: return false;
  }
  return false;
}

// Both bounds are inclusive, so a round trip or CPU reading of exactly 0 passes; NaN and
// infinities do not.
bool inRange(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

}  // namespace

// The token and the manifest copy must be initialised before the accumulator, which moves the
// parameter away. Initialisation follows the declaration order in the class, so keep the
// accumulator declared after both.
RecoverySoakSessionRecorder::RecoverySoakSessionRecorder(RecoverySoakRunManifest manifest,
                                                         RecoverySoakCaptureConfiguration captureConfiguration)
    : token_(RecoverySoakSessionToken::fromManifest(manifest)),
      manifest_(manifest),
      accumulator_(std::move(manifest), captureConfiguration) {}

// Only checks; moving the clock is left to the callers. After an accepted callback at 500, another
// at 500 is refused and 501 passes. A time of 0 is refused even for the first callback.
std::optional<Rejection> RecoverySoakSessionRecorder::guard(const RecoverySoakSessionToken& token,
                                                            std::uint64_t callbackMicros) {
  if (token != token_) return Rejection::staleGeneration;
  if (callbackMicros == 0 || (lastCallbackMicros_ && callbackMicros <= *lastCallbackMicros_)) {
    return Rejection::nonMonotonicCallback;
  }
  return std::nullopt;
}

Result RecoverySoakSessionRecorder::recordDeferral(Deferral reason) {
  (void)saturatingIncrement(summary_.deferredStatsCount);
  countIn(summary_.deferralCounts, reason);
  return Result::deferred(reason);
}

// Counts refusals made by the recorder itself; submit counts those of the accumulator separately.
Result RecoverySoakSessionRecorder::recordRejection(Rejection reason) {
  (void)saturatingIncrement(summary_.rejectedCallbackCount);
  countIn(summary_.rejectionCounts, reason);
  return Result::rejected(reason);
}

// The sequence advances only on acceptance, so a refused observation leaves its number to the next
// one and the accepted observations are numbered without gaps from 1.
Result RecoverySoakSessionRecorder::submit(const RecoverySoakEvent& event, std::uint64_t callbackMicros) {
  if (nextSequence_ == kLastSequence) return recordRejection(Rejection::sequenceExhausted);
  const RecoverySoakRecordResult recorded =
      accumulator_.record(RecoverySoakObservation{manifest_, nextSequence_, callbackMicros, event});
  if (!recorded.isAccepted()) {
    (void)saturatingIncrement(summary_.accumulatorRejectionCount);
    return Result::accumulatorRejected(*recorded.rejectionReason());
  }
  ++nextSequence_;
  // A refused event leaves the clock alone, so the caller may retry it with the same time.
  lastCallbackMicros_ = callbackMicros;
  (void)saturatingIncrement(summary_.acceptedObservationCount);
  return Result::accepted();
}

Result RecoverySoakSessionRecorder::recordEvent(const RecoverySoakEvent& event, const RecoverySoakSessionToken& token,
                                                std::uint64_t callbackMicros) {
  // Returned without counting, so the summary stays equal to the copy inside the artifact.
  if (finalArtifact_) return Result::rejected(Rejection::alreadyFinalized);
  if (auto refused = guard(token, callbackMicros)) return recordRejection(*refused);
  Result result = submit(event, callbackMicros);
  // The flag follows accepted events only; a refused recovery start does not stop the statistics.
  if (result.kind == Result::Kind::accepted) {
    switch (event.kind()) {
      case RecoverySoakEvent::Kind::connectionUsableMediaReady:
      case RecoverySoakEvent::Kind::recoveryUsableMediaRestored: usableMediaReady_ = true; break;
      case RecoverySoakEvent::Kind::recoveryStarted: usableMediaReady_ = false; break;
      default: break;
    }
  }
  return result;
}

Result RecoverySoakSessionRecorder::recordStats(const RecoverySoakWebRTCStatsInput& input,
                                                const RecoverySoakSessionToken& token, std::uint64_t callbackMicros) {
  if (finalArtifact_) return Result::rejected(Rejection::alreadyFinalized);
  if (auto refused = guard(token, callbackMicros)) return recordRejection(*refused);
  // A statistics callback moves the clock whatever becomes of it.
  lastCallbackMicros_ = callbackMicros;
  return evaluateStats(input, callbackMicros);
}

// Checks run from context to content: media, route and condition first, then the values, then the
// comparison with the baseline. An input that fails before the comparison never replaces the
// baseline.
Result RecoverySoakSessionRecorder::evaluateStats(const RecoverySoakWebRTCStatsInput& input,
                                                  std::uint64_t callbackMicros) {
  const RecoverySoakCondition& condition = manifest_.condition();
  const bool pad = manifest_.endpoint() == RecoverySoakEndpoint::pad;
  if (!usableMediaReady_) return recordDeferral(Deferral::mediaNotUsable);
  // A route or condition not known yet is a deferral, while one known to differ from the manifest
  // is a rejection.
  if (input.observedRoute == RecoverySoakObservedRoute::unknown) return recordDeferral(Deferral::routeUnknown);
  if (!routeMatches(input.observedRoute, condition.route())) return recordRejection(Rejection::routeMismatch);
  if (!input.observedRuntimeCondition.isComplete()) return recordDeferral(Deferral::runtimeConditionIncomplete);
  if (!input.observedRuntimeCondition.matches(condition)) return recordRejection(Rejection::runtimeConditionMismatch);
  if (input.reportTimestampMicros == 0) return recordRejection(Rejection::invalidRuntimeSample);
  // The dereferences below rely on this check. The round trip stays optional, and the dropped
  // count is required on the pad only.
  if (!input.framesPerSecond || !input.cumulativeFramesPresented || !input.residentMemoryBytes ||
      !input.processCPUPercent || (pad && !input.cumulativeFramesDropped)) {
    return recordDeferral(Deferral::incompleteSample);
  }
  const double fps = *input.framesPerSecond;
  // The rate must be above 0 because the jitter formula divides by it.
  const bool fpsValid = std::isfinite(fps) && fps > 0 && fps <= RecoverySoakPerformanceSample::kMaximumFramesPerSecond;
  const bool roundTripValid = !input.inputRoundTripMilliseconds ||
                              inRange(*input.inputRoundTripMilliseconds, 0, RecoverySoakPerformanceSample::kMaximumMilliseconds);
  const bool memoryValid = *input.residentMemoryBytes >= 1 &&
                           *input.residentMemoryBytes <= RecoverySoakPerformanceSample::kMaximumResidentMemoryBytes;
  const bool cpuValid = inRange(*input.processCPUPercent, 0, RecoverySoakPerformanceSample::kMaximumProcessCPUPercent);
  if (!fpsValid || !roundTripValid || !memoryValid || !cpuValid) return recordRejection(Rejection::invalidRuntimeSample);

  if (!previousStats_) {
    previousStats_ = input;
    return recordDeferral(Deferral::baselineRequired);
  }
  // A copy, because the baseline is overwritten below before the differences are taken.
  const RecoverySoakWebRTCStatsInput previous = *previousStats_;
  // The newer baseline is kept, and the unsigned timestamp difference below cannot wrap.
  if (input.reportTimestampMicros <= previous.reportTimestampMicros) return recordDeferral(Deferral::staleReportTimestamp);
  if (!previous.cumulativeFramesPresented) return recordDeferral(Deferral::incompleteSample);
  // A total falling from 9000 to 40 means the counter restarted. The input becomes the new
  // baseline; otherwise later reports would keep being deferred until they reached 9000 again.
  if (*input.cumulativeFramesPresented < *previous.cumulativeFramesPresented) {
    previousStats_ = input;
    return recordDeferral(Deferral::counterReset);
  }
  // Stays empty when neither input carries a dropped count, which only a non-pad endpoint can
  // reach.
  std::optional<std::uint64_t> droppedDelta;
  if (previous.cumulativeFramesDropped && input.cumulativeFramesDropped) {
    if (*input.cumulativeFramesDropped < *previous.cumulativeFramesDropped) {
      previousStats_ = input;
      return recordDeferral(Deferral::counterReset);
    }
    droppedDelta = *input.cumulativeFramesDropped - *previous.cumulativeFramesDropped;
  } else if (previous.cumulativeFramesDropped || pad || input.cumulativeFramesDropped) {
    previousStats_ = input;
    return recordDeferral(Deferral::incompleteSample);
  }
  // Moved before the remaining checks, so the next pair starts here even if this one yields no
  // sample.
  previousStats_ = input;
  const std::uint64_t presentedDelta = *input.cumulativeFramesPresented - *previous.cumulativeFramesPresented;
  // At least one new frame is needed to divide by, and the upper limit keeps the 32-bit casts
  // below lossless.
  if (presentedDelta < 1 || presentedDelta > kMaximumFrameDelta || (droppedDelta && *droppedDelta > kMaximumFrameDelta)) {
    return recordDeferral(Deferral::incompleteSample);
  }
  // The mean measured frame interval against the nominal interval of the reported rate.
  const double timestampDelta = static_cast<double>(input.reportTimestampMicros - previous.reportTimestampMicros);
  // For example, 50 frames in 1000000 microseconds average 20 ms; at a reported 60 frames per
  // second the nominal interval is about 16.67 ms, giving a jitter of about 3.33 ms.
  const double jitter =
      std::fabs(timestampDelta / static_cast<double>(presentedDelta) / 1000.0 - 1000.0 / fps);
  // A tiny positive rate passes the earlier check yet can make the nominal interval huge or
  // infinite.
  if (!std::isfinite(jitter) || jitter > RecoverySoakPerformanceSample::kMaximumMilliseconds) {
    return recordRejection(Rejection::invalidRuntimeSample);
  }
  RecoverySoakPerformanceSample sample;
  sample.framesPerSecond = fps;
  sample.frameJitterMilliseconds = jitter;
  sample.framesPresented = static_cast<std::uint32_t>(presentedDelta);
  if (droppedDelta) sample.framesDropped = static_cast<std::uint32_t>(*droppedDelta);
  sample.inputRoundTripMilliseconds = input.inputRoundTripMilliseconds;
  sample.residentMemoryBytes = *input.residentMemoryBytes;
  sample.processCPUPercent = *input.processCPUPercent;
  return submit(RecoverySoakEvent::performance(sample), callbackMicros);
}

RecoverySoakSessionFinishResult RecoverySoakSessionRecorder::finish(const RecoverySoakSessionFinishReason& reason,
                                                                    const RecoverySoakSessionToken& token,
                                                                    std::uint64_t callbackMicros) {
  using Finish = RecoverySoakSessionFinishResult;
  // Comes before the token and clock checks, so a repeated call gets the artifact whatever it
  // presents.
  if (finalArtifact_) return Finish{Finish::Kind::alreadyFinalized, finalArtifact_, {}, {}};
  if (auto refused = guard(token, callbackMicros)) {
    (void)recordRejection(*refused);
    return Finish{Finish::Kind::rejected, {}, *refused, {}};
  }
  // Tested ahead of submit so that an exhausted run is refused before the summary is marked as
  // stopped.
  if (nextSequence_ == kLastSequence) {
    (void)recordRejection(Rejection::sequenceExhausted);
    return Finish{Finish::Kind::rejected, {}, Rejection::sequenceExhausted, {}};
  }
  RecoverySoakEvent closing = RecoverySoakEvent::finishedCleanly();
  switch (reason.kind) {
    case RecoverySoakSessionFinishReason::Kind::cleanStop:
      // A clean stop is known as such even when its closing event is refused.
      summary_.finalizedByStop = true;
      break;
    case RecoverySoakSessionFinishReason::Kind::crash: closing = RecoverySoakEvent::crashDetected(); break;
    case RecoverySoakSessionFinishReason::Kind::conditionChanged:
      // Needs the condition to be set, as the conditionChanged factory does; it is dereferenced
      // unchecked.
      closing = RecoverySoakEvent::conditionTransition(*reason.condition);
      break;
  }
  const Result submitted = submit(closing, callbackMicros);
  switch (submitted.kind) {
    case Result::Kind::accepted:
      // Built after submit, so the snapshot and the accepted count include the closing event.
      finalArtifact_ = makeFinalArtifact();
      return Finish{Finish::Kind::finalized, finalArtifact_, {}, {}};
    case Result::Kind::rejected: return Finish{Finish::Kind::rejected, {}, submitted.rejection, {}};
    // Stands for an accumulator refusal, since submit never defers. The clock and sequence have
    // not moved, so finish can be tried again with the same time.
    default: return Finish{Finish::Kind::accumulatorRejected, {}, {}, submitted.accumulatorRejection};
  }
}

RecoverySoakFinalArtifact RecoverySoakSessionRecorder::makeFinalArtifact() const {
  RecoverySoakSnapshot snapshot = accumulator_.snapshot();
  // Evaluated while the snapshot is still intact; it is moved into the artifact afterwards.
  RecoverySoakGateEvaluation evaluation =
      RecoverySoakGateEvaluator::evaluate(snapshot, RecoverySoakGatePolicy::defaultPolicy());
  return RecoverySoakFinalArtifact{std::move(snapshot), std::move(evaluation), summary_};
}

}  // namespace vesk::qualification
