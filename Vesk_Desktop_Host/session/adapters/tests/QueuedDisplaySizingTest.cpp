#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "Vesk_Desktop_Host/session/adapters/QueuedDisplaySizing.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/SerialQueue.h"
#include "platform/display/FakeDisplayDriver.h"
#include "platform/display/XRandRDisplayDriver.h"
#include "platform/x11/tests/XvfbProcess.h"
#include "platform/threads/ThreadSerialQueue.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using input::DesktopDisplayMode;

constexpr input::DisplayID kDisplay = 66;
const DesktopDisplayMode kDesk{101, 1920, 1080, 1920, 1080, 60, true};
const DesktopDisplayMode kTablet{102, 1366, 1024, 1366, 1024, 60, true};

// The main thread (`main`, also the budget's clock) and the queue where the display server is
// reached (`queue`), run apart so that the test sees where each call runs.
class QueuedDisplaySizingTest : public ::testing::Test {
 protected:
  QueuedDisplaySizingTest() { driver.addDisplay(kDisplay, {{kDesk, kTablet}, kDesk.id}); }

  template <class T>
  std::optional<T> finish(runtime::Task<T>& task) {
    main.runUntilIdle();
    if (!task.done()) return std::nullopt;
    return task.result();
  }

  platform::display::FakeDisplayDriver driver;
  runtime::MemoryPreferencesStore store;
  runtime::ManualExecutor main;
  runtime::ManualExecutor queue;
  std::optional<QueuedDisplaySizing> sizing{std::in_place, std::make_shared<LeasedDisplaySizing>(driver, store), queue,
                                            main, 3000ms};
};

TEST_F(QueuedDisplaySizingTest, VerifyThatEveryCallReachesTheDriverOnTheQueueAndAnswersOnTheMainThread) {
  runtime::Task<DisplaySizingStatus> applying = sizing->apply(kDisplay, true, 1366, 1024, true);
  applying.start(main);
  EXPECT_FALSE(finish(applying));
  EXPECT_TRUE(driver.calls().empty()) << "the driver was called on the main thread";
  queue.runUntilIdle();
  EXPECT_EQ(finish(applying), DisplaySizingStatus::matched);
  EXPECT_EQ(driver.currentMode(kDisplay)->id, kTablet.id);

  runtime::Task<std::optional<std::uint32_t>> reading = sizing->currentModeID(kDisplay);
  reading.start(main);
  main.runUntilIdle();
  queue.runUntilIdle();
  EXPECT_EQ(finish(reading), std::optional<std::optional<std::uint32_t>>(kTablet.id));

  // The lease still held is given back on the queue when the sizing goes.
  sizing.reset();
  EXPECT_EQ(driver.currentMode(kDisplay)->id, kTablet.id);
  queue.runUntilIdle();
  EXPECT_EQ(driver.currentMode(kDisplay)->id, kDesk.id);
}

TEST_F(QueuedDisplaySizingTest, VerifyThatACallTheServerDoesNotAnswerInTimeIsGivenUp) {
  // The queue is stuck behind a server that does not answer: each call answers at its budget.
  struct Case {
    const char* what;
    std::function<runtime::Task<DisplaySizingStatus>()> call;
    DisplaySizingStatus givenUp;
  };
  for (const Case& c : {Case{"apply", [&] { return sizing->apply(kDisplay, true, 1366, 1024, true); },
                             DisplaySizingStatus::failed},
                        Case{"restore", [&] { return sizing->restore(); }, DisplaySizingStatus::restoreFailed}}) {
    SCOPED_TRACE(c.what);
    runtime::Task<DisplaySizingStatus> task = c.call();
    task.start(main);
    main.advance(2999ms);
    EXPECT_FALSE(task.done());
    main.advance(1ms);
    EXPECT_EQ(finish(task), c.givenUp);
  }
  runtime::Task<std::optional<std::uint32_t>> reading = sizing->currentModeID(kDisplay);
  reading.start(main);
  main.runUntilIdle();
  main.advance(3000ms);
  EXPECT_EQ(finish(reading), std::optional<std::optional<std::uint32_t>>(std::in_place, std::nullopt));
}

// Verify, on a private Xvfb frozen with SIGSTOP and the real RandR driver, that starting sizing
// calls and answering them at their budget keep the main thread's longest stall under 50 ms.
TEST(QueuedDisplaySizingFrozenServerTest, VerifyThatTheMainThreadGoesOnWhileTheDisplayServerIsFrozen) {
  platform::x11::testing::XvfbProcess server;
  if (!server.started()) GTEST_SKIP() << "Xvfb is not available";
  auto driver = platform::display::XRandRDisplayDriver::create(server.name());
  ASSERT_TRUE(driver.ok());
  runtime::MemoryPreferencesStore store;
  std::unique_ptr<runtime::SerialQueue> queue = platform::threads::makeSerialQueue("test.display-query");
  runtime::ManualExecutor main;
  std::optional<QueuedDisplaySizing> sizing(std::in_place, std::make_shared<LeasedDisplaySizing>(*driver.value(), store),
                                            *queue, main, 3000ms);
  server.pause();
  using Steady = std::chrono::steady_clock;
  Steady::duration longest{};
  const auto timed = [&](auto&& step) {
    const Steady::time_point began = Steady::now();
    step();
    longest = std::max(longest, Steady::now() - began);
  };
  runtime::Task<DisplaySizingStatus> applying = sizing->apply(63, true, 1366, 1024, true);
  runtime::Task<std::optional<std::uint32_t>> reading = sizing->currentModeID(63);
  timed([&] {
    applying.start(main);
    reading.start(main);
    main.runUntilIdle();
  });
  timed([&] { main.advance(3000ms); });
  ASSERT_TRUE(applying.done() && reading.done());
  EXPECT_EQ(applying.result(), DisplaySizingStatus::failed);
  EXPECT_EQ(reading.result(), std::nullopt);
  const auto stallMs = std::chrono::duration_cast<std::chrono::microseconds>(longest).count() / 1000.0;
  std::printf("longest main-thread stall with the X server frozen: %.3f ms\n", stallMs);
  EXPECT_LT(stallMs, 50.0);
  server.resume();
  sizing.reset();
  queue.reset();  // runs what the frozen server held up, now answered
}

}  // namespace
}  // namespace vesk::host
