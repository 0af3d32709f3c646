// The quality adaptation on its own, with a small stand-in for its session: what it does while a
// video-profile change runs, what its queued callbacks do once the session has gone, and what
// its stop leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/session/SessionQualityAdaptation.h"
#include "Vesk_Desktop_Host/session/fake/FakeSessionCollaborators.h"
#include "Vesk_Desktop_Host/session/tests/SessionQualityAdaptationInspection.h"
#include "core/media/live/VideoStreamPlanner.h"
#include "core/runtime/Logger.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/ManualSerialQueue.h"
#include "core/runtime/tests/RunToEnd.h"
#include "platform/thermal/PollingThermalStateMonitor.h"
#include "platform/webrtc/fake/FakePeerConnectionFactory.h"

namespace vesk::host::testing {
namespace {

using namespace std::chrono_literals;
using media::FusionFeatures;
using media::FusionRetinaFlowMode;
using platform::thermal::ThermalState;

// The session as the adaptation sees it: switches the test sets, the fixture's capture, receiver
// and service, and a lifetime the test can end. No video sender: the active mode is the
// session tests' business.
class FakeQualityHost final : public SessionQualityAdaptation::Host, public SessionVideoStream::Host {
 public:
  bool sessionStopping() const override { return stopping; }
  bool videoProfileChanging() const override { return changing; }
  CaptureBridge* sessionCapture() const override { return capture.get(); }
  platform::webrtc::RtpSender* sessionVideoSender() const override { return nullptr; }
  const std::shared_ptr<platform::webrtc::PeerConnection>& sessionConnection() const override { return connection; }
  std::shared_ptr<SessionCloud> sessionCloud() const override { return cloud; }
  SessionControlReceiver& sessionReceiver() const override { return *receiver; }
  void retireTask(runtime::Task<void>& task) override {
    if (!task.valid()) return;
    task.cancel();
    if (!task.done()) retired.push_back(std::move(task));
    task = {};
  }
  std::weak_ptr<void> sessionLifetime() override { return lifetime; }
  // Made when first asked for, bound to this host (a host assigned anew gets a stream of its own).
  SessionVideoStream& videoStream() override {
    if (!stream) stream = std::make_unique<SessionVideoStream>(*this);
    return *stream;
  }

  std::unique_ptr<SessionVideoStream> stream;
  std::shared_ptr<platform::webrtc::PeerConnection> connection;
  bool stopping = false;
  bool changing = false;
  std::unique_ptr<CaptureBridge> capture;
  std::shared_ptr<FakeControlReceiver> receiver;
  std::shared_ptr<FakeSessionCloud> cloud;
  std::shared_ptr<int> lifetime = std::make_shared<int>(0);
  std::vector<runtime::Task<void>> retired;
};

class SessionQualityAdaptationTest : public ::testing::Test {
 public:
  SessionQualityAdaptationTest() {
    host.receiver = receiver;
    host.cloud = cloud;
    SessionQualityAdaptation::Setup setup;
    setup.executor = &executor;
    setup.release.usableFeatures = FusionFeatures(0xFFFF);
    setup.thermal = thermal;
    setup.retinaFlowQueue = &retinaFlowQueue;
    setup.uptimeClock = &executor.clock();
    quality = std::make_unique<SessionQualityAdaptation>(host, std::move(setup));
    quality->installHooks();
  }
  ~SessionQualityAdaptationTest() override {
    executor.runUntilIdle();
    quality.reset();
    host.retired.clear();
  }

  // A session's start as the session runs it, with a capture on a plan of `profile`.
  void begin(FusionFeatures features, media::VideoStreamProfile profile = media::VideoStreamProfile::balanced) {
    run(quality->clearForStart());
    quality->beginSession(features);
    host.capture = captureFactory->makeBridge(videoSource, [](ScreenCaptureFailure) {});
    quality->prepareCapture(*host.capture);
    ASSERT_TRUE(run(host.capture->start(SessionDisplay{7, std::nullopt, std::nullopt, {0, 0, 1920, 1080}},
                                        media::VideoStreamPlanner::plan(profile, 1920, 1080))));
    quality->configureInputActivityForwarding();
    quality->beginThermalObservation();
    quality->syncDetailFusionPlan();
    quality->startAdaptiveFusion();
    quality->startRuntimeConfigurationRefresh();
    executor.runUntilIdle();
  }
  // The session's teardown: stopping, the adaptation's stop, then its end.
  void end() {
    host.stopping = true;
    run(quality->stop());
    quality->endSession();
  }

  template <class T>
  T run(runtime::Task<T> task) {
    return runtime::testing::runToEnd(executor, std::move(task));
  }

  std::size_t countStarting(const std::string& prefix, const char* category) const {
    const auto texts = logSink->texts(category);
    return static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(),
                                                  [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
  }
  std::size_t decisions() const { return countStarting("event=decision ", "AdaptiveFusionShadow"); }

  static SessionCloud::RetinaFusion fastLaneOnly() {
    SessionCloud::RetinaFusion fusion;
    fusion.fastLaneEnabled = true;
    return fusion;
  }

  runtime::ManualExecutor executor;
  runtime::ManualSerialQueue retinaFlowQueue{executor, "com.quintarvel907.vesk.host.retina-flow"};
  std::shared_ptr<runtime::TestLogSink> logSink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scopedSink{logSink};
  std::shared_ptr<platform::webrtc::FakePeerConnectionFactory> factory =
      std::make_shared<platform::webrtc::FakePeerConnectionFactory>(executor);
  std::shared_ptr<platform::webrtc::FakeCallLog> log = factory->log();
  std::shared_ptr<platform::webrtc::VideoSource> videoSource = factory->createVideoSource(false);
  std::shared_ptr<FakeCaptureBridgeFactory> captureFactory = std::make_shared<FakeCaptureBridgeFactory>(log);
  std::shared_ptr<FakeControlReceiver> receiver = std::make_shared<FakeControlReceiver>(log);
  std::shared_ptr<FakeSessionCloud> cloud = std::make_shared<FakeSessionCloud>(log);
  platform::thermal::FixedThermalStateReader thermalReader;
  std::shared_ptr<platform::thermal::PollingThermalStateMonitor> thermal =
      std::make_shared<platform::thermal::PollingThermalStateMonitor>(thermalReader, executor, executor);
  FakeQualityHost host;
  std::unique_ptr<SessionQualityAdaptation> quality;
};

// Verify that a runtime configuration fetched while a video-profile change runs waits for it:
// the drain the change runs first applies what is pending, and one fetched during the change is
// applied when the change's end schedules it, not before.
TEST_F(SessionQualityAdaptationTest, ConfigurationsWaitForAVideoProfileChange) {
  begin(FusionFeatures::fastLane | FusionFeatures::detail);
  ASSERT_EQ(quality->configurationGeneration(), 1u);

  // Fetched while a change ran; the change has ended, but nothing has scheduled it yet.
  host.changing = true;
  cloud->queueConfiguration(runtime::fail(std::string("network unreachable")));
  executor.advance(SessionQualityAdaptation::kRuntimeConfigurationRefreshInterval);
  ASSERT_EQ(cloud->configurationRequests(), 1);
  EXPECT_TRUE(inspect(*quality).hasPendingRuntimeConfiguration());
  EXPECT_FALSE(inspect(*quality).hasRuntimeConfigurationApplicationTask());
  EXPECT_EQ(quality->enabledFeatures(), FusionFeatures::fastLane | FusionFeatures::detail);
  host.changing = false;
  // The next change drains first: the fixed configuration is in force when the drain returns.
  run(quality->drainPendingReconfiguration());
  EXPECT_EQ(quality->enabledFeatures(), FusionFeatures());
  EXPECT_EQ(quality->configurationGeneration(), 2u);
  EXPECT_FALSE(receiver->forwardsInputActivity());
  EXPECT_FALSE(inspect(*quality).hasPendingRuntimeConfiguration());
  EXPECT_FALSE(inspect(*quality).hasRuntimeConfigurationApplicationTask());

  // Fetched during the change itself: it waits for the change's end.
  host.changing = true;
  cloud->queueConfiguration(std::optional(fastLaneOnly()));
  executor.advance(SessionQualityAdaptation::kRuntimeConfigurationRefreshInterval);
  ASSERT_EQ(cloud->configurationRequests(), 2);
  quality->scheduleRuntimeConfigurationApplication();
  executor.runUntilIdle();
  EXPECT_EQ(quality->enabledFeatures(), FusionFeatures()) << "applied while the change ran";
  host.changing = false;
  quality->scheduleRuntimeConfigurationApplication();
  executor.runUntilIdle();
  EXPECT_EQ(quality->enabledFeatures(), FusionFeatures::fastLane);
  EXPECT_EQ(quality->configurationGeneration(), 3u);
  EXPECT_EQ(countStarting("runtime_retina_flow_request=off->off ", "RetinaFlow"), 2u);
  end();
}

// Verify that what the adaptation queued for the main thread while its session lived does
// nothing once the session has gone: with the session's lifetime over, no coordinator hears of
// it; with the adaptation itself freed, it touches no freed memory (the tests run under
// AddressSanitizer).
TEST_F(SessionQualityAdaptationTest, QueuedCallbacksDoNothingOnceTheSessionHasGone) {
  struct Case {
    const char* name;
    std::function<void(SessionQualityAdaptationTest&)> queue;
  };
  const std::vector<Case> cases = {
      {"session health",
       [](SessionQualityAdaptationTest& t) { t.quality->reportSessionHealth(media::FusionSessionHealth::connected); }},
      {"statistics sample",
       [](SessionQualityAdaptationTest& t) {
         platform::webrtc::WebRTCSessionStats sample;
         sample.route = platform::webrtc::WebRTCSessionStats::Route::p2p;
         sample.framesPerSecond = 60;
         sample.transportSendBitrateBps = 8'000'000;
         sample.roundTripTimeMilliseconds = 20;
         t.quality->observeStatisticsSample(sample);
       }},
      {"input activity",
       [](SessionQualityAdaptationTest& t) {
         t.receiver->reportInputActivity(media::RetinaFlowActivity::keyboard(), t.executor.nowMicros());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool freed : {false, true}) {
      SCOPED_TRACE(freed ? "adaptation freed" : "lifetime over");
      quality.reset();
      host = {};
      host.receiver = receiver;
      host.cloud = cloud;
      SessionQualityAdaptation::Setup setup;
      setup.executor = &executor;
      setup.release.usableFeatures = FusionFeatures(0xFFFF);
      setup.retinaFlowQueue = &retinaFlowQueue;
      setup.uptimeClock = &executor.clock();
      quality = std::make_unique<SessionQualityAdaptation>(host, std::move(setup));
      quality->installHooks();
      begin(FusionFeatures::fastLane | FusionFeatures::detail);
      const std::size_t decided = decisions();
      ASSERT_TRUE(receiver->forwardsInputActivity());

      c.queue(*this);
      host.lifetime.reset();
      if (freed) {
        host.capture.reset();
        quality.reset();
      }
      executor.runUntilIdle();
      EXPECT_EQ(decisions(), decided);
      if (!freed) {
        EXPECT_FALSE(inspect(*quality).detailFusionCoordinator().inputActive());
      }
      executor.advance(100s);
      host.retired.clear();
    }
  }
}

// Verify the stop: it hands the refresh to the session to end, drops a configuration waiting to
// be applied, ends adaptive fusion's run and RetinaFlow's analysis and the thermal observation;
// after it and the session's end no fetch, no thermal change and no input reaches anything.
TEST_F(SessionQualityAdaptationTest, StopEndsWhatTheAdaptationStarted) {
  begin(FusionFeatures::fastLane | FusionFeatures::retinaFlow | FusionFeatures::detail,
        media::VideoStreamProfile::retina);
  quality->applyRetinaFlowMediaMode(*host.capture->currentPlan());
  ASSERT_EQ(quality->configuredMediaMode(), FusionRetinaFlowMode::shadow);
  ASSERT_TRUE(captureFactory->analysisEnabled());
  ASSERT_TRUE(inspect(*quality).observesThermalState());
  host.changing = true;
  cloud->queueConfiguration(std::optional(fastLaneOnly()));
  executor.advance(SessionQualityAdaptation::kRuntimeConfigurationRefreshInterval);
  ASSERT_TRUE(inspect(*quality).hasPendingRuntimeConfiguration());

  end();
  EXPECT_EQ(host.retired.size(), 1u) << "the refresh, handed to the session to run on to its end";
  EXPECT_FALSE(inspect(*quality).hasRuntimeConfigurationRefreshTask());
  EXPECT_FALSE(inspect(*quality).hasPendingRuntimeConfiguration());
  EXPECT_EQ(inspect(*quality).adaptiveFusionLifecycleGeneration(), 0u);
  EXPECT_EQ(countStarting("event=stop", "AdaptiveFusionShadow"), 1u);
  EXPECT_EQ(quality->configuredMediaMode(), FusionRetinaFlowMode::off);
  EXPECT_FALSE(captureFactory->analysisEnabled());
  EXPECT_FALSE(inspect(*quality).observesThermalState());
  EXPECT_EQ(quality->enabledFeatures(), FusionFeatures());
  EXPECT_FALSE(receiver->forwardsInputActivity());
  EXPECT_EQ(captureFactory->captureFeatures(), media::FeatureHotPathActivation(false, false));

  const DetailFusionHostSessionCoordinator& detail = inspect(*quality).detailFusionCoordinator();
  const media::FusionThermalPressure pressure = detail.thermalPressure();
  ASSERT_NE(pressure, media::FusionThermalPressure::serious);
  host.changing = false;
  quality->scheduleRuntimeConfigurationApplication();
  thermalReader.set(ThermalState::serious);
  executor.advance(100s);
  EXPECT_EQ(cloud->configurationRequests(), 1);
  EXPECT_EQ(quality->enabledFeatures(), FusionFeatures());
  EXPECT_EQ(detail.thermalPressure(), pressure) << "a thermal change reached a stopped adaptation";
}

}  // namespace
}  // namespace vesk::host::testing
