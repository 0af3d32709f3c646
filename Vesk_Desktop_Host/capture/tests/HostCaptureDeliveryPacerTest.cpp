#include "Vesk_Desktop_Host/capture/HostCaptureDeliveryPacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "core/runtime/ManualExecutor.h"
#include "core/runtime/ManualSerialQueue.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;

struct TestFrame {
  int id = 0;
  std::int64_t sourceTimestampNanoseconds = 0;
};

struct Emission {
  int id;
  std::int64_t atNanoseconds;
};

constexpr std::int64_t kPeriodMicros = 16'666;  // the tick interval at 60 frames per second

class HostCaptureDeliveryPacerTest : public ::testing::Test {
 protected:
  HostCaptureDeliveryPacerTest()
      : queue_(executor_, "pacer"), pacer_(HostCaptureDeliveryPacer<TestFrame>::make(queue_, executor_.clock())) {}

  void configure(bool enabled = true, std::int64_t rate = 60) {
    pacer_->configure(enabled, rate, [this](const TestFrame& frame, std::int64_t at) {
      EXPECT_TRUE(queue_.isCurrent());
      emissions_.push_back({frame.id, at});
    });
  }
  void submit(int id) { pacer_->submit(TestFrame{id, id * 1000}); }
  std::int64_t nowNanos() const { return static_cast<std::int64_t>(executor_.nowMicros()) * 1000; }
  std::int64_t startNanos() const { return static_cast<std::int64_t>(start_) * 1000; }

  runtime::ManualExecutor executor_;
  runtime::Micros start_ = executor_.nowMicros();
  runtime::ManualSerialQueue queue_;
  std::shared_ptr<HostCaptureDeliveryPacer<TestFrame>> pacer_;
  std::vector<Emission> emissions_;
};

TEST(HostCaptureDeliveryPacerPeriod, RateIsClampedAndRoundedToTheNearestNanosecond) {
  struct Case {
    std::int64_t rate;
    std::uint64_t period;
  };
  const Case cases[] = {{60, 16'666'667},    {30, 33'333'333},    {120, 8'333'333}, {1, 1'000'000'000},
                        {0, 1'000'000'000},  {-7, 1'000'000'000}, {240, 8'333'333}, {90, 11'111'111}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(HostCaptureDeliveryPacer<TestFrame>::periodNanosecondsForRate(c.rate), c.period);
  }
}

TEST_F(HostCaptureDeliveryPacerTest, StartsDisabledAndDropsFramesWithoutSchedulingAnything) {
  EXPECT_FALSE(pacer_->enabled());
  EXPECT_EQ(pacer_->periodNanoseconds(), 16'666'667u);
  submit(1);
  EXPECT_EQ(queue_.pendingJobCount(), 0u);
  executor_.advance(100ms);
  EXPECT_TRUE(emissions_.empty());

  configure(false, 30);
  EXPECT_EQ(pacer_->periodNanoseconds(), 33'333'333u);
  submit(2);
  executor_.advance(100ms);
  EXPECT_TRUE(emissions_.empty());
}

TEST_F(HostCaptureDeliveryPacerTest, FirstFrameGoesOutAtOnceAndTheTimerStartsOnePeriodLater) {
  configure();
  submit(1);
  executor_.runUntilIdle();
  ASSERT_EQ(emissions_.size(), 1u);
  EXPECT_EQ(emissions_[0].id, 1);
  EXPECT_EQ(emissions_[0].atNanoseconds, startNanos());

  // A frame 1 ms later waits for the first tick, exactly one period after the emission.
  executor_.advance(1ms);
  submit(2);
  executor_.runUntilIdle();
  EXPECT_EQ(emissions_.size(), 1u);
  executor_.advance(std::chrono::microseconds(kPeriodMicros - 1'000 - 1));
  EXPECT_EQ(emissions_.size(), 1u);
  executor_.advance(1us);
  ASSERT_EQ(emissions_.size(), 2u);
  EXPECT_EQ(emissions_[1].id, 2);
  EXPECT_EQ(emissions_[1].atNanoseconds, startNanos() + kPeriodMicros * 1000);
}

TEST_F(HostCaptureDeliveryPacerTest, FrameTwentyMillisecondsAfterAnEmissionWaitsForTheNextTick) {
  configure();
  submit(1);
  executor_.runUntilIdle();
  // The first tick repeats frame 1 (it arrived within the period); the second finds capture
  // quiet for more than 25 ms and stops the timer.
  executor_.advance(std::chrono::microseconds(2 * kPeriodMicros));
  ASSERT_EQ(emissions_.size(), 2u);
  const std::int64_t lastEmission = emissions_[1].atNanoseconds;
  executor_.advance(std::chrono::microseconds(20'000 - kPeriodMicros));
  ASSERT_EQ(nowNanos() - lastEmission, 20'000'000);
  submit(2);
  executor_.runUntilIdle();
  ASSERT_EQ(emissions_.size(), 2u);  // 20 ms is not more than one and a half periods
  executor_.advance(std::chrono::microseconds(kPeriodMicros - 1));
  EXPECT_EQ(emissions_.size(), 2u);
  executor_.advance(1us);
  ASSERT_EQ(emissions_.size(), 3u);
  EXPECT_EQ(emissions_[2].id, 2);
  EXPECT_EQ(emissions_[2].atNanoseconds, lastEmission + (20'000 + kPeriodMicros) * 1000);
}

TEST_F(HostCaptureDeliveryPacerTest, FramesEveryHalfPeriodOnlyTheNewestAtEachTickGoesOut) {
  configure();
  // Every 8 ms, about half a period, kept off the tick instants so that each tick has one
  // newest frame.
  for (int id = 0; id <= 8; ++id) {
    submit(id);
    executor_.advance(8ms);
  }
  std::vector<int> ids;
  for (const Emission& e : emissions_) ids.push_back(e.id);
  // Frame 0 by its submission pass; then each tick (at 1, 2, 3, 4 periods) takes the newest.
  EXPECT_EQ(ids, (std::vector<int>{0, 2, 4, 6, 8}));
  for (std::size_t i = 1; i < emissions_.size(); ++i) {
    EXPECT_EQ(emissions_[i].atNanoseconds - emissions_[i - 1].atNanoseconds, kPeriodMicros * 1000);
  }
}

TEST_F(HostCaptureDeliveryPacerTest, RepeatsAFrameThatArrivedWithinTheLastPeriodOnly) {
  configure();
  submit(1);
  executor_.runUntilIdle();
  executor_.advance(std::chrono::microseconds(kPeriodMicros));
  // The first tick: the same frame arrived 16.666 ms ago (within a period, 3/4 of one after the
  // last emission), so it goes out again.
  ASSERT_EQ(emissions_.size(), 2u);
  EXPECT_EQ(emissions_[1].id, 1);
  executor_.advance(std::chrono::microseconds(kPeriodMicros));
  EXPECT_EQ(emissions_.size(), 2u);  // arrived two periods ago: not repeated
}

TEST_F(HostCaptureDeliveryPacerTest, QuietCaptureStopsTheTimerAndTheNextFrameGoesOutAtOnce) {
  configure();
  submit(1);
  executor_.runUntilIdle();
  executor_.advance(std::chrono::microseconds(2 * kPeriodMicros));  // 33 ms without a frame
  EXPECT_FALSE(pacer_->timerRunning());
  const std::size_t wakes = queue_.timerWakeCount();
  executor_.advance(1s);
  EXPECT_EQ(queue_.timerWakeCount(), wakes);  // a still screen costs no wake-ups
  const std::size_t before = emissions_.size();
  submit(2);
  executor_.runUntilIdle();
  ASSERT_EQ(emissions_.size(), before + 1);
  EXPECT_EQ(emissions_.back().id, 2);
  EXPECT_EQ(emissions_.back().atNanoseconds, nowNanos());
  EXPECT_TRUE(pacer_->timerRunning());
}

TEST_F(HostCaptureDeliveryPacerTest, StopWhileASubmissionPassIsQueuedEmitsNothing) {
  configure();
  // On the pacer's queue, as the capture path and the bridge would interleave there: the pass
  // queued by `submit` runs after `stop` and finds a newer generation.
  queue_.post([this] {
    submit(1);
    pacer_->stop();
  });
  executor_.advance(100ms);
  EXPECT_TRUE(emissions_.empty());
  EXPECT_FALSE(pacer_->enabled());
  EXPECT_EQ(pacer_->periodNanoseconds(), 16'666'667u);  // stop keeps the period
}

TEST_F(HostCaptureDeliveryPacerTest, ReconfigureCancelsTheOldTimerAndGivesNoEmittedFrameAgain) {
  configure();
  submit(1);
  executor_.runUntilIdle();
  configure(true, 30);
  executor_.advance(100ms);
  EXPECT_EQ(emissions_.size(), 1u);  // nothing of the old generation is repeated
  submit(2);
  executor_.runUntilIdle();
  ASSERT_EQ(emissions_.size(), 2u);
  EXPECT_EQ(emissions_[1].id, 2);
}

// Verify that a new configuration never loses a frame submitted and not yet emitted (as the first
// frame of a new display size, which comes in 5 ms after the last emission, before the pacer is
// configured for that size, and waits for a tick): into an enabled generation it goes out at once
// and only once; before a disabled one it goes out through the old emitter, and so does a frame
// the capture path offers while it goes out, after which the pacer takes no frame. A frame
// already emitted is not given again.
TEST_F(HostCaptureDeliveryPacerTest, ReconfigureEmitsAHeldFrameThatHadNotGoneOut) {
  struct Case {
    const char* what;
    bool enabled;
    std::int64_t rate;
    std::vector<int> emitted;  // from frame 2 on, in order
  };
  const Case cases[] = {
      {"the same settings again", true, 60, {2}},
      {"a lower rate", true, 30, {2}},
      {"disabled", false, 60, {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emissions_.clear();
    pacer_->configure(true, 60, [this, &c](const TestFrame& frame, std::int64_t at) {
      emissions_.push_back({frame.id, at});
      // The capture path offers frame 3 while frame 2 goes out before the pacer is disabled: the
      // pacer still takes it.
      if (!c.enabled && frame.id == 2) {
        EXPECT_TRUE(pacer_->submit(TestFrame{3, 3000}));
      }
    });
    submit(1);
    executor_.runUntilIdle();
    executor_.advance(5ms);
    submit(2);
    executor_.runUntilIdle();
    ASSERT_EQ(emissions_.size(), 1u) << "the second frame waits for a tick";
    const std::int64_t configuredAt = nowNanos();
    configure(c.enabled, c.rate);
    executor_.runUntilIdle();
    ASSERT_GE(emissions_.size(), 2u) << "the held frame was lost";
    EXPECT_EQ(emissions_[1].atNanoseconds, configuredAt) << "it goes out at once";
    executor_.advance(200ms);
    std::vector<int> after;
    for (std::size_t i = 1; i < emissions_.size(); ++i) {
      if (after.empty() || after.back() != emissions_[i].id) after.push_back(emissions_[i].id);
    }
    EXPECT_EQ(after, c.emitted);
    if (!c.enabled) {
      EXPECT_FALSE(pacer_->submit(TestFrame{4, 4000})) << "the caller delivers it itself";
    }
    pacer_->stop();
  }
}

TEST_F(HostCaptureDeliveryPacerTest, DestroyingThePacerCancelsItsTimer) {
  configure();
  submit(1);
  executor_.runUntilIdle();
  pacer_.reset();
  executor_.advance(1s);
  EXPECT_EQ(emissions_.size(), 1u);
}

}  // namespace
}  // namespace vesk::host
