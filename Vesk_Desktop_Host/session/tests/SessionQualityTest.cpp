#include <gtest/gtest.h>

#include <algorithm>

#include "Vesk_Desktop_Host/session/tests/SessionTestFixture.h"
#include "Vesk_Desktop_Host/session/tests/WebRTCHostSessionInspection.h"

namespace vesk::host::testing {
namespace {

using media::FusionFeatures;
using media::FusionRetinaFlowMode;

class SessionQualityTest : public SessionTest {
 public:
  std::vector<std::string> records(const char* category) const { return logSink->texts(category); }
  bool logged(const std::string& text) const {
    const auto texts = logSink->texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  std::size_t countStarting(const std::string& prefix) const {
    const auto texts = logSink->texts();
    return static_cast<std::size_t>(std::count_if(
        texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
  }
  static SessionCloud::RetinaFusion block(bool fastLane, bool retinaFlow) {
    SessionCloud::RetinaFusion fusion;
    fusion.fastLaneEnabled = fastLane;
    fusion.retinaFlowEnabled = retinaFlow;
    fusion.retinaFlowApplyEnabled = true;  // never consulted
    fusion.detailEnabled = true;
    return fusion;
  }
  // A connected session, so that the connection time-out does not end it.
  void connect() {
    peer()->raiseConnectionChange(PeerConnectionState::connected);
    executor.runUntilIdle();
  }
  wire::VeskWire_AppliedVideoProfile askRetina() {
    wire::VeskWire_VideoProfileIntent request;
    request.set_request_id(3);
    request.set_profile(wire::VIDEO_PROFILE_RETINA);
    return run(session->applyVideoProfileIntent(std::move(request), std::nullopt, std::nullopt));
  }
};

// Verify that a session runs adaptive fusion in shadow from its start and that its stop ends
// the run and the refresh.
TEST_F(SessionQualityTest, AdaptiveFusionRunsForEachSession) {
  ASSERT_TRUE(startSession());
  const std::uint64_t generation = inspect(session).adaptiveFusionLifecycleGeneration();
  EXPECT_NE(generation, 0u);
  EXPECT_EQ(inspect(session).retinaFlowAuthorityGate().expectedLifecycleGeneration(), generation);
  EXPECT_EQ(inspect(session).retinaFlowAuthorityGate().expectedConfigurationGeneration(), 1u);
  EXPECT_TRUE(inspect(session).hasRuntimeConfigurationRefreshTask());
  EXPECT_EQ(inspect(session).effectiveRetinaFlowAuthorityMode(), FusionRetinaFlowMode::off);
  const auto decisions = records("AdaptiveFusionShadow");
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[0].rfind("event=decision lifecycle_generation=" + std::to_string(generation), 0), 0u);
  EXPECT_EQ(decisions[1], "event=start lifecycle_generation=" + std::to_string(generation) + " config_generation=1");
  EXPECT_EQ(capture->captureFeatures(), media::FeatureHotPathActivation(false, false));

  run(session->stop());
  EXPECT_EQ(inspect(session).adaptiveFusionLifecycleGeneration(), 0u);
  EXPECT_FALSE(inspect(session).hasRuntimeConfigurationRefreshTask());
  EXPECT_EQ(records("AdaptiveFusionShadow").back(), "event=stop");
  executor.advance(std::chrono::seconds(100));
  EXPECT_EQ(cloud->configurationRequests(), 0);
}

// Verify the 45 s schedule of the runtime configuration and that the released features keep
// the session as it is, whatever else the document enables.
TEST_F(SessionQualityTest, RefreshEvery45Seconds) {
  ASSERT_TRUE(startSession());
  connect();
  cloud->queueConfiguration(std::optional(block(true, true)));
  cloud->queueConfiguration(std::optional(block(true, false)));
  executor.advance(std::chrono::microseconds(44'999'999));
  EXPECT_EQ(cloud->configurationRequests(), 0);
  executor.advance(std::chrono::microseconds(1));
  EXPECT_EQ(cloud->configurationRequests(), 1);
  EXPECT_EQ(inspect(session).enabledFusionFeatures(), FusionFeatures::fastLane);
  EXPECT_EQ(countStarting("runtime_retina_flow_request="), 0u) << "nothing changed, nothing applied";
  executor.advance(std::chrono::seconds(45));
  EXPECT_EQ(cloud->configurationRequests(), 2);
  EXPECT_EQ(inspect(session).adaptiveFusionConfigurationGeneration(), 1u);
}

// Verify that a fetch failing mid-session applies the fixed stock-H.264 configuration: no
// features, a reset authority, a new configuration generation for the gate, and the records.
TEST_F(SessionQualityTest, FailedRefreshAppliesFixedStockH264) {
  ASSERT_TRUE(startSession());
  connect();
  const std::uint64_t generation = inspect(session).adaptiveFusionLifecycleGeneration();
  cloud->queueConfiguration(runtime::fail(std::string("network unreachable")));
  executor.advance(std::chrono::seconds(45));
  EXPECT_TRUE(logged("runtime_config_refresh_failed; applying fixed stock H264: \"network unreachable\""));
  EXPECT_EQ(inspect(session).enabledFusionFeatures(), FusionFeatures());
  EXPECT_TRUE(logged("c1_authority lifecycle_generation=" + std::to_string(generation) +
                     " config_generation=1 requested=off authority_mode=off reason=requestedOff source=config_reset"));
  EXPECT_TRUE(logged("runtime_retina_flow_request=off->off health_cooldown_reset=true"));
  EXPECT_EQ(inspect(session).adaptiveFusionConfigurationGeneration(), 2u);
  EXPECT_EQ(inspect(session).retinaFlowAuthorityGate().expectedConfigurationGeneration(), 2u);
  // The new policy decided at once, and its decision passed the gate.
  EXPECT_EQ(inspect(session).retinaFlowAuthorityGate().lastAcceptedSequence(), 1u);
  EXPECT_EQ(inspect(session).adaptiveFusionCoordinator().runtime().configurationGeneration(), 2u);

  // A second failure changes nothing more: the configuration is already in force.
  cloud->queueConfiguration(runtime::fail(std::string("timed out")));
  executor.advance(std::chrono::seconds(45));
  EXPECT_EQ(countStarting("runtime_retina_flow_request="), 1u);
  EXPECT_EQ(inspect(session).adaptiveFusionConfigurationGeneration(), 2u);
}

// Verify, with RetinaFlow let through the release filter, the shadow path end to end: the
// authority grants shadow, a retina plan starts the coordinator and the analyzer, decisions are
// logged and never touch the capture, reports become the six records, and a configuration that
// drops RetinaFlow turns it off for the retina plan.
TEST_F(SessionQualityTest, ShadowRetinaFlowThroughTheSeam) {
  session = makeSession([](WebRTCHostSessionDependencies& d) {
    d.release.usableFeatures = FusionFeatures(0xFFFF);
  });
  SessionStartRequest start = request();
  start.features = FusionFeatures::retinaFusionV1;
  ASSERT_TRUE(run(session->start(start)));
  connect();
  EXPECT_EQ(inspect(session).effectiveRetinaFlowAuthorityMode(), FusionRetinaFlowMode::shadow);
  EXPECT_TRUE(capture->captureFeatures().samplesRetinaFlowCapture);
  EXPECT_EQ(inspect(session).configuredRetinaFlowMediaMode(), FusionRetinaFlowMode::off) << "a balanced plan";

  askRetina();
  EXPECT_EQ(inspect(session).configuredRetinaFlowMediaMode(), FusionRetinaFlowMode::shadow);
  EXPECT_TRUE(capture->analysisEnabled());
  EXPECT_TRUE(logged("retina_flow_mode=shadow adaptive_health_gate_15s_connected=true"));

  const std::size_t logSize = log->entries().size();
  for (int i = 0; i < 3; ++i) {
    media::RetinaFlowSample sample;
    sample.monotonicMicros = executor.nowMicros();
    sample.frameSize = {2880, 1800};
    sample.dirtyRects = std::vector<media::RetinaFlowPixelRect>{{0, 0, 2880, 900}};
    capture->submitRetinaFlowSample(sample);
    executor.advance(std::chrono::milliseconds(16));
  }
  EXPECT_EQ(countStarting("shadow_state=motion shadow_fps="), 1u);
  EXPECT_EQ(logSince(logSize), std::vector<std::string>()) << "shadow decisions change no capture or sender";

  // A configuration without RetinaFlow: authority off, media off, the retina plan says why.
  cloud->queueConfiguration(std::optional(block(true, false)));
  executor.advance(std::chrono::seconds(45));
  EXPECT_EQ(inspect(session).effectiveRetinaFlowAuthorityMode(), FusionRetinaFlowMode::off);
  EXPECT_EQ(inspect(session).configuredRetinaFlowMediaMode(), FusionRetinaFlowMode::off);
  EXPECT_FALSE(capture->analysisEnabled());
  EXPECT_TRUE(logged("retina_flow_disabled_by_feature_flag"));
  EXPECT_TRUE(logged("runtime_retina_flow_request=shadow->off health_cooldown_reset=true"));
  // Every report became the six records, and the stop of the coordinator closed its interval.
  const std::size_t reports = countStarting("c1_summary start_us=");
  EXPECT_GE(reports, 1u);
  for (const char* record : {"c1_classification ", "c1_dirty ", "c1_signal ", "c1_timing ", "c1_reasons "}) {
    EXPECT_EQ(countStarting(record), reports) << record;
  }
  const auto texts = logSink->texts("RetinaFlow");
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind("c1_summary", 0) == 0 && t.find(" trigger=deactivation workload=unlabeled authority_mode=shadow "
                                                  "authority_reason=") != std::string::npos;
  }));
  run(session->stop());
}

// Verify that an application of an earlier RetinaFlow start is not acted on.
TEST_F(SessionQualityTest, ApplicationsOfAnotherEpochAreIgnored) {
  session = makeSession([](WebRTCHostSessionDependencies& d) {
    d.release.usableFeatures = FusionFeatures(0xFFFF);
  });
  SessionStartRequest start = request();
  start.features = FusionFeatures::retinaFusionV1;
  ASSERT_TRUE(run(session->start(start)));
  connect();
  askRetina();
  media::RetinaFlowSample sample;
  sample.monotonicMicros = executor.nowMicros();
  sample.frameSize = {2880, 1800};
  sample.dirtyRects = std::vector<media::RetinaFlowPixelRect>{{0, 0, 2880, 900}};
  // The coordinator decides on its queue, and the restart below overtakes the result on its way
  // to the main thread.
  capture->submitRetinaFlowSample(sample);
  const std::uint64_t epoch = inspect(session).activeRetinaFlowEpoch();
  askRetina();  // restarts RetinaFlow: a new epoch
  EXPECT_GT(inspect(session).activeRetinaFlowEpoch(), epoch);
  executor.runUntilIdle();
  EXPECT_EQ(countStarting("shadow_state="), 0u);
  run(session->stop());
}

}  // namespace
}  // namespace vesk::host::testing
