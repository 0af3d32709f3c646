/*
 * Tests that frame timings are averaged over a reporting period, given out once the period is due,
 * and then cleared for the next one. Times are passed in as plain numbers, so no test waits.
 */
#include "platform/capture/CaptureFrameTiming.h"

#include <gtest/gtest.h>

namespace vesk::platform::capture {
namespace {

TEST(CaptureFrameTimingTest, VerifyThatAPeriodReportsItsMeansPerFrameOnceItIsDueAndThenStartsAfresh) {
  CaptureFrameTiming timing;
  timing.start(1'000'000);
  timing.record(300, 600, 2'073'600);
  timing.record(500, 1000, 1'036'800);
  EXPECT_FALSE(timing.takeIfDue(1'000'000 + CaptureFrameTiming::kReportIntervalMicros - 1));
  const auto summary = timing.takeIfDue(1'000'000 + CaptureFrameTiming::kReportIntervalMicros);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->frames, 2u);
  // Means of the two records: (300 + 500) / 2 = 400 and (600 + 1000) / 2 = 800.
  EXPECT_DOUBLE_EQ(summary->grabMicros, 400);
  EXPECT_DOUBLE_EQ(summary->convertMicros, 800);
  EXPECT_DOUBLE_EQ(summary->totalMicros(), 1200);
  EXPECT_DOUBLE_EQ(summary->pixels, 1'555'200);
  // The next period holds no frames yet, and an empty period reports nothing.
  EXPECT_FALSE(timing.take(1'000'000 + 2 * CaptureFrameTiming::kReportIntervalMicros));
}

TEST(CaptureFrameTimingTest, VerifyThatAClockThatWentBackEndsThePeriodInsteadOfDelayingItsReport) {
  CaptureFrameTiming timing;
  timing.start(50'000'000);
  timing.record(100, 200, 10);
  const auto summary = timing.takeIfDue(40'000'000);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->frames, 1u);
  timing.record(100, 200, 10);
  // The new period began at 40,000,000, so one microsecond later it is not due. Had the start
  // stayed at 50,000,000, this call would again see a clock gone back and report.
  EXPECT_FALSE(timing.takeIfDue(40'000'001));
}

}  // namespace
}  // namespace vesk::platform::capture
