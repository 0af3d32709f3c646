#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/runtime/ManualExecutor.h"
#include "platform/threads/ThreadSerialQueue.h"
#include "core/runtime/tests/QueueStallMeter.h"
#include "platform/thermal/PollingThermalStateMonitor.h"

namespace vesk::platform::thermal {
namespace {

using namespace std::chrono_literals;

// Reports what the test sets and counts its readings.
class CountingReader final : public ThermalStateReader {
 public:
  ThermalState current() const override {
    ++reads;
    return state;
  }
  ThermalState state = ThermalState::nominal;
  mutable int reads = 0;
};

class PollingThermalStateMonitorTest : public ::testing::Test {
 protected:
  runtime::ManualExecutor executor_;
  CountingReader reader_;
  PollingThermalStateMonitor monitor_{reader_, executor_, executor_, 2s};
};

// Verify that a change is told at the first poll after it, one interval at most, once, and that
// nothing is told while the state stays.
TEST_F(PollingThermalStateMonitorTest, TellsEachChangeAtTheNextPoll) {
  std::vector<ThermalState> told;
  auto subscription = monitor_.subscribe([&](ThermalState s) { told.push_back(s); });
  executor_.runUntilIdle();  // the first reading, the state changes count from
  reader_.state = ThermalState::serious;
  executor_.advance(1999ms);
  EXPECT_TRUE(told.empty());
  executor_.advance(1ms);
  EXPECT_EQ(told, std::vector<ThermalState>{ThermalState::serious});
  executor_.advance(10s);
  EXPECT_EQ(told.size(), 1u);
  reader_.state = ThermalState::nominal;
  executor_.advance(2s);
  EXPECT_EQ(told, (std::vector<ThermalState>{ThermalState::serious, ThermalState::nominal}));
}

// Verify that nothing is read without a subscriber, that the last subscriber leaving stops the
// polls, and that a new first subscriber has the zones read at once and hears of a state that
// differs from what `current` answered.
TEST_F(PollingThermalStateMonitorTest, ReadsOnlyWhileSubscribed) {
  executor_.advance(10s);
  EXPECT_EQ(reader_.reads, 0);
  std::vector<ThermalState> told;
  {
    auto subscription = monitor_.subscribe([&](ThermalState s) { told.push_back(s); });
    executor_.advance(4s);
  }
  const int reads = reader_.reads;
  EXPECT_GT(reads, 0);
  executor_.advance(10s);
  EXPECT_EQ(reader_.reads, reads);
  EXPECT_EQ(executor_.pendingCount(), 0u);

  reader_.state = ThermalState::fair;
  EXPECT_EQ(monitor_.current(), ThermalState::nominal) << "the last reading; nothing is read meanwhile";
  auto again = monitor_.subscribe([&](ThermalState s) { told.push_back(s); });
  executor_.runUntilIdle();
  EXPECT_EQ(told, std::vector<ThermalState>{ThermalState::fair}) << "read at once: differs from `current`";
  EXPECT_EQ(monitor_.current(), ThermalState::fair);
  executor_.advance(4s);
  EXPECT_EQ(told.size(), 1u);
}

// Verify that a subscriber that drops its own or another's subscription while being told ends
// that one's notifications at once, and the others go on.
TEST_F(PollingThermalStateMonitorTest, SubscribersMayLeaveWhileBeingTold) {
  std::unique_ptr<ThermalStateMonitor::Subscription> first, second, third;
  int firstTold = 0, secondTold = 0, thirdTold = 0;
  first = monitor_.subscribe([&](ThermalState) {
    ++firstTold;
    second.reset();
    first.reset();
  });
  second = monitor_.subscribe([&](ThermalState) { ++secondTold; });
  third = monitor_.subscribe([&](ThermalState) { ++thirdTold; });
  executor_.runUntilIdle();
  reader_.state = ThermalState::critical;
  executor_.advance(2s);
  reader_.state = ThermalState::fair;
  executor_.advance(2s);
  EXPECT_EQ(firstTold, 1);
  EXPECT_EQ(secondTold, 0);
  EXPECT_EQ(thirdTold, 2);
}

// Verify that the reads run on the reads executor and never on the main one, that a read still
// running when the next poll is due is not doubled (its answer serves both), and that `current`
// answers the last reading without reading.
TEST(PollingThermalStateMonitorReadsTest, ReadsOffTheMainQueueOneAtATime) {
  runtime::ManualExecutor main;
  runtime::ManualExecutor reads;
  CountingReader reader;
  PollingThermalStateMonitor monitor{reader, main, reads, 2s};
  std::vector<ThermalState> told;
  auto subscription = monitor.subscribe([&](ThermalState s) { told.push_back(s); });
  reads.runUntilIdle();
  main.runUntilIdle();
  EXPECT_EQ(reader.reads, 1);
  reader.state = ThermalState::serious;
  main.advance(2s);
  main.advance(2s);
  main.advance(2s);
  EXPECT_EQ(reader.reads, 1) << "nothing is read on the main queue";
  EXPECT_EQ(reads.pendingCount(), 1u) << "three polls, one read";
  EXPECT_EQ(monitor.current(), ThermalState::nominal);
  reads.runUntilIdle();
  main.runUntilIdle();
  EXPECT_EQ(told, std::vector<ThermalState>{ThermalState::serious});
  EXPECT_EQ(monitor.current(), ThermalState::serious);
  EXPECT_EQ(reader.reads, 2);
}

// A reader that fails unexpectedly.
class ThrowingReader final : public ThermalStateReader {
 public:
  ThermalState current() const override { throw std::runtime_error("zone vanished"); }
};

// Verify that a reader that throws reads as nominal and the polls go on.
TEST(PollingThermalStateMonitorReadsTest, AThrowingReaderReadsAsNominal) {
  runtime::ManualExecutor executor;
  ThrowingReader reader;
  PollingThermalStateMonitor monitor{reader, executor, executor, 2s};
  int told = 0;
  auto subscription = monitor.subscribe([&](ThermalState) { ++told; });
  executor.advance(10s);
  EXPECT_EQ(monitor.current(), ThermalState::nominal);
  EXPECT_EQ(told, 0);
  EXPECT_GT(executor.pendingCount(), 0u) << "still polling";
}

// A thermal zone whose driver takes its time: every read blocks until the test lets it go.
class SlowReader final : public ThermalStateReader {
 public:
  ThermalState current() const override {
    std::unique_lock lock(mutex_);
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return ThermalState::fair;
  }
  bool waitForRead(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return started_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int started_ = 0;
  bool released_ = false;
};

// Verify that a zone that blocks its reads for seconds keeps the main queue's longest stall far
// under that (printed), and that its reading still arrives on the main queue once the zone answers.
TEST(PollingThermalStateMonitorReadsTest, ASlowZoneNeverStallsTheMainQueue) {
  SlowReader reader;
  platform::threads::ThreadSerialQueue reads("thermal-reads");
  platform::threads::ThreadSerialQueue main("main");
  std::unique_ptr<PollingThermalStateMonitor> monitor;
  std::unique_ptr<ThermalStateMonitor::Subscription> subscription;
  runtime::QueueStallMeter meter(main);
  main.sync([&] {
    monitor = std::make_unique<PollingThermalStateMonitor>(reader, main, reads, 20ms);
    subscription = monitor->subscribe([](ThermalState) {});
  });
  ASSERT_TRUE(reader.waitForRead(5s));
  std::this_thread::sleep_for(runtime::kOtherSideHeld);  // polls fall due meanwhile, every 20 ms
  meter.stop();
  meter.print("a thermal zone blocks its reads");
  EXPECT_LT(meter.longestStall(), runtime::kStallBound);
  EXPECT_GT(meter.beats(), 100);
  reader.release();
  ThermalState seen = ThermalState::nominal;
  for (int i = 0; i < 200 && seen != ThermalState::fair; ++i) {
    std::this_thread::sleep_for(10ms);
    main.sync([&] { seen = monitor->current(); });
  }
  EXPECT_EQ(seen, ThermalState::fair);
  main.sync([&] {
    subscription.reset();
    monitor.reset();
  });
}

}  // namespace
}  // namespace vesk::platform::thermal
