#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/runtime/ManualExecutor.h"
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
  PollingThermalStateMonitor monitor_{reader_, executor_, 2s};
};

// Verify that a change is told at the first poll after it, one interval at most, once, and that
// nothing is told while the state stays.
TEST_F(PollingThermalStateMonitorTest, TellsEachChangeAtTheNextPoll) {
  std::vector<ThermalState> told;
  auto subscription = monitor_.subscribe([&](ThermalState s) { told.push_back(s); });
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
// polls, and that a new first subscriber counts changes from the state at its subscription.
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
  auto again = monitor_.subscribe([&](ThermalState s) { told.push_back(s); });
  executor_.advance(4s);
  EXPECT_TRUE(told.empty()) << "fair was already the state when it subscribed";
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
  reader_.state = ThermalState::critical;
  executor_.advance(2s);
  reader_.state = ThermalState::fair;
  executor_.advance(2s);
  EXPECT_EQ(firstTold, 1);
  EXPECT_EQ(secondTold, 0);
  EXPECT_EQ(thirdTold, 2);
}

}  // namespace
}  // namespace vesk::platform::thermal
