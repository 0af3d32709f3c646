/*
 * Drives the display recovery in virtual time against a scripted capture source and a fake wake
 * assertion. The recovery polls for displays at once; if there is none it declares the assertion,
 * then sleeps and polls every 0.5 s until a display appears, the attempts run out, an error comes
 * back or the caller loses interest. The tests move the clock by hand between polls and change the
 * scripted displays or failures there. They then check the outcome together with its side effects:
 * the poll count, the log records, and that a held assertion is released on each way out.
 */
#include "Vesk_Desktop_Host/capture/HostCaptureDisplayRecovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/runtime/Logger.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/capture/ScriptedScreenCapture.h"
#include "platform/display/FakeDisplayWakeAssertion.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using platform::capture::CaptureDisplay;
using platform::capture::CaptureError;
using Outcome = runtime::Result<std::optional<CaptureDisplay>, CaptureDisplayRecoveryFailure>;

constexpr CaptureDisplay kMain{7, 1920, 1080};
constexpr CaptureDisplay kOther{3, 1280, 720};
const CaptureError kDenied{"vesk.test", 9};

class HostCaptureDisplayRecoveryTest : public ::testing::Test {
 protected:
  // Each poll of the recovery shows up as one getShareableContent call in the capture script's
  // log; other calls are skipped.
  std::size_t polls() const {
    std::size_t n = 0;
    for (const auto& call : capture_.calls()) n += call == "getShareableContent" ? 1 : 0;
    return n;
  }
  std::vector<std::string> records() const { return sink_->texts("display-recovery"); }

  // Starts the recovery and runs virtual time; `during` runs after each step of `step`.
  runtime::Task<Outcome> start(std::function<bool()> isCurrent = [] { return true; }) {
    // Runs only the work that is ready without moving the clock, so on return the first poll is
    // over and the task is either done or waiting in its first sleep.
    auto task = recovery_.recoverCaptureDisplay(std::move(isCurrent));
    task.start(executor_);
    executor_.runUntilIdle();
    return task;
  }

  std::shared_ptr<runtime::TestLogSink> sink_ = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scopedSink_{sink_};
  runtime::ManualExecutor executor_;
  platform::capture::ScriptedScreenCapture capture_;
  // Kept as a shared pointer because the queued wrapper takes it too; the reference below is bound
  // to the same object, so this member must be initialised before both.
  std::shared_ptr<platform::display::FakeDisplayWakeAssertion> fakeWake_ =
      std::make_shared<platform::display::FakeDisplayWakeAssertion>();
  platform::display::FakeDisplayWakeAssertion& wake_ = *fakeWake_;
  // Its queue is the virtual main thread here: its jobs run as the test runs that.
  platform::display::QueuedDisplayWakeAssertion queuedWake_{fakeWake_, executor_, executor_};
  // Declared last because it is built from the capture script, the wrapper and the executor; it is
  // therefore also destroyed before them.
  HostCaptureDisplayRecovery recovery_{capture_, queuedWake_, executor_};
};

TEST_F(HostCaptureDisplayRecoveryTest, ADisplayAvailableAtOnceNeedsOnePollAndNoAssertion) {
  capture_.displays = {kMain};
  auto task = start();
  ASSERT_TRUE(task.done());
  ASSERT_TRUE(task.result().ok());
  EXPECT_EQ(task.result().value(), kMain);
  EXPECT_EQ(polls(), 1u);
  EXPECT_TRUE(wake_.declarations().empty());
  EXPECT_TRUE(records().empty());
}

TEST_F(HostCaptureDisplayRecoveryTest, ADisplayAppearingAfterOnePointTwoSecondsIsFoundAtTheThirdSleep) {
  auto task = start();
  // Already recorded here, because the wrapper's queue is the same executor that the start helper
  // has just run until idle.
  EXPECT_EQ(wake_.declarations(), (std::vector<std::string>{"Vesk remote capture startup"}));
  executor_.advance(1000ms);
  EXPECT_FALSE(task.done());
  EXPECT_EQ(polls(), 3u);  // at once, 0.5 s, 1.0 s
  executor_.advance(200ms);
  // The display appears at 1.2 s, in the middle of the third sleep, and is not noticed until that
  // sleep ends at 1.5 s with the fourth poll.
  capture_.displays = {kMain};
  executor_.advance(300ms);
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result().value(), kMain);
  EXPECT_EQ(polls(), 4u);
  EXPECT_EQ(records(), (std::vector<std::string>{"capture_display_recovery_requested result=0",
                                                 "capture_display_recovery_finished available=true"}));
  EXPECT_EQ(wake_.heldCount(), 0u);
  EXPECT_EQ(wake_.released().size(), 1u);
}

TEST_F(HostCaptureDisplayRecoveryTest, NoDisplayEverGivesNinePollsInAboutFourSecondsAndNone) {
  const auto began = executor_.nowMicros();
  auto task = start();
  executor_.runAll(60s);
  ASSERT_TRUE(task.done());
  ASSERT_TRUE(task.result().ok());
  EXPECT_FALSE(task.result().value().has_value());
  EXPECT_EQ(polls(), 9u);
  // One poll at once and eight more after sleeps of 0.5 s: 8 × 0.5 s = 4 s, counted in
  // microseconds.
  EXPECT_EQ(executor_.nowMicros() - began, 4'000'000u);
  EXPECT_EQ(records().back(), "capture_display_recovery_finished available=false");
  EXPECT_EQ(wake_.heldCount(), 0u);
}

TEST_F(HostCaptureDisplayRecoveryTest, TheMainDisplayWinsWhereverItIsListed) {
  // The main display is listed second, so simply taking the first entry would fail this test.
  capture_.displays = {kOther, kMain};
  capture_.mainDisplay = kMain.displayID;
  auto task = start();
  EXPECT_EQ(task.result().value(), kMain);

  capture_.mainDisplay = 99;  // not in the list: the first display
  auto fallback = start();
  EXPECT_EQ(fallback.result().value(), kOther);
}

TEST_F(HostCaptureDisplayRecoveryTest, AnInvitationThatStopsBeingCurrentDuringASleepCancelsAndReleases) {
  bool current = true;
  auto task = start([&] { return current; });
  executor_.advance(700ms);
  // Changed at 0.7 s, inside the second sleep; the recovery sees it once that sleep ends at 1.0 s,
  // within the next advance.
  current = false;
  executor_.advance(500ms);
  ASSERT_TRUE(task.done());
  ASSERT_FALSE(task.result().ok());
  EXPECT_EQ(task.result().error().kind, CaptureDisplayRecoveryFailure::Kind::cancelled);
  EXPECT_EQ(wake_.heldCount(), 0u);
  EXPECT_EQ(wake_.released().size(), 1u);
  EXPECT_EQ(records().size(), 1u);  // requested only: no finished record
}

TEST_F(HostCaptureDisplayRecoveryTest, CancellingTheTaskEndsItsSleepAndReleases) {
  auto task = start();
  executor_.advance(100ms);
  task.cancel();
  // The clock stays at 100 ms, so the task can only finish if cancelling wakes the sleep itself
  // instead of waiting for 500 ms.
  executor_.runUntilIdle();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result().error().kind, CaptureDisplayRecoveryFailure::Kind::cancelled);
  EXPECT_EQ(wake_.heldCount(), 0u);
  EXPECT_EQ(polls(), 1u);
}

TEST_F(HostCaptureDisplayRecoveryTest, AFailedDeclarationStillPollsButWritesNoFinishAndReleasesNothing) {
  // A nonzero code makes the declaration fail, so no assertion is held and a release would be an
  // error; the polls still find the display at 1.0 s.
  wake_.resultCodes = {-536870199};
  auto task = start();
  executor_.advance(600ms);
  capture_.displays = {kMain};
  executor_.advance(500ms);
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result().value(), kMain);
  EXPECT_EQ(records(), (std::vector<std::string>{"capture_display_recovery_requested result=-536870199"}));
  EXPECT_TRUE(wake_.released().empty());
  EXPECT_EQ(wake_.badReleases(), 0u);
}

TEST_F(HostCaptureDisplayRecoveryTest, ContentErrorsAreReturnedAndReleaseAHeldAssertion) {
  // The failure hits the first poll, which comes before the declaration, so there is nothing to
  // release yet.
  capture_.contentFailures = {kDenied};
  auto atOnce = start();
  ASSERT_FALSE(atOnce.result().ok());
  EXPECT_EQ(atOnce.result().error(), (CaptureDisplayRecoveryFailure{CaptureDisplayRecoveryFailure::Kind::content, kDenied}));
  EXPECT_TRUE(wake_.declarations().empty());

  auto later = start();
  // The earlier failure is used up, so this run's first poll finds no display and declares the
  // assertion; the new failure then meets the poll at 0.5 s while it is held.
  capture_.contentFailures = {kDenied};
  executor_.advance(500ms);
  ASSERT_TRUE(later.done());
  EXPECT_EQ(later.result().error().error, kDenied);
  EXPECT_EQ(wake_.heldCount(), 0u);
  EXPECT_EQ(wake_.released().size(), 1u);
}

TEST_F(HostCaptureDisplayRecoveryTest, AnUnreachableWindowSystemIsWaitedForAsNoDisplayYet) {
  const CaptureError unreachable =
      CaptureError::make(platform::capture::CaptureErrorCode::displayUnavailable);
  // One failure for each of the polls at 0 s and 0.5 s; the poll at 1.0 s gets a normal answer.
  // Unlike the error in the previous test, this code does not end the recovery.
  capture_.contentFailures = {unreachable, unreachable};
  auto task = start();
  EXPECT_FALSE(task.done());
  executor_.advance(500ms);
  EXPECT_FALSE(task.done());
  capture_.displays = {kMain};
  executor_.advance(500ms);
  ASSERT_TRUE(task.done());
  ASSERT_TRUE(task.result().ok());
  EXPECT_EQ(task.result().value(), kMain);
  EXPECT_EQ(wake_.heldCount(), 0u);
}

// A window system that does not answer the declaration (its queue held up): the declaration is
// given up at its budget and logged with its code, and the polls go on with nothing to release.
TEST_F(HostCaptureDisplayRecoveryTest, AnUnansweredDeclarationIsLoggedAndThePollsGoOn) {
  runtime::ManualExecutor stuck;  // never run while the recovery waits
  // The declaration is queued on the stuck executor, while its 1000 ms budget runs on the executor
  // that the test advances.
  platform::display::QueuedDisplayWakeAssertion held(fakeWake_, stuck, executor_, 1000ms);
  HostCaptureDisplayRecovery recovery(capture_, held, executor_);
  auto task = recovery.recoverCaptureDisplay([] { return true; });
  task.start(executor_);
  executor_.runUntilIdle();
  executor_.advance(1000ms);
  EXPECT_EQ(records(), (std::vector<std::string>{"capture_display_recovery_requested result=2"}));
  executor_.advance(500ms);
  // The wait for the declaration delays the polling: the first poll is at 0 s, the budget ends at
  // 1.0 s, and the second poll follows a sleep at 1.5 s.
  EXPECT_EQ(polls(), 2u);
  capture_.displays = {kMain};
  executor_.advance(500ms);
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result().value(), kMain);
  EXPECT_EQ(records().size(), 1u);  // no finished record
  // Only now does the fake receive the declaration, long after the recovery has finished, so the
  // release cannot come from the recovery.
  stuck.runUntilIdle();  // the server answers late: its assertion is released where it lands
  EXPECT_EQ(wake_.declarations().size(), 1u);
  EXPECT_EQ(wake_.heldCount(), 0u);
  EXPECT_EQ(wake_.badReleases(), 0u);
}

}  // namespace
}  // namespace vesk::host
