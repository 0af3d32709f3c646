#include "tools/stamp-painter/FrameStageLatency.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vesk::stamp {
namespace {

// Frame n is drawn at 1 s + n × 16 ms; the sender captures it 2 ms later and names it by capture
// NTP time 5000 + n × 16; each stage then takes its own fixed time, so every percentile is exact.
constexpr std::uint64_t kDrawn0 = 1'000'000;
constexpr std::uint64_t kPeriod = 16'000;

SenderFrameTimes senderFrame(std::uint64_t n) {
  const auto captured = static_cast<std::int64_t>(kDrawn0 + n * kPeriod + 2'000);
  return {static_cast<std::int64_t>(5000 + n * 16), captured, captured + 3'000, captured + 4'000, captured + 4'500,
          captured + 10'500};
}

class FrameStageLatencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::uint64_t n = 0; n < 20; ++n) {
      log_.add({n, kDrawn0 + n * kPeriod});
      sender_.push_back(senderFrame(n));
    }
  }
  // The decode of frame n as the receiver reports it: first packet 1 ms after encoding, out of
  // the decoder 4 ms after that, with the receiver's thread 1.5 ms later; `ntpError` is the
  // receiver's error in estimating the capture time.
  static FrameStampDecode decodeOf(std::uint64_t n, std::int64_t ntpError = 0) {
    const SenderFrameTimes f = senderFrame(n);
    return {static_cast<std::uint16_t>(n), static_cast<std::uint64_t>(f.encodedMicros + 6'500),
            static_cast<std::uint64_t>(f.encodedMicros + 1'000), f.captureNtpMillis + ntpError,
            static_cast<std::uint64_t>(f.encodedMicros + 5'000)};
  }

  FrameStampLog log_;
  std::vector<SenderFrameTimes> sender_;
};

TEST_F(FrameStageLatencyTest, SplitsEachFramesWayIntoItsStages) {
  std::vector<FrameStampDecode> decodes;
  for (std::uint64_t n = 0; n < 10; ++n) decodes.push_back(decodeOf(n, n % 2 == 0 ? 1 : -2));
  const FrameStageLatency latency = FrameStageLatency::compute(log_, decodes, sender_);
  EXPECT_EQ(latency.tracedFrames, 10u);
  const double expected[] = {2, 3, 1, 0.5, 6, 1, 4, 1.5, 19};
  for (std::size_t stage = 0; stage < FrameStageLatency::stageCount; ++stage) {
    SCOPED_TRACE(FrameStageLatency::kNames[stage]);
    EXPECT_DOUBLE_EQ(latency.stages[stage].p50Millis, expected[stage]);
    EXPECT_DOUBLE_EQ(latency.stages[stage].p95Millis, expected[stage]);
  }
}

TEST_F(FrameStageLatencyTest, CountsOnlyFramesFoundInAllThreeRecords) {
  FrameStampDecode withoutReceiverTimes = decodeOf(3);
  withoutReceiverTimes.receivedMicros.reset();
  withoutReceiverTimes.captureNtpMillis.reset();
  withoutReceiverTimes.decoderOutputMicros.reset();
  FrameStampDecode neverDrawn = decodeOf(4);
  neverDrawn.counter = 40'000;
  const struct {
    const char* name;
    FrameStampDecode decode;
    std::size_t traced;
  } cases[] = {
      {"capture time estimated 8 ms off still names the frame", decodeOf(2, 8), 1},
      {"9 ms past the last sender frame names none: no frame within half an interval", decodeOf(19, 9), 0},
      {"no receiver times (before the sender's first report)", withoutReceiverTimes, 0},
      {"a stamp the painter never drew", neverDrawn, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FrameStageLatency::compute(log_, {c.decode}, sender_).tracedFrames, c.traced);
  }
  // A repeated frame counts once, at its first decode.
  EXPECT_EQ(FrameStageLatency::compute(log_, {decodeOf(5), decodeOf(5), decodeOf(6)}, sender_).tracedFrames, 2u);
  // A sender frame without a capture time cannot be placed.
  sender_[7].capturedMicros = 0;
  EXPECT_EQ(FrameStageLatency::compute(log_, {decodeOf(7)}, sender_).tracedFrames, 0u);
}

TEST(SenderFrameTimesTest, ParsesTraceLinesSortedAndSkipsBadOnes) {
  std::istringstream in(
      "# capture_ntp_ms captured_us reached_source_us handed_to_stack_us encode_started_us encoded_us bytes\n"
      "5016 2 3 4 5 6 700\n"
      "5000 1 2 3 4 5 600\n"
      "5032 1 2 3 4 5\n"        // cut short
      "5048 1 2 3 4 5 6 7\n"    // one field too many
      "x 1 2 3 4 5 6\n");
  const auto frames = parseSenderFrameTimes(in);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].captureNtpMillis, 5000);
  EXPECT_EQ(frames[1].encodedMicros, 6);
}

}  // namespace
}  // namespace vesk::stamp
