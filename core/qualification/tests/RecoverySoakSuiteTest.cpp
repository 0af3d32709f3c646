/*
 * Checks how a list of soak runs is judged against a suite of requirements. The policy tests build
 * suites from a number of hosts and pads and check how many requirements come out, what they
 * contain and which error wins when several apply. The evaluator tests start from one passing run
 * per requirement, then add, repeat, spoil or drop runs and check the status and counters that
 * come back. The evaluator fixture keeps its runs in the order of the suite's requirements, so the
 * first run belongs to the first requirement.
 */
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "core/qualification/RecoverySoakAccumulator.h"
#include "core/qualification/RecoverySoakGateEvaluator.h"
#include "core/qualification/RecoverySoakSuite.h"
#include "core/qualification/RecoverySoakSuiteEvaluator.h"
#include "core/qualification/tests/SoakTestSupport.h"

namespace vesk::qualification {
namespace {

using testing::kRevision40;
using E = RecoverySoakManifestError;
using Status = RecoverySoakGateStatus;

// Equal to the default buildNumber of ManifestSpec. The thermal state case below leaves that field
// alone and relies on the two matching.
constexpr std::uint64_t kBuild = 412;

// Takes an index from 0 to 15, which picks the last of 64 hex digits: 3 gives 63 zeros and a 3. A
// larger index would run past the digits.
std::string pseudonym(int device) {
  std::string text(64, '0');
  text.back() = "0123456789abcdef"[device];
  return text;
}

RecoverySoakSuiteEndpointIdentity identity(RecoverySoakEndpoint endpoint, int device) {
  return RecoverySoakSuiteEndpointIdentity::make(endpoint, testing::osVersion(endpoint), pseudonym(device)).value();
}

// Pads are numbered on from the hosts, so no two devices share a pseudonym: devices(2, 4) uses 0
// and 1 for hosts and 2 to 5 for pads. Both counts together must stay within the 16 indexes of
// pseudonym().
std::set<RecoverySoakSuiteEndpointIdentity> devices(int hosts, int pads) {
  std::set<RecoverySoakSuiteEndpointIdentity> identities;
  for (int i = 0; i < hosts; ++i) identities.insert(identity(RecoverySoakEndpoint::host, i));
  for (int i = 0; i < pads; ++i) identities.insert(identity(RecoverySoakEndpoint::pad, hosts + i));
  return identities;
}

// Returns the result unopened, so a test can look at either the policy or its error.
runtime::Result<RecoverySoakSuitePolicy, RecoverySoakSuiteInputError> standardSuite(
    const std::set<RecoverySoakSuiteEndpointIdentity>& identities,
    RecoverySoakAcceptanceStage stage = RecoverySoakAcceptanceStage::qualificationTwoHours,
    std::uint64_t build = kBuild, std::uint32_t width = 2732) {
  return RecoverySoakSuitePolicy::forAcceptanceStage(stage, build, kRevision40, identities,
                                                     RecoverySoakVideoProfile::retinaNative, width, 2048,
                                                     RecoverySoakCodec::stockWebRTCH264, 7,
                                                     {true, RecoverySoakRetinaFlowMode::off, false, false},
                                                     RecoverySoakThermalState::nominal);
}

// Each device adds 10 requirements, so two devices give 20 and six give 60, however they split
// between hosts and pads. A seventh would make 70, which is refused. A set without at least one
// host and one pad is refused as incomplete.
TEST(RecoverySoakSuitePolicyTest, StandardSuiteSizes) {
  struct Case {
    int hosts;
    int pads;
    // A case sets either size or error; the loop takes a present size to mean that the policy must
    // be made.
    std::optional<std::size_t> size;
    std::optional<RecoverySoakSuiteInputError> error;
  };
  const std::vector<Case> cases = {
      {1, 1, 20, std::nullopt},
      {1, 5, 60, std::nullopt},
      {2, 4, 60, std::nullopt},
      {1, 6, std::nullopt, RecoverySoakSuiteError::tooManyRequirements},
      {2, 0, std::nullopt, RecoverySoakSuiteError::incompleteAcceptanceEndpoints},
      {0, 1, std::nullopt, RecoverySoakSuiteError::incompleteAcceptanceEndpoints},
      {0, 0, std::nullopt, RecoverySoakSuiteError::incompleteAcceptanceEndpoints},
  };
  for (const Case& c : cases) {
    // The leading :: is needed, because inside vesk::qualification a plain testing means the
    // helper namespace of these tests and not GoogleTest's.
    SCOPED_TRACE(::testing::Message() << c.hosts << " hosts, " << c.pads << " pads");
    const auto suite = standardSuite(devices(c.hosts, c.pads));
    if (c.size) {
      ASSERT_TRUE(suite.ok());
      EXPECT_EQ(suite->requirements().size(), *c.size);
    } else {
      ASSERT_FALSE(suite.ok());
      EXPECT_EQ(suite.error(), *c.error);
    }
  }
}

TEST(RecoverySoakSuitePolicyTest, StandardSuiteContents) {
  const auto suite = standardSuite(devices(1, 1), RecoverySoakAcceptanceStage::acceptanceEightHours);
  ASSERT_TRUE(suite.ok());
  EXPECT_EQ(suite->scope(), RecoverySoakSuiteScope::f2Acceptance);
  std::map<std::pair<RecoverySoakScenario, RecoverySoakGateTier>, int> counts;
  for (const auto& requirement : suite->requirements()) {
    ++counts[{requirement.condition().scenario(), requirement.gateTier()}];
    if (requirement.condition().scenario() == RecoverySoakScenario::udpBlocked) {
      EXPECT_EQ(requirement.condition().route(), RecoverySoakRoute::turnTLS);
    }
  }
  using Key = std::pair<RecoverySoakScenario, RecoverySoakGateTier>;
  // Comparing whole maps also catches a scenario and tier pair that is not listed. The counts add
  // up to the 20 requirements of two devices: 6 + 6 + 6 + 2.
  EXPECT_EQ(counts, (std::map<Key, int>{
                        {{RecoverySoakScenario::steady, RecoverySoakGateTier::eightHours}, 6},
                        {{RecoverySoakScenario::foregroundRecovery, RecoverySoakGateTier::recoveryCampaign}, 6},
                        {{RecoverySoakScenario::networkTransition, RecoverySoakGateTier::recoveryCampaign}, 6},
                        {{RecoverySoakScenario::udpBlocked, RecoverySoakGateTier::recoveryCampaign}, 2},
                    }));
  EXPECT_EQ(standardSuite(devices(1, 1))->scope(), RecoverySoakSuiteScope::f2Qualification);
}

TEST(RecoverySoakSuitePolicyTest, InputChecksInOrder) {
  // Frame size is checked per device, before the build number of the whole suite.
  EXPECT_EQ(standardSuite(devices(1, 1), RecoverySoakAcceptanceStage::qualificationTwoHours, 0, 0).error(),
            RecoverySoakSuiteInputError(E::invalidVideoDimensions));
  // The width is back at its valid default, which leaves the build number 0 as the fault to
  // report.
  EXPECT_EQ(standardSuite(devices(1, 1), RecoverySoakAcceptanceStage::qualificationTwoHours, 0).error(),
            RecoverySoakSuiteInputError(E::invalidBuildNumber));
  // Endpoints are checked before anything else.
  EXPECT_EQ(standardSuite(devices(1, 0), RecoverySoakAcceptanceStage::qualificationTwoHours, 0, 0).error(),
            RecoverySoakSuiteInputError(RecoverySoakSuiteError::incompleteAcceptanceEndpoints));

  // One valid requirement for the calls that take an explicit set instead of a stage, so that each
  // error below comes from the one argument that is wrong.
  const auto requirement = RecoverySoakSuiteRequirement::make(
      RecoverySoakEndpoint::host, testing::osVersion(RecoverySoakEndpoint::host), pseudonym(0),
      testing::ConditionSpec{}.build(), RecoverySoakGateTier::twoHours);
  ASSERT_TRUE(requirement.ok());
  EXPECT_EQ(RecoverySoakSuitePolicy::make(kBuild, "ABC", {*requirement}).error(),
            RecoverySoakSuiteInputError(E::invalidSourceRevisionHash));
  EXPECT_EQ(RecoverySoakSuitePolicy::make(kBuild, kRevision40, {}).error(),
            RecoverySoakSuiteInputError(RecoverySoakSuiteError::emptyRequirements));
  const auto custom = RecoverySoakSuitePolicy::make(kBuild, kRevision40, {*requirement});
  ASSERT_TRUE(custom.ok());
  EXPECT_EQ(custom->scope(), RecoverySoakSuiteScope::custom);
}

TEST(RecoverySoakSuiteRequirementTest, ChecksInOrder) {
  const auto host = testing::osVersion(RecoverySoakEndpoint::host);
  const auto pad = testing::osVersion(RecoverySoakEndpoint::pad);
  const RecoverySoakCondition steady = testing::ConditionSpec{}.build();
  using T = RecoverySoakGateTier;
  // This call has three faults: a malformed pseudonym, a pad OS on a host and a campaign tier on a
  // steady scenario. Each of the next two calls mends the fault just reported, which shows the
  // order of the checks.
  EXPECT_EQ(RecoverySoakSuiteRequirement::make(RecoverySoakEndpoint::host, pad, "x", steady, T::recoveryCampaign)
                .error(),
            E::invalidDevicePseudonym);
  EXPECT_EQ(RecoverySoakSuiteRequirement::make(RecoverySoakEndpoint::host, pad, pseudonym(0), steady,
                                               T::recoveryCampaign)
                .error(),
            E::inconsistentEndpointPlatform);
  EXPECT_EQ(RecoverySoakSuiteRequirement::make(RecoverySoakEndpoint::host, host, pseudonym(0), steady,
                                               T::recoveryCampaign)
                .error(),
            E::inconsistentGateScope);
  EXPECT_EQ(RecoverySoakSuiteEndpointIdentity::make(RecoverySoakEndpoint::pad, host, pseudonym(0)).error(),
            E::inconsistentEndpointPlatform);
  // Both the OS and the 40-character pseudonym are wrong, and the pseudonym is reported first, as
  // it is for a requirement.
  EXPECT_EQ(RecoverySoakSuiteEndpointIdentity::make(RecoverySoakEndpoint::pad, host, std::string(40, 'a')).error(),
            E::invalidDevicePseudonym);
}

// A run made exactly for `requirement`, whose snapshot meets every limit of the default policy.
RecoverySoakSnapshot passingRun(const RecoverySoakSuiteRequirement& requirement, std::uint8_t runNumber,
                                std::uint64_t build = kBuild) {
  // Identity, condition and tier are copied from the requirement, so the run matches it unless the
  // caller passes another build. The revision stays at the spec's default, which is also the one
  // standardSuite() uses.
  testing::ManifestSpec spec;
  spec.runID = testing::runID(runNumber);
  spec.buildNumber = build;
  spec.endpoint = requirement.endpoint();
  spec.os = requirement.osVersion();
  spec.devicePseudonym = requirement.devicePseudonym();
  const RecoverySoakCondition& c = requirement.condition();
  // Filled by position, so the order must follow the fields of ConditionSpec.
  spec.condition = {c.route(), c.scenario(), c.profile(), c.frameWidth(), c.frameHeight(), c.codec(),
                    c.configurationGeneration(), c.featureFlags(), c.thermalState()};
  spec.gateTier = requirement.gateTier();
  // An accumulator that has recorded nothing yields an empty snapshot carrying the manifest. The
  // figures are written into it directly, which avoids replaying hours of events.
  RecoverySoakSnapshot s =
      RecoverySoakAccumulator(spec.build(), RecoverySoakCaptureConfiguration::defaultConfiguration()).snapshot();
  // Without these two values the run would count as still in progress, and its requirement would
  // stay incomplete.
  s.termination = RecoverySoakTermination::clean;
  s.finalizationCount = 1;
  if (c.scenario() == RecoverySoakScenario::steady) {
    const std::uint64_t hours = requirement.gateTier() == RecoverySoakGateTier::eightHours ? 8 : 2;
    // An hour is 3,600,000,000 microseconds, so a two-hour run gets 7,200,000,000. All three
    // routes get the full time, so it does not matter which one the condition names.
    s.routeDurations = {hours * 3'600'000'000, hours * 3'600'000'000, hours * 3'600'000'000};
    s.eligiblePerformanceCoverageMicros = hours * 3'600'000'000;
    s.maximumPerformanceSampleGapMicros = 2'000'000;
    // 1,800 samples an hour is one every 2 seconds, in step with the 2,000,000 microsecond gap
    // above.
    s.performanceSampleCount = s.inputRoundTripSampleCount = s.frameDropSampleCount = hours * 1'800;
    // 60 frames a second for 3,600 seconds is 216,000 an hour.
    s.frameCountPresented = hours * 216'000;
    s.framesPerSecond.minimum = 58;
    s.frameJitterMilliseconds.p95UpperBound = 4;
    s.inputRoundTripMilliseconds.p95UpperBound = 50;
    s.processCPUPercent.p95UpperBound = 10;
    s.memory.sampleCount = hours * 1'700;
    s.memory.peakGrowthBytes = 1'000'000;
    s.memory.slopeBytesPerHour = 100'000;
  } else {
    s.episodes.connectionAttempts = s.episodes.successfulConnections = 100;
    s.episodes.recoveryAttempts = s.episodes.successfulRecoveries = 99;
    s.episodes.successfulReconnectDuration.p95Micros = 2'000'000;
    s.scenarioEvidence = {99, 99, 99, std::nullopt, c.route()};
  }
  // Checks the helper itself, so that a changed policy limit shows up here and not as a puzzling
  // suite result. EXPECT is used because ASSERT does not compile in a function that returns a
  // value.
  EXPECT_EQ(RecoverySoakGateEvaluator::evaluate(s, RecoverySoakGatePolicy::defaultPolicy()).status, Status::passed);
  return s;
}

class RecoverySoakSuiteEvaluatorTest : public ::testing::Test {
 protected:
  RecoverySoakSuiteEvaluatorTest() : suite_(standardSuite(devices(1, 1)).value()) {
    // Run IDs go from 1 to 20 here. Extra runs in the tests use 200 and up, so they repeat an ID
    // only when a case means them to.
    std::uint8_t run = 1;
    for (const auto& requirement : suite_.requirements()) runs_.push_back(passingRun(requirement, run++));
  }

  RecoverySoakSuiteEvaluation evaluate(const std::vector<RecoverySoakSnapshot>& runs) const {
    return RecoverySoakSuiteEvaluator::evaluate(runs, suite_, RecoverySoakGatePolicy::defaultPolicy());
  }

  RecoverySoakSuitePolicy suite_;
  std::vector<RecoverySoakSnapshot> runs_;  // one passing run per requirement
};

TEST_F(RecoverySoakSuiteEvaluatorTest, EveryRequirementPassed) {
  const RecoverySoakSuiteEvaluation evaluation = evaluate(runs_);
  EXPECT_EQ(evaluation.status, Status::passed);
  EXPECT_EQ(evaluation.scope, RecoverySoakSuiteScope::f2Qualification);
  EXPECT_TRUE(evaluation.missingRequirements.empty());
  EXPECT_TRUE(evaluation.failedRequirements.empty());
  EXPECT_EQ(evaluation.unexpectedRunCount, 0u);
}

TEST_F(RecoverySoakSuiteEvaluatorTest, NoRunsMeansEverythingMissing) {
  const RecoverySoakSuiteEvaluation evaluation = evaluate({});
  EXPECT_EQ(evaluation.status, Status::insufficientEvidence);
  // Having no runs is a lack of evidence, not a failure, and all requirements are listed as
  // missing.
  EXPECT_EQ(evaluation.missingRequirements, suite_.requirements());
  EXPECT_FALSE(evaluation.inputLimitExceeded);
}

TEST_F(RecoverySoakSuiteEvaluatorTest, TooManySnapshotsAreNotEvaluated) {
  std::vector<RecoverySoakSnapshot> runs;
  // 65 is one more than the evaluator accepts. The 20 runs are repeated in turn, so the list also
  // holds 45 repeated IDs that would be counted if it were examined.
  for (int i = 0; i < 65; ++i) runs.push_back(runs_[static_cast<std::size_t>(i) % runs_.size()]);
  RecoverySoakSuiteEvaluation evaluation = evaluate(runs);
  EXPECT_EQ(evaluation.status, Status::failed);
  EXPECT_TRUE(evaluation.inputLimitExceeded);
  EXPECT_EQ(evaluation.missingRequirements, suite_.requirements());
  EXPECT_EQ(evaluation.duplicateRunIDCount, 0u);
  runs.pop_back();
  evaluation = evaluate(runs);
  EXPECT_FALSE(evaluation.inputLimitExceeded);
  // 64 runs with 20 distinct IDs leave 64 - 20 = 44 repeats.
  EXPECT_EQ(evaluation.duplicateRunIDCount, 44u);
}

// Verify that runs that do not count are counted, and fail the suite even when every requirement
// passed.
TEST_F(RecoverySoakSuiteEvaluatorTest, RunsThatDoNotCount) {
  const RecoverySoakSuiteRequirement& first = *suite_.requirements().begin();
  struct Case {
    const char* name;
    // Appends to a copy of the passing runs. The extra run comes last, so the original run for a
    // requirement is the one that counts.
    std::function<void(std::vector<RecoverySoakSnapshot>&)> bend;
    std::uint64_t duplicateRunIDs;
    std::uint64_t duplicateRequirementRuns;
    std::uint64_t unexpected;
  };
  const std::vector<Case> cases = {
      {"same snapshot twice", [](auto& runs) { runs.push_back(runs.front()); }, 1, 0, 0},
      {"second run for a requirement", [&](auto& runs) { runs.push_back(passingRun(first, 200)); }, 0, 1, 0},
      {"other build", [&](auto& runs) { runs.push_back(passingRun(first, 201, kBuild + 1)); }, 0, 0, 1},
      {"other thermal state",
       [&](auto& runs) {
         // Keeps the good figures of a passing run and swaps its manifest, so the figures cannot
         // be the reason for the result.
         RecoverySoakSnapshot hot = runs.front();
         const RecoverySoakCondition& c = hot.manifest.condition();
         testing::ManifestSpec spec;
         spec.runID = testing::runID(202);
         spec.endpoint = hot.manifest.endpoint();
         spec.devicePseudonym = hot.manifest.devicePseudonym();
         // OS, build and revision keep the spec's defaults, which equal the suite's, so the
         // thermal state is the one mismatch. c refers into hot.manifest, so it must be read
         // before that manifest is replaced.
         spec.condition = {c.route(), c.scenario(), c.profile(), c.frameWidth(), c.frameHeight(), c.codec(),
                           c.configurationGeneration(), c.featureFlags(), RecoverySoakThermalState::fair};
         spec.gateTier = hot.manifest.gateTier();
         hot.manifest = spec.build();
         runs.push_back(hot);
       },
       0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RecoverySoakSnapshot> runs = runs_;
    c.bend(runs);
    const RecoverySoakSuiteEvaluation evaluation = evaluate(runs);
    EXPECT_EQ(evaluation.duplicateRunIDCount, c.duplicateRunIDs);
    EXPECT_EQ(evaluation.duplicateRequirementRunCount, c.duplicateRequirementRuns);
    EXPECT_EQ(evaluation.unexpectedRunCount, c.unexpected);
    EXPECT_TRUE(evaluation.failedRequirements.empty());
    EXPECT_EQ(evaluation.status, Status::failed);
  }
}

// Verify that the first run for a requirement is the one that counts.
TEST_F(RecoverySoakSuiteEvaluatorTest, FirstRunForARequirementCounts) {
  const RecoverySoakSuiteRequirement& first = *suite_.requirements().begin();
  std::vector<RecoverySoakSnapshot> runs = runs_;
  // One crash fails this run. The passing run with ID 200 added next must not make up for it, or a
  // bad result could be hidden by running again.
  runs.front().crashCount = 1;
  runs.push_back(passingRun(first, 200));
  RecoverySoakSuiteEvaluation evaluation = evaluate(runs);
  EXPECT_EQ(evaluation.failedRequirements, std::set{first});
  EXPECT_EQ(evaluation.duplicateRequirementRunCount, 1u);
  EXPECT_EQ(evaluation.status, Status::failed);

  // An incomplete run leaves its requirement incomplete, not passed.
  runs = runs_;
  // Takes back the two marks of a finished run. The figures stay good, so the missing finish alone
  // decides the outcome.
  runs.front().finalizationCount = 0;
  runs.front().termination = RecoverySoakTermination::inProgress;
  evaluation = evaluate(runs);
  EXPECT_EQ(evaluation.incompleteRequirements, std::set{first});
  EXPECT_EQ(evaluation.status, Status::insufficientEvidence);

  // A missing run leaves its requirement missing.
  runs = runs_;
  // The other 19 runs move up one place and still only the first requirement is missing, so runs
  // are matched by manifest and not by position.
  runs.erase(runs.begin());
  evaluation = evaluate(runs);
  EXPECT_EQ(evaluation.missingRequirements, std::set{first});
  EXPECT_EQ(evaluation.status, Status::insufficientEvidence);
}

}  // namespace
}  // namespace vesk::qualification
