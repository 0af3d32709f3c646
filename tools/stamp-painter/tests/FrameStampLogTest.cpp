/*
 * Checks the drawing log, the lookup of a counter in it and the latency figures computed from log
 * and decodes, all on text and times built in memory. A stamp carries a 16-bit counter while the
 * log holds longer sequence numbers, so a decode finds its drawing by counter and time together.
 * The decode records also have a text form, which is written and parsed back here. Times go in as
 * microseconds and latencies come out as milliseconds.
 */
#include "tools/stamp-painter/FrameStampLog.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vesk::stamp {
namespace {

// The malformed lines are "two 3" and "2 34333 extra", which leaves sequences 0, 1, 3 and 4. The
// last line has no newline but still holds two numbers, so it counts as an entry.
TEST(FrameStampLogTest, ParsesLinesSkipsCommentsAndCountsMalformedOnes) {
  std::istringstream in(
      "# sequence drawn_monotonic_us\n"
      "0 1000\n"
      "1 17666\n"
      "two 3\n"
      "2 34333 extra\n"
      "3 51000\n"
      "4 6");  // cut short while the painter was writing it
  const FrameStampLog log = FrameStampLog::parse(in);
  ASSERT_EQ(log.entries().size(), 4u);
  EXPECT_EQ(log.entries()[3].sequence, 4u);
  EXPECT_EQ(log.malformedLines(), 2u);
  std::istringstream again(FrameStampLog::formatLine(42, 123456));
  EXPECT_EQ(FrameStampLog::parse(again).entries()[0].drawnMicros, 123456u);
}

TEST(FrameStampLogTest, FindsTheLatestDrawingOfACounterNotAfterTheDecode) {
  FrameStampLog log;
  // Two full wraps of the 16-bit counter at one frame per 10 µs.
  for (std::uint64_t sequence = 0; sequence < 2 * 65536 + 10; ++sequence) log.add({sequence, 1000 + 10 * sequence});
  // Sequences run from 0 to 131081, so counter 5 was drawn as 5, 65541 and 131077. A limit at the
  // time of sequence 65543 rules out the last of these and gives 65541. The limit is inclusive:
  // 1030 still finds sequence 3.
  const struct {
    const char* name;
    std::uint16_t counter;
    std::uint64_t notAfter;
    std::optional<std::uint64_t> sequence;
  } cases[] = {
      {"latest wrap", 5, 1000 + 10 * (2 * 65536 + 9), 2 * 65536 + 5},
      {"earlier wrap when the decode came before the latest drawing", 5, 1000 + 10 * (65536 + 7), 65536 + 5},
      {"exactly at the drawing time", 3, 1000 + 10 * 3, 3},
      {"decode before any drawing", 3, 999, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entry = log.find(c.counter, c.notAfter);
    // Fatal on purpose: once both optionals agree, *c.sequence below is read only when it holds a
    // value.
    ASSERT_EQ(entry.has_value(), c.sequence.has_value());
    if (entry) {
      EXPECT_EQ(entry->sequence, *c.sequence);
    }
  }
}

TEST(FrameStampLatencyTest, CountsEachStampOnceAtItsFirstDecode) {
  FrameStampLog log;
  for (std::uint64_t sequence = 0; sequence < 100; ++sequence) log.add({sequence, 1'000'000 + 16'667 * sequence});
  std::vector<FrameStampDecode> decodes;
  for (std::uint16_t counter = 10; counter < 30; ++counter) {
    const std::uint64_t drawn = 1'000'000 + 16'667 * counter;
    // The list is not in time order: the repeat of counter 10 comes before the first decode of
    // counter 11 but is about 150 ms later.
    decodes.push_back({counter, drawn + 30'000 + 1'000 * (counter - 10)});  // 30..49 ms
    decodes.push_back({counter, drawn + 200'000});                           // a repeated frame: ignored
  }
  decodes.push_back({60000, 5'000'000});  // never drawn
  const FrameStampLatency latency = FrameStampLatency::compute(log, decodes);
  // The 20 drawn counters plus 60000 make 21 stamps, of which 20 match. Sorted latencies are 30 to
  // 49 ms, so p50 is the 10th (39) and p95 the 19th (48). A counted repeat would push the maximum
  // to 200.
  EXPECT_EQ(latency.decodedStamps, 21u);
  EXPECT_EQ(latency.matched, 20u);
  EXPECT_DOUBLE_EQ(latency.p50Millis, 39.0);
  EXPECT_DOUBLE_EQ(latency.p95Millis, 48.0);
  EXPECT_DOUBLE_EQ(latency.maxMillis, 49.0);
}

// The input need not be sorted. For four values 0.5 picks rank 2, a fraction of 0.0 still picks
// the smallest, and an empty list gives 0.
TEST(FrameStampLatencyTest, PercentileUsesNearestRank) {
  EXPECT_EQ(percentile({}, 0.5), 0);
  EXPECT_EQ(percentile({7}, 0.99), 7);
  EXPECT_EQ(percentile({4, 1, 3, 2}, 0.5), 2);
  EXPECT_EQ(percentile({4, 1, 3, 2}, 0.0), 1);
  EXPECT_EQ(percentile({4, 1, 3, 2}, 1.0), 4);
}

// 70000 does not fit the 16-bit counter, so its line is dropped rather than wrapped to 4464.
TEST(FrameStampLatencyTest, ParsesDecodeLinesAndSkipsBadOnes) {
  std::istringstream in("# counter decoded_us\n12 5000\n70000 6000\nx 1\n" +
                        formatFrameStampDecode({13, 7000}));
  const auto decodes = parseFrameStampDecodes(in);
  ASSERT_EQ(decodes.size(), 2u);
  EXPECT_EQ(decodes[1].counter, 13);
  EXPECT_EQ(decodes[1].decodedMicros, 7000u);
}

TEST(FrameStampLatencyTest, DecodeLinesCarryTheReceiverTimesWhenAllAreKnown) {
  // A line is accepted with two fields or with five. The lines with three, four and six fields go,
  // as does the one whose RTP timestamp is 2^32, leaving counters 14 and 17.
  std::istringstream in(formatFrameStampDecode({14, 8000, 7500, 123456789, 7900}) + "15 9000 8500\n" +
                        "16 9500 9000 123\n" + "16 9500 9000 123 9400 extra\n" + "16 9500 9000 4294967296 9400\n" +
                        formatFrameStampDecode({17, 9900, std::nullopt, 5, 9800}));
  const auto decodes = parseFrameStampDecodes(in);
  ASSERT_EQ(decodes.size(), 2u);
  EXPECT_EQ(decodes[0].receivedMicros, 7500u);
  EXPECT_EQ(decodes[0].rtpTimestamp, 123456789u);
  EXPECT_EQ(decodes[0].decoderOutputMicros, 7900u);
  // Written without the receiver times when one of them is unknown.
  EXPECT_EQ(decodes[1].counter, 17);
  // The timestamp 5 and the output time 9800 were known for counter 17, but they are dropped along
  // with the missing one.
  EXPECT_FALSE(decodes[1].receivedMicros.has_value());
  EXPECT_FALSE(decodes[1].rtpTimestamp.has_value());
  EXPECT_FALSE(decodes[1].decoderOutputMicros.has_value());
}

}  // namespace
}  // namespace vesk::stamp
