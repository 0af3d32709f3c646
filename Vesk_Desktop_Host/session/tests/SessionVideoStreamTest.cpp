#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <variant>

#include "Vesk_Desktop_Host/capture/ScreenCaptureRTCBridge.h"
#include "Vesk_Desktop_Host/session/SessionVideoStream.h"
#include "Vesk_Desktop_Host/session/tests/SessionTestFixture.h"
#include "Vesk_Desktop_Host/session/tests/WebRTCHostSessionInspection.h"
#include "core/media/live/VideoStreamPlanner.h"
#include "platform/capture/QueuedScreenCapture.h"
#include "platform/capture/ScriptedScreenCapture.h"
#include "platform/webrtc/fake/FakeMedia.h"
#include "platform/webrtc/fake/FakePeerConnection.h"

// The video stream's owner: changes of the capture's plan take turns, and a capture restarted
// after its display changed its mode shows the display at its new size. The session runs on the
// real capture bridge over the scripted capture facility, every queue on the manual executor.
namespace vesk::host::testing {
namespace {

using platform::capture::CaptureDisplay;
using platform::capture::CaptureError;
using platform::capture::CaptureErrorCode;

ScreenCaptureFailure describe(const ScreenCaptureBridgeFailure& failure) {
  return std::visit(
      [](const auto& error) -> ScreenCaptureFailure {
        if constexpr (std::is_same_v<std::decay_t<decltype(error)>, ScreenCaptureBridgeError>) {
          return {"dev.vesk.capture-bridge", static_cast<std::int64_t>(error)};
        } else {
          return {error.domain, error.code};
        }
      },
      failure);
}

// The session's capture interface over the real bridge, as the product wires it: stream stops
// reach the session on the main thread.
class RealBridge final : public CaptureBridge {
 public:
  explicit RealBridge(std::shared_ptr<ScreenCaptureRTCBridge> bridge) : bridge_(std::move(bridge)) {}

  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> start(SessionDisplay display,
                                                                   media::VideoStreamPlan plan) override {
    auto bridge = bridge_;
    runtime::Task<ScreenCaptureBridgeResult> starting = bridge->start(target(display), plan);
    co_return outcome(co_await starting);
  }
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> restart() override {
    auto bridge = bridge_;
    runtime::Task<ScreenCaptureBridgeResult> restarting = bridge->restart();
    co_return outcome(co_await restarting);
  }
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> updateConfiguration(media::VideoStreamPlan plan) override {
    auto bridge = bridge_;
    runtime::Task<ScreenCaptureBridgeResult> updating = bridge->updateConfiguration(plan);
    co_return outcome(co_await updating);
  }
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> updateContentFilter(SessionDisplay display,
                                                                                 media::VideoStreamPlan plan) override {
    auto bridge = bridge_;
    runtime::Task<ScreenCaptureBridgeResult> updating = bridge->updateContentFilter(target(display), plan);
    co_return outcome(co_await updating);
  }
  runtime::Task<void> stop() override {
    auto bridge = bridge_;
    runtime::Task<void> stopping = bridge->stop();
    co_await stopping;
  }
  std::optional<media::VideoStreamPlan> currentPlan() const override { return bridge_->currentPlan(); }

 private:
  static CaptureDisplay target(const SessionDisplay& display) {
    return CaptureDisplay{display.displayID, display.pixelWidth.value_or(0), display.pixelHeight.value_or(0),
                          static_cast<std::int64_t>(display.pointerFrame.originX),
                          static_cast<std::int64_t>(display.pointerFrame.originY)};
  }
  static runtime::Result<void, ScreenCaptureFailure> outcome(const ScreenCaptureBridgeResult& result) {
    if (!result) return runtime::fail(describe(result.error()));
    return {};
  }

  std::shared_ptr<ScreenCaptureRTCBridge> bridge_;
};

class RealBridgeFactory final : public CaptureBridgeFactory {
 public:
  RealBridgeFactory(runtime::ManualExecutor& executor, platform::capture::ScreenCapture& capture)
      : executor_(executor), capture_(capture) {}

  std::unique_ptr<CaptureBridge> makeBridge(std::shared_ptr<platform::webrtc::VideoSource> source,
                                            std::function<void(ScreenCaptureFailure)> onStopped) override {
    ScreenCaptureRTCBridgeEnvironment environment;
    environment.mainExecutor = &executor_;
    environment.capture = &capture_;
    environment.utilityExecutor = &executor_;
    environment.uptimeClock = &executor_.clock();
    environment.captureQueue = std::make_unique<runtime::ManualSerialQueue>(executor_, "dev.vesk.capture");
    environment.pacerQueue = std::make_unique<runtime::ManualSerialQueue>(executor_, "pacer");
    runtime::Executor* main = &executor_;
    auto report = std::make_shared<std::function<void(ScreenCaptureFailure)>>(std::move(onStopped));
    auto bridge = ScreenCaptureRTCBridge::make(
        std::move(source), nullptr,
        [main, report](const ScreenCaptureFailure& failure) {
          main->post([report, failure] {
            if (*report) (*report)(failure);
          });
        },
        std::move(environment));
    return std::make_unique<RealBridge>(std::move(bridge));
  }

 private:
  runtime::ManualExecutor& executor_;
  platform::capture::ScreenCapture& capture_;
};

SessionDisplay shownAt(std::int64_t width, std::int64_t height) {
  return SessionDisplay{7, width, height, {0, 0, static_cast<double>(width), static_cast<double>(height)}};
}

media::VideoPixelSize plannedSize(std::int64_t width, std::int64_t height) {
  return media::VideoStreamPlanner::plan(media::VideoStreamProfile::balanced, width, height).captureSize;
}

class SessionVideoStreamTest : public SessionTest {
 public:
  SessionVideoStreamTest() {
    session = makeSession([this](WebRTCHostSessionDependencies& dependencies) {
      dependencies.captureFactory = std::make_shared<RealBridgeFactory>(executor, queued);
    });
  }

  ~SessionVideoStreamTest() override {
    // The capture's streams go before the facility that made them.
    auto stopping = session->stop();
    stopping.start(executor);
    settle();
    session.reset();
    settle();
  }

  // The display's mode is now `width` x `height`, as the window system and the display list see it.
  void changeMode(std::int64_t width, std::int64_t height) {
    scripted->displays = {CaptureDisplay{7, width, height}};
    displays->setDisplay(shownAt(width, height));
  }

  // Starts a session on display 7 at 1280 x 1024.
  void startOnLargeMode() {
    changeMode(1280, 1024);
    SessionStartRequest starting = request();
    starting.display = shownAt(1280, 1024);
    auto started = session->start(std::move(starting));
    started.start(executor);
    settle();
    ASSERT_TRUE(started.done());
    ASSERT_TRUE(started.result().ok());
    ASSERT_EQ(streamSize(), plannedSize(1280, 1024));
  }

  // The size the newest stream delivers and the display it shows.
  media::VideoPixelSize streamSize() const {
    const auto stream = scripted->lastStream();
    return stream ? media::VideoPixelSize{stream->configuration().width, stream->configuration().height}
                  : media::VideoPixelSize{};
  }
  CaptureDisplay streamDisplay() const { return scripted->lastStream()->filter().display; }

  // Runs the main thread and the window system's queue until neither has anything left to do.
  void settle() {
    while (executor.runUntilIdle() + windowSystem.runUntilIdle() > 0) {
    }
  }

  std::shared_ptr<platform::capture::ScriptedScreenCapture> scripted =
      std::make_shared<platform::capture::ScriptedScreenCapture>();
  // Calls to the window system wait on a queue of their own, as in the product, which runs only
  // when the test says so.
  runtime::ManualExecutor windowSystem;
  platform::capture::QueuedScreenCapture queued{scripted, windowSystem, executor};
};

TEST_F(SessionVideoStreamTest, ACaptureRestartedAfterItsDisplayShrankShowsTheNewSize) {
  // Verify that media recovery restarts the capture on the display as it is now, with a plan made
  // for its new size, the pointer and the sender following, when the capture was left on the old
  // size: a stream that stopped with a failed grab (the screen shrank under it and the stream
  // never reported the mode change), or a follow whose capture refused the new display once.
  // Restarting with the old plan would scale the smaller desktop into the old size for good.
  struct Case {
    const char* name;
    std::function<void(platform::capture::ScriptedCaptureStream&)> stop;
  };
  const Case cases[] = {
      {"a grab failed as the screen shrank",
       [](platform::capture::ScriptedCaptureStream& stream) {
         stream.emitStop(CaptureError::make(CaptureErrorCode::captureFailed));
       }},
      {"the capture refused the display a follow gave it",
       [](platform::capture::ScriptedCaptureStream& stream) {
         stream.results().updateContentFilter.push_back(CaptureError::make(CaptureErrorCode::captureFailed));
         stream.emitStop(CaptureError::make(CaptureErrorCode::displayChanged));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (inspect(session).hasCapture()) {
      auto stopping = session->stop();
      stopping.start(executor);
      settle();
    }
    startOnLargeMode();
    changeMode(1024, 768);
    const std::size_t bitrates = peer()->bitrateSettings().size();
    logSink->clear();
    c.stop(*scripted->lastStream());
    settle();

    ASSERT_TRUE(scripted->lastStream()->running());
    EXPECT_EQ(streamSize(), plannedSize(1024, 768));
    EXPECT_EQ(streamDisplay().width, 1024);
    EXPECT_EQ(inspect(session).activeSourcePixelSize(), (media::VideoPixelSize{1024, 768}));
    ASSERT_TRUE(receiver->display());
    EXPECT_EQ(receiver->display()->width, 1024);
    EXPECT_GT(peer()->bitrateSettings().size(), bitrates);
    EXPECT_TRUE(logSink->contains("media_recovery_succeeded attempt=1"));
  }
}

TEST_F(SessionVideoStreamTest, AFollowThatComesWhileTheCaptureRestartsLandsAfterTheRestart) {
  // Verify that a display change reported while media recovery restarts the capture (the tablet
  // asked for its media again, and the restart waits for the window system) is followed after
  // the restart has ended: the stream ends on the display's final size, not on the plan the
  // restart read before its wait.
  startOnLargeMode();
  receiver->hooks().onMediaResumeRequested();
  executor.runUntilIdle();
  ASSERT_GT(windowSystem.pendingCount(), 0u);
  changeMode(1024, 768);
  scripted->lastStream()->emitStop(CaptureError::make(CaptureErrorCode::displayChanged));
  settle();

  ASSERT_TRUE(scripted->lastStream()->running());
  EXPECT_EQ(streamSize(), plannedSize(1024, 768));
  EXPECT_EQ(streamDisplay().width, 1024);
  EXPECT_EQ(inspect(session).activeSourcePixelSize(), (media::VideoPixelSize{1024, 768}));
  EXPECT_EQ(inspect(session).videoStreamChanges().back(), VideoPlanCause::displayFollow);
}

media::VideoStreamPlan planWith(std::int64_t minimum, std::int64_t starting, std::int64_t maximum) {
  media::VideoStreamPlan plan = media::VideoStreamPlanner::plan(media::VideoStreamProfile::balanced, 1920, 1080);
  plan.minimumBitrateBps = minimum;
  plan.startingBitrateBps = starting;
  plan.maximumBitrateBps = maximum;
  return plan;
}

TEST(SessionVideoStreamRuleTest, TheEstimatorKeepsItsFloorAndTheCeilingRetinaFlowHolds) {
  // Verify the one rule every sender write goes through: the estimator's floor is half the
  // encoder minimum from 1 Mbit/s up and 500 kbit/s below, never above the encoder maximum; the
  // starting rate is given only when the estimate starts again; a ceiling RetinaFlow holds above
  // the plan stays the estimator's ceiling while the encodings take the plan's own maximum.
  struct Case {
    const char* name;
    media::VideoStreamPlan plan;
    EstimateStart estimate;
    std::optional<std::int64_t> held;
    int floor;
    std::optional<int> start;
    int ceiling;
    int encodingMaximum;
  };
  const Case cases[] = {
      {"minimum just below 1 Mbit/s", planWith(999'999, 4'000'000, 12'000'000), EstimateStart::kept, std::nullopt,
       500'000, std::nullopt, 12'000'000, 12'000'000},
      {"minimum of 1 Mbit/s, estimate restarted", planWith(1'000'000, 4'000'000, 12'000'000),
       EstimateStart::restarted, std::nullopt, 500'000, 4'000'000, 12'000'000, 12'000'000},
      {"minimum of 3 Mbit/s", planWith(3'000'000, 4'000'000, 12'000'000), EstimateStart::kept, std::nullopt,
       1'500'000, std::nullopt, 12'000'000, 12'000'000},
      {"floor capped by a small maximum", planWith(300'000, 300'000, 400'000), EstimateStart::kept, std::nullopt,
       400'000, std::nullopt, 400'000, 400'000},
      {"RetinaFlow holds the ceiling above a lowered plan", planWith(2'000'000, 3'000'000, 8'000'000),
       EstimateStart::kept, 20'000'000, 1'000'000, std::nullopt, 20'000'000, 8'000'000},
      {"a held ceiling below the plan holds nothing back", planWith(2'000'000, 3'000'000, 8'000'000),
       EstimateStart::kept, 5'000'000, 1'000'000, std::nullopt, 8'000'000, 8'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::webrtc::RtpParameters parameters;
    parameters.encodings.resize(2);
    const VideoSenderSettings settings = videoSenderSettings(parameters, c.plan, c.estimate, c.held);
    EXPECT_EQ(settings.bitrate.minBitrateBps, c.floor);
    EXPECT_EQ(settings.bitrate.startBitrateBps, c.start);
    EXPECT_EQ(settings.bitrate.maxBitrateBps, c.ceiling);
    ASSERT_EQ(settings.parameters.encodings.size(), 2u);
    for (const auto& encoding : settings.parameters.encodings) {
      EXPECT_EQ(encoding.maxBitrateBps, c.encodingMaximum);
      EXPECT_EQ(encoding.maxFramerate, static_cast<double>(c.plan.maximumFPS));
    }
  }
}

// The stream's owner on its own: a sender and a connection of the fake stack.
class OwnerRig final : public SessionVideoStream::Host {
 public:
  CaptureBridge* sessionCapture() const override { return nullptr; }
  platform::webrtc::RtpSender* sessionVideoSender() const override { return sender.get(); }
  const std::shared_ptr<platform::webrtc::PeerConnection>& sessionConnection() const override { return connection_; }

  runtime::ManualExecutor executor;
  std::shared_ptr<platform::webrtc::FakeCallLog> log = std::make_shared<platform::webrtc::FakeCallLog>();
  std::shared_ptr<platform::webrtc::FakeRtpSender> sender =
      std::make_shared<platform::webrtc::FakeRtpSender>(platform::webrtc::MediaKind::video, "vesk-screen", log);
  std::shared_ptr<platform::webrtc::FakePeerConnection> connection =
      std::make_shared<platform::webrtc::FakePeerConnection>(executor, platform::webrtc::PeerConnectionConfiguration{},
                                                             std::weak_ptr<platform::webrtc::PeerConnectionObserver>(),
                                                             log);
  std::shared_ptr<platform::webrtc::PeerConnection> connection_ = connection;
  SessionVideoStream stream{*this};
};

TEST(SessionVideoStreamOwnerTest, EveryWriteKeepsTheCeilingRetinaFlowHoldsUntilItLetsGo) {
  // Verify that while RetinaFlow holds the stream below the plan it started from, a write of any
  // cause (here one that keeps the estimate, as a display follow or the answer's limits do)
  // keeps the estimator's ceiling at that plan's maximum, and that it follows the plan again once
  // RetinaFlow lets go.
  OwnerRig rig;
  const media::VideoStreamPlan lowered = planWith(2'000'000, 3'000'000, 8'000'000);
  rig.stream.holdCeiling(20'000'000);
  ASSERT_TRUE(rig.stream.writeSender(lowered, EstimateStart::kept));
  ASSERT_FALSE(rig.connection->bitrateSettings().empty());
  EXPECT_EQ(rig.connection->bitrateSettings().back().maxBitrateBps, 20'000'000);
  EXPECT_EQ(rig.connection->bitrateSettings().back().minBitrateBps, 1'000'000);
  rig.stream.holdCeiling(std::nullopt);
  ASSERT_TRUE(rig.stream.writeSender(lowered, EstimateStart::kept));
  EXPECT_EQ(rig.connection->bitrateSettings().back().maxBitrateBps, 8'000'000);
}

TEST(SessionVideoStreamOwnerTest, ChangesTakeTheStreamOneAtATimeInTheOrderTheyAsked) {
  // Verify that changes asked while one holds the stream wait and then take it in the order they
  // asked, that a waiter cancelled meanwhile is passed over without holding the others up, and
  // that none is lost.
  OwnerRig rig;
  std::vector<std::string> order;
  const auto change = [&](VideoPlanCause cause, std::string name,
                          std::shared_ptr<SessionVideoStream::Turn> keep) -> runtime::Task<void> {
    runtime::Task<SessionVideoStream::Turn> taking = rig.stream.takeTurn(cause);
    SessionVideoStream::Turn turn = co_await taking;
    if (!turn) {
      order.push_back(name + " cancelled");
      co_return;
    }
    order.push_back(name);
    if (keep) *keep = std::move(turn);
  };
  auto held = std::make_shared<SessionVideoStream::Turn>();
  auto first = change(VideoPlanCause::profileRequest, "request", held);
  first.start(rig.executor);
  rig.executor.runUntilIdle();
  ASSERT_EQ(rig.stream.changing(), VideoPlanCause::profileRequest);
  auto restart = change(VideoPlanCause::captureRestart, "restart", nullptr);
  auto cancelled = change(VideoPlanCause::retinaFlow, "retinaFlow", nullptr);
  auto follow = change(VideoPlanCause::displayFollow, "follow", nullptr);
  restart.start(rig.executor);
  cancelled.start(rig.executor);
  follow.start(rig.executor);
  rig.executor.runUntilIdle();
  EXPECT_EQ(order, std::vector<std::string>{"request"});
  cancelled.cancel();
  rig.executor.runUntilIdle();
  held->release();
  rig.executor.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"request", "retinaFlow cancelled", "restart", "follow"}));
  EXPECT_FALSE(rig.stream.changing());
  EXPECT_EQ(rig.stream.history(), (std::deque<VideoPlanCause>{VideoPlanCause::profileRequest,
                                                               VideoPlanCause::captureRestart,
                                                               VideoPlanCause::displayFollow}));
}

}  // namespace
}  // namespace vesk::host::testing
