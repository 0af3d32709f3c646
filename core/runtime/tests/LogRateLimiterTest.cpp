#include "core/runtime/LogRateLimiter.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::runtime {
namespace {

using Clock = std::chrono::steady_clock;

// Verify that a key writes its share in each window, counts the rest and reports them with its
// first record after the window; other keys are not held back by it.
TEST(LogRateLimiterTest, VerifyThatEachKeyWritesItsShareAndReportsWhatItLeftOut) {
  LogRateLimiter limiter;
  const Clock::time_point start{};
  std::uint64_t written = 0;
  for (int i = 0; i < 10000; ++i) {
    const LogRateLimiter::Verdict verdict = limiter.admit("flood", start + std::chrono::microseconds(i));
    written += verdict.write ? 1 : 0;
    EXPECT_EQ(verdict.leftOut, 0u);
  }
  EXPECT_EQ(written, LogRateLimiter::kRecordsPerWindow);
  EXPECT_TRUE(limiter.admit("quiet", start + std::chrono::seconds(1)).write);

  const LogRateLimiter::Verdict next = limiter.admit("flood", start + LogRateLimiter::kWindow);
  EXPECT_TRUE(next.write);
  EXPECT_EQ(next.leftOut, 10000u - LogRateLimiter::kRecordsPerWindow);
  EXPECT_EQ(limiter.admit("flood", start + LogRateLimiter::kWindow).leftOut, 0u);
}

// Verify that a flood that stops is still counted: once its window ends the count is due, and it
// is handed out once, not again with the key's next record.
TEST(LogRateLimiterTest, VerifyThatAFloodThatStopsIsCountedWhenItsWindowEnds) {
  LogRateLimiter limiter;
  const Clock::time_point start{};
  EXPECT_EQ(limiter.nextReportAt(), std::nullopt);
  for (std::uint64_t i = 0; i < LogRateLimiter::kRecordsPerWindow + 7; ++i) limiter.admit("flood", start);
  limiter.admit("quiet", start);
  EXPECT_EQ(limiter.nextReportAt(), start + LogRateLimiter::kWindow);
  EXPECT_TRUE(limiter.takeEnded(start + LogRateLimiter::kWindow - std::chrono::milliseconds(1)).empty());

  const std::vector<LogRateLimiter::Ended> ended = limiter.takeEnded(start + LogRateLimiter::kWindow);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].key, "flood");
  EXPECT_EQ(ended[0].leftOut, 7u);
  EXPECT_EQ(limiter.nextReportAt(), std::nullopt);
  EXPECT_TRUE(limiter.takeEnded(start + 2 * LogRateLimiter::kWindow).empty());
  EXPECT_EQ(limiter.admit("flood", start + LogRateLimiter::kWindow).leftOut, 0u);
}

// Verify that many keys neither grow the table without bound nor silence a new key.
TEST(LogRateLimiterTest, VerifyThatTheTableOfKeysIsBounded) {
  LogRateLimiter limiter;
  const Clock::time_point start{};
  for (std::size_t i = 0; i < 3 * LogRateLimiter::kMaximumKeys; ++i) {
    EXPECT_TRUE(limiter.admit("key " + std::to_string(i), start).write);
  }
  // Once their windows have ended, the old keys make room for new ones, which are limited again.
  const Clock::time_point later = start + LogRateLimiter::kWindow;
  std::uint64_t written = 0;
  for (std::uint64_t i = 0; i < 2 * LogRateLimiter::kRecordsPerWindow; ++i) {
    written += limiter.admit("new", later).write ? 1 : 0;
  }
  EXPECT_EQ(written, LogRateLimiter::kRecordsPerWindow);
}

}  // namespace
}  // namespace vesk::runtime
