/*
 * Exercises a HostPresenceRecoveryObserver against a fake system event source, a fake network path
 * monitor and an executor whose clock moves when a test advances it. SetUp builds the observer
 * without starting it, so a test can act on it before start() installs the two recording
 * callbacks. These append path reports to paths_ and re-arm calls to rearms_, stamped with the
 * time since SetUp. The tests post events, advance the clock and compare the two lists, the
 * observer's rearmTask handle and the start and stop counts of the fakes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "Vesk_Desktop_Host/model/HostPresenceRecoveryObserver.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/system/FakeNetworkPathMonitor.h"
#include "platform/system/FakeSystemEventSource.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using Trigger = HostPresenceRecoveryObserver::Trigger;
using platform::system::SystemEvent;

// Verify that the observer turns bursts of wake events and re-arm requests into one debounced
// call, and hands path reports on at once.
class PresenceRecoveryObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto monitor = std::make_unique<platform::system::FakeNetworkPathMonitor>();
    // The raw pointer has to be taken before the move, which leaves monitor empty. Ownership goes
    // to make(), so monitor_ is a borrowed view for sending reports and reading counts.
    monitor_ = monitor.get();
    observer_ = HostPresenceRecoveryObserver::make(executor_, center_, std::move(monitor));
    start_ = executor_.nowMicros();
  }
  void start() {
    observer_->start([this](bool satisfied) { paths_.push_back({executor_.nowMicros() - start_, satisfied}); },
                     [this](Trigger trigger) { rearms_.push_back({executor_.nowMicros() - start_, trigger}); });
  }

  struct Rearm {
    runtime::Micros at;
    Trigger trigger;
  };
  struct Path {
    runtime::Micros at;
    bool satisfied;
  };

  // Members are destroyed in reverse order, so the fixture lets go of observer_ before the
  // executor and the event source it was made with.
  runtime::ManualExecutor executor_;
  runtime::Micros start_ = 0;
  platform::system::FakeSystemEventSource center_;
  platform::system::FakeNetworkPathMonitor* monitor_ = nullptr;
  std::shared_ptr<HostPresenceRecoveryObserver> observer_;
  std::vector<Rearm> rearms_;
  std::vector<Path> paths_;
};

TEST_F(PresenceRecoveryObserverTest, ABurstGivesOneRearmAQuarterSecondAfterItsLastTrigger) {
  start();
  center_.post(SystemEvent::didWake);
  executor_.advance(100ms);
  center_.post(SystemEvent::screensDidWake);
  executor_.advance(100ms);
  observer_->scheduleRearm(Trigger::networkChanged);
  // The last trigger came at 200 ms, so this reaches 449 ms, one millisecond short of the 250 ms
  // delay. Had the first wake at 0 ms fixed the deadline, the call would have come at 250 ms.
  executor_.advance(249ms);
  EXPECT_TRUE(rearms_.empty());
  executor_.advance(1ms);
  ASSERT_EQ(rearms_.size(), 1u);
  EXPECT_EQ(rearms_[0].at, 450'000u);
  // The kind of the last trigger is reported, although two wake events came before it in the
  // burst.
  EXPECT_EQ(rearms_[0].trigger, Trigger::networkChanged);
  EXPECT_FALSE(observer_->rearmTask);
  executor_.advance(5s);
  EXPECT_EQ(rearms_.size(), 1u);
}

TEST_F(PresenceRecoveryObserverTest, SessionActivationAsksForASystemWake) {
  start();
  center_.post(SystemEvent::sessionDidBecomeActive);
  executor_.advance(250ms);
  ASSERT_EQ(rearms_.size(), 1u);
  EXPECT_EQ(rearms_[0].trigger, Trigger::systemWake);
}

TEST_F(PresenceRecoveryObserverTest, PathReportsArriveAtOnceEveryOneOfThem) {
  start();
  monitor_->report(true);
  // The repeated true is deliberate: equal reports in a row are not merged, so three reports give
  // three entries.
  monitor_->report(true);
  monitor_->report(false);
  executor_.runUntilIdle();
  ASSERT_EQ(paths_.size(), 3u);
  EXPECT_EQ(paths_[0].at, 0u);
  EXPECT_FALSE(paths_[2].satisfied);
  EXPECT_TRUE(rearms_.empty());
}

TEST_F(PresenceRecoveryObserverTest, NothingBeforeStartOrAfterStopAndStartHasEffectOnce) {
  observer_->scheduleRearm(Trigger::systemWake);
  EXPECT_FALSE(observer_->rearmTask);
  start();
  std::vector<Trigger> second;
  // A second start is ignored: the source and monitor counts below stay at 1.
  observer_->start([](bool) {}, [&](Trigger trigger) { second.push_back(trigger); });
  EXPECT_EQ(center_.startCount(), 1);
  EXPECT_EQ(monitor_->startCount(), 1);

  observer_->scheduleRearm(Trigger::foregroundResume);
  executor_.advance(100ms);
  // The request is 100 ms old here, with 150 ms still to wait. The second that passes next would
  // deliver it if stop() had left it pending.
  observer_->stop();
  monitor_->report(true);
  executor_.advance(1s);
  EXPECT_TRUE(rearms_.empty());
  EXPECT_TRUE(second.empty());
  EXPECT_TRUE(paths_.empty()) << "a path update after the stop reaches nobody";
  EXPECT_TRUE(monitor_->isCancelled());
  EXPECT_FALSE(center_.isListening());
  observer_->stop();
  EXPECT_EQ(center_.stopCount(), 1);
  observer_->start([](bool) {}, [](Trigger) {});
  EXPECT_FALSE(observer_->isRunning()) << "a stopped observer stays stopped";
}

TEST_F(PresenceRecoveryObserverTest, ClearedRearmLeavesTheObserverRunning) {
  start();
  observer_->scheduleRearm(Trigger::systemWake);
  // The handle is cancelled and emptied from outside, without stop(). A later request must still
  // be able to schedule a new call.
  observer_->rearmTask.cancel();
  observer_->rearmTask = {};
  executor_.advance(1s);
  EXPECT_TRUE(rearms_.empty());
  observer_->scheduleRearm(Trigger::networkChanged);
  executor_.advance(250ms);
  ASSERT_EQ(rearms_.size(), 1u);
}

TEST_F(PresenceRecoveryObserverTest, MissingWakeSourceStillWatchesThePath) {
  center_.failStartWith({platform::system::SystemError::Kind::unavailable, "no system bus"});
  start();
  monitor_->report(true);
  executor_.runUntilIdle();
  EXPECT_EQ(paths_.size(), 1u);
  observer_->stop();
  EXPECT_EQ(center_.stopCount(), 0) << "a source that never started is not stopped";
}

}  // namespace
}  // namespace vesk::host
