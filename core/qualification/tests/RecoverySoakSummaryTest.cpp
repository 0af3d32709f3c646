/*
 * Checks the building blocks that condense a soak run into figures, and the snapshot made from
 * them. Histograms, duration series, memory trend and counters are each tested alone, above all at
 * their limits: values out of range, a full series, samples without spread and counts at their
 * largest value. The snapshot tests then feed an accumulator with events on a virtual clock
 * through SoakFeeder, so expected durations can be worked out to the microsecond from the steps
 * between events.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/qualification/BoundedDurationSeries.h"
#include "core/qualification/FixedMetricHistogram.h"
#include "core/qualification/OnlineMemoryTrend.h"
#include "core/qualification/RecoverySoakAccumulator.h"
#include "core/qualification/SaturatingCounter.h"
#include "core/qualification/tests/SoakTestSupport.h"

namespace vesk::qualification {
namespace {

using testing::goodSample;
using testing::runOf;
using testing::SoakFeeder;
using Ev = RecoverySoakEvent;

TEST(FixedMetricHistogramTest, PercentilesAreBucketUpperBounds) {
  FixedMetricHistogram fps(FixedMetricHistogram::framesPerSecondBounds());
  fps.record(57);
  EXPECT_EQ(fps.count(), 1u);
  EXPECT_EQ(fps.sum(), 57);
  EXPECT_EQ(fps.minimum(), 57);
  EXPECT_EQ(fps.maximum(), 57);
  // The answer is the bound of the bucket that holds the rank, not the value itself: 57 falls in
  // the bucket that ends at 60. It may therefore exceed the recorded maximum.
  EXPECT_EQ(fps.percentileUpperBound(0.5), 60);
  EXPECT_EQ(fps.percentileUpperBound(0.95), 60);

  struct Case {
    int fast;
    int slow;
    double expectedP95;
  };
  // The 95th of 100 samples decides. With 95 fast samples it is a 10 ms one, reported as 16.667;
  // with 94 it is the first 40 ms one, reported as 50.
  for (const Case& c : {Case{95, 5, 16.667}, Case{94, 6, 50}, Case{100, 0, 16.667}}) {
    SCOPED_TRACE(::testing::Message() << c.fast << " x 10 ms, " << c.slow << " x 40 ms");
    FixedMetricHistogram jitter(FixedMetricHistogram::frameJitterBounds());
    for (int i = 0; i < c.fast; ++i) jitter.record(10);
    for (int i = 0; i < c.slow; ++i) jitter.record(40);
    EXPECT_EQ(jitter.percentileUpperBound(0.95), c.expectedP95);
    EXPECT_EQ(jitter.percentileUpperBound(0.5), 16.667);
  }
}

// Verify that values no bucket can hold are refused whole and only flag the overflow.
TEST(FixedMetricHistogramTest, UnrecordableValuesOnlySetOverflow) {
  // 240.5 lies just above the last bound, 240. The others are not finite, and one of them in the
  // sum would spoil it for good.
  for (double value : {240.5, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                       -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(value);
    FixedMetricHistogram fps(FixedMetricHistogram::framesPerSecondBounds());
    fps.record(value);
    EXPECT_TRUE(fps.overflowed());
    EXPECT_EQ(fps.count(), 0u);
    EXPECT_EQ(fps.sum(), 0);
    EXPECT_FALSE(fps.minimum().has_value());
    EXPECT_EQ(fps.buckets(), std::vector<std::uint64_t>(10, 0));
  }
  // Having no samples gives no percentile, and unlike a refused value it does not set the overflow
  // flag.
  FixedMetricHistogram empty(FixedMetricHistogram::processCPUBounds());
  EXPECT_FALSE(empty.percentileUpperBound(0.5).has_value());
  EXPECT_FALSE(empty.overflowed());
}

TEST(FixedMetricHistogramTest, BucketEdges) {
  FixedMetricHistogram drops(FixedMetricHistogram::frameDropFractionBounds());
  drops.record(0);
  drops.record(-0.0);
  drops.record(0.001);   // upper bound is inclusive
  drops.record(0.0011);  // next bucket
  drops.record(1);
  // Both zeros share the first bucket, 0.001 is in the second, 0.0011 in the third and 1 in the
  // last.
  EXPECT_EQ(drops.buckets(), (std::vector<std::uint64_t>{2, 1, 1, 0, 0, 0, 0, 0, 0, 1}));
  // The last bound of every table equals its sample-validity limit.
  EXPECT_EQ(FixedMetricHistogram::framesPerSecondBounds().back(), RecoverySoakPerformanceSample::kMaximumFramesPerSecond);
  EXPECT_EQ(FixedMetricHistogram::frameJitterBounds().back(), RecoverySoakPerformanceSample::kMaximumMilliseconds);
  EXPECT_EQ(FixedMetricHistogram::inputRoundTripBounds().back(), RecoverySoakPerformanceSample::kMaximumMilliseconds);
  EXPECT_EQ(FixedMetricHistogram::processCPUBounds().back(), RecoverySoakPerformanceSample::kMaximumProcessCPUPercent);
}

TEST(BoundedDurationSeriesTest, NearestRankPercentiles) {
  BoundedDurationSeries series(1'024);
  EXPECT_FALSE(series.nearestRankPercentile(0.5).has_value());
  // Appended out of order: the percentiles sort.
  for (std::uint64_t s : {7, 3, 10, 1, 5, 9, 2, 8, 4, 6}) series.append(s * 1'000'000);
  EXPECT_EQ(series.nearestRankPercentile(0.5), 5'000'000u);
  EXPECT_EQ(series.nearestRankPercentile(0.95), 10'000'000u);
  EXPECT_EQ(series.values().front(), 7'000'000u);  // arrival order is kept

  BoundedDurationSeries one(4);
  one.append(42);
  EXPECT_EQ(one.nearestRankPercentile(0.5), 42u);
  EXPECT_EQ(one.nearestRankPercentile(0.95), 42u);
}

TEST(BoundedDurationSeriesTest, KeepsTheFirstDurationsAndCountsAll) {
  BoundedDurationSeries series(2);
  series.append(10);
  series.append(20);
  EXPECT_FALSE(series.overflowed());
  series.append(99);
  EXPECT_TRUE(series.overflowed());
  EXPECT_EQ(series.count(), 3u);
  EXPECT_EQ(series.values(), (std::vector<std::uint64_t>{10, 20}));
  EXPECT_EQ(series.maximumMicros(), 99u);
  // The percentile sees just the two kept values, rank ceil(0.95 × 2) = 2, so it can lie below the
  // maximum of 99.
  EXPECT_EQ(series.nearestRankPercentile(0.95), 20u);
}

TEST(OnlineMemoryTrendTest, SlopeNeedsSpreadInTime) {
  OnlineMemoryTrend single;
  single.record(500, 0);
  EXPECT_EQ(single.baselineBytes(), 500u);
  EXPECT_EQ(single.peakBytes(), 500u);
  EXPECT_EQ(single.finalBytes(), 500u);
  EXPECT_FALSE(single.slopeBytesPerHour().has_value());

  // Two samples at the same moment have no spread in time, so a slope would need a division by
  // zero. It is left empty, although memory grew by 400 bytes.
  OnlineMemoryTrend sameTime;
  sameTime.record(500, 1'000);
  sameTime.record(900, 1'000);
  EXPECT_EQ(sameTime.sumSquaredX(), 0);
  EXPECT_FALSE(sameTime.slopeBytesPerHour().has_value());
}

TEST(OnlineMemoryTrendTest, LinearGrowthGivesItsSlope) {
  OnlineMemoryTrend trend;
  const std::uint64_t base = 400'000'000;
  // One sample a minute for two hours, growing 1,000,000 bytes per hour.
  for (std::uint64_t minute = 5; minute <= 125; ++minute) {
    trend.record(base + minute * 1'000'000 / 60, minute * 60'000'000);
  }
  ASSERT_TRUE(trend.slopeBytesPerHour().has_value());
  // Integer bytes round each sample down by under one byte, well inside this tolerance.
  EXPECT_NEAR(*trend.slopeBytesPerHour(), 1'000'000, 1);
  EXPECT_FALSE(trend.overflowed());
}

TEST(SaturatingCounterTest, StopsAtTheLargestValue) {
  // The first increment just reaches the limit and still succeeds. The second has no room, so it
  // returns false and leaves the counter where it is.
  std::uint64_t counter = kSaturatedCount - 1;
  EXPECT_TRUE(saturatingIncrement(counter));
  EXPECT_FALSE(saturatingIncrement(counter));
  EXPECT_EQ(counter, kSaturatedCount);
  counter = 5;
  // 5 + (limit - 4) is one past the limit, so the sum is clamped and the call reports it.
  EXPECT_FALSE(saturatingAdd(counter, kSaturatedCount - 4));
  EXPECT_EQ(counter, kSaturatedCount);
  RecoverySoakRouteDurations durations{kSaturatedCount, 1, 0};
  EXPECT_EQ(durations.totalMicros(), kSaturatedCount);
}

class RecoverySoakSnapshotTest : public ::testing::Test {
 protected:
  RecoverySoakSnapshotTest()
      : accumulator_(runOf(RecoverySoakScenario::foregroundRecovery, RecoverySoakRoute::p2p).build(),
                     RecoverySoakCaptureConfiguration::defaultConfiguration()),
        feeder_(accumulator_) {}

  // One foreground cycle and a recovery that restores after `restoreMicros`.
  void recover(std::uint64_t restoreMicros) {
    ASSERT_TRUE(feeder_.feed(Ev::foregroundExitObserved()).isAccepted());
    ASSERT_TRUE(feeder_.feed(Ev::foregroundReturnObserved()).isAccepted());
    ASSERT_TRUE(feeder_.feed(Ev::recoveryStarted()).isAccepted());
    ASSERT_TRUE(feeder_.feed(Ev::recoveryUsableMediaRestored(), restoreMicros).isAccepted());
  }

  // Declared before feeder_, which keeps a pointer to it, so it is built first and destroyed last.
  RecoverySoakAccumulator accumulator_;
  SoakFeeder feeder_;
};

// Verify that durations beyond the retention capacity are counted, reach the maximum, stay out of
// the percentiles and mark the snapshot as overflowed.
TEST_F(RecoverySoakSnapshotTest, RetentionOverflow) {
  feeder_.connect();
  // Fills the series exactly with 1,000,000 to 1,001,023 microseconds. Being full is not yet an
  // overflow; the next recovery causes it.
  for (int i = 0; i < 1'024; ++i) recover(1'000'000 + static_cast<std::uint64_t>(i));
  EXPECT_FALSE(accumulator_.snapshot().arithmeticOverflowed);
  recover(60'000'000);
  const RecoverySoakSnapshot snapshot = accumulator_.snapshot();
  const RecoverySoakDurationSummary& reconnect = snapshot.episodes.successfulReconnectDuration;
  EXPECT_EQ(reconnect.count, 1'025u);
  EXPECT_EQ(reconnect.maximumMicros, 60'000'000u);
  EXPECT_EQ(reconnect.p95Micros, 1'000'000u + 972);  // rank ceil(0.95 × 1,024) = 973 of the first 1,024
  EXPECT_TRUE(reconnect.retentionOverflowed);
  EXPECT_TRUE(snapshot.arithmeticOverflowed);
  // Failed recoveries have a series of their own, which is untouched by the overflow.
  EXPECT_FALSE(snapshot.episodes.failedRecoveryDuration.retentionOverflowed);
}

// Verify the snapshot of a run still under way, and that it is detached from later observations.
TEST_F(RecoverySoakSnapshotTest, InProgressRun) {
  // The time of the first event, which connect() is about to feed one default step after the
  // start. Run duration counts from there and not from the start of the clock.
  const std::uint64_t first = feeder_.nowMicros() + 1'000;
  feeder_.connect();
  recover(2'000'000);
  ASSERT_TRUE(feeder_.feed(Ev::performance(goodSample()), 10'000'000).isAccepted());
  const RecoverySoakSnapshot snapshot = accumulator_.snapshot();
  EXPECT_EQ(snapshot.termination, RecoverySoakTermination::inProgress);
  EXPECT_EQ(snapshot.finalizationCount, 0u);
  EXPECT_EQ(snapshot.runDurationMicros, feeder_.nowMicros() - first);
  // Only the segment closed by the recovery is credited: media ready to recovery start.
  EXPECT_EQ(snapshot.routeDurations.p2pMicros, 3'000u);
  EXPECT_EQ(snapshot.framesPerSecond.count, 1u);
  EXPECT_EQ(snapshot.framesPerSecond.mean, 60);
  EXPECT_EQ(snapshot.episodes.connectionSuccessFraction(), 1.0);
  // A single performance sample gives one memory point, too few for a slope.
  EXPECT_FALSE(snapshot.memory.slopeBytesPerHour.has_value());

  ASSERT_TRUE(feeder_.feed(Ev::finishedCleanly(), 5'000'000).isAccepted());
  EXPECT_EQ(snapshot.termination, RecoverySoakTermination::inProgress);
  const RecoverySoakSnapshot finished = accumulator_.snapshot();
  EXPECT_EQ(finished.termination, RecoverySoakTermination::clean);
  EXPECT_EQ(finished.runDurationMicros, feeder_.nowMicros() - first);
  // Finishing closes the segment open since the recovery: 10,000,000 microseconds to the sample
  // and 5,000,000 to the finish, added to the earlier 3,000.
  EXPECT_EQ(finished.routeDurations.p2pMicros, 3'000u + 15'000'000u);
  // Taking a snapshot changes nothing, so a second one is equal.
  EXPECT_EQ(accumulator_.snapshot(), finished);
}

TEST_F(RecoverySoakSnapshotTest, EmptyRun) {
  const RecoverySoakSnapshot snapshot = accumulator_.snapshot();
  EXPECT_EQ(snapshot.runDurationMicros, 0u);
  EXPECT_EQ(snapshot.framesPerSecond, RecoverySoakMetricSummary{});
  EXPECT_EQ(snapshot.memory, RecoverySoakMemorySummary{});
  // With no attempts the fraction is absent, which keeps it apart from a rate of 0.
  EXPECT_FALSE(snapshot.episodes.connectionSuccessFraction().has_value());
  EXPECT_FALSE(snapshot.maximumPerformanceSampleGapMicros.has_value());
  EXPECT_TRUE(snapshot.rejectionCounts.empty());
  EXPECT_FALSE(snapshot.arithmeticOverflowed);
}

}  // namespace
}  // namespace vesk::qualification
