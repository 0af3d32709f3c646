#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/qualification/RecoverySoakAccumulator.h"
#include "core/qualification/tests/SoakTestSupport.h"

namespace vesk::qualification {
namespace {

using testing::goodSample;
using testing::rejected;
using testing::runOf;
using testing::SoakFeeder;
using Ev = RecoverySoakEvent;
using R = RecoverySoakRejectionReason;
using S = RecoverySoakScenario;

class RecoverySoakAccumulatorTest : public ::testing::Test {
 protected:
  explicit RecoverySoakAccumulatorTest(testing::ManifestSpec spec = runOf(S::steady, RecoverySoakRoute::p2p))
      : accumulator_(spec.build(), RecoverySoakCaptureConfiguration::defaultConfiguration()), feeder_(accumulator_) {}

  void start(testing::ManifestSpec spec) {
    accumulator_ = RecoverySoakAccumulator(spec.build(), RecoverySoakCaptureConfiguration::defaultConfiguration());
    feeder_ = SoakFeeder(accumulator_);
  }

  RecoverySoakAccumulator accumulator_;
  SoakFeeder feeder_;
};

// Verify that the sample validity limits are inclusive where they should be and that 2^44 bytes
// still counts.
TEST(RecoverySoakPerformanceSampleTest, ValidityLimits) {
  using Sample = RecoverySoakPerformanceSample;
  struct Case {
    const char* name;
    void (*bend)(Sample&);
    bool valid;
  };
  const std::vector<Case> cases = {
      {"good", [](Sample&) {}, true},
      {"240 fps", [](Sample& s) { s.framesPerSecond = 240; }, true},
      {"240.0001 fps", [](Sample& s) { s.framesPerSecond = 240.0001; }, false},
      {"0 fps", [](Sample& s) { s.framesPerSecond = 0; }, false},
      {"NaN fps", [](Sample& s) { s.framesPerSecond = std::numeric_limits<double>::quiet_NaN(); }, false},
      {"negative zero jitter", [](Sample& s) { s.frameJitterMilliseconds = -0.0; }, true},
      {"negative jitter", [](Sample& s) { s.frameJitterMilliseconds = -0.001; }, false},
      {"60000 ms jitter", [](Sample& s) { s.frameJitterMilliseconds = 60'000; }, true},
      {"infinite jitter", [](Sample& s) { s.frameJitterMilliseconds = std::numeric_limits<double>::infinity(); }, false},
      {"no frames presented", [](Sample& s) { s.framesPresented = 0; }, false},
      {"huge drop count unchecked", [](Sample& s) { s.framesDropped = 0xffff'ffff; }, true},
      {"no round trip", [](Sample& s) { s.inputRoundTripMilliseconds.reset(); }, true},
      {"round trip 60001 ms", [](Sample& s) { s.inputRoundTripMilliseconds = 60'001; }, false},
      {"NaN round trip", [](Sample& s) { s.inputRoundTripMilliseconds = std::numeric_limits<double>::quiet_NaN(); }, false},
      {"memory 2^44", [](Sample& s) { s.residentMemoryBytes = std::uint64_t{1} << 44; }, true},
      {"memory 2^44 + 1", [](Sample& s) { s.residentMemoryBytes = (std::uint64_t{1} << 44) + 1; }, false},
      {"memory 0", [](Sample& s) { s.residentMemoryBytes = 0; }, false},
      {"CPU 800", [](Sample& s) { s.processCPUPercent = 800; }, true},
      {"CPU 800.5", [](Sample& s) { s.processCPUPercent = 800.5; }, false},
      {"CPU negative", [](Sample& s) { s.processCPUPercent = -1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample sample = goodSample();
    c.bend(sample);
    EXPECT_EQ(Sample::isValid(sample), c.valid);
  }
}

// Verify that only events acceptable while awaiting a connection open a run; a performance sample
// first is a state violation.
TEST_F(RecoverySoakAccumulatorTest, FirstObservationMustFitAwaitingConnection) {
  EXPECT_EQ(feeder_.feedAt(Ev::performance(goodSample()), 1, 1), rejected(R::invalidStateTransition));
  EXPECT_EQ(feeder_.feedAt(Ev::connectionUsableMediaReady(), 1, 1), rejected(R::invalidStateTransition));
  EXPECT_TRUE(feeder_.feedAt(Ev::connectionAttemptStarted(), 1, 1).isAccepted());
  const auto snapshot = accumulator_.snapshot();
  EXPECT_EQ(snapshot.rejectedObservationCount, 2u);
  EXPECT_EQ(snapshot.rejectionCounts.at(R::invalidStateTransition), 2u);
}

// Verify the order of the checks and that a rejection does not advance sequence or time.
TEST_F(RecoverySoakAccumulatorTest, SequenceAndTimeChecks) {
  ASSERT_TRUE(feeder_.feedAt(Ev::connectionAttemptStarted(), 5, 100).isAccepted());
  EXPECT_EQ(feeder_.feedAt(Ev::connectionUsableMediaReady(), 0, 200), rejected(R::staleSequence));
  EXPECT_EQ(feeder_.feedAt(Ev::connectionUsableMediaReady(), 5, 200), rejected(R::staleSequence));
  EXPECT_EQ(feeder_.feedAt(Ev::connectionUsableMediaReady(), 6, 100), rejected(R::nonMonotonicTimestamp));
  EXPECT_EQ(feeder_.feedAt(Ev::connectionUsableMediaReady(), 6, 0), rejected(R::nonMonotonicTimestamp));
  // Sequence is checked before time, and the manifest before both.
  EXPECT_EQ(feeder_.feedAt(Ev::connectionUsableMediaReady(), 4, 50), rejected(R::staleSequence));
  RecoverySoakObservation foreign{runOf(S::steady, RecoverySoakRoute::turnUDP).build(), 0, 0,
                                  Ev::connectionUsableMediaReady()};
  EXPECT_EQ(accumulator_.record(foreign), rejected(R::manifestMismatch));
  // A rejected sequence 7 does not block a later observation with sequence 7.
  EXPECT_EQ(feeder_.feedAt(Ev::connectionAttemptStarted(), 7, 300), rejected(R::invalidStateTransition));
  EXPECT_TRUE(feeder_.feedAt(Ev::connectionUsableMediaReady(), 7, 300).isAccepted());

  const auto snapshot = accumulator_.snapshot();
  EXPECT_EQ(snapshot.rejectedObservationCount, 7u);
  EXPECT_EQ(snapshot.rejectionCounts,
            (std::map<R, std::uint64_t>{{R::manifestMismatch, 1},
                                        {R::staleSequence, 3},
                                        {R::nonMonotonicTimestamp, 2},
                                        {R::invalidStateTransition, 1}}));
}

// Verify that a steady run has exactly one attempt and accepts no triggers or recoveries.
TEST_F(RecoverySoakAccumulatorTest, SteadyRunHasOneAttemptAndNoRecoveries) {
  ASSERT_TRUE(feeder_.feed(Ev::connectionAttemptStarted()).isAccepted());
  ASSERT_TRUE(feeder_.feed(Ev::connectionAttemptFailed()).isAccepted());
  EXPECT_EQ(feeder_.feed(Ev::connectionAttemptStarted()), rejected(R::invalidStateTransition));

  start(runOf(S::steady, RecoverySoakRoute::p2p));
  feeder_.connect();
  for (const Ev& event : {Ev::recoveryStarted(), Ev::foregroundExitObserved(), Ev::udpBlockVerified(),
                          Ev::networkPathTransitionObserved(RecoverySoakRoute::turnUDP, RecoverySoakRoute::p2p)}) {
    EXPECT_EQ(feeder_.feed(event), rejected(R::invalidStateTransition));
  }
}

// Verify the foreground cycle: exit then return arms exactly one recovery.
TEST_F(RecoverySoakAccumulatorTest, ForegroundCycleArmsOneRecovery) {
  start(runOf(S::foregroundRecovery, RecoverySoakRoute::p2p));
  feeder_.connect();
  EXPECT_EQ(feeder_.feed(Ev::recoveryStarted()), rejected(R::invalidStateTransition));
  EXPECT_EQ(feeder_.feed(Ev::foregroundReturnObserved()), rejected(R::invalidStateTransition));
  ASSERT_TRUE(feeder_.feed(Ev::foregroundExitObserved()).isAccepted());
  EXPECT_EQ(feeder_.feed(Ev::foregroundExitObserved()), rejected(R::invalidStateTransition));
  ASSERT_TRUE(feeder_.feed(Ev::foregroundReturnObserved()).isAccepted());
  // While armed no further trigger is accepted.
  EXPECT_EQ(feeder_.feed(Ev::foregroundExitObserved()), rejected(R::invalidStateTransition));
  ASSERT_TRUE(feeder_.feed(Ev::recoveryStarted()).isAccepted());
  ASSERT_TRUE(feeder_.feed(Ev::recoveryUsableMediaRestored(), 2'500'000).isAccepted());
  EXPECT_EQ(feeder_.feed(Ev::recoveryStarted()), rejected(R::invalidStateTransition));

  const auto snapshot = accumulator_.snapshot();
  EXPECT_EQ(snapshot.scenarioEvidence.foregroundCycles, 1u);
  EXPECT_EQ(snapshot.episodes.connectionAttempts, 2u);
  EXPECT_EQ(snapshot.episodes.recoveryAttempts, 1u);
  EXPECT_EQ(snapshot.episodes.successfulConnections, 2u);
  EXPECT_EQ(snapshot.episodes.successfulRecoveries, 1u);
  EXPECT_EQ(snapshot.episodes.successfulReconnectDuration.p95Micros, 2'500'000u);
}

TEST_F(RecoverySoakAccumulatorTest, NetworkTransitionMustLandOnThePinnedRoute) {
  using Route = RecoverySoakRoute;
  start(runOf(S::networkTransition, Route::turnUDP));
  feeder_.connect();
  EXPECT_EQ(feeder_.feed(Ev::networkPathTransitionObserved(Route::turnUDP, Route::p2p)),
            rejected(R::invalidStateTransition));
  EXPECT_EQ(feeder_.feed(Ev::networkPathTransitionObserved(Route::turnUDP, Route::turnUDP)),
            rejected(R::invalidStateTransition));
  ASSERT_TRUE(feeder_.feed(Ev::networkPathTransitionObserved(Route::p2p, Route::turnUDP)).isAccepted());
  ASSERT_TRUE(feeder_.feed(Ev::recoveryStarted()).isAccepted());
  ASSERT_TRUE(feeder_.feed(Ev::recoveryFailed(), 7'000'000).isAccepted());
  const auto snapshot = accumulator_.snapshot();
  EXPECT_EQ(snapshot.scenarioEvidence.networkPathTransitions, 1u);
  EXPECT_EQ(snapshot.scenarioEvidence.lastNetworkTransitionFrom, Route::p2p);
  EXPECT_EQ(snapshot.scenarioEvidence.lastNetworkTransitionTo, Route::turnUDP);
  EXPECT_EQ(snapshot.episodes.failedRecoveries, 1u);
  EXPECT_EQ(snapshot.episodes.failedConnections, 1u);
  EXPECT_EQ(snapshot.episodes.failedRecoveryDuration.maximumMicros, 7'000'000u);
  // After a failed recovery the run waits for a new attempt.
  EXPECT_TRUE(feeder_.feed(Ev::connectionAttemptStarted()).isAccepted());
}

TEST_F(RecoverySoakAccumulatorTest, UdpBlockVerificationArmsRecovery) {
  start(runOf(S::udpBlocked, RecoverySoakRoute::turnTLS));
  feeder_.connect();
  EXPECT_EQ(feeder_.feed(Ev::recoveryStarted()), rejected(R::invalidStateTransition));
  ASSERT_TRUE(feeder_.feed(Ev::udpBlockVerified()).isAccepted());
  EXPECT_EQ(feeder_.feed(Ev::udpBlockVerified()), rejected(R::invalidStateTransition));
  EXPECT_TRUE(feeder_.feed(Ev::recoveryStarted()).isAccepted());
  EXPECT_EQ(accumulator_.snapshot().scenarioEvidence.udpBlockVerifications, 1u);
}

// Verify that an invalid sample is reported as such in any state, and a valid one outside a
// connected segment as a state violation.
TEST_F(RecoverySoakAccumulatorTest, SampleRejectionReasons) {
  start(runOf(S::foregroundRecovery, RecoverySoakRoute::p2p));
  RecoverySoakPerformanceSample invalid = goodSample();
  invalid.framesPresented = 0;
  feeder_.connect();
  EXPECT_EQ(feeder_.feed(Ev::performance(invalid)), rejected(R::invalidSample));
  ASSERT_TRUE(feeder_.feed(Ev::foregroundExitObserved()).isAccepted());
  ASSERT_TRUE(feeder_.feed(Ev::foregroundReturnObserved()).isAccepted());
  ASSERT_TRUE(feeder_.feed(Ev::recoveryStarted()).isAccepted());
  EXPECT_EQ(feeder_.feed(Ev::performance(goodSample())), rejected(R::invalidStateTransition));
  EXPECT_EQ(feeder_.feed(Ev::performance(invalid)), rejected(R::invalidSample));
}

// Verify how each way of ending finalizes the run and that a finished run answers everything with
// an uncounted `alreadyFinalized`.
TEST_F(RecoverySoakAccumulatorTest, Finalization) {
  // Clean while awaiting: no segment to credit.
  ASSERT_TRUE(feeder_.feed(Ev::finishedCleanly()).isAccepted());
  auto snapshot = accumulator_.snapshot();
  EXPECT_EQ(snapshot.termination, RecoverySoakTermination::clean);
  EXPECT_EQ(snapshot.finalizationCount, 1u);
  EXPECT_EQ(snapshot.routeDurations.totalMicros(), 0u);
  RecoverySoakObservation foreign{runOf(S::steady, RecoverySoakRoute::turnUDP).build(), 0, 0, Ev::finishedCleanly()};
  EXPECT_EQ(accumulator_.record(foreign), rejected(R::alreadyFinalized));
  EXPECT_EQ(feeder_.feed(Ev::crashDetected()), rejected(R::alreadyFinalized));
  EXPECT_EQ(accumulator_.snapshot(), snapshot);

  // Clean is refused while connecting or recovering.
  start(runOf(S::foregroundRecovery, RecoverySoakRoute::p2p));
  ASSERT_TRUE(feeder_.feed(Ev::connectionAttemptStarted()).isAccepted());
  EXPECT_EQ(feeder_.feed(Ev::finishedCleanly()), rejected(R::invalidStateTransition));
  ASSERT_TRUE(feeder_.feed(Ev::connectionUsableMediaReady()).isAccepted());
  ASSERT_TRUE(feeder_.feed(Ev::foregroundExitObserved()).isAccepted());
  ASSERT_TRUE(feeder_.feed(Ev::foregroundReturnObserved()).isAccepted());
  ASSERT_TRUE(feeder_.feed(Ev::recoveryStarted()).isAccepted());
  EXPECT_EQ(feeder_.feed(Ev::finishedCleanly()), rejected(R::invalidStateTransition));
  // A crash ends the run from any state.
  ASSERT_TRUE(feeder_.feed(Ev::crashDetected()).isAccepted());
  snapshot = accumulator_.snapshot();
  EXPECT_EQ(snapshot.termination, RecoverySoakTermination::crashed);
  EXPECT_EQ(snapshot.crashCount, 1u);
  EXPECT_EQ(snapshot.finalizationCount, 1u);
}

// Verify that a changed condition counts each differing attribute once, that a change of frame
// size alone still ends the run, and that the manifest's own condition is refused.
TEST_F(RecoverySoakAccumulatorTest, ConditionTransitions) {
  using testing::ConditionSpec;
  const ConditionSpec pinned = runOf(S::steady, RecoverySoakRoute::p2p).condition;
  feeder_.connect();
  EXPECT_EQ(feeder_.feed(Ev::conditionTransition(pinned.build())), rejected(R::invalidStateTransition));

  ConditionSpec resized = pinned;
  resized.frameWidth = 1920;
  ASSERT_TRUE(feeder_.feed(Ev::conditionTransition(resized.build()), 60'000'000).isAccepted());
  auto snapshot = accumulator_.snapshot();
  EXPECT_EQ(snapshot.termination, RecoverySoakTermination::conditionChanged);
  EXPECT_EQ(snapshot.transitions.total(), 0u);
  // Connected since the media became ready: the refused observation's 1 ms plus 60 s.
  EXPECT_EQ(snapshot.routeDurations.p2pMicros, 60'001'000u);

  start(runOf(S::steady, RecoverySoakRoute::p2p));
  ConditionSpec changed = pinned;
  changed.route = RecoverySoakRoute::turnUDP;
  changed.codec = RecoverySoakCodec::customVideoToolboxH264;
  changed.featureFlags.customCodecEnabled = true;  // flags differ too: one feature-mode change
  changed.featureFlags.detailFusionEnabled = true;
  changed.thermalState = RecoverySoakThermalState::serious;
  ASSERT_TRUE(feeder_.feed(Ev::conditionTransition(changed.build())).isAccepted());
  snapshot = accumulator_.snapshot();
  const RecoverySoakTransitionSummary expected{.route = 1, .codec = 1, .featureMode = 1, .thermal = 1};
  EXPECT_EQ(snapshot.transitions, expected);
  EXPECT_EQ(snapshot.transitions.total(), 4u);
}

// Verify coverage: only gaps between two samples of one connected segment count, and the route
// credited is the manifest's.
TEST_F(RecoverySoakAccumulatorTest, PerformanceCoverageAndRouteCredit) {
  start(runOf(S::foregroundRecovery, RecoverySoakRoute::turnTLS));
  feeder_.connect();
  ASSERT_TRUE(feeder_.feed(Ev::performance(goodSample()), 1'000'000).isAccepted());
  ASSERT_TRUE(feeder_.feed(Ev::performance(goodSample()), 2'000'000).isAccepted());
  auto snapshot = accumulator_.snapshot();
  EXPECT_EQ(snapshot.eligiblePerformanceCoverageMicros, 2'000'000u);
  EXPECT_EQ(snapshot.maximumPerformanceSampleGapMicros, 2'000'000u);
  // The open segment is not credited yet.
  EXPECT_EQ(snapshot.routeDurations.totalMicros(), 0u);
  EXPECT_EQ(snapshot.termination, RecoverySoakTermination::inProgress);

  ASSERT_TRUE(feeder_.feed(Ev::foregroundExitObserved(), 1'000'000).isAccepted());
  ASSERT_TRUE(feeder_.feed(Ev::foregroundReturnObserved(), 1'000'000).isAccepted());
  ASSERT_TRUE(feeder_.feed(Ev::recoveryStarted(), 1'000'000).isAccepted());
  ASSERT_TRUE(feeder_.feed(Ev::recoveryUsableMediaRestored(), 3'000'000).isAccepted());
  // The first sample after the restore adds nothing; the next adds its gap.
  ASSERT_TRUE(feeder_.feed(Ev::performance(goodSample()), 500'000).isAccepted());
  snapshot = accumulator_.snapshot();
  EXPECT_EQ(snapshot.eligiblePerformanceCoverageMicros, 2'000'000u);
  ASSERT_TRUE(feeder_.feed(Ev::performance(goodSample()), 9'000'000).isAccepted());
  snapshot = accumulator_.snapshot();
  EXPECT_EQ(snapshot.eligiblePerformanceCoverageMicros, 11'000'000u);
  EXPECT_EQ(snapshot.maximumPerformanceSampleGapMicros, 9'000'000u);
  // First segment: 1 + 2 + 1 + 1 + 1 s until the recovery started.
  EXPECT_EQ(snapshot.routeDurations.turnTLSMicros, 6'000'000u);
  EXPECT_EQ(snapshot.routeDurations.p2pMicros, 0u);
  EXPECT_EQ(snapshot.performanceSampleCount, 4u);
  EXPECT_EQ(snapshot.frameCountPresented, 480u);
}

// Verify the memory warm-up boundary: a sample exactly at the warm-up reaches the trend.
TEST_F(RecoverySoakAccumulatorTest, MemoryWarmupBoundary) {
  // First accepted observation at t0; connect 1 ms later.
  const std::uint64_t t0 = feeder_.nowMicros() + 1'000;
  feeder_.connect();
  ASSERT_TRUE(feeder_.feedAt(Ev::performance(goodSample()), 101, t0 + 299'999'999).isAccepted());
  EXPECT_EQ(accumulator_.snapshot().memory.sampleCount, 0u);
  ASSERT_TRUE(feeder_.feedAt(Ev::performance(goodSample()), 102, t0 + 300'000'000).isAccepted());
  EXPECT_EQ(accumulator_.snapshot().memory.sampleCount, 1u);
}

// Verify that drop fractions are recorded only for samples that carry a drop count.
TEST_F(RecoverySoakAccumulatorTest, FrameDropBookkeeping) {
  feeder_.connect();
  RecoverySoakPerformanceSample sample = goodSample();
  sample.framesPresented = 99;
  sample.framesDropped = 1;
  ASSERT_TRUE(feeder_.feed(Ev::performance(sample)).isAccepted());
  sample.framesDropped.reset();
  sample.inputRoundTripMilliseconds.reset();
  ASSERT_TRUE(feeder_.feed(Ev::performance(sample)).isAccepted());
  const auto snapshot = accumulator_.snapshot();
  EXPECT_EQ(snapshot.frameDropSampleCount, 1u);
  EXPECT_EQ(snapshot.frameCountDropped, 1u);
  EXPECT_EQ(snapshot.frameCountPresented, 198u);
  EXPECT_EQ(snapshot.frameDropFraction.maximum, 0.01);
  EXPECT_EQ(snapshot.inputRoundTripSampleCount, 1u);
  EXPECT_EQ(snapshot.inputRoundTripMilliseconds.count, 1u);
}

}  // namespace
}  // namespace vesk::qualification
