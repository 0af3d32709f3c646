// What reaches the quality coordinators of a running session from outside the media path: the
// machine's thermal state, the tablet's viewport epoch and its input activity.
#include <gtest/gtest.h>

#include <algorithm>

#include "Vesk_Desktop_Host/session/tests/SessionTestFixture.h"
#include "Vesk_Desktop_Host/session/tests/WebRTCHostSessionInspection.h"
#include "platform/thermal/PollingThermalStateMonitor.h"

namespace vesk::host::testing {
namespace {

using namespace std::chrono_literals;
using media::FusionFeatures;
using platform::thermal::ThermalState;

class SessionQualityInputsTest : public SessionTest {
 public:
  // A session whose features pass the release filter unchanged and whose machine reports the
  // thermal state of `thermalReader`, polled every 2 s.
  void useSessionWithAllInputs() {
    session = makeSession([this](WebRTCHostSessionDependencies& d) {
      d.release.usableFeatures = FusionFeatures(0xFFFF);
      d.thermal = thermal;
    });
  }
  void startWith(FusionFeatures features) {
    SessionStartRequest start = request();
    start.features = features;
    ASSERT_TRUE(run(session->start(start)));
    peer()->raiseConnectionChange(PeerConnectionState::connected);
    executor.runUntilIdle();
  }
  std::size_t countContaining(const std::string& part, const char* category) const {
    const auto texts = logSink->texts(category);
    return static_cast<std::size_t>(
        std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; }));
  }
  void askRetina() {
    wire::VeskWire_VideoProfileIntent intent;
    intent.set_request_id(3);
    intent.set_profile(wire::VIDEO_PROFILE_RETINA);
    run(session->applyVideoProfileIntent(std::move(intent), std::nullopt, std::nullopt));
  }

  platform::thermal::FixedThermalStateReader thermalReader;
  std::shared_ptr<platform::thermal::PollingThermalStateMonitor> thermal =
      std::make_shared<platform::thermal::PollingThermalStateMonitor>(thermalReader, executor, executor);
};

// Verify that a thermal change during a session reaches adaptive fusion's running generation and
// the detail plane within one 2 s poll, that a start has the zones read afresh (off the main
// executor: the start's first decision may still carry the monitor's previous reading, and the
// fresh one follows within the start), and that a stopped session neither reads nor hears the
// state any more.
TEST_F(SessionQualityInputsTest, ThermalChangesReachAdaptiveFusionAndTheDetailPlane) {
  useSessionWithAllInputs();
  thermalReader.set(ThermalState::fair);
  startWith(FusionFeatures::fastLane);
  const DetailFusionHostSessionCoordinator& detail = inspect(session).detailFusionCoordinator();
  EXPECT_EQ(detail.thermalPressure(), media::FusionThermalPressure::fair);
  // The fresh reading reached adaptive fusion within the start; what follows is counted from here.
  const std::size_t fairAfterStart = countContaining(" thermal=fair ", "AdaptiveFusionShadow");
  EXPECT_GE(fairAfterStart, 1u) << "the start's fresh reading";
  const std::size_t nominalAfterStart = countContaining(" thermal=nominal ", "AdaptiveFusionShadow");
  EXPECT_LE(nominalAfterStart, 1u) << "at most the start's own decision, made before the fresh reading came";

  thermalReader.set(ThermalState::serious);
  executor.advance(1999ms);
  EXPECT_EQ(detail.thermalPressure(), media::FusionThermalPressure::fair);
  executor.advance(1ms);
  EXPECT_EQ(detail.thermalPressure(), media::FusionThermalPressure::serious);
  EXPECT_TRUE(detail.makeReadiness().blockReasons().contains(media::DetailSessionBlockReason::thermalPressure));
  EXPECT_EQ(countContaining(" thermal=serious ", "AdaptiveFusionShadow"), 1u);

  thermalReader.set(ThermalState::nominal);
  executor.advance(2s);
  EXPECT_EQ(detail.thermalPressure(), media::FusionThermalPressure::nominal);
  EXPECT_EQ(countContaining(" thermal=nominal ", "AdaptiveFusionShadow"), nominalAfterStart + 1);

  run(session->stop());
  EXPECT_EQ(detail.thermalPressure(), media::FusionThermalPressure::critical) << "a detached plane";
  thermalReader.set(ThermalState::fair);
  executor.advance(10s);
  EXPECT_EQ(detail.thermalPressure(), media::FusionThermalPressure::critical);
  EXPECT_EQ(countContaining(" thermal=fair ", "AdaptiveFusionShadow"), fairAfterStart) << "a stopped session hears nothing";
}

// Verify that the tablet's viewport epoch reaches the detail plane with the capture's plan at
// every change, older epochs included, and that the next session starts from epoch 0 again.
TEST_F(SessionQualityInputsTest, ViewportEpochReachesTheDetailPlane) {
  useSessionWithAllInputs();
  startWith(FusionFeatures::all);
  const DetailFusionHostSessionCoordinator& detail = inspect(session).detailFusionCoordinator();
  EXPECT_EQ(detail.viewportEpoch(), 0u);
  const std::uint64_t requests = detail.snapshotRequestEpoch();

  receiver->hooks().onViewportChanged(5);
  EXPECT_EQ(detail.viewportEpoch(), 5u);
  EXPECT_EQ(detail.snapshotRequestEpoch(), requests + 1) << "a new viewport wants a new snapshot";
  receiver->hooks().onViewportChanged(4);
  EXPECT_EQ(detail.viewportEpoch(), 4u);

  run(session->stop());
  startWith(FusionFeatures::all);
  EXPECT_EQ(inspect(session).detailFusionCoordinator().viewportEpoch(), 0u);
}

// Verify that input activity reaches RetinaFlow (non-empty activity, while RetinaFlow is on) and
// the detail plane (while the detail feature is on), that the forwarding follows a runtime
// configuration that changes the features, and that a stop switches it off.
TEST_F(SessionQualityInputsTest, InputActivityReachesRetinaFlowAndTheDetailPlane) {
  useSessionWithAllInputs();
  startWith(FusionFeatures::fastLane | FusionFeatures::retinaFlow | FusionFeatures::detail);
  ASSERT_TRUE(receiver->forwardsInputActivity());
  askRetina();
  ASSERT_EQ(inspect(session).configuredRetinaFlowMediaMode(), media::FusionRetinaFlowMode::shadow);
  const DetailFusionHostSessionCoordinator& detail = inspect(session).detailFusionCoordinator();

  // No frame has been captured: only the pulse can make RetinaFlow decide.
  receiver->reportInputActivity(media::RetinaFlowActivity(), executor.nowMicros());
  executor.runUntilIdle();
  EXPECT_EQ(countContaining("shadow_state=", "RetinaFlow"), 0u) << "an empty activity is not a pulse";
  EXPECT_TRUE(detail.inputActive()) << "every activity is input to the detail plane";
  executor.advance(200ms);
  EXPECT_FALSE(detail.inputActive());

  receiver->reportInputActivity(media::RetinaFlowActivity::keyboard(), executor.nowMicros());
  executor.runUntilIdle();
  EXPECT_EQ(countContaining("shadow_state=motion ", "RetinaFlow"), 1u);
  EXPECT_TRUE(detail.inputActive());
  executor.advance(200ms);

  // A configuration without RetinaFlow and the detail plane (the fixed one, after a failed
  // fetch) stops the forwarding.
  cloud->queueConfiguration(runtime::fail(std::string("network unreachable")));
  executor.advance(45s);
  EXPECT_EQ(inspect(session).enabledFusionFeatures(), FusionFeatures());
  EXPECT_FALSE(receiver->forwardsInputActivity());
  EXPECT_EQ(capture->captureFeatures(), media::FeatureHotPathActivation(false, false));

  run(session->stop());
  startWith(FusionFeatures::detail);
  EXPECT_TRUE(receiver->forwardsInputActivity());
  run(session->stop());
  EXPECT_FALSE(receiver->forwardsInputActivity());
}

}  // namespace
}  // namespace vesk::host::testing
