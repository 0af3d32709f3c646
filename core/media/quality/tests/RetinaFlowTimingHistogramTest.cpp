#include "core/media/quality/RetinaFlowTimingHistogram.h"

#include <gtest/gtest.h>

namespace vesk::media {
namespace {

// Verify that percentiles read bucket upper bounds and fall back past the last bounded bucket.
TEST(RetinaFlowTimingHistogramTest, PercentilesAreBucketUpperBounds) {
  RetinaFlowTimingHistogram histogram;
  EXPECT_EQ(histogram.percentileUpperBound(0.95, 7), std::nullopt);
  for (int i = 0; i < 19; ++i) histogram.record(i < 10 ? 100 : 500);
  histogram.record(9000);
  EXPECT_EQ(histogram.count, 20u);
  EXPECT_EQ(histogram.maximumMicroseconds, 9000u);
  EXPECT_EQ(histogram.buckets[0], 10u);  // 100 is inclusive
  EXPECT_EQ(histogram.buckets[2], 9u);
  EXPECT_EQ(histogram.percentileUpperBound(0.95, histogram.maximumMicroseconds), 500u);

  RetinaFlowTimingHistogram slow;
  for (int i = 0; i < 18; ++i) slow.record(300);
  slow.record(8001);
  slow.record(20000);
  EXPECT_EQ(slow.percentileUpperBound(0.95, slow.maximumMicroseconds), UINT64_MAX);
  EXPECT_EQ(slow.percentileUpperBound(0.0, std::nullopt), 500u);  // target is at least 1
}

}  // namespace
}  // namespace vesk::media
