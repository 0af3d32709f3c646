#include "Vesk_Desktop_Host/capture/HostCapturePacingProbe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/runtime/Logger.h"

namespace vesk::host {
namespace {

TEST(HostCapturePacingProbeTest, PercentilesOfOneToTwoHundredForty) {
  std::vector<double> values;
  for (int i = 1; i <= 240; ++i) values.push_back(i);
  EXPECT_DOUBLE_EQ(HostCapturePacingProbe::percentile(values, 0.5), 121.0);
  EXPECT_DOUBLE_EQ(HostCapturePacingProbe::percentile(values, 0.95), 228.0);
  EXPECT_DOUBLE_EQ(HostCapturePacingProbe::percentile({}, 0.5), 0.0);
  const std::vector<double> one{7.0};
  EXPECT_DOUBLE_EQ(HostCapturePacingProbe::percentile(one, 0.95), 7.0);
}

TEST(HostCapturePacingProbeTest, TheTwoHundredFortiethIntervalLogsOneSummaryAndStartsAgain) {
  auto sink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped(sink);
  HostCapturePacingProbe probe("raw");
  // Intervals of 1, 2, ..., 240 units of 1/1024 s (exact in binary, so no interval lands a hair
  // above 25 ms by rounding), with a repeated and a backwards timestamp in between that add
  // nothing but become the new reference.
  double t = 100.0;
  probe.record(t);
  for (int i = 1; i <= 240; ++i) {
    if (i == 50) {
      probe.record(t);        // equal: no interval
      probe.record(t - 1.0);  // backwards: no interval, new reference
      t -= 1.0;
    }
    t += i / 1024.0;
    probe.record(t);
    if (i < 240) {
      EXPECT_TRUE(sink->texts("CapturePacing").empty()) << i;
    }
  }
  const auto lines = sink->texts("CapturePacing");
  ASSERT_EQ(lines.size(), 1u);
  // p50 is the 121st interval (121 units), p95 the 228th; 26 units is the first above 25 ms.
  EXPECT_THAT(lines[0], testing::StartsWith("stage=raw samples=240 interval_p50_ms=118.16406"));
  EXPECT_THAT(lines[0], testing::EndsWith(" interval_p95_ms=222.656250 intervals_over_25ms=215"));
  EXPECT_EQ(probe.pendingIntervals(), 0u);
  probe.record(t + 0.016);  // measurement goes on from the last timestamp
  EXPECT_EQ(probe.pendingIntervals(), 1u);
}

}  // namespace
}  // namespace vesk::host
