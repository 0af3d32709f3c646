/*
 * Checks a bounded window of latency measurements. Each record() call adds a round trip and a host
 * processing time in microseconds, and snapshot() turns what is held into percentiles, a maximum
 * and a slow fraction, with times in milliseconds.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/pad/input/InputLatencyWindow.h"

namespace vesk::input {
namespace {

TEST(InputLatencyWindowTest, CapacityIsAtLeastEight) {
  // The capacity is signed, so zero and negative requests are raised to 8 as well as small ones.
  for (std::int64_t asked : {3, 0, -4}) {
    SCOPED_TRACE(asked);
    EXPECT_EQ(InputLatencyWindow(asked).capacity(), 8);
  }
  EXPECT_EQ(InputLatencyWindow(9).capacity(), 9);
}

TEST(InputLatencyWindowTest, EmptyWindowHasNoSnapshot) {
  InputLatencyWindow window(8);
  EXPECT_EQ(window.snapshot(), std::nullopt);
  window.record(1000, 100);
  // Resetting drops the measurements but keeps the capacity, and the snapshot is absent again, not
  // filled with zeros.
  window.reset();
  EXPECT_EQ(window.snapshot(), std::nullopt);
  EXPECT_EQ(window.capacity(), 8);
}

TEST(InputLatencyWindowTest, OneMeasurementIsEveryPercentile) {
  InputLatencyWindow window(8);
  window.record(42'500, 1'250);
  EXPECT_EQ(window.snapshot(), (InputLatencySnapshot{1, 42.5, 42.5, 42.5, 42.5, 0, 1.25, 1.25}));
}

// Percentile q picks sorted index ⌈q × (n − 1)⌉; measurements are recorded in reverse so that
// sorting matters.
TEST(InputLatencyWindowTest, PercentileIndexesRoundUp) {
  struct Case {
    int n;
    int p50, p95, p99;
  };
  for (const Case& c : {Case{2, 1, 1, 1}, Case{10, 5, 9, 9}, Case{21, 10, 19, 20}, Case{100, 50, 95, 99}}) {
    SCOPED_TRACE(c.n);
    InputLatencyWindow window(c.n);
    // Measurement i is i ms, so after sorting its value equals its index. For n = 21, p99 is 0.99
    // × 20 = 19.8, rounded up to index 20; host times are a hundredth of that.
    for (int i = c.n - 1; i >= 0; --i) window.record(static_cast<std::uint64_t>(i) * 1000, static_cast<std::uint64_t>(i) * 10);
    const auto snapshot = window.snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->sampleCount, c.n);
    EXPECT_DOUBLE_EQ(snapshot->roundTripP50Milliseconds, c.p50);
    EXPECT_DOUBLE_EQ(snapshot->roundTripP95Milliseconds, c.p95);
    EXPECT_DOUBLE_EQ(snapshot->roundTripP99Milliseconds, c.p99);
    EXPECT_DOUBLE_EQ(snapshot->roundTripMaximumMilliseconds, c.n - 1);
    EXPECT_DOUBLE_EQ(snapshot->hostProcessingP50Milliseconds, c.p50 * 0.01);
    EXPECT_DOUBLE_EQ(snapshot->hostProcessingP95Milliseconds, c.p95 * 0.01);
  }
}

TEST(InputLatencyWindowTest, OnlyRoundTripsAboveOneHundredMillisecondsCountAsSlow) {
  InputLatencyWindow window(8);
  // Exactly 100 ms does not count, so two of the four are slow.
  window.record(100'000, 0);
  window.record(100'001, 0);
  window.record(5'000, 0);
  window.record(250'000, 0);
  EXPECT_DOUBLE_EQ(window.snapshot()->roundTripOver100MillisecondsFraction, 0.5);
}

TEST(InputLatencyWindowTest, FullWindowReplacesTheOldestFirst) {
  InputLatencyWindow window(8);
  // The first measurement is the slowest, so its disappearance shows in the maximum.
  window.record(900'000, 9'000);
  for (int i = 1; i <= 8; ++i) window.record(static_cast<std::uint64_t>(i) * 1000, 0);
  auto snapshot = window.snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->sampleCount, 8);
  EXPECT_DOUBLE_EQ(snapshot->roundTripMaximumMilliseconds, 8);
  EXPECT_DOUBLE_EQ(snapshot->hostProcessingP95Milliseconds, 0);
  // The second measurement (1 ms) is now the oldest and goes next.
  window.record(20'000, 0);
  // The window now holds 2 to 8 and 20 ms; 0.5 × 7 = 3.5 rounds up to index 4, which is 6. The
  // next record drops 2 and moves the median to 7.
  EXPECT_DOUBLE_EQ(window.snapshot()->roundTripP50Milliseconds, 6);
  window.record(30'000, 0);
  EXPECT_EQ(window.count(), 8u);
  EXPECT_DOUBLE_EQ(window.snapshot()->roundTripP50Milliseconds, 7);
}

}  // namespace
}  // namespace vesk::input
