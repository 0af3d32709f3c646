/*
 * Drives one run through a small state machine, from waiting for a connection through connecting,
 * connected and recovering to finalized, and gathers its statistics on the way. An observation
 * passes the manifest, sequence and time checks in record, then isAcceptable judges it against the
 * current phase without changing anything, and apply makes the change. apply repeats none of those
 * checks, so it must run only after them. Time is credited to a route when a connected segment
 * closes, either because a recovery starts or because the run ends.
 */
#include "core/qualification/RecoverySoakAccumulator.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/qualification/SaturatingCounter.h"

namespace vesk::qualification {

// Decides whether a sample may reach the histograms and sums. Each floating-point field must be
// finite and in range; an absent input round trip is acceptable, an out-of-range one is not.
bool RecoverySoakPerformanceSample::isValid(const RecoverySoakPerformanceSample& s) {
  const auto within = [](double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; };
  // Written out because the lower end is exclusive here: a rate of 0 is refused, while the fields
  // checked with within may be 0.
  if (!(std::isfinite(s.framesPerSecond) && s.framesPerSecond > 0 && s.framesPerSecond <= kMaximumFramesPerSecond)) {
    return false;
  }
  // -0.0 >= 0 holds, so a negative zero counts as 0.
  if (!within(s.frameJitterMilliseconds, 0, kMaximumMilliseconds)) return false;
  if (s.framesPresented == 0) return false;
  if (s.inputRoundTripMilliseconds && !within(*s.inputRoundTripMilliseconds, 0, kMaximumMilliseconds)) return false;
  if (s.residentMemoryBytes < 1 || s.residentMemoryBytes > kMaximumResidentMemoryBytes) return false;
  return within(s.processCPUPercent, 0, kMaximumProcessCPUPercent);
}

// Both series get the full configured capacity, so together they can retain twice that number of
// durations.
RecoverySoakAccumulator::RecoverySoakAccumulator(RecoverySoakRunManifest manifest,
                                                 RecoverySoakCaptureConfiguration captureConfiguration)
    : manifest_(std::move(manifest)),
      captureConfiguration_(captureConfiguration),
      successfulReconnectDurations_(captureConfiguration.maximumRetainedRecoveryDurations()),
      failedRecoveryDurations_(captureConfiguration.maximumRetainedRecoveryDurations()) {}

// The checks run from the outside in and the first failure names the reason, so an observation
// with a foreign manifest and an old sequence is counted only as a manifest mismatch.
RecoverySoakRecordResult RecoverySoakAccumulator::record(const RecoverySoakObservation& observation) {
  using Reason = RecoverySoakRejectionReason;
  // A finished run answers everything alike and counts nothing, so late stragglers cannot turn a
  // clean run into a contract violation.
  if (state_.phase == Phase::finalized) return RecoverySoakRecordResult::rejected(Reason::alreadyFinalized);
  if (observation.manifest != manifest_) return reject(Reason::manifestMismatch);
  // Sequences start at 1 and must rise, but gaps are fine: after 5, 9 is accepted and a later 7 is
  // stale.
  if (observation.sequence == 0 || (lastSequence_ && observation.sequence <= *lastSequence_)) {
    return reject(Reason::staleSequence);
  }
  // Equal times are refused too. Later subtractions of an earlier accepted time from the current
  // one rely on this strict rise to avoid unsigned wrap-around.
  if (observation.monotonicMicros == 0 || (lastAcceptedMicros_ && observation.monotonicMicros <= *lastAcceptedMicros_)) {
    return reject(Reason::nonMonotonicTimestamp);
  }
  if (!isAcceptable(observation.event)) {
    // A malformed sample is reported as such in any phase; a valid one that arrives while not
    // connected is an invalid transition.
    const RecoverySoakPerformanceSample* sample = observation.event.sample();
    return reject(sample && !RecoverySoakPerformanceSample::isValid(*sample) ? Reason::invalidSample
                                                                             : Reason::invalidStateTransition);
  }
  // Set once, by whichever event is accepted first, and from then on the zero point for the memory
  // warm-up and trend.
  if (!firstAcceptedMicros_) firstAcceptedMicros_ = observation.monotonicMicros;
  lastAcceptedMicros_ = observation.monotonicMicros;
  lastSequence_ = observation.sequence;
  apply(observation.event, observation.monotonicMicros);
  return RecoverySoakRecordResult::accepted();
}

// Answers from the phase, the pinned scenario and route, and the two trigger flags. Adding an
// event kind means adding a case both here and in apply.
bool RecoverySoakAccumulator::isAcceptable(const RecoverySoakEvent& event) const {
  using Kind = RecoverySoakEvent::Kind;
  const RecoverySoakScenario scenario = manifest_.condition().scenario();
  const RecoverySoakRoute route = manifest_.condition().route();
  const bool disruption = scenario != RecoverySoakScenario::steady;
  const bool connected = state_.phase == Phase::connected;
  const bool recovering = state_.phase == Phase::recovering;
  const bool armed = scenarioTriggerArmed_;
  switch (event.kind()) {
    // After a failed attempt a disruption run may try again, while a steady run can then only
    // finish, crash or change condition.
    case Kind::connectionAttemptStarted:
      // A steady run has exactly one attempt.
      return state_.phase == Phase::awaitingConnection &&
             (scenario != RecoverySoakScenario::steady || connectionAttempts_ == 0);
    case Kind::connectionUsableMediaReady:
    case Kind::connectionAttemptFailed:
      return state_.phase == Phase::connecting;
    case Kind::foregroundExitObserved:
      // Exit and return must alternate, and only the return arms the trigger. Once armed, no
      // further cycle is accepted until a recovery has used it up.
      return scenario == RecoverySoakScenario::foregroundRecovery && connected && !foregroundExitPending_ && !armed;
    case Kind::foregroundReturnObserved:
      return scenario == RecoverySoakScenario::foregroundRecovery && connected && foregroundExitPending_ && !armed;
    case Kind::networkPathTransitionObserved: {
      // Only a real change that ends on the pinned route counts. With turnUDP pinned, p2p to
      // turnUDP passes, while turnUDP to p2p and turnUDP to turnUDP do not.
      const auto* path = event.pathTransition();
      return scenario == RecoverySoakScenario::networkTransition && connected && path->from != path->to &&
             path->to == route && !armed;
    }
    case Kind::udpBlockVerified:
      return scenario == RecoverySoakScenario::udpBlocked && route == RecoverySoakRoute::turnTLS && connected && !armed;
    case Kind::recoveryStarted:
      return disruption && connected && armed;
    case Kind::recoveryUsableMediaRestored:
    case Kind::recoveryFailed:
      return disruption && recovering;
    case Kind::crashDetected:
      // Accepted in every phase that gets this far, since record has already turned away finalized
      // runs.
      return true;
    case Kind::finishedCleanly:
      // An attempt or recovery in progress must first succeed or fail. A run that never connected
      // can still finish cleanly.
      return connected || state_.phase == Phase::awaitingConnection;
    case Kind::conditionTransition:
      // Reporting the pinned condition again is refused, because accepting this event ends the
      // run.
      return *event.condition() != manifest_.condition();
    case Kind::performance:
      return connected && RecoverySoakPerformanceSample::isValid(*event.sample());
  }
  return false;
}

void RecoverySoakAccumulator::apply(const RecoverySoakEvent& event, std::uint64_t now) {
  using Kind = RecoverySoakEvent::Kind;
  switch (event.kind()) {
    case Kind::connectionAttemptStarted:
      increment(connectionAttempts_);
      state_ = {Phase::connecting, now};
      return;
    case Kind::connectionUsableMediaReady:
      increment(successfulConnections_);
      state_ = {Phase::connected, now};
      // Forgetting the last sample keeps the time between two segments out of the coverage and the
      // maximum gap.
      lastPerformanceMicrosInConnectedSegment_.reset();
      return;
    case Kind::connectionAttemptFailed:
      increment(failedConnections_);
      state_ = {Phase::awaitingConnection, now};
      return;
    case Kind::foregroundExitObserved:
      foregroundExitPending_ = true;
      return;
    case Kind::foregroundReturnObserved:
      foregroundExitPending_ = false;
      scenarioTriggerArmed_ = true;
      increment(foregroundCycleCount_);
      return;
    case Kind::networkPathTransitionObserved:
      scenarioTriggerArmed_ = true;
      increment(networkPathTransitionCount_);
      // Only the latest transition is kept; the counter tells how many there were.
      lastNetworkTransitionFrom_ = event.pathTransition()->from;
      lastNetworkTransitionTo_ = event.pathTransition()->to;
      return;
    case Kind::udpBlockVerified:
      scenarioTriggerArmed_ = true;
      increment(udpBlockVerificationCount_);
      return;
    case Kind::recoveryStarted:
      // Must come before state_ is replaced, because it reads the connected phase and its start
      // time from there.
      closeSegment(now);
      // A recovery is also a connection attempt.
      increment(connectionAttempts_);
      increment(recoveryAttempts_);
      // Using up the trigger here means the next recovery needs a new one.
      scenarioTriggerArmed_ = false;
      state_ = {Phase::recovering, now};
      lastPerformanceMicrosInConnectedSegment_.reset();
      return;
    case Kind::recoveryUsableMediaRestored:
      // sinceMicros still holds the start of the recovery, so the duration is taken before state_
      // changes. A start at 5,000,000 and a restore at 5,800,000 append 800,000, and the new
      // segment begins at the restore, leaving the recovery itself credited to no route.
      successfulReconnectDurations_.append(now - state_.sinceMicros);
      increment(successfulConnections_);
      increment(successfulRecoveries_);
      state_ = {Phase::connected, now};
      lastPerformanceMicrosInConnectedSegment_.reset();
      return;
    case Kind::recoveryFailed:
      failedRecoveryDurations_.append(now - state_.sinceMicros);
      increment(failedConnections_);
      increment(failedRecoveries_);
      // A failed recovery drops back to waiting, so the run goes on through an ordinary connection
      // attempt that needs no trigger.
      state_ = {Phase::awaitingConnection, now};
      lastPerformanceMicrosInConnectedSegment_.reset();
      return;
    case Kind::crashDetected:
      increment(crashCount_);
      finalize(RecoverySoakTermination::crashed, now);
      return;
    case Kind::finishedCleanly:
      finalize(RecoverySoakTermination::clean, now);
      return;
    case Kind::conditionTransition:
      countTransitions(*event.condition());
      finalize(RecoverySoakTermination::conditionChanged, now);
      return;
    case Kind::performance:
      recordPerformance(*event.sample(), now);
      return;
  }
}

// Expects a sample that isValid has passed, in the connected phase. Optional fields have their own
// sample counters, because their totals can cover fewer samples than the overall count.
void RecoverySoakAccumulator::recordPerformance(const RecoverySoakPerformanceSample& s, std::uint64_t now) {
  increment(performanceSampleCount_);
  if (s.inputRoundTripMilliseconds) increment(inputRoundTripSampleCount_);
  add(frameCountPresented_, s.framesPresented);
  framesPerSecond_.record(s.framesPerSecond);
  frameJitter_.record(s.frameJitterMilliseconds);
  if (s.framesDropped) {
    // The fraction is of all frames, not of those presented: 95 presented and 5 dropped give 5 /
    // 100 = 0.05.
    const std::uint64_t frames = std::uint64_t{s.framesPresented} + *s.framesDropped;
    if (frames != 0) {
      increment(frameDropSampleCount_);
      add(frameCountDropped_, *s.framesDropped);
      frameDropFraction_.record(static_cast<double>(*s.framesDropped) / static_cast<double>(frames));
    }
  }
  if (s.inputRoundTripMilliseconds) inputRoundTrip_.record(*s.inputRoundTripMilliseconds);
  processCPU_.record(s.processCPUPercent);
  // Only gaps between two samples of one connected segment count as covered time.
  if (lastPerformanceMicrosInConnectedSegment_) {
    // Samples at 10 s, 12 s and 17 s of one segment add 2 s and 5 s, so the coverage is 7 s and
    // the maximum gap 5 s. The stretches before the first and after the last sample are not
    // covered.
    const std::uint64_t gap = now - *lastPerformanceMicrosInConnectedSegment_;
    add(eligiblePerformanceCoverageMicros_, gap);
    maximumPerformanceSampleGapMicros_ = std::max(maximumPerformanceSampleGapMicros_.value_or(0), gap);
  }
  lastPerformanceMicrosInConnectedSegment_ = now;
  const std::uint64_t elapsed = now - *firstAcceptedMicros_;
  // The limit is inclusive, and the trend gets the time since the first accepted observation, not
  // since the end of the warm-up.
  if (elapsed >= captureConfiguration_.memoryWarmupMicros()) memoryTrend_.record(s.residentMemoryBytes, elapsed);
}

// Each differing field counts separately, so one event that changes both route and codec raises
// two counters.
void RecoverySoakAccumulator::countTransitions(const RecoverySoakCondition& observed) {
  const RecoverySoakCondition& pinned = manifest_.condition();
  // A change of frame size alone counts nowhere, yet still ends the run.
  if (observed.route() != pinned.route()) increment(routeTransitionCount_);
  if (observed.scenario() != pinned.scenario()) increment(scenarioTransitionCount_);
  if (observed.profile() != pinned.profile()) increment(profileTransitionCount_);
  if (observed.codec() != pinned.codec()) increment(codecTransitionCount_);
  if (observed.configurationGeneration() != pinned.configurationGeneration()) increment(configurationTransitionCount_);
  if (observed.featureFlags() != pinned.featureFlags()) increment(featureModeTransitionCount_);
  if (observed.thermalState() != pinned.thermalState()) increment(thermalTransitionCount_);
}

// Credits the open connected segment to the manifest's route, whatever path the network took.
void RecoverySoakAccumulator::closeSegment(std::uint64_t now) {
  // Ending a run while waiting, connecting or recovering credits no route time.
  if (state_.phase != Phase::connected) return;
  if (now < state_.sinceMicros) {
    arithmeticOverflowed_ = true;
    return;
  }
  const std::uint64_t elapsed = now - state_.sinceMicros;
  switch (manifest_.condition().route()) {
    case RecoverySoakRoute::p2p:
      add(routeP2PMicros_, elapsed);
      break;
    case RecoverySoakRoute::turnUDP:
      add(routeTurnUDPMicros_, elapsed);
      break;
    case RecoverySoakRoute::turnTLS:
      add(routeTurnTLSMicros_, elapsed);
      break;
  }
}

// Closes the segment before overwriting the phase, as its start time would otherwise be lost.
// record refuses everything afterwards, so this runs at most once per run.
void RecoverySoakAccumulator::finalize(RecoverySoakTermination termination, std::uint64_t now) {
  closeSegment(now);
  lastPerformanceMicrosInConnectedSegment_.reset();
  increment(finalizationCount_);
  state_ = {Phase::finalized, now, termination};
}

RecoverySoakRecordResult RecoverySoakAccumulator::reject(RecoverySoakRejectionReason reason) {
  increment(rejectedObservationCount_);
  // The map creates a zero entry on first use, so reasons that never occurred have no entry.
  increment(rejectionCounts_[reason]);
  return RecoverySoakRecordResult::rejected(reason);
}

// The overflow flag is never cleared, so one saturated counter marks the rest of the run. The
// histograms, trend and duration series keep flags of their own.
void RecoverySoakAccumulator::increment(std::uint64_t& counter) {
  if (!saturatingIncrement(counter)) arithmeticOverflowed_ = true;
}

void RecoverySoakAccumulator::add(std::uint64_t& counter, std::uint64_t amount) {
  if (!saturatingAdd(counter, amount)) arithmeticOverflowed_ = true;
}

}  // namespace vesk::qualification
