// Readiness runs: configuration, version decision and its log line, permission probe, relay
// probe, findings and phase, and runs that go stale.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <limits>

#include "Vesk_Desktop_Host/model/BuildNumber.h"
#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"

namespace vesk::host::testing {
namespace {

using namespace std::chrono_literals;
using fakecloud::FakeCloudReply;
using session::DoctorCheck;
using session::DoctorStatus;

using CheckStatus = std::pair<DoctorCheck, DoctorStatus>;

// Reduces findings to check and status in their order, so that a comparison covers which findings
// there are and how they are sorted, but not their texts.
std::vector<CheckStatus> checks(const std::vector<session::DoctorFinding>& findings) {
  std::vector<CheckStatus> out;
  for (const auto& finding : findings) out.emplace_back(finding.check, finding.status);
  return out;
}

// Baseline service configuration that this host satisfies. Keys in extra replace the baseline's,
// since insert overwrites an existing key: {"protocolMajor", 2} turns the 1 into a 2 and leaves
// the other three as they are.
QJsonObject configuration(QJsonObject extra = {}) {
  QJsonObject object{{"protocolMajor", 1}, {"protocolMinor", 0}, {"minimumPadBuild", 7}, {"minimumHostBuild", 1}};
  for (auto it = extra.begin(); it != extra.end(); ++it) object.insert(it.key(), it.value());
  return object;
}

// Builds the expected log line in full. The build is read from currentBuildNumber(), so the tests
// keep matching when the host's build number changes.
std::string versionLine(int protocol, std::int64_t minimum, bool compatible) {
  return "Version check protocol=" + std::to_string(protocol) + " build=" + std::to_string(currentBuildNumber()) +
         " minimum=" + std::to_string(minimum) + " compatible=" + (compatible ? "true" : "false");
}

// Starting a model already runs one readiness check. Configuration, relay servers and scripted
// replies meant for that first run must therefore be in place before startModel() or paired();
// those meant for a later run are set afterwards.
class ReadinessTest : public ModelFixture {
 protected:
  // A registered host after start-up, with the relay probe's token in the client.
  HostAppModel& paired(ScriptedPermissionProbe::MachineState machine = ScriptedPermissionProbe::granted()) {
    // The registration has to be in the store before the model starts, because the start-up is
    // what reads it and sets isPaired.
    storeRegistration(3600);
    HostAppModel& model = startModel(machine);
    EXPECT_TRUE(model.isPaired.get());
    return model;
  }
  // Runs one readiness check to its end.
  void check(HostAppModel& model) {
    // The local variable hides the fixture's run() from its own initializer on, hence the explicit
    // this.
    runtime::Task<void> run = this->run(model.runReadinessCheck());
    // The clock is not advanced here, so the helper suits runs whose permission probe has no delay
    // set; with setDelay(5s) the run would still be waiting.
    EXPECT_TRUE(run.done());
  }
};

TEST_F(ReadinessTest, PermissionProbeResultsBecomeFindingsAndThePhase) {
  const struct {
    const char* name;
    ScriptedPermissionProbe::MachineState machine;
    std::vector<CheckStatus> expected;
    Phase phase;
  } cases[] = {
      {"granted", ScriptedPermissionProbe::granted(), {{DoctorCheck::network, DoctorStatus::ready}}, Phase::ready},
      {"denied",
       ScriptedPermissionProbe::denied(),
       {{DoctorCheck::screenCapture, DoctorStatus::actionRequired},
        {DoctorCheck::accessibility, DoctorStatus::actionRequired}},
       Phase::actionRequired},
      {"no display",
       ScriptedPermissionProbe::noDisplay(),
       {{DoctorCheck::screenCapture, DoctorStatus::actionRequired},
        {DoctorCheck::activeDisplay, DoctorStatus::actionRequired}},
       Phase::actionRequired},
  };
  // Each row starts its own model, and the findings come from the start-up's run. A missing
  // display yields two findings, screen capture and display, while a granted machine yields a
  // single ready network finding.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostAppModel& model = paired(c.machine);
    EXPECT_EQ(checks(model.findings.get()), c.expected);
    EXPECT_EQ(model.phase.get(), c.phase);
    ASSERT_EQ(probe_->calls().size(), 1u);
    EXPECT_TRUE(probe_->calls()[0].signalingReachable);
    EXPECT_TRUE(probe_->calls()[0].serviceAvailable);
    EXPECT_TRUE(probe_->calls()[0].versionCompatible);
    EXPECT_EQ(count(Trigger::stateChanged), 1u);
    destroyModel();
    // The recorded triggers belong to the fixture and outlast the model. Without this the next row
    // would count two stateChanged triggers instead of one.
    triggers_.clear();
  }
}

TEST_F(ReadinessTest, WithoutAConfigurationTheNetworkNeedsActionAndTheLogSaysProtocolZero) {
  HostAppModel& model = paired();
  // Both values are set by hand to something a run without a configuration must take away;
  // otherwise the checks for nullopt and empty below would pass even if nothing were reset.
  model.hostUpdateURL.set(std::string("https://vesk.app/host"));
  model.fusionFeatures.set(media::FusionFeatures::fastLane);
  logs_->clear();
  const std::size_t relayRequests = requestCount(kTurnRoute);
  // Scripted after paired(), so the start-up's run gets its configuration and the 500 answers the
  // run started by check().
  scriptReply(kConfigRoute, FakeCloudReply::error(500, "internal"));
  check(model);

  // With no configuration the line reports protocol 0 and minimum 0, yet compatible=true: a
  // service that can't be reached is not taken as a version mismatch, so no version finding
  // appears below.
  EXPECT_EQ(logs_->texts("doctor"), std::vector<std::string>{versionLine(0, 0, true)});
  ASSERT_FALSE(logs_->records().empty());
  EXPECT_EQ(logs_->records().back().level, runtime::LogLevel::info);
  EXPECT_EQ(logs_->records().back().subsystem, runtime::kHostSubsystem);
  EXPECT_EQ(checks(model.findings.get()),
            (std::vector<CheckStatus>{{DoctorCheck::network, DoctorStatus::actionRequired}}));
  EXPECT_EQ(model.phase.get(), Phase::actionRequired);
  EXPECT_EQ(model.hostUpdateURL.get(), std::nullopt);
  EXPECT_TRUE(model.fusionFeatures.get().isEmpty());
  EXPECT_EQ(requestCount(kTurnRoute), relayRequests);  // no relay probe without a configuration
  ASSERT_EQ(probe_->calls().size(), 2u);
  // Index 0 is the start-up's probe, index 1 the one from check(). The permission probe still runs
  // after a failed fetch and is told that signaling is out of reach, while service and version
  // keep their favourable values.
  EXPECT_FALSE(probe_->calls()[1].signalingReachable);
  EXPECT_TRUE(probe_->calls()[1].serviceAvailable);
  EXPECT_TRUE(probe_->calls()[1].versionCompatible);
}

// Verify that a configuration the proxy kept out of reach makes the network finding name the
// proxy, as the log does, instead of advising the internet connection; the next run that reaches
// the service clears it.
TEST_F(ReadinessTest, AConfigurationFetchTheProxyFailedNamesTheProxy) {
  HostAppModel& model = paired();
  // Set after the start-up, whose own fetch has to succeed. The second check below expects a ready
  // network without this being undone, so it relies on the fake failing a single request.
  http_.failingPath = "/v1/config";
  http_.failure = platform::http::HttpError{platform::http::HttpError::Code::proxyFailed,
                                            "the proxy 10.0.0.8:3128 refused or denied the connection"};
  check(model);
  ASSERT_EQ(checks(model.findings.get()),
            (std::vector<CheckStatus>{{DoctorCheck::network, DoctorStatus::actionRequired}}));
  const session::DoctorFinding& finding = model.findings.get().front();
  EXPECT_EQ(finding.title, "Veskの接続サービスに到達できません");
  EXPECT_EQ(finding.detail, session::serviceProxyFailureAdvice(session::ServiceProxyFailure::failed));
  // This phrase is part of the general advice to check the internet connection, which would
  // mislead a user whose proxy is at fault.
  EXPECT_EQ(finding.detail.find("インターネット接続"), std::string::npos) << finding.detail;
  EXPECT_EQ(model.phase.get(), Phase::actionRequired);

  check(model);
  EXPECT_EQ(checks(model.findings.get()), (std::vector<CheckStatus>{{DoctorCheck::network, DoctorStatus::ready}}));
}

TEST_F(ReadinessTest, TheVersionCheckIsLoggedAndAnIncompatibleHostNeedsAnUpdate) {
  const std::int64_t build = currentBuildNumber();
  // The minimum is inclusive: a host at exactly the required build passes, and one that is a
  // single build short fails. The third row goes back to the baseline minimum of 1 and changes the
  // protocol, so the mismatch there comes from the protocol.
  const struct {
    const char* name;
    int protocol;
    std::int64_t minimum;
    bool compatible;
  } cases[] = {{"compatible", 1, build, true}, {"too old", 1, build + 1, false}, {"other protocol", 2, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.state().setConfiguration(
        configuration({{"protocolMajor", c.protocol}, {"minimumHostBuild", static_cast<qint64>(c.minimum)}}));
    logs_->clear();
    HostAppModel& model = startModel();
    EXPECT_EQ(logs_->texts("doctor"), std::vector<std::string>{versionLine(c.protocol, c.minimum, c.compatible)});
    const auto& findings = model.findings.get();
    ASSERT_FALSE(findings.empty());
    // Compares two booleans to cover both directions: an incompatible host has the version finding
    // in last place, and a compatible one does not.
    EXPECT_EQ(findings.back().check == DoctorCheck::version, !c.compatible);
    EXPECT_EQ(model.phase.get(), c.compatible ? Phase::ready : Phase::actionRequired);
    // Must be an ASSERT, as the notice is dereferenced right after it for the incompatible rows.
    ASSERT_EQ(model.updateNotice.get().has_value(), !c.compatible);
    if (!c.compatible) {
      EXPECT_TRUE(model.updateNotice.get()->isRequired());
    }
    // The minimum pad build is taken from the configuration even when the host itself is too old
    // or speaks another protocol.
    EXPECT_EQ(model.minimumPadBuild.get(), 7);
    destroyModel();
  }
}

// "turns:" is tested on its own: it does not begin with "turn:".
TEST_F(ReadinessTest, TheRelayProbeLooksForATurnAddress) {
  const struct {
    const char* name;
    QJsonArray servers;
    std::optional<FakeCloudReply> reply;
    bool relay;
  } cases[] = {
      {"stun only", QJsonArray{QJsonObject{{"urls", QJsonArray{"stun:127.0.0.1:3478", "stun:127.0.0.1:3479"}}}},
       std::nullopt, false},
      {"turns", QJsonArray{QJsonObject{{"urls", QJsonArray{"stun:127.0.0.1:3478"}}},
                           QJsonObject{{"urls", QJsonArray{"turns:127.0.0.1:5349"}}}},
       std::nullopt, true},
      {"turn", QJsonArray{QJsonObject{{"urls", QJsonArray{"turn:127.0.0.1:3478?transport=udp"}}}}, std::nullopt, true},
      {"no servers", QJsonArray{}, std::nullopt, false},
      {"request fails", QJsonArray{}, FakeCloudReply::error(503, "unavailable"), false},
  };
  // The servers and any scripted failure are set before paired(), whose start-up makes the one
  // relay request. Clearing the requests first keeps those of earlier rows out of the count of
  // one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.state().setIceServers(c.servers);
    if (c.reply) scriptReply(kTurnRoute, *c.reply);
    cloud_.clearRequests();
    HostAppModel& model = paired();
    const auto requests = cloud_.requests(kTurnRoute);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].jsonObject().has_value());
    // The probe asks for relay servers outside any session, so its request carries the device's
    // bearer token but no session ID.
    EXPECT_FALSE(requests[0].jsonObject()->contains("sessionID"));
    EXPECT_TRUE(requests[0].bearerToken().has_value());
    if (c.relay) {
      EXPECT_EQ(checks(model.findings.get()), (std::vector<CheckStatus>{{DoctorCheck::network, DoctorStatus::ready}}));
      EXPECT_EQ(model.phase.get(), Phase::ready);
    } else {
      // The turn finding stands alone, without a ready network finding beside it. A failed request
      // and an empty server list end the same way as a list with nothing but stun addresses.
      EXPECT_EQ(checks(model.findings.get()),
                (std::vector<CheckStatus>{{DoctorCheck::turn, DoctorStatus::actionRequired}}));
      EXPECT_EQ(model.phase.get(), Phase::actionRequired);
    }
    destroyModel();
  }
}

TEST_F(ReadinessTest, AnUnpairedHostMakesNoRelayProbe) {
  // An empty server list would give a paired host a turn finding. The ready network below
  // therefore shows that the probe was left out, not that it succeeded.
  cloud_.state().setIceServers(QJsonArray{});
  HostAppModel& model = startModel();
  EXPECT_EQ(requestCount(kTurnRoute), 0u);
  EXPECT_EQ(checks(model.findings.get()), (std::vector<CheckStatus>{{DoctorCheck::network, DoctorStatus::ready}}));
}

TEST_F(ReadinessTest, OnlyReleasedFeaturesAreTakenAndApplyingStaysOff) {
  cloud_.state().setConfiguration(configuration(
      {{"retinaFusion", QJsonObject{{"fastLaneEnabled", true},
                                    {"retinaFlowEnabled", true},
                                    {"retinaFlowApplyEnabled", true},
                                    {"customH264Enabled", true},
                                    {"hevcEnabled", true},
                                    {"detailEnabled", true}}}}));
  HostAppModel& model = startModel();
  // Six switches are on, yet fastLane alone is kept under the fixture's default release policy,
  // and the switch for applying RetinaFlow has no effect.
  EXPECT_EQ(model.fusionFeatures.get(), media::FusionFeatures::fastLane);
  EXPECT_FALSE(model.retinaFlowApplyEnabled.get());

  // This configuration no longer names fastLane. The empty set afterwards shows that a run
  // replaces the earlier features instead of adding to them.
  cloud_.state().setConfiguration(configuration({{"retinaFusion", QJsonObject{{"retinaFlowEnabled", true}}}}));
  check(model);
  EXPECT_TRUE(model.fusionFeatures.get().isEmpty());
}

// Verify that a test run that opens the detail plane takes every feature the service names, and
// still leaves applying RetinaFlow off (the session requests it on its own for such a run).
TEST_F(ReadinessTest, AnOpenedRunTakesEveryFeatureTheServiceNames) {
  // Replaced before startModel(), so that the start-up's run already works under the opened
  // policy.
  release_ = HostReleasePolicy::openedForTest();
  cloud_.state().setConfiguration(configuration(
      {{"retinaFusion", QJsonObject{{"fastLaneEnabled", true},
                                    {"retinaFlowEnabled", true},
                                    {"retinaFlowApplyEnabled", true},
                                    {"detailEnabled", true}}}}));
  HostAppModel& model = startModel();
  EXPECT_EQ(model.fusionFeatures.get(),
            media::FusionFeatures::fastLane | media::FusionFeatures::retinaFlow | media::FusionFeatures::detail);
  EXPECT_FALSE(model.retinaFlowApplyEnabled.get());
}

TEST_F(ReadinessTest, PausedSessionsAreAWarningAndAnAbsentSwitchMeansEnabled) {
  cloud_.state().setConfiguration(configuration({{"sessionsEnabled", false}}));
  HostAppModel& model = startModel();
  EXPECT_FALSE(model.sessionsEnabled.get());
  EXPECT_EQ(checks(model.findings.get()), (std::vector<CheckStatus>{{DoctorCheck::service, DoctorStatus::warning}}));
  // A warning does not hold the host back: the phase is ready, whereas an actionRequired finding
  // would make it actionRequired.
  EXPECT_EQ(model.phase.get(), Phase::ready);
  EXPECT_FALSE(probe_->calls().back().serviceAvailable);

  // The baseline has no sessionsEnabled key, so this run must turn the earlier false back into
  // true by default.
  cloud_.state().setConfiguration(configuration());
  check(model);
  EXPECT_TRUE(model.sessionsEnabled.get());
  EXPECT_TRUE(probe_->calls().back().serviceAvailable);
}

TEST_F(ReadinessTest, ANewerRunStopsTheOlderOneAndOnlyTheNewerStores) {
  HostAppModel& model = paired();
  // The delay is set after the start-up so that the following runs stop inside their permission
  // probe, where a second run or a state change can overtake them.
  probe_->setDelay(5s);
  triggers_.clear();
  const std::uint64_t before = model.doctorRuns.get().generation();
  runtime::Task<void> first = run(model.runReadinessCheck());
  ASSERT_EQ(probe_->calls().size(), 2u);  // the first run is in its probe
  const TaskHandle firstRun = model.doctorTask.get();
  runtime::Task<void> second = run(model.runReadinessCheck());
  EXPECT_TRUE(first.done());  // its run was stopped, and its wait ended with it
  EXPECT_FALSE(second.done());
  EXPECT_NE(model.doctorTask.get(), firstRun);
  // Starting a run raises the generation by one, so two runs make before + 2. A run whose
  // generation is no longer the current one is stale.
  EXPECT_EQ(model.doctorRuns.get().generation(), before + 2);
  EXPECT_EQ(model.phase.get(), Phase::checking);

  advance(5s);
  EXPECT_TRUE(second.done());
  // triggers_ was cleared before both runs, so the count would be 2 if the stopped run had stored
  // its results as well.
  EXPECT_EQ(count(Trigger::stateChanged), 1u);  // one run stored its findings
  EXPECT_EQ(model.phase.get(), Phase::ready);
  EXPECT_FALSE(model.doctorTask.get());
}

TEST_F(ReadinessTest, ASessionStartedDuringTheProbesLeavesEverythingAsItWas) {
  HostAppModel& model = paired();
  const auto findingsBefore = model.findings.get();
  // The machine now reports denied permissions, which would change the findings if this run were
  // allowed to store them. Unchanged findings thus prove that the result was dropped.
  probe_->setState(ScriptedPermissionProbe::denied());
  probe_->setDelay(5s);
  triggers_.clear();
  runtime::Task<void> checking = run(model.runReadinessCheck());
  model.activeSessionID.set(runtime::Uuid::parse("0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36"));
  advance(5s);
  EXPECT_TRUE(checking.done());
  EXPECT_EQ(model.findings.get(), findingsBefore);
  // The run set the phase to checking when it began. Because its result is discarded, nothing
  // moves the phase on from there.
  EXPECT_EQ(model.phase.get(), Phase::checking);
  EXPECT_TRUE(triggers_.empty());
}

TEST_F(ReadinessTest, ARunIsRefusedInASessionOrWhileShuttingDown) {
  HostAppModel& model = paired();
  probe_->setDelay(5s);
  runtime::Task<void> inFlight = run(model.runReadinessCheck());
  // A run is kept in flight so that a refusal can be told from a restart: a refused call must
  // leave both this task handle and the generation untouched.
  const TaskHandle running = model.doctorTask.get();
  const std::uint64_t generation = model.doctorRuns.get().generation();

  model.activeSessionID.set(runtime::Uuid::parse("0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36"));
  runtime::Task<void> refused = run(model.runReadinessCheck());
  EXPECT_TRUE(refused.done());
  EXPECT_EQ(model.doctorTask.get(), running);
  EXPECT_EQ(model.doctorRuns.get().generation(), generation);

  // The session is cleared first, so that the second refusal can come from the shutdown flag
  // alone.
  model.activeSessionID.set(std::nullopt);
  model.isShuttingDown.set(true);
  runtime::Task<void> alsoRefused = run(model.runReadinessCheck());
  EXPECT_TRUE(alsoRefused.done());
  EXPECT_EQ(model.doctorTask.get(), running);
  EXPECT_EQ(model.doctorRuns.get().generation(), generation);
}

TEST_F(ReadinessTest, CancellingARunLeavesThePhaseCheckingAndNoTask) {
  HostAppModel& model = paired();
  probe_->setDelay(5s);
  triggers_.clear();
  runtime::Task<void> checking = run(model.runReadinessCheck());
  // Read after the run has begun, so the one step up seen below belongs to the cancellation, which
  // makes the run stale just as a newer run would.
  const std::uint64_t generation = model.doctorRuns.get().generation();
  model.cancelReadinessRun();
  // Gives the cancelled task a chance to unwind, so that the wait for it ends and the handle is
  // empty when checked.
  settle();
  EXPECT_TRUE(checking.done());
  EXPECT_FALSE(model.doctorTask.get());
  EXPECT_EQ(model.doctorRuns.get().generation(), generation + 1);
  // Goes well past the probe's 5 s delay, at which a result that survived the cancellation would
  // have arrived and changed the phase.
  advance(10s);
  EXPECT_EQ(model.phase.get(), Phase::checking);
  EXPECT_TRUE(triggers_.empty());
}

TEST_F(ReadinessTest, TheRunGenerationWrapsToOneNeverZero) {
  HostAppModel& model = startModel();
  // Starts at the largest 64-bit value, where adding one would overflow to 0. The next run must
  // skip that and get 1, and it must still count as current, which the ready phase confirms.
  model.doctorRuns.set(session::DoctorRunAuthority(std::numeric_limits<std::uint64_t>::max()));
  check(model);
  EXPECT_EQ(model.doctorRuns.get().generation(), 1u);
  EXPECT_EQ(model.phase.get(), Phase::ready);
}

}  // namespace
}  // namespace vesk::host::testing
