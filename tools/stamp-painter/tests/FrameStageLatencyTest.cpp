#include "tools/stamp-painter/FrameStageLatency.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vesk::stamp {
namespace {

// Frame n is drawn at 1 s + n × 16 ms; the sender captures it 2 ms later and stamps it
// 1000 + n × 1440 on the 90 kHz clock; the wire adds an offset that wraps the stamps past 2^32.
// Each stage then takes its own fixed time, so every percentile is exact.
constexpr std::uint64_t kDrawn0 = 1'000'000;
constexpr std::uint64_t kPeriod = 16'000;
constexpr std::uint32_t kWireOffset = 0xFFFFF000u;

SenderFrameTimes senderFrame(std::uint64_t n) {
  const auto captured = static_cast<std::int64_t>(kDrawn0 + n * kPeriod + 2'000);
  return {static_cast<std::uint32_t>(1000 + n * 1440), captured, captured + 3'000, captured + 4'000, captured + 4'500,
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
  // The decode of frame n as the receiver reports it: first packet `transit` after encoding, out
  // of the decoder 4 ms after that, with the receiver's thread 1.5 ms later.
  static FrameStampDecode decodeOf(std::uint64_t n, std::int64_t transit = 1'000) {
    const SenderFrameTimes f = senderFrame(n);
    const auto received = static_cast<std::uint64_t>(f.encodedMicros + transit);
    return {static_cast<std::uint16_t>(n), received + 5'500, received,
            static_cast<std::uint32_t>(f.rtpTimestamp + kWireOffset), received + 4'000};
  }

  FrameStampLog log_;
  std::vector<SenderFrameTimes> sender_;
};

TEST_F(FrameStageLatencyTest, SplitsEachFramesWayIntoItsStages) {
  std::vector<FrameStampDecode> decodes;
  for (std::uint64_t n = 0; n < 10; ++n) decodes.push_back(decodeOf(n));
  const FrameStageLatency latency = FrameStageLatency::compute(log_, decodes, sender_);
  EXPECT_EQ(latency.tracedFrames, 10u);
  EXPECT_EQ(latency.rtpOffset, kWireOffset);
  const double expected[] = {2, 3, 1, 0.5, 6, 1, 4, 1.5, 19};
  for (std::size_t stage = 0; stage < FrameStageLatency::stageCount; ++stage) {
    SCOPED_TRACE(FrameStageLatency::kNames[stage]);
    EXPECT_DOUBLE_EQ(latency.stages[stage].p50Millis, expected[stage]);
    EXPECT_DOUBLE_EQ(latency.stages[stage].p95Millis, expected[stage]);
  }
}

TEST_F(FrameStageLatencyTest, CountsOnlyFramesFoundInAllThreeRecords) {
  // Ten ordinary decodes settle the offset; each case adds one more.
  std::vector<FrameStampDecode> base;
  for (std::uint64_t n = 0; n < 10; ++n) base.push_back(decodeOf(n));
  FrameStampDecode withoutReceiverTimes = decodeOf(12);
  withoutReceiverTimes.receivedMicros.reset();
  withoutReceiverTimes.rtpTimestamp.reset();
  withoutReceiverTimes.decoderOutputMicros.reset();
  FrameStampDecode neverDrawn = decodeOf(13);
  neverDrawn.counter = 40'000;
  FrameStampDecode neverSent = decodeOf(14);
  *neverSent.rtpTimestamp += 7;
  const struct {
    const char* name;
    FrameStampDecode decode;
    std::size_t traced;
  } cases[] = {
      {"held 300 ms on the way: named once the offset is known", decodeOf(15, 300'000), 11},
      {"no receiver times", withoutReceiverTimes, 10},
      {"a stamp the painter never drew", neverDrawn, 10},
      {"a wire timestamp no sender frame has", neverSent, 10},
      {"a repeated frame counts once", decodeOf(9), 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FrameStampDecode> decodes = base;
    decodes.push_back(c.decode);
    EXPECT_EQ(FrameStageLatency::compute(log_, decodes, sender_).tracedFrames, c.traced);
  }
  // Without a sender frame encoded shortly before any decode, no offset and no frame.
  const FrameStageLatency lost = FrameStageLatency::compute(log_, {decodeOf(3, 500'000)}, sender_);
  EXPECT_FALSE(lost.rtpOffset.has_value());
  EXPECT_EQ(lost.tracedFrames, 0u);
}

TEST(SenderFrameTimesTest, ParsesTraceLinesAndSkipsBadOnes) {
  std::istringstream in(
      "# rtp_timestamp captured_us reached_source_us handed_to_stack_us encode_started_us encoded_us bytes\n"
      "4294967295 2 3 4 5 6 700\n"
      "1440 1 2 3 4 5 600\n"
      "2880 1 2 3 4 5\n"          // cut short
      "4320 1 2 3 4 5 6 7\n"      // one field too many
      "4294967296 1 2 3 4 5 6\n"  // not a 32-bit timestamp
      "x 1 2 3 4 5 6\n");
  const auto frames = parseSenderFrameTimes(in);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].rtpTimestamp, 4294967295u);
  EXPECT_EQ(frames[1].encodedMicros, 5);
}

}  // namespace
}  // namespace vesk::stamp
