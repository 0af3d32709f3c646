#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/session/SessionVideoProfile.h"
#include "Vesk_Desktop_Host/session/fake/FakeSessionCollaborators.h"
#include "core/media/live/VideoStreamPlanner.h"
#include "core/runtime/Logger.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/tests/RunToEnd.h"
#include "platform/webrtc/fake/FakeMedia.h"
#include "platform/webrtc/fake/FakePeerConnection.h"

// The video profile on its own, driven through its interface to the session by a stand-in
// session that records what it is asked to do in the shared call log.
namespace vesk::host::testing {
namespace {

using platform::webrtc::FakeCallLog;
using PointerMapping = SessionVideoProfile::PointerMapping;

std::string sizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// The session as the video profile sees it. Each call is logged as "host.<what>", with " during"
// when a video-profile request was in its transition at the time.
class FakeVideoProfileHost final : public SessionVideoProfile::Host, public SessionVideoStream::Host {
 public:
  explicit FakeVideoProfileHost(std::shared_ptr<FakeCallLog> log) : log_(std::move(log)) {}

  bool sessionStopping() const override { return stopping; }
  std::uint64_t sessionGeneration() const override { return generation; }
  CaptureBridge* sessionCapture() const override { return capture; }
  platform::webrtc::RtpSender* sessionVideoSender() const override { return sender; }
  const std::shared_ptr<platform::webrtc::PeerConnection>& sessionConnection() const override { return connection; }
  SessionVideoStream& videoStream() override { return stream; }
  void mapPointerOnto(const media::DisplayGeometry& frame) override {
    log_->record("pointer " +
                 sizeText(static_cast<std::int64_t>(frame.width), static_cast<std::int64_t>(frame.height)));
  }
  runtime::Task<void> drainPendingReconfiguration() override {
    note("host.settle");
    co_return;
  }
  runtime::Task<void> deactivateRetinaFlowMedia() override {
    note("host.suspend");
    co_return;
  }
  void resumeQualityReconfiguration() override { note("host.resume"); }
  void applyRetinaFlowMediaMode(const media::VideoStreamPlan& plan) override {
    note("host.engage " + sizeText(plan.captureSize.width, plan.captureSize.height));
  }
  void resetStatisticsIntervals() override { note("host.restartStatistics"); }
  void requestMediaRecovery(std::string reason, std::optional<std::string>, std::int64_t) override {
    note("host.requestMediaRecovery " + reason);
  }

  SessionVideoStream stream{*this};
  // Set once the video profile is made, to note whether a transition runs at each call.
  const SessionVideoProfile* profile = nullptr;
  bool stopping = false;
  std::uint64_t generation = 1;
  CaptureBridge* capture = nullptr;
  platform::webrtc::RtpSender* sender = nullptr;
  std::shared_ptr<platform::webrtc::PeerConnection> connection;

 private:
  void note(const std::string& what) {
    log_->record(what + (profile && profile->transitionInProgress() ? " during" : ""));
  }

  std::shared_ptr<FakeCallLog> log_;
};

// A running session as the video profile knows it: display 7 at 1920 x 1080, captured with the
// stock plan, and a video sender on a peer connection.
class Rig {
 public:
  Rig() {
    host.profile = &profile;
    bridge = captures->makeBridge(nullptr, [](ScreenCaptureFailure) {});
    const auto started =
        run(bridge->start(kShown, media::VideoStreamPlanner::plan(media::VideoStreamProfile::balanced, 1920, 1080)));
    EXPECT_TRUE(started.ok());
    host.capture = bridge.get();
    host.sender = sender.get();
    host.connection = connection;
    displays->setDisplay(kShown);
    profile.takeUpDisplay(kShown, PointerMapping::later);
  }

  template <class T>
  T run(runtime::Task<T> task) {
    return runtime::testing::runToEnd(executor, std::move(task));
  }

  static wire::VeskWire_VideoProfileIntent intent(wire::VeskWire_VideoProfile profile, bool match = false) {
    wire::VeskWire_VideoProfileIntent request;
    request.set_request_id(3);
    request.set_profile(profile);
    request.set_match_display(match);
    request.set_display_width_points(match ? 1366 : 0);
    request.set_display_height_points(match ? 1024 : 0);
    request.set_prefer_display_aspect_ratio(true);
    return request;
  }

  std::vector<std::string> logged(std::string_view prefix) const { return log->entriesStartingWith(prefix); }

  static inline const SessionDisplay kShown{7, 1920, 1080, {0, 0, 1920, 1080}};
  runtime::ManualExecutor executor;
  std::shared_ptr<FakeCallLog> log = std::make_shared<FakeCallLog>();
  std::shared_ptr<runtime::TestLogSink> logSink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scopedSink{logSink};
  std::shared_ptr<FakeDisplaySizing> displaySizing = std::make_shared<FakeDisplaySizing>(log);
  std::shared_ptr<FakeSessionDisplays> displays = std::make_shared<FakeSessionDisplays>(log);
  std::shared_ptr<FakeCaptureBridgeFactory> captures = std::make_shared<FakeCaptureBridgeFactory>(log);
  std::unique_ptr<CaptureBridge> bridge;
  std::shared_ptr<platform::webrtc::FakeRtpSender> sender =
      std::make_shared<platform::webrtc::FakeRtpSender>(platform::webrtc::MediaKind::video, "vesk-screen", log);
  std::shared_ptr<platform::webrtc::FakePeerConnection> connection =
      std::make_shared<platform::webrtc::FakePeerConnection>(executor, platform::webrtc::PeerConnectionConfiguration{},
                                                             std::weak_ptr<platform::webrtc::PeerConnectionObserver>(),
                                                             log);
  FakeVideoProfileHost host{log};
  SessionVideoProfile profile{host, executor, displaySizing, displays};
};

// What the capture stream reports when the display it shows was resized or moved by someone else.
const ScreenCaptureFailure kDisplayChanged{"vesk.capture", 8};

TEST(SessionVideoProfileFakeHostTest, ARequestHoldsQualityChangesOffAndEngagesRetinaFlowOnlyWithAnAppliedPlan) {
  // Verify that a request lets pending quality changes settle before its transition begins,
  // suspends RetinaFlow inside it, engages RetinaFlow and restarts the statistics only with a plan
  // that was applied, and lets quality changes go ahead again only once the transition is over,
  // whatever the answer.
  const std::string retina = [] {
    const media::VideoStreamPlan plan = media::VideoStreamPlanner::plan(media::VideoStreamProfile::retina, 1920, 1080);
    return sizeText(plan.captureSize.width, plan.captureSize.height);
  }();
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    bool match;
    const char* status;
    const char* reason;
    std::vector<std::string> hostCalls;
    // Run once the request waits for the capture (the capture's update held), if it does.
    std::function<void(Rig&)> midway = nullptr;
  };
  const Case cases[] = {
      {"applied", nullptr, false, "applied", "",
       {"host.settle", "host.suspend during", "host.engage " + retina + " during", "host.restartStatistics during",
        "host.resume"}},
      {"capture refuses the plan", [](Rig& rig) { rig.captures->failNextUpdate({"dev.vesk.capture", 3}); }, false,
       "fallback", "capture_reconfiguration_failed", {"host.settle", "host.suspend during", "host.resume"}},
      {"display gone after sizing",
       [](Rig& rig) {
         rig.displaySizing->setApplyOutcome(DisplaySizingStatus::matched, 2);
         rig.displays->setDisplay(std::nullopt);
       },
       true, "rejected", "display_refresh_failed",
       {"host.settle", "host.suspend during", "host.requestMediaRecovery display_sizing_refresh_failed during", "host.resume"}},
      {"stop during the capture change", [](Rig& rig) { rig.captures->updateHold().setHeld(true); }, false,
       "rejected", "session_stopping", {"host.settle", "host.suspend during", "host.resume"},
       [](Rig& rig) {
         rig.host.stopping = true;
         rig.captures->updateHold().releaseAll();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.arrange) c.arrange(rig);
    auto request = rig.profile.applyVideoProfileIntent(Rig::intent(wire::VIDEO_PROFILE_RETINA, c.match),
                                                       std::nullopt, std::nullopt);
    request.start(rig.executor);
    rig.executor.runUntilIdle();
    if (c.midway) {
      ASSERT_FALSE(request.done());
      EXPECT_TRUE(rig.profile.transitionInProgress());
      c.midway(rig);
      rig.executor.runUntilIdle();
    }
    ASSERT_TRUE(request.done());
    const wire::VeskWire_AppliedVideoProfile& answer = request.result();
    EXPECT_EQ(answer.status(), c.status);
    EXPECT_EQ(answer.reason_code(), c.reason);
    EXPECT_EQ(rig.logged("host."), c.hostCalls);
    EXPECT_FALSE(rig.profile.transitionInProgress());
    const bool senderSet = !rig.connection->bitrateSettings().empty();
    EXPECT_EQ(senderSet, std::string(c.status) == "applied");
  }
}

TEST(SessionVideoProfileFakeHostTest, AFollowWhoseSessionEndedWhileItWaitedTouchesNothing) {
  // Verify that a follow that waited for the display list while its session ended (a stop, a
  // newer start, another capture, the display let go, or the follow cancelled) neither moves the
  // pointer nor touches the capture or the sender nor asks for recovery, and leaves the display
  // as it found it.
  struct Case {
    const char* name;
    std::function<void(Rig&)> endSession;
    bool displayKept;
  };
  std::unique_ptr<CaptureBridge> other;
  const Case cases[] = {
      {"stopping", [](Rig& rig) { rig.host.stopping = true; }, true},
      {"a newer start", [](Rig& rig) { ++rig.host.generation; }, true},
      {"another capture",
       [&other](Rig& rig) {
         other = rig.captures->makeBridge(nullptr, [](ScreenCaptureFailure) {});
         rig.host.capture = other.get();
       },
       true},
      {"display let go", [](Rig& rig) { rig.profile.releaseDisplay(); }, false},
      {"follow ended",
       [](Rig& rig) {
         rig.run(rig.profile.endDisplayFollow());
         EXPECT_FALSE(rig.profile.displayFollowRunning());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.displays->refreshHold().setHeld(true);
    rig.displays->setDisplay(SessionDisplay{7, 1024, 768, {0, 0, 1024, 768}});
    rig.displays->setMainDisplay(SessionDisplay{9, 1280, 720, {1920, 0, 1280, 720}});
    rig.profile.followDisplayChange(kDisplayChanged);
    rig.executor.runUntilIdle();
    ASSERT_TRUE(rig.profile.displayFollowRunning());
    c.endSession(rig);
    rig.displays->refreshHold().releaseAll();
    rig.executor.runUntilIdle();
    EXPECT_FALSE(rig.profile.displayFollowRunning());
    EXPECT_EQ(rig.logged("pointer"), std::vector<std::string>{});
    EXPECT_EQ(rig.logged("capture.update"), std::vector<std::string>{});
    EXPECT_EQ(rig.logged("host."), std::vector<std::string>{});
    EXPECT_TRUE(rig.connection->bitrateSettings().empty());
    EXPECT_FALSE(rig.logSink->contains("display_change_followed"));
    if (c.displayKept) {
      ASSERT_TRUE(rig.profile.activeDisplay());
      EXPECT_EQ(rig.profile.activeDisplay()->displayID, 7u);
      EXPECT_EQ(rig.profile.activeSourcePixelSize(), (media::VideoPixelSize{1920, 1080}));
    } else {
      EXPECT_FALSE(rig.profile.activeDisplay());
    }
  }
}

TEST(SessionVideoProfileFakeHostTest, ADisplayGivenBackAfterItsSessionEndedIsNotTakenUpAgain) {
  // Verify that when the capture refused a changed mode and the display is given back, a stop or a
  // newer start that came while the display was read again keeps the display the session has now
  // and asks for no recovery; without either, the display as the restore left it is taken up and
  // media recovery takes over.
  const SessionDisplay newer{9, 1280, 720, {0, 0, 1280, 720}};
  struct Case {
    const char* name;
    std::function<void(Rig&)> meanwhile;
    std::optional<std::uint32_t> displayAfter;
    bool recovery;
  };
  const Case cases[] = {
      {"nothing", nullptr, 7u, true},
      {"stopped",
       [](Rig& rig) {
         rig.host.stopping = true;
         rig.profile.releaseDisplay();
       },
       std::nullopt, false},
      {"a newer start",
       [&newer](Rig& rig) {
         ++rig.host.generation;
         rig.profile.takeUpDisplay(newer, PointerMapping::later);
       },
       9u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.displaySizing->setApplyOutcome(DisplaySizingStatus::matched, 2);
    rig.displays->setDisplay(SessionDisplay{7, 1366, 1024, {0, 0, 1366, 1024}});
    // The restore lists the display with its first mode again.
    rig.displaySizing->onModeRestored = [&rig] { rig.displays->setDisplay(Rig::kShown); };
    rig.captures->failNextUpdate({"dev.vesk.capture", 3});
    rig.captures->updateHold().setHeld(true);
    auto request = rig.profile.applyVideoProfileIntent(Rig::intent(wire::VIDEO_PROFILE_BALANCED, true),
                                                       std::nullopt, std::nullopt);
    request.start(rig.executor);
    rig.executor.runUntilIdle();
    ASSERT_EQ(rig.profile.activeSourcePixelSize(), (media::VideoPixelSize{1366, 1024}));
    // The refused update lets the display go back; the read after the restore waits.
    rig.displays->refreshHold().setHeld(true);
    rig.captures->updateHold().releaseAll();
    rig.executor.runUntilIdle();
    ASSERT_TRUE(rig.log->contains("displaySizing.restore"));
    ASSERT_EQ(rig.displays->refreshHold().waiting(), 1u);
    if (c.meanwhile) c.meanwhile(rig);
    rig.displays->refreshHold().releaseAll();
    rig.executor.runUntilIdle();
    ASSERT_TRUE(request.done());
    EXPECT_EQ(request.result().status(), "fallback");
    EXPECT_EQ(rig.profile.activeDisplay().has_value(), c.displayAfter.has_value());
    if (c.displayAfter) {
      EXPECT_EQ(rig.profile.activeDisplay()->displayID, *c.displayAfter);
    }
    if (c.displayAfter == 7u) {
      EXPECT_EQ(rig.profile.activeSourcePixelSize(), (media::VideoPixelSize{1920, 1080}));
    }
    const auto recoveries = rig.logged("host.requestMediaRecovery");
    EXPECT_EQ(recoveries.size(), c.recovery ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vesk::host::testing
