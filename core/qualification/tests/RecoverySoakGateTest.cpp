/*
 * Drives the gate evaluator with snapshots of simulated runs and checks which failures it reports
 * and whether the run passes, fails or lacks evidence. Two base snapshots come from long steady
 * runs and one from a recovery campaign, each fed event by event through the accumulator. The
 * table tests then copy a base snapshot, alter the fields under test and evaluate the copy, which
 * reaches states that would be slow or impossible to produce by feeding events. The last tests
 * build the threshold policy itself and check which arguments its factory refuses.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/qualification/RecoverySoakAccumulator.h"
#include "core/qualification/RecoverySoakGateEvaluator.h"
#include "core/qualification/RecoverySoakGatePolicy.h"
#include "core/qualification/tests/SoakTestSupport.h"

namespace vesk::qualification {
namespace {

using testing::goodSample;
using testing::runOf;
using testing::SoakFeeder;
using Ev = RecoverySoakEvent;
using F = RecoverySoakGateFailure;
using Status = RecoverySoakGateStatus;

// How `steadyRun` closes the run. `rejection` still finishes cleanly but has one refused
// observation before that, and `stillRunning` sends no final event, which leaves the last
// connected segment uncredited.
enum class Ending { clean, crash, conditionChange, stillRunning, rejection };

// A two-hour steady run: connect, then 3,600 samples (3,599 gaps of 2.001 s, so the covered time
// reaches the two hours), memory creeping up 1 MB per hour, then the given ending.
RecoverySoakSnapshot steadyRun(RecoverySoakEndpoint endpoint, Ending ending = Ending::clean) {
  auto spec = runOf(RecoverySoakScenario::steady, RecoverySoakRoute::turnUDP, endpoint);
  if (endpoint == RecoverySoakEndpoint::pad) spec.condition.featureFlags.retinaFlowMode = RecoverySoakRetinaFlowMode::off;
  RecoverySoakAccumulator accumulator(spec.build(), RecoverySoakCaptureConfiguration::defaultConfiguration());
  SoakFeeder feeder(accumulator);
  feeder.connect();
  // The first sample opens the coverage but adds none, so 3,599 gaps × 2.001 s give 7,201.599 s.
  // Gaps of 2 s would give 7,198 s and miss the required 7,200 s.
  for (int i = 0; i < 3'600; ++i) {
    // Growing by the same 556 bytes per sample keeps the memory line straight, so leaving out the
    // samples of the warm-up does not change its slope.
    RecoverySoakPerformanceSample sample = goodSample(400'000'000 + static_cast<std::uint64_t>(i) * 556);
    sample.framesDropped = i % 10 == 0 ? 1 : 0;  // 360 of 432,000 frames
    // The 20 ms spikes fall on 72 of 3,600 samples, or 2 %, so they lie beyond the 95th percentile
    // and the p95 comes from the 3 ms samples.
    sample.frameJitterMilliseconds = i % 50 == 0 ? 20 : 3;
    EXPECT_TRUE(feeder.feed(Ev::performance(sample), 2'001'000).isAccepted());
  }
  switch (ending) {
    case Ending::clean:
      EXPECT_TRUE(feeder.feed(Ev::finishedCleanly()).isAccepted());
      break;
    case Ending::crash:
      EXPECT_TRUE(feeder.feed(Ev::crashDetected()).isAccepted());
      break;
    case Ending::conditionChange: {
      // Only the thermal state differs from the pinned condition. A transition to the identical
      // condition would be refused and the run would stay open.
      testing::ConditionSpec hot = spec.condition;
      hot.thermalState = RecoverySoakThermalState::serious;
      EXPECT_TRUE(feeder.feed(Ev::conditionTransition(hot.build())).isAccepted());
      break;
    }
    case Ending::rejection:
      // Thousands of observations have gone before, so sequence 1 is stale even though its time is
      // later. The refusal changes no run state, so the clean finish that follows is still
      // accepted and the snapshot carries one rejected observation.
      EXPECT_FALSE(feeder.feedAt(Ev::finishedCleanly(), 1, feeder.nowMicros() + 1).isAccepted());
      EXPECT_TRUE(feeder.feed(Ev::finishedCleanly()).isAccepted());
      break;
    case Ending::stillRunning:
      break;
  }
  return accumulator.snapshot();
}

class SteadyGateTest : public ::testing::Test {
 protected:
  // Each base run takes over 3,600 observations, so both are built once for the suite and shared.
  // Tests must alter copies, not `*host_` or `*pad_`, or later tests would see the change.
  static void SetUpTestSuite() {
    host_ = new RecoverySoakSnapshot(steadyRun(RecoverySoakEndpoint::host));
    pad_ = new RecoverySoakSnapshot(steadyRun(RecoverySoakEndpoint::pad));
  }
  static void TearDownTestSuite() {
    delete host_;
    delete pad_;
  }
  static RecoverySoakGateEvaluation evaluate(const RecoverySoakSnapshot& snapshot) {
    return RecoverySoakGateEvaluator::evaluate(snapshot, RecoverySoakGatePolicy::defaultPolicy());
  }

  static inline RecoverySoakSnapshot* host_ = nullptr;
  static inline RecoverySoakSnapshot* pad_ = nullptr;
};

TEST_F(SteadyGateTest, TwoHourHostRunPasses) {
  const RecoverySoakGateEvaluation evaluation = evaluate(*host_);
  EXPECT_EQ(evaluation.failures, std::set<F>{});
  EXPECT_EQ(evaluation.status, Status::passed);
  EXPECT_TRUE(evaluation.passed);
  EXPECT_EQ(evaluation.kind, RecoverySoakGateKind::steadySoak);
  EXPECT_EQ(evaluation.requiredDurationMicros, 7'200'000'000u);
  EXPECT_EQ(host_->performanceSampleCount, 3'600u);
  EXPECT_GE(host_->eligiblePerformanceCoverageMicros, 7'200'000'000u);
  EXPECT_EQ(evaluation.measuredHostCPUP95Percent, 10);
  EXPECT_EQ(evaluation.measuredMinimumFramesPerSecond, 60);
  EXPECT_EQ(evaluation.measuredFrameTimingVariationP95Milliseconds, 4);
  ASSERT_TRUE(evaluation.measuredMemorySlopeBytesPerHour.has_value());
  EXPECT_NEAR(*evaluation.measuredMemorySlopeBytesPerHour, 556.0 * 3'600 / 2.001, 1);
  // Round trips and frame drops are judged for the pad only, so the host evaluation leaves both
  // unset even though its samples carry these values.
  EXPECT_FALSE(evaluation.measuredPadInputRoundTripP95Milliseconds.has_value());
  EXPECT_FALSE(evaluation.measuredAggregateFrameDropFraction.has_value());
  EXPECT_EQ(evaluation.measuredConnectionSuccessFraction, 1.0);
}

TEST_F(SteadyGateTest, TwoHourPadRunPasses) {
  const RecoverySoakGateEvaluation evaluation = evaluate(*pad_);
  EXPECT_EQ(evaluation.failures, std::set<F>{});
  EXPECT_EQ(evaluation.status, Status::passed);
  // Dropped frames are divided by presented plus dropped ones: 3,600 samples × 120 frames make
  // 432,000 presented, and 360 more were dropped.
  EXPECT_EQ(evaluation.measuredAggregateFrameDropFraction, 360.0 / 432'360.0);
  EXPECT_EQ(evaluation.measuredPadInputRoundTripP95Milliseconds, 50);
  EXPECT_FALSE(evaluation.measuredHostCPUP95Percent.has_value());
}

// Verify how a run's ending decides its status.
TEST_F(SteadyGateTest, EndingsOfTheRun) {
  struct Case {
    const char* name;
    Ending ending;
    std::set<F> failures;
    Status status;
  };
  // A crash and a condition change close the connected segment and so keep its time, which is why
  // neither adds a duration failure. The run without an ending is just as long, but its time is
  // not credited until the segment closes, so it lacks evidence rather than having failed.
  const std::vector<Case> cases = {
      {"crash", Ending::crash, {F::notCleanlyFinalized, F::crashDetected}, Status::failed},
      {"condition change", Ending::conditionChange, {F::notCleanlyFinalized, F::conditionChanged}, Status::failed},
      {"one rejected observation", Ending::rejection, {F::contractViolation}, Status::failed},
      {"still running",
       Ending::stillRunning,
       {F::notCleanlyFinalized, F::duplicateOrMissingFinalization, F::insufficientConnectedDuration},
       Status::insufficientEvidence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RecoverySoakGateEvaluation evaluation = evaluate(steadyRun(RecoverySoakEndpoint::host, c.ending));
    EXPECT_EQ(evaluation.failures, c.failures);
    EXPECT_EQ(evaluation.status, c.status);
    EXPECT_EQ(evaluation.passed, c.status == Status::passed);
  }
}

// Verify each steady limit at its boundary, on the side that passes and the side that fails, and
// whether the failure is decisive.
TEST_F(SteadyGateTest, LimitsAndTheirBoundaries) {
  using Bend = std::function<void(RecoverySoakSnapshot&)>;
  struct Case {
    const char* name;
    bool pad;
    // Applied to a copy of the pad or host snapshot, so each row starts from a run that passes and
    // its failures stem from this change alone.
    Bend bend;
    std::set<F> failures;
    Status status;
  };
  // Every ordered comparison with NaN is false, so a plain `slope > limit` would let this value
  // through. The row that uses it demands a failure instead.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Apart from the drop fraction, a value equal to its limit passes: 55 fps, 35 ms, a 10 s gap, 15
  // % CPU, 32 MiB an hour, 256 MiB of growth. Evidence that is missing or too scarce gives
  // `insufficientEvidence`, and a measured breach gives `failed`. Absent peak growth is the
  // exception, as it adds no failure. Connected time is in microseconds, so 7,199,999,999 is 1 µs
  // short of two hours.
  const std::vector<Case> cases = {
      {"55 fps minimum passes", false, [](auto& s) { s.framesPerSecond.minimum = 55; }, {}, Status::passed},
      {"54.9 fps", false, [](auto& s) { s.framesPerSecond.minimum = 54.9; }, {F::framesPerSecondBelowThreshold},
       Status::failed},
      {"no fps", false, [](auto& s) { s.framesPerSecond.minimum.reset(); }, {F::framesPerSecondUnavailable},
       Status::insufficientEvidence},
      {"35 ms timing p95 passes", false, [](auto& s) { s.frameJitterMilliseconds.p95UpperBound = 35; }, {},
       Status::passed},
      {"50 ms timing p95", false, [](auto& s) { s.frameJitterMilliseconds.p95UpperBound = 50; },
       {F::frameTimingVariationP95AboveThreshold}, Status::failed},
      {"10 s gap passes", false, [](auto& s) { s.maximumPerformanceSampleGapMicros = 10'000'000; }, {},
       Status::passed},
      {"gap above 10 s", false, [](auto& s) { s.maximumPerformanceSampleGapMicros = 10'000'001; },
       {F::excessivePerformanceSampleGap}, Status::failed},
      {"no gap evidence", false, [](auto& s) { s.maximumPerformanceSampleGapMicros.reset(); },
       {F::missingPerformanceGapEvidence}, Status::insufficientEvidence},
      {"short connected time", false, [](auto& s) { s.routeDurations.turnUDPMicros = 7'199'999'999; },
       {F::insufficientConnectedDuration}, Status::insufficientEvidence},
      {"short connected time, finalized twice", false,
       [](auto& s) {
         // A run that was not finalized at all merely lacks evidence, but a second finalization
         // cannot be mended by more evidence. This row therefore ends as `failed`, although the
         // missing connected time alone would not cause that.
         s.routeDurations.turnUDPMicros = 0;
         s.finalizationCount = 2;
       },
       {F::insufficientConnectedDuration, F::duplicateOrMissingFinalization}, Status::failed},
      {"time on another route does not count", false,
       [](auto& s) { std::swap(s.routeDurations.turnUDPMicros, s.routeDurations.p2pMicros); },
       {F::insufficientConnectedDuration}, Status::insufficientEvidence},
      {"short coverage", false, [](auto& s) { s.eligiblePerformanceCoverageMicros = 7'199'999'999; },
       {F::insufficientEligibleCoverage}, Status::insufficientEvidence},
      {"119 samples", false, [](auto& s) { s.performanceSampleCount = 119; }, {F::insufficientPerformanceSamples},
       Status::insufficientEvidence},
      {"CPU p95 absent", false, [](auto& s) { s.processCPUPercent.p95UpperBound.reset(); }, {F::hostCPUP95Unavailable},
       Status::insufficientEvidence},
      {"CPU p95 15 passes", false, [](auto& s) { s.processCPUPercent.p95UpperBound = 15; }, {}, Status::passed},
      {"CPU p95 25", false, [](auto& s) { s.processCPUPercent.p95UpperBound = 25; }, {F::hostCPUP95AboveThreshold},
       Status::failed},
      {"119 memory samples", false, [](auto& s) { s.memory.sampleCount = 119; }, {F::insufficientMemorySamples},
       Status::insufficientEvidence},
      {"slope exactly 32 MiB/h passes", false, [](auto& s) { s.memory.slopeBytesPerHour = 33'554'432; }, {},
       Status::passed},
      {"slope above 32 MiB/h", false, [](auto& s) { s.memory.slopeBytesPerHour = 33'554'433; },
       {F::memorySlopeAboveThreshold}, Status::failed},
      {"slope not finite", false, [nan](auto& s) { s.memory.slopeBytesPerHour = nan; },
       {F::memorySlopeAboveThreshold}, Status::failed},
      {"slope absent", false, [](auto& s) { s.memory.slopeBytesPerHour.reset(); }, {F::memorySlopeUnavailable},
       Status::insufficientEvidence},
      {"growth 256 MiB passes", false, [](auto& s) { s.memory.peakGrowthBytes = 268'435'456; }, {}, Status::passed},
      {"growth above 256 MiB", false, [](auto& s) { s.memory.peakGrowthBytes = 268'435'457; },
       {F::memoryPeakGrowthAboveThreshold}, Status::failed},
      {"growth absent adds nothing", false, [](auto& s) { s.memory.peakGrowthBytes.reset(); }, {}, Status::passed},
      {"overflow", false, [](auto& s) { s.arithmeticOverflowed = true; }, {F::arithmeticOrRetentionOverflow},
       Status::failed},
      {"transition counted", false, [](auto& s) { s.transitions.thermal = 1; }, {F::conditionChanged},
       Status::failed},
      {"crash count", false, [](auto& s) { s.crashCount = 1; }, {F::crashDetected}, Status::failed},
      {"host ignores pad limits", false,
       [](auto& s) {
         s.inputRoundTripSampleCount = 0;
         s.frameDropSampleCount = 0;
       },
       {}, Status::passed},
      {"drop fraction exactly 1 %", true,
       [](auto& s) {
         // 1,000 / (99,000 + 1,000) is exactly 0.01, and the drop limit is exclusive, so reaching
         // it already fails. The next row moves one frame across, which gives 0.00999 and passes.
         s.frameCountPresented = 99'000;
         s.frameCountDropped = 1'000;
       },
       {F::frameDropFractionAtOrAboveThreshold}, Status::failed},
      {"drop fraction just under 1 %", true,
       [](auto& s) {
         s.frameCountPresented = 99'001;
         s.frameCountDropped = 999;
       },
       {}, Status::passed},
      {"119 drop samples", true, [](auto& s) { s.frameDropSampleCount = 119; }, {F::frameDropFractionUnavailable},
       Status::insufficientEvidence},
      {"frame totals overflow", true,
       [](auto& s) {
         // Presented plus dropped no longer fits in 64 bits here. A wrapped sum would be 0 and
         // useless as a divisor, so the fraction is reported as unavailable.
         s.frameCountPresented = std::numeric_limits<std::uint64_t>::max();
         s.frameCountDropped = 1;
       },
       {F::frameDropFractionUnavailable}, Status::insufficientEvidence},
      {"input p95 150 passes", true, [](auto& s) { s.inputRoundTripMilliseconds.p95UpperBound = 150; }, {},
       Status::passed},
      {"input p95 250", true, [](auto& s) { s.inputRoundTripMilliseconds.p95UpperBound = 250; },
       {F::padInputRoundTripP95AboveThreshold}, Status::failed},
      {"input p95 absent, few samples", true,
       [](auto& s) {
         // Too few samples and an absent percentile are separate failures, and this row expects
         // both. The p95 has to be cleared by hand, since changing the count in a snapshot does
         // not recompute it.
         s.inputRoundTripSampleCount = 119;
         s.inputRoundTripMilliseconds.p95UpperBound.reset();
       },
       {F::insufficientInputRoundTripSamples, F::padInputRoundTripP95Unavailable}, Status::insufficientEvidence},
      {"pad ignores CPU", true, [](auto& s) { s.processCPUPercent.p95UpperBound = 700; }, {}, Status::passed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoverySoakSnapshot snapshot = c.pad ? *pad_ : *host_;
    c.bend(snapshot);
    const RecoverySoakGateEvaluation evaluation = evaluate(snapshot);
    EXPECT_EQ(evaluation.failures, c.failures);
    EXPECT_EQ(evaluation.status, c.status);
  }
}

// The loop casts 0 up to the case count to `F`, which relies on enumerators numbered from 0
// without gaps. A new failure changes the total only if it is classed as decisive. The two named
// checks show the split: missing scenario evidence condemns a run, whereas an absent percentile
// only leaves it undecided.
TEST(RecoverySoakGateEvaluatorTest, FifteenFailuresAreDecisive) {
  std::size_t decisive = 0;
  for (std::size_t i = 0; i < kRecoverySoakCaseCount<F>; ++i) {
    if (RecoverySoakGateEvaluator::isDecisive(static_cast<F>(i))) ++decisive;
  }
  EXPECT_EQ(decisive, 15u);
  EXPECT_TRUE(RecoverySoakGateEvaluator::isDecisive(F::missingScenarioEvidence));
  EXPECT_FALSE(RecoverySoakGateEvaluator::isDecisive(F::reconnectP95Unavailable));
}

// A foreground-recovery campaign through the accumulator: one attempt, then `recoveries`
// exit-return cycles each restored after 2 s, then a clean finish.
RecoverySoakSnapshot campaign(std::uint64_t recoveries, bool crash = false) {
  RecoverySoakAccumulator accumulator(
      runOf(RecoverySoakScenario::foregroundRecovery, RecoverySoakRoute::turnTLS).build(),
      RecoverySoakCaptureConfiguration::defaultConfiguration());
  SoakFeeder feeder(accumulator);
  feeder.connect();
  // Exit and return must both be accepted before a recovery may start, and one such pair allows
  // just one recovery, so the whole cycle is repeated. Only the 2 s between `recoveryStarted` and
  // the restore enter the reconnect duration; the 30 s and 10 s steps do not.
  for (std::uint64_t i = 0; i < recoveries; ++i) {
    EXPECT_TRUE(feeder.feed(Ev::foregroundExitObserved(), 30'000'000).isAccepted());
    EXPECT_TRUE(feeder.feed(Ev::foregroundReturnObserved(), 10'000'000).isAccepted());
    EXPECT_TRUE(feeder.feed(Ev::recoveryStarted()).isAccepted());
    EXPECT_TRUE(feeder.feed(Ev::recoveryUsableMediaRestored(), 2'000'000).isAccepted());
  }
  EXPECT_TRUE(feeder.feed(crash ? Ev::crashDetected() : Ev::finishedCleanly()).isAccepted());
  return accumulator.snapshot();
}

class RecoveryGateTest : public ::testing::Test {
 protected:
  // 99 recoveries plus the first connection make 100 connection attempts, since each recovery
  // counts as an attempt as well. That is exactly the minimum, so one recovery fewer would leave
  // too few attempts.
  static void SetUpTestSuite() { passing_ = new RecoverySoakSnapshot(campaign(99)); }
  static void TearDownTestSuite() { delete passing_; }
  static RecoverySoakGateEvaluation evaluate(const RecoverySoakSnapshot& snapshot) {
    return RecoverySoakGateEvaluator::evaluate(snapshot, RecoverySoakGatePolicy::defaultPolicy());
  }
  static inline RecoverySoakSnapshot* passing_ = nullptr;
};

TEST_F(RecoveryGateTest, HundredAttemptCampaignPasses) {
  const RecoverySoakGateEvaluation evaluation = evaluate(*passing_);
  EXPECT_EQ(passing_->episodes.connectionAttempts, 100u);
  EXPECT_EQ(evaluation.failures, std::set<F>{});
  EXPECT_EQ(evaluation.status, Status::passed);
  EXPECT_EQ(evaluation.kind, RecoverySoakGateKind::recoveryCampaign);
  EXPECT_FALSE(evaluation.requiredDurationMicros.has_value());
  EXPECT_EQ(evaluation.measuredConnectionSuccessFraction, 1.0);
  EXPECT_EQ(evaluation.measuredReconnectP95Micros, 2'000'000u);
  // A campaign on the host still reports the host measurements it has.
  EXPECT_FALSE(evaluation.measuredHostCPUP95Percent.has_value());

  const RecoverySoakGateEvaluation crashed = evaluate(campaign(99, true));
  EXPECT_EQ(crashed.failures, (std::set<F>{F::notCleanlyFinalized, F::crashDetected}));
  EXPECT_EQ(crashed.status, Status::failed);
}

// Verify the integer success requirement ceil(attempts × 9,900 / 10,000) and the recovery limits.
TEST_F(RecoveryGateTest, SuccessCountAndRecoveryLimits) {
  using Bend = std::function<void(RecoverySoakSnapshot&)>;
  // Sets both connection counts and leaves the recovery figures at those of the passing campaign,
  // so a row isolates the success check.
  const auto attempts = [](std::uint64_t a, std::uint64_t ok) {
    return [a, ok](RecoverySoakSnapshot& s) {
      s.episodes.connectionAttempts = a;
      s.episodes.successfulConnections = ok;
    };
  };
  // kMax × 9,900 does not fit in 64 bits, so the row using it holds only if the requirement is
  // worked out without wrapping.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    Bend bend;
    std::set<F> failures;
    Status status;
  };
  // 100 attempts need 99 successes. For 101 the product is 101 × 9,900 / 10,000 = 99.99, rounded
  // up to 100, so 99 are too few. Below 100 attempts the success rate is not judged at all, which
  // is why 0 successes out of 99 report only the shortage of attempts. More successes than
  // attempts cannot be a true count and fail as well.
  const std::vector<Case> cases = {
      {"100 attempts, 99 successes", attempts(100, 99), {}, Status::passed},
      {"100 attempts, 98 successes", attempts(100, 98), {F::connectionSuccessBelowThreshold}, Status::failed},
      {"101 attempts need 100", attempts(101, 99), {F::connectionSuccessBelowThreshold}, Status::failed},
      {"101 attempts, 100 successes", attempts(101, 100), {}, Status::passed},
      {"more successes than attempts", attempts(100, 101), {F::connectionSuccessBelowThreshold}, Status::failed},
      {"99 attempts skip the success check", attempts(99, 0), {F::insufficientConnectionAttempts},
       Status::insufficientEvidence},
      {"largest counts do not overflow", attempts(kMax, kMax), {}, Status::passed},
      {"19 recoveries", [](auto& s) { s.episodes.successfulRecoveries = 19; }, {F::insufficientSuccessfulRecoveries},
       Status::insufficientEvidence},
      {"p95 exactly 5 s with 20 recoveries",
       [](auto& s) {
         s.episodes.successfulRecoveries = 20;
         s.episodes.successfulReconnectDuration.p95Micros = 5'000'000;
       },
       {}, Status::passed},
      {"p95 above 5 s", [](auto& s) { s.episodes.successfulReconnectDuration.p95Micros = 5'000'001; },
       {F::reconnectP95AboveThreshold}, Status::failed},
      {"p95 absent", [](auto& s) { s.episodes.successfulReconnectDuration.p95Micros.reset(); },
       {F::reconnectP95Unavailable}, Status::insufficientEvidence},
      {"fewer cycles than recoveries", [](auto& s) { s.scenarioEvidence.foregroundCycles = 98; },
       {F::missingScenarioEvidence}, Status::failed},
      {"steady limits do not apply", [](auto& s) { s.performanceSampleCount = 0; }, {}, Status::passed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoverySoakSnapshot snapshot = *passing_;
    c.bend(snapshot);
    const RecoverySoakGateEvaluation evaluation = evaluate(snapshot);
    EXPECT_EQ(evaluation.failures, c.failures);
    EXPECT_EQ(evaluation.status, c.status);
  }
}

// A scenario is credited only with its own kind of trigger, and a network transition must also end
// on the pinned route. Most rows set 19 or 20 triggers against 20 recovery attempts: 20 suffice
// and 19 do not.
TEST(RecoverySoakGateScenarioEvidenceTest, EachScenarioNeedsItsTriggers) {
  using Route = RecoverySoakRoute;
  struct Case {
    const char* name;
    RecoverySoakScenario scenario;
    Route route;
    RecoverySoakScenarioEvidence evidence;
    bool missing;
  };
  const std::vector<Case> cases = {
      {"20 transitions onto the route", RecoverySoakScenario::networkTransition, Route::p2p,
       {.networkPathTransitions = 20, .lastNetworkTransitionTo = Route::p2p}, false},
      {"19 transitions", RecoverySoakScenario::networkTransition, Route::p2p,
       {.networkPathTransitions = 19, .lastNetworkTransitionTo = Route::p2p}, true},
      {"last transition elsewhere", RecoverySoakScenario::networkTransition, Route::p2p,
       {.networkPathTransitions = 20, .lastNetworkTransitionTo = Route::turnUDP}, true},
      {"no last transition", RecoverySoakScenario::networkTransition, Route::p2p, {.networkPathTransitions = 20},
       true},
      {"20 UDP blocks", RecoverySoakScenario::udpBlocked, Route::turnTLS, {.udpBlockVerifications = 20}, false},
      {"19 UDP blocks", RecoverySoakScenario::udpBlocked, Route::turnTLS, {.udpBlockVerifications = 19}, true},
      {"foreground cycles from another scenario", RecoverySoakScenario::foregroundRecovery, Route::p2p,
       {.networkPathTransitions = 20}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This run was never fed, so the evaluation has other failures to report too; the test looks
    // only at the scenario evidence.
    RecoverySoakSnapshot snapshot = RecoverySoakAccumulator(runOf(c.scenario, c.route).build(),
                                                            RecoverySoakCaptureConfiguration::defaultConfiguration())
                                        .snapshot();
    snapshot.episodes.recoveryAttempts = 20;
    snapshot.scenarioEvidence = c.evidence;
    const auto failures = RecoverySoakGateEvaluator::evaluate(snapshot, RecoverySoakGatePolicy::defaultPolicy()).failures;
    EXPECT_EQ(failures.contains(F::missingScenarioEvidence), c.missing);
  }
}

// Spells out the default thresholds through the factory, so a changed default shows up here.
// 268,435,456 bytes are 256 MiB and 33,554,432 are 32 MiB an hour. The success fraction 0.99 is
// also available as 9,900 basis points, which suits whole-number arithmetic.
TEST(RecoverySoakGatePolicyTest, DefaultHoldsTheQualificationNumbers) {
  const RecoverySoakGatePolicy& policy = RecoverySoakGatePolicy::defaultPolicy();
  EXPECT_EQ(policy.minimumConnectionSuccessBasisPoints(), 9'900);
  const auto made = RecoverySoakGatePolicy::make(100, 20, 120, 120, 120, 0.99, 5'000'000, 10'000'000, 268'435'456,
                                                 33'554'432, 55, 0.01, 35, 150, 15);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(*made, policy);
}

TEST(RecoverySoakGatePolicyTest, RefusesInvalidThresholds) {
  // The factory takes fifteen positional numbers of just two types, so swapped arguments could
  // compile unnoticed. Naming them here lets a row change just the ones it is about.
  struct Args {
    std::uint64_t attempts = 100, recoveries = 20, performance = 120, input = 120, memory = 120;
    double fraction = 0.99;
    std::uint64_t reconnect = 5'000'000, gap = 10'000'000, growth = 268'435'456;
    double slope = 33'554'432, fps = 55, drops = 0.01, timing = 35, input95 = 150, cpu = 15;
  };
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(Args&)> bend;
    bool valid;
  };
  // A success fraction has to give a whole number of basis points when multiplied by 10,000: 0.5
  // gives 5,000 and 0.0001 gives 1. In double arithmetic 0.07 comes out slightly above 700, so it
  // is refused. The sample minimums are tied together: with 120 performance samples, asking for
  // 121 input or memory samples is refused. A slope limit of 0 is allowed, while 0 for the
  // reconnect, gap or growth limit is not.
  const std::vector<Case> cases = {
      {"defaults", [](Args&) {}, true},
      {"fraction 0.5 is 5,000 bp", [](Args& a) { a.fraction = 0.5; }, true},
      {"fraction 0.07 is not a whole bp", [](Args& a) { a.fraction = 0.07; }, false},
      {"fraction 0.0001 is 1 bp", [](Args& a) { a.fraction = 0.0001; }, true},
      {"fraction 0", [](Args& a) { a.fraction = 0; }, false},
      {"fraction 1", [](Args& a) { a.fraction = 1; }, true},
      {"fraction above 1", [](Args& a) { a.fraction = 1.0001; }, false},
      {"no attempts", [](Args& a) { a.attempts = 0; }, false},
      {"recoveries above attempts", [](Args& a) { a.recoveries = 101; }, false},
      {"no recoveries", [](Args& a) { a.recoveries = 0; }, false},
      {"one performance sample", [](Args& a) { a.performance = 1; a.input = 1; a.memory = 1; }, false},
      {"input above performance", [](Args& a) { a.input = 121; }, false},
      {"memory 1", [](Args& a) { a.memory = 1; }, false},
      {"memory above performance", [](Args& a) { a.memory = 121; }, false},
      {"reconnect 0", [](Args& a) { a.reconnect = 0; }, false},
      {"gap 0", [](Args& a) { a.gap = 0; }, false},
      {"growth 0", [](Args& a) { a.growth = 0; }, false},
      {"slope 0 allowed", [](Args& a) { a.slope = 0; }, true},
      {"slope negative", [](Args& a) { a.slope = -1; }, false},
      {"slope infinite", [inf](Args& a) { a.slope = inf; }, false},
      {"fps 240", [](Args& a) { a.fps = 240; }, true},
      {"fps 241", [](Args& a) { a.fps = 241; }, false},
      {"drops 0", [](Args& a) { a.drops = 0; }, false},
      {"drops 1", [](Args& a) { a.drops = 1; }, true},
      {"timing 0", [](Args& a) { a.timing = 0; }, false},
      {"input p95 infinite", [inf](Args& a) { a.input95 = inf; }, false},
      {"CPU 800", [](Args& a) { a.cpu = 800; }, true},
      {"CPU 801", [](Args& a) { a.cpu = 801; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Args a;
    c.bend(a);
    const auto policy = RecoverySoakGatePolicy::make(a.attempts, a.recoveries, a.performance, a.input, a.memory,
                                                     a.fraction, a.reconnect, a.gap, a.growth, a.slope, a.fps,
                                                     a.drops, a.timing, a.input95, a.cpu);
    EXPECT_EQ(policy.ok(), c.valid);
    if (!policy.ok()) {
      EXPECT_EQ(policy.error(), RecoverySoakPolicyError::invalidGatePolicy);
    }
  }
  // The 1, 1, 1 and 0 are the smallest reconnect, gap, growth and slope limits that the rows above
  // leave open, and `->` needs `make` to have accepted them.
  EXPECT_EQ(RecoverySoakGatePolicy::make(100, 20, 120, 120, 120, 0.5, 1, 1, 1, 0, 55, 0.01, 35, 150, 15)
                ->minimumConnectionSuccessBasisPoints(),
            5'000);
}

}  // namespace
}  // namespace vesk::qualification
