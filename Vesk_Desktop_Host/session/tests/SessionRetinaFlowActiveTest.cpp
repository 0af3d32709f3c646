// RetinaFlow's active mode and the detail plane at session level, opened through the session's
// release policy (the product's requests shadow at most and keeps the detail plane closed).
#include <gtest/gtest.h>

#include <algorithm>

#include "Vesk_Desktop_Host/capture/tests/DetailTestScreens.h"
#include "Vesk_Desktop_Host/session/tests/SessionTestFixture.h"
#include "Vesk_Desktop_Host/session/tests/WebRTCHostSessionInspection.h"
#include "platform/compression/PortableLZFSE.h"
#include "platform/thermal/PollingThermalStateMonitor.h"
#include "platform/webrtc/fake/FakeDataChannel.h"

namespace vesk::host::testing {
namespace {

using namespace std::chrono_literals;
using media::FusionFeatures;
using media::FusionRetinaFlowMode;
using platform::webrtc::StatsObject;
using platform::webrtc::StatsValue;

// A direct connection sending 60 frames a second with room to spare: `bytesSent` grows by 5 MB
// between two reports, `estimateBps` are available (20 Mbit/s), 20 ms round trip, no loss.
platform::webrtc::StatsReport healthyReport(int index, double estimateBps = 20'000'000.0) {
  return {static_cast<double>(index) * 2'000'000,
          {StatsObject{"T", "transport", {{"selectedCandidatePairId", StatsValue(std::string("P"))}}},
           StatsObject{"P", "candidate-pair",
                       {{"localCandidateId", StatsValue(std::string("L"))},
                        {"remoteCandidateId", StatsValue(std::string("R"))},
                        {"currentRoundTripTime", StatsValue(0.02)},
                        {"availableOutgoingBitrate", StatsValue(estimateBps)},
                        {"bytesSent", StatsValue(static_cast<double>(index) * 5'000'000)}}},
           StatsObject{"L", "local-candidate", {{"candidateType", StatsValue(std::string("host"))}}},
           StatsObject{"R", "remote-candidate", {{"candidateType", StatsValue(std::string("host"))}}},
           StatsObject{"RI", "remote-inbound-rtp", {{"kind", StatsValue(std::string("video"))},
                                                    {"fractionLost", StatsValue(0.0)}}},
           StatsObject{"C", "codec", {{"mimeType", StatsValue(std::string("video/H264"))}}},
           StatsObject{"V", "outbound-rtp",
                       {{"kind", StatsValue(std::string("video"))},
                        {"codecId", StatsValue(std::string("C"))},
                        {"framesPerSecond", StatsValue(60.0)},
                        {"bytesSent", StatsValue(static_cast<double>(index) * 1'000'000)},
                        {"framesEncoded", StatsValue(static_cast<double>(index) * 120)}}}}};
}

class SessionRetinaFlowActiveTest : public SessionTest {
 public:
  SessionRetinaFlowActiveTest() {
    session = makeSession([this](WebRTCHostSessionDependencies& d) {
      d.release = HostReleasePolicy::openedForTest();
      d.thermal = thermal;
      d.detailCompression = &lzfse;
      d.detailPlaneSeam = [this](DetailFusionHostEnvironment& environment) {
        if (tiles) environment.makeTiles = tiles;
      };
    });
  }

  void startWith(FusionFeatures features) {
    SessionStartRequest start = request();
    start.features = features;
    ASSERT_TRUE(run(session->start(start)));
    peer()->raiseConnectionChange(PeerConnectionState::connected);
    executor.runUntilIdle();
    wire::VeskWire_VideoProfileIntent intent;
    intent.set_request_id(3);
    intent.set_profile(wire::VIDEO_PROFILE_RETINA);
    run(session->applyVideoProfileIntent(std::move(intent), std::nullopt, std::nullopt));
  }
  // Healthy statistics every 2 s for `seconds`.
  void healthyFor(std::chrono::seconds seconds) {
    for (auto elapsed = 0s; elapsed < seconds; elapsed += 2s) {
      peer()->queueStatsReport(healthyReport(++reports));
      executor.advance(2s);
    }
  }
  // Captured frames with `dirtyFraction` of the picture changed, 60 a second, for `duration`.
  void frames(double dirtyFraction, std::chrono::milliseconds duration) {
    const media::VideoPixelSize size = capture->runningPlan()->captureSize;
    for (auto elapsed = 0ms; elapsed < duration; elapsed += 16ms) {
      media::RetinaFlowSample sample;
      sample.monotonicMicros = executor.nowMicros();
      sample.frameSize = size;
      std::vector<media::RetinaFlowPixelRect> dirty;
      const auto rows = static_cast<std::int64_t>(static_cast<double>(size.height) * dirtyFraction);
      if (rows > 0) dirty.push_back({0, 0, size.width, rows});
      sample.dirtyRects = dirty;
      capture->submitRetinaFlowSample(sample);
      executor.advance(16ms);
    }
  }
  std::size_t countContaining(const std::string& part) const {
    const auto texts = logSink->texts();
    return static_cast<std::size_t>(std::count_if(
        texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; }));
  }
  std::size_t countStarting(const std::string& prefix) const {
    const auto texts = logSink->texts();
    return static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(),
                                                  [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
  }

  // The encodings of the video sender as last written.
  platform::webrtc::RtpEncodingParameters videoEncoding() const {
    return inspect(session).videoSender()->parameters().encodings.at(0);
  }
  // A session in RetinaFlow's active mode on a retina plan (a stable, healthy link for 20 s).
  // `baseline` is the retina plan RetinaFlow starts from, taken before the grant: once active, the
  // coordinator's first decisions may already have reconfigured the capture.
  void activeSession(FusionFeatures features = FusionFeatures::retinaFusionV1) {
    startWith(features);
    baseline = *capture->runningPlan();
    healthyFor(20s);
    ASSERT_EQ(inspect(session).effectiveRetinaFlowAuthorityMode(), FusionRetinaFlowMode::active);
    ASSERT_EQ(inspect(session).configuredRetinaFlowMediaMode(), FusionRetinaFlowMode::active);
  }
  // Motion, then a still picture long enough to settle and refine.
  void motionThenStill() {
    frames(0.5, 200ms);
    frames(0.0, 1000ms);
  }
  // An eligible detail plane in an active session: the tablet offers it, its viewport has epoch
  // `viewportEpoch`, the picture is still text, and the detail channel is open.
  void detailPlaneOpen(std::uint64_t viewportEpoch) {
    source->frame = testing::textScreen(1920, 1080, 5'000);
    source->retainedTimestamp = 5'000;
    capture->detailSource = source;
    startWith(FusionFeatures::all);
    receiver->setNegotiatedCapabilities(wire::VeskCapabilities::hostSupportedWithDetailPlane);
    receiver->hooks().onCapabilitiesNegotiated(wire::VeskCapabilities::hostSupportedWithDetailPlane);
    receiver->hooks().onViewportChanged(viewportEpoch);
    healthyFor(20s);
    motionThenStill();
    ASSERT_NE(peer()->dataChannel("detail-reliable"), nullptr);
    peer()->dataChannel("detail-reliable")->setState(platform::webrtc::DataChannelState::open);
    executor.advance(100ms);
  }

  media::VideoStreamPlan baseline;
  std::shared_ptr<testing::FakeDetailSnapshotSource> source = std::make_shared<testing::FakeDetailSnapshotSource>();
  platform::compression::PortableLZFSE lzfse;
  platform::thermal::FixedThermalStateReader thermalReader;
  std::shared_ptr<platform::thermal::PollingThermalStateMonitor> thermal =
      std::make_shared<platform::thermal::PollingThermalStateMonitor>(thermalReader, executor, executor);
  DetailFusionHostEnvironment::TileMaker tiles;
  int reports = 0;
};

// Verify that without the seam a healthy session keeps RetinaFlow in shadow: the host requests
// shadow at most, so adaptive fusion never grants active and decisions never touch the capture.
TEST_F(SessionRetinaFlowActiveTest, TheHostRequestsShadowAtMost) {
  session = makeSession([this](WebRTCHostSessionDependencies& d) {
    d.release.usableFeatures = FusionFeatures(0xFFFF);
    d.thermal = thermal;
  });
  startWith(FusionFeatures::retinaFusionV1);
  healthyFor(30s);
  const media::VideoStreamPlan plan = *capture->runningPlan();
  motionThenStill();
  EXPECT_EQ(inspect(session).effectiveRetinaFlowAuthorityMode(), FusionRetinaFlowMode::shadow);
  EXPECT_EQ(inspect(session).configuredRetinaFlowMediaMode(), FusionRetinaFlowMode::shadow);
  const auto texts = logSink->texts("RetinaFlow");
  EXPECT_TRUE(std::none_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find("requested=active") != std::string::npos || t.find("authority_mode=active") != std::string::npos;
  }));
  EXPECT_EQ(countStarting("state="), 0u);
  EXPECT_GE(countStarting("shadow_state=detailRefinement "), 1u);
  EXPECT_EQ(*capture->runningPlan(), plan);
  run(session->stop());
}

// Verify the active mode: once adaptive fusion grants it, each decision becomes a capture plan
// and sender settings (frame rate and ceiling lowered as the picture settles, a key-frame request
// only logged), and when the grant falls back to shadow (the machine runs hot) the capture and
// the sender are put back on the plan RetinaFlow started from.
TEST_F(SessionRetinaFlowActiveTest, ActiveDecisionsReconfigureAndLeavingRestoresThePlan) {
  activeSession();
  EXPECT_EQ(countStarting("c1_authority lifecycle_generation=2 config_generation=1 requested=active "
                          "authority_mode=active reason=healthyGatePassed source=adaptive_health"), 1u);
  EXPECT_EQ(countStarting("retina_flow_mode=active "), 1u);
  EXPECT_EQ(inspect(session).retinaFlowAuthorityMaximumTotalBitrateBps(), 16'000'000) << "the grant's ceiling";

  motionThenStill();
  EXPECT_EQ(countStarting("state=settling fps=45 max_mbps=16.000000 pressure=normal"), 1u);
  EXPECT_EQ(countStarting("keyframe_advisory=settledContent state=detailRefinement"), 1u);
  EXPECT_EQ(countStarting("state=detailRefinement fps=15 max_mbps=8.000000 pressure=normal"), 1u);
  const media::VideoStreamPlan refined = *capture->runningPlan();
  EXPECT_EQ(refined.captureSize, baseline.captureSize);
  EXPECT_EQ(refined.maximumFPS, 15);
  EXPECT_EQ(refined.maximumBitrateBps, 8'000'000);
  EXPECT_EQ(videoEncoding().maxFramerate, 15.0);
  EXPECT_FALSE(inspect(session).hasRetinaFlowApplyTask());

  thermalReader.set(platform::thermal::ThermalState::serious);
  executor.advance(2s);
  EXPECT_EQ(inspect(session).effectiveRetinaFlowAuthorityMode(), FusionRetinaFlowMode::shadow);
  EXPECT_EQ(inspect(session).configuredRetinaFlowMediaMode(), FusionRetinaFlowMode::shadow);
  EXPECT_EQ(*capture->runningPlan(), baseline);
  EXPECT_EQ(videoEncoding().maxFramerate, static_cast<double>(baseline.maximumFPS));
  EXPECT_EQ(inspect(session).retinaFlowAuthorityMaximumTotalBitrateBps(), 28'000'000);
  run(session->stop());
}

// Verify that while the active mode lowers the stream, the bandwidth estimator's ceiling stays at
// the plan RetinaFlow started from: the sender is held at the refined 8 Mbit/s, but an estimator
// capped there could not see the room the link has when motion asks for more again.
TEST_F(SessionRetinaFlowActiveTest, LoweredDecisionsKeepTheEstimatorsCeilingAtTheBaseline) {
  activeSession();
  ASSERT_EQ(baseline.maximumBitrateBps, 28'000'000);
  motionThenStill();
  ASSERT_EQ(capture->runningPlan()->maximumBitrateBps, 8'000'000);
  EXPECT_EQ(videoEncoding().maxBitrateBps, std::optional<int>(8'000'000));
  const auto settings = peer()->bitrateSettings();
  ASSERT_FALSE(settings.empty());
  EXPECT_EQ(settings.back().maxBitrateBps, std::optional<int>(28'000'000)) << "the estimator's ceiling fell with the stream";
  run(session->stop());
}

// Verify the two failures of the active mode: a capture that refuses a decision's plan goes back
// to the baseline and RetinaFlow stops steering it; a capture that refuses the baseline when the
// mode ends is logged, and the sender is put back on the baseline all the same.
TEST_F(SessionRetinaFlowActiveTest, RefusedReconfigurationsFallBackAndAreLogged) {
  activeSession();
  const std::uint64_t epoch = inspect(session).activeRetinaFlowEpoch();
  const std::size_t appliedBefore = countStarting("state=");
  capture->failNextUpdate(ScreenCaptureFailure{"capture", 7});
  motionThenStill();
  EXPECT_EQ(countStarting("dynamic_configuration_failed=\"capture 7\""), 1u);
  EXPECT_EQ(countStarting("state="), appliedBefore) << "nothing applied after the refusal";
  EXPECT_EQ(*capture->runningPlan(), baseline);
  EXPECT_NE(inspect(session).activeRetinaFlowEpoch(), epoch) << "RetinaFlow no longer steers this plan";

  run(session->stop());
  activeSession();
  motionThenStill();
  ASSERT_EQ(capture->runningPlan()->maximumFPS, 15);
  capture->failNextUpdate(ScreenCaptureFailure{"capture", 9});
  thermalReader.set(platform::thermal::ThermalState::critical);
  executor.advance(2s);
  EXPECT_EQ(countStarting("fixed_h264_capture_restore_failed=\"capture 9\""), 1u);
  EXPECT_EQ(videoEncoding().maxFramerate, static_cast<double>(baseline.maximumFPS));
  run(session->stop());
}

// Verify that a detail generation completes at session level for the tablet's viewport: the
// plane is announced with its epoch, acknowledged, and every tile leaves stamped with it.
TEST_F(SessionRetinaFlowActiveTest, ADetailGenerationCompletesForTheTabletsViewport) {
  detailPlaneOpen(5);
  ASSERT_EQ(receiver->planeStates.size(), 1u);
  const auto [announced, envelopeEpoch] = receiver->planeStates[0];
  EXPECT_TRUE(announced.active());
  EXPECT_EQ(envelopeEpoch, 5u);
  receiver->hooks().onDetailPlaneAck(announced.generation(), true);
  healthyFor(6s);  // the link stays healthy, or RetinaFlow and with it the plane would stop
  EXPECT_EQ(countStarting("generation_submission_complete=true target_tiles=" +
                          std::to_string(announced.target_tile_count())), 1u);
  const auto sent = peer()->dataChannel("detail-reliable")->sentMessages();
  ASSERT_EQ(sent.size(), announced.target_tile_count());
  for (const auto& message : sent) {
    const auto packet = media::DetailTilePacket::parse(message.data);
    ASSERT_TRUE(packet.ok());
    EXPECT_EQ(packet->identity().viewportEpoch, 5u);
  }
  EXPECT_TRUE(inspect(session).detailFusionCoordinator().planeActive());
  run(session->stop());
}

// Verify that the active mode does not read its own ceiling as network pressure. On a still
// picture the stack's estimate follows the 8 Mbit/s ceiling of detail refinement down to one and a
// half times it, inside the 14 Mbit/s of `constrained`, on a link that shows no loss and no delay.
// For 150 s the decisions stay `normal`, the grant stays active, the capture stays refined and the
// detail plane's generation is never withdrawn.
TEST_F(SessionRetinaFlowActiveTest, AnEstimateThatFollowsTheModesOwnCeilingIsNotPressure) {
  detailPlaneOpen(5);
  ASSERT_EQ(receiver->planeStates.size(), 1u);
  receiver->hooks().onDetailPlaneAck(receiver->planeStates[0].first.generation(), true);
  ASSERT_EQ(capture->runningPlan()->maximumBitrateBps, 8'000'000);
  // The service keeps naming every feature at each 45 s refresh.
  const SessionCloud::RetinaFusion everything{.fastLaneEnabled = true,
                                              .retinaFlowEnabled = true,
                                              .customH264Enabled = true,
                                              .hevcEnabled = true,
                                              .detailEnabled = true};
  for (int refresh = 0; refresh < 4; ++refresh) cloud->queueConfiguration(std::optional(everything));
  double estimate = 20'000'000;
  for (auto elapsed = 0s; elapsed < 150s; elapsed += 2s) {
    const double ceiling = static_cast<double>(videoEncoding().maxBitrateBps.value_or(28'000'000));
    estimate = std::max(1.5 * ceiling, 0.7 * estimate);
    peer()->queueStatsReport(healthyReport(++reports, estimate));
    executor.advance(2s);
  }
  EXPECT_LT(estimate, 14'000'000.0) << "the estimate did not stay in the constrained band";
  EXPECT_EQ(countContaining("pressure=constrained"), 0u);
  EXPECT_EQ(countContaining("pressure=severe"), 0u);
  EXPECT_EQ(inspect(session).effectiveRetinaFlowAuthorityMode(), FusionRetinaFlowMode::active);
  EXPECT_EQ(capture->runningPlan()->maximumBitrateBps, 8'000'000);
  EXPECT_EQ(capture->runningPlan()->maximumFPS, 15);
  EXPECT_EQ(receiver->planeStates.size(), 1u) << "the generation was withdrawn";
  EXPECT_TRUE(inspect(session).detailFusionCoordinator().planeActive());
  EXPECT_EQ(countStarting("generation_submission_complete=true"), 1u);
  run(session->stop());
}

// Verify that a selection the manifest refuses (its pixel count is not its tiles' sum) is logged,
// announces nothing and sends no tile.
TEST_F(SessionRetinaFlowActiveTest, ARefusedManifestIsLoggedAndSendsNothing) {
  tiles = [this](const DetailSnapshotFrame& snapshot, std::uint64_t epoch, std::uint64_t generation) {
    const std::atomic<bool> cancelled{false};
    auto made = DetailTilePipeline::makeDetailTiles(snapshot, epoch, generation, media::LZFSECodec(lzfse), cancelled);
    if (made) made->targetPixels += 1;
    return made;
  };
  session = makeSession([this](WebRTCHostSessionDependencies& d) {
    d.release = HostReleasePolicy::openedForTest();
    d.thermal = thermal;
    d.detailCompression = &lzfse;
    d.detailPlaneSeam = [this](DetailFusionHostEnvironment& environment) { environment.makeTiles = tiles; };
  });
  detailPlaneOpen(5);
  EXPECT_GE(countStarting("manifest_validation_failed=true"), 1u);
  EXPECT_EQ(countStarting("generation_submission_complete="), 0u);
  EXPECT_TRUE(receiver->planeStates.empty());
  EXPECT_TRUE(peer()->dataChannel("detail-reliable")->sentMessages().empty());
  EXPECT_FALSE(inspect(session).detailFusionCoordinator().planeActive());
  run(session->stop());
}

}  // namespace
}  // namespace vesk::host::testing
