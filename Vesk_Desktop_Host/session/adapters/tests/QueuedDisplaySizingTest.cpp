#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "Vesk_Desktop_Host/session/adapters/QueuedDisplaySizing.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/display/FakeDisplayDriver.h"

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

}  // namespace
}  // namespace vesk::host
