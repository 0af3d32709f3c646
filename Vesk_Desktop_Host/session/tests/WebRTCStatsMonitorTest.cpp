/*
 * Tests the statistics monitor along two paths. Some tests start() it on a fake connection and
 * move a manual clock, collecting what the handler receives and what is logged; others pass
 * hand-built samples straight to logSummary(), applyTrafficDeltas() or applyQualityDeltas(). The
 * delta methods measure each sample against the one given before it, so the order of samples
 * within a test is part of what it checks. Sampling moves on only when a test runs or advances the
 * executor.
 */
#include "Vesk_Desktop_Host/session/WebRTCStatsMonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/runtime/Logger.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/webrtc/fake/FakePeerConnectionFactory.h"

namespace vesk::host {
namespace {

using platform::webrtc::FakePeerConnection;
using platform::webrtc::StatsObject;
using platform::webrtc::StatsReport;
using platform::webrtc::StatsValue;
using platform::webrtc::WebRTCSessionStats;

// A report of one selected pair and one video stream with the given counters.
StatsReport report(double timestampMicros, std::uint64_t mediaBytes, std::uint64_t transportBytes,
                   const std::string& pair = "P", const std::string& stream = "V") {
  // The objects are linked by id: the transport names the pair, and the pair names candidates L
  // and R. Frames and encode time both follow from mediaBytes: 500,000 bytes give 500 frames and 5
  // s of encoding, so whole thousands always come to 10 ms a frame. The frame count is an integer
  // division; below 1000 bytes it is 0.
  return StatsReport{
      timestampMicros,
      {StatsObject{"T", "transport", {{"selectedCandidatePairId", StatsValue(pair)}}},
       StatsObject{pair, "candidate-pair",
                   {{"localCandidateId", StatsValue(std::string("L"))},
                    {"remoteCandidateId", StatsValue(std::string("R"))},
                    {"bytesSent", StatsValue(transportBytes)}}},
       StatsObject{"L", "local-candidate", {{"candidateType", StatsValue(std::string("host"))}}},
       StatsObject{"R", "remote-candidate", {{"candidateType", StatsValue(std::string("host"))}}},
       StatsObject{stream, "outbound-rtp",
                   {{"kind", StatsValue(std::string("video"))},
                    {"bytesSent", StatsValue(mediaBytes)},
                    {"framesEncoded", StatsValue(mediaBytes / 1000)},
                    {"totalEncodeTime", StatsValue(static_cast<double>(mediaBytes) / 100'000)}}}}};
}

// Verify that the monitor samples, derives and logs as the session's statistics need.
class WebRTCStatsMonitorTest : public ::testing::Test {
 protected:
  // The observer is an empty weak pointer, so nothing listens to the connection. The cast to the
  // fake type holds because the factory is the fake one; it gives the tests the calls that queue,
  // withhold and complete reports.
  WebRTCStatsMonitorTest() {
    connection = std::static_pointer_cast<FakePeerConnection>(
        factory->createPeerConnection({}, std::weak_ptr<platform::webrtc::PeerConnectionObserver>()).value());
  }

  // The two-second interval is what the tests' clock steps are measured against. It may be called
  // while the monitor is already running, as the restart test does.
  void start() {
    monitor.start(connection, std::chrono::seconds(2),
                  [this](const WebRTCSessionStats& sample) { samples.push_back(sample); });
  }
  // Keeps only the lines that begin with route=, so that other messages, such as the one for a
  // quality interval reset, do not disturb the counts and indexes the tests use.
  std::vector<std::string> summaries() const {
    std::vector<std::string> lines;
    for (const auto& text : logSink->texts("WebRTCStats")) {
      if (text.starts_with("route=")) lines.push_back(text);
    }
    return lines;
  }

  // Declared first because the factory and the monitor are built with it; members are destroyed in
  // reverse, so it also outlives them.
  runtime::ManualExecutor executor;
  std::shared_ptr<platform::webrtc::FakePeerConnectionFactory> factory =
      std::make_shared<platform::webrtc::FakePeerConnectionFactory>(executor);
  // The tests' own strong pointer. Resetting it is how the last test makes the connection
  // disappear.
  std::shared_ptr<FakePeerConnection> connection;
  std::shared_ptr<runtime::TestLogSink> logSink = std::make_shared<runtime::TestLogSink>();
  // Has to follow logSink, from which it is initialised, and stands before the monitor so that it
  // is in place for the monitor's whole life.
  runtime::ScopedLogSink scopedSink{logSink};
  WebRTCStatsMonitor monitor{executor};
  std::vector<WebRTCSessionStats> samples;
};

TEST_F(WebRTCStatsMonitorTest, VerifyThatSamplingStartsAtOnceAndDerivesRatesFromTheSecondSample) {
  // Both reports are queued before start(), since the first is taken at once. Their own
  // timestamps, 1 s and 3 s, give the interval the rates are divided by.
  connection->queueStatsReport(report(1'000'000, 500'000, 600'000));
  connection->queueStatsReport(report(3'000'000, 1'500'000, 1'600'000));
  start();
  executor.runUntilIdle();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_FALSE(samples[0].actualBitrateBps);
  EXPECT_FALSE(samples[0].transportSendBitrateBps);
  EXPECT_FALSE(samples[0].averageEncodeMilliseconds);
  // One millisecond short of the interval, then the last one: together they pin the second sample
  // to exactly 2000 ms.
  executor.advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(samples.size(), 1u);
  executor.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(samples.size(), 2u);
  // 1,000,000 bytes over 2 s.
  EXPECT_EQ(samples[1].actualBitrateBps, 4'000'000);
  // The transport counter goes from 600,000 to 1,600,000, the same growth as the media counter
  // from another starting point: 1,000,000 × 8 / 2 = 4,000,000.
  EXPECT_EQ(samples[1].transportSendBitrateBps, 4'000'000);
  // 10 s of encoding over 1000 frames.
  EXPECT_DOUBLE_EQ(samples[1].averageEncodeMilliseconds.value(), 10.0);

  const auto lines = summaries();
  ASSERT_EQ(lines.size(), 2u);
  // The sample holds no rate, but the line prints an absent bitrate as 0 and an absent duration as
  // -1. The spaces around the text make it match whole fields.
  EXPECT_NE(lines[0].find(" actual_mbps=0.000000 transport_send_mbps=0.000000 "), std::string::npos);
  EXPECT_NE(lines[0].find(" encode_ms=-1.000000 "), std::string::npos);
  EXPECT_NE(lines[1].find(" actual_mbps=4.000000 transport_send_mbps=4.000000 "), std::string::npos);
}

TEST_F(WebRTCStatsMonitorTest, VerifyThatTheSummaryLineCarriesAllValuesWithTheirAbsentMarkers) {
  WebRTCSessionStats empty;
  monitor.logSummary(empty);
  WebRTCSessionStats full;
  full.route = WebRTCSessionStats::Route::turn;
  full.framesPerSecond = 59.5;
  full.framesDropped = 3;
  full.roundTripTimeMilliseconds = 12.5;
  full.availableOutgoingBitrateBps = 25'000'000;
  full.packetLossFraction = 0.25;
  full.frameWidth = 1920;
  full.frameHeight = 1080;
  full.actualBitrateBps = 8'000'000;
  full.transportSendBitrateBps = 9'000'000;
  // Bitrates are set in bits per second and printed in megabits with six decimals, so this one
  // reads 0.100000.
  full.transportReceiveBitrateBps = 100'000;
  full.repairBitrateBps = 500'000;
  full.retransmittedBitrateBps = 250'000;
  full.targetBitrateBps = 10'000'000;
  full.averageEncodeMilliseconds = 4;
  full.averagePacketSendDelayMilliseconds = 1.5;
  full.averageDecodeMilliseconds = 2;
  full.averageJitterBufferMilliseconds = 30;
  full.averageProcessingMilliseconds = 3;
  full.averageQP = 27;
  full.nackCount = 4;
  full.pliCount = 5;
  full.retransmittedBytes = 6;
  full.repairBytes = 7;
  full.codecMIMEType = "video/H264";
  full.qualityLimitationReason = "bandwidth";
  // No hardware value is set in either sample: the line's hardware=false is worked out from what
  // is filled in here, while the empty sample gives unknown.
  full.encoderImplementation = "OpenH264";
  monitor.logSummary(full);
  const auto lines = summaries();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "route=unknown fps=-1.000000 dropped=0 rtt_ms=-1.000000 available_out_mbps=0.000000 "
            "loss_fraction=-1.000000 resolution=0x0 actual_mbps=0.000000 transport_send_mbps=0.000000 "
            "transport_receive_mbps=0.000000 repair_mbps=0.000000 retransmitted_mbps=0.000000 target_mbps=0.000000 "
            "encode_ms=-1.000000 packet_send_queue_ms=-1.000000 decode_ms=-1.000000 jitter_buffer_ms=-1.000000 "
            "processing_ms=-1.000000 avg_qp=-1.000000 nack=0 pli=0 retransmitted=0 repair_bytes=0 codec=unknown "
            "quality_limit=unknown encoder=unknown hardware=unknown");
  EXPECT_EQ(lines[1],
            "route=turn fps=59.500000 dropped=3 rtt_ms=12.500000 available_out_mbps=25.000000 "
            "loss_fraction=0.250000 resolution=1920x1080 actual_mbps=8.000000 transport_send_mbps=9.000000 "
            "transport_receive_mbps=0.100000 repair_mbps=0.500000 retransmitted_mbps=0.250000 target_mbps=10.000000 "
            "encode_ms=4.000000 packet_send_queue_ms=1.500000 decode_ms=2.000000 jitter_buffer_ms=30.000000 "
            "processing_ms=3.000000 avg_qp=27.000000 nack=4 pli=5 retransmitted=6 repair_bytes=7 codec=video/H264 "
            "quality_limit=bandwidth encoder=OpenH264 hardware=false");
  EXPECT_EQ(logSink->records().back().level, runtime::LogLevel::info);
}

TEST_F(WebRTCStatsMonitorTest, VerifyThatTrafficRatesAreSuppressedOnlyWhereTheCountersDoNotCompare) {
  // `change` spoils one thing in an otherwise normal second sample; the four flags say which rates
  // must still have a value afterwards.
  struct Case {
    const char* name;
    std::function<void(WebRTCSessionStats&)> change;
    bool media, retransmitted, transport, repair;
  };
  // A changed or lost pair, or an interval of zero, takes away all four rates. A new primary
  // stream costs only the media and retransmitted rates, a new repair stream only the repair rate,
  // and a fallen counter only its own.
  const std::vector<Case> cases = {
      {"unchanged", [](WebRTCSessionStats&) {}, true, true, true, true},
      {"media counter went back", [](WebRTCSessionStats& s) { s.mediaBytes = 10; }, false, true, true, true},
      {"pair changed", [](WebRTCSessionStats& s) { s.selectedCandidatePairID = "P2"; }, false, false, false, false},
      {"pair lost", [](WebRTCSessionStats& s) { s.selectedCandidatePairID.reset(); }, false, false, false, false},
      {"primary stream changed", [](WebRTCSessionStats& s) { s.primaryVideoStreamIdentity = "W"; }, false, false, true, true},
      {"repair stream changed", [](WebRTCSessionStats& s) { s.repairVideoStreamIdentity = "X"; }, true, true, true, false},
      {"same timestamp", [](WebRTCSessionStats& s) { s.sampleTimestampMicroseconds = 1'000'000; }, false, false,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    monitor.stop();
    WebRTCSessionStats first;
    first.sampleTimestampMicroseconds = 1'000'000;
    first.selectedCandidatePairID = "P";
    first.primaryVideoStreamIdentity = "V";
    first.repairVideoStreamIdentity = "R";
    first.mediaBytes = 1000;
    first.transportBytesSent = 2000;
    first.repairBytes = 100;
    first.retransmittedBytes = 50;
    monitor.applyTrafficDeltas(first);
    // Copied so that the pair and stream identities match. Unchanged, it is one second later with
    // 1000 more media bytes, which is 8000 bits per second.
    WebRTCSessionStats second = first;
    second.sampleTimestampMicroseconds = 2'000'000;
    second.mediaBytes = 2000;
    second.transportBytesSent = 3000;
    second.repairBytes = 200;
    second.retransmittedBytes = 60;
    // Applied after the regular growth; done earlier, the assignments above would overwrite the
    // cases that alter the media counter or the timestamp.
    c.change(second);
    monitor.applyTrafficDeltas(second);
    EXPECT_EQ(second.actualBitrateBps.has_value(), c.media);
    EXPECT_EQ(second.retransmittedBitrateBps.has_value(), c.retransmitted);
    EXPECT_EQ(second.transportSendBitrateBps.has_value(), c.transport);
    EXPECT_FALSE(second.transportReceiveBitrateBps) << "no receive counter in either sample";
    EXPECT_EQ(second.repairBitrateBps.has_value(), c.repair);
    // The next sample is measured from this one's counters.
    WebRTCSessionStats third = second;
    third.sampleTimestampMicroseconds = second.sampleTimestampMicroseconds + 1'000'000;
    // After the counter fell to 10 this is 1010, and 1000 bytes in 1 s give 8000. Measured from
    // the first sample it would be 10 bytes over 2 s, or 40. The lost pair also recovers here, as
    // both samples then lack one.
    third.mediaBytes = *second.mediaBytes + 1000;
    monitor.applyTrafficDeltas(third);
    EXPECT_EQ(third.actualBitrateBps, 8000);
  }
}

TEST_F(WebRTCStatsMonitorTest, VerifyThatAveragesNeedGrowingCountsAndResetWhenThePrimaryStreamChanges) {
  WebRTCSessionStats first;
  first.framesEncodedTotal = 100;
  first.totalEncodeSeconds = 1;
  first.qpSumTotal = 2000;
  monitor.applyQualityDeltas(first);
  // Without an identity before and with one now, the interval starts again.
  WebRTCSessionStats second = first;
  second.primaryVideoStreamIdentity = "V";
  second.framesEncodedTotal = 200;
  monitor.applyQualityDeltas(second);
  EXPECT_FALSE(second.averageEncodeMilliseconds);
  EXPECT_TRUE(logSink->contains("quality_interval_reset=primary_stream_changed"));
  // Frames unchanged: no encode average.
  WebRTCSessionStats third = second;
  // Encode time grows by a second while the frames stay at 200, so there is no count to divide by.
  third.totalEncodeSeconds = 2;
  monitor.applyQualityDeltas(third);
  EXPECT_FALSE(third.averageEncodeMilliseconds);
  EXPECT_FALSE(third.averageQP);
  // A sample without encoded frames counts its decoded ones for QP.
  WebRTCSessionStats fourth = third;
  fourth.framesEncodedTotal.reset();
  fourth.framesDecodedTotal = 300;
  // The QP sum grows by 2000 and the frame count from 200 encoded to 300 decoded: 2000 / 100 = 20.
  fourth.qpSumTotal = 4000;
  monitor.applyQualityDeltas(fourth);
  EXPECT_DOUBLE_EQ(fourth.averageQP.value(), 20.0);
  EXPECT_FALSE(fourth.averageEncodeMilliseconds);
}

// Verify that the video packets sent in an interval come from two samples of the same primary
// stream whose counter did not go back: none in the first sample, none across a change of stream
// or a counter that fell, zero when nothing was sent.
TEST_F(WebRTCStatsMonitorTest, VerifyThatAnIntervalsPacketsComeFromOneStreamsGrowingCounter) {
  struct Step {
    const char* name;
    std::optional<std::string> stream;
    std::optional<double> packetsSentTotal;
    std::optional<double> packets;
  };
  // The steps share one monitor, each being the baseline of the next, so their order matters. A
  // sample without a counter replaces the baseline too: 500 after it gives nothing, not 100
  // measured from 400. A fallen counter becomes the new baseline, hence 60 - 10 = 50.
  const Step steps[] = {
      {"the first sample", "V", 100, std::nullopt},
      {"300 more", "V", 400, 300},
      {"none more", "V", 400, 0},
      {"no counter", "V", std::nullopt, std::nullopt},
      {"a counter after none", "V", 500, std::nullopt},
      {"another stream", "W", 20, std::nullopt},
      {"a counter that fell", "W", 10, std::nullopt},
      {"grown again", "W", 60, 50},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    WebRTCSessionStats sample;
    sample.primaryVideoStreamIdentity = step.stream;
    sample.packetsSentTotal = step.packetsSentTotal;
    monitor.applyQualityDeltas(sample);
    // Compares optionals, so an interval with no packets (0) is kept apart from one that cannot be
    // measured (no value).
    EXPECT_EQ(sample.packetsSentInInterval, step.packets);
  }
}

TEST_F(WebRTCStatsMonitorTest, VerifyThatAReportArrivingAfterStopDeliversNothing) {
  // Leaves the statistics request unanswered, so that the stop can fall between the request and
  // its report.
  connection->setAutoComplete(false);
  start();
  executor.runUntilIdle();
  // Makes sure a request really is outstanding; otherwise the test could pass without a late
  // report.
  ASSERT_EQ(connection->waitingOperations(), 1u);
  monitor.stop();
  monitor.stop();
  EXPECT_FALSE(monitor.sampling());
  // True shows that the request was still waiting after the stop, so the report does arrive and it
  // is the monitor that drops it.
  EXPECT_TRUE(connection->completeStats(report(1'000'000, 1, 1)));
  executor.runUntilIdle();
  executor.advance(std::chrono::seconds(10));
  EXPECT_TRUE(samples.empty());
  EXPECT_TRUE(summaries().empty());
}

TEST_F(WebRTCStatsMonitorTest, VerifyThatARestartBeginsWithoutRatesAndDropsTheOldCycle) {
  connection->queueStatsReport(report(1'000'000, 1000, 1000));
  start();
  executor.runUntilIdle();
  // The first cycle has its sample; from here on, the request made at 2 s stays open while the
  // monitor is started again.
  connection->setAutoComplete(false);
  executor.advance(std::chrono::seconds(2));
  ASSERT_EQ(connection->waitingOperations(), 1u);
  start();
  executor.runUntilIdle();
  // One completion for the old cycle's request and one for the new. The reports are identical, so
  // it does not matter which request is answered first.
  connection->completeStats(report(3'000'000, 2000, 2000));
  connection->completeStats(report(3'000'000, 2000, 2000));
  executor.runUntilIdle();
  ASSERT_EQ(samples.size(), 2u);
  // Against the sample from before the restart, 1000 bytes over 2 s would have given 4000 bits per
  // second.
  EXPECT_FALSE(samples[1].actualBitrateBps);
}

TEST_F(WebRTCStatsMonitorTest, VerifyThatAStartWhileTheMonitorSleepsReplacesItsCycle) {
  start();
  executor.runUntilIdle();
  ASSERT_EQ(samples.size(), 1u);
  // Halfway through the interval, with no request open, so the restart meets a waiting cycle
  // rather than a pending report.
  executor.advance(std::chrono::seconds(1));
  std::vector<runtime::Micros> newer;
  monitor.start(connection, std::chrono::seconds(2),
                [&](const WebRTCSessionStats&) { newer.push_back(executor.nowMicros()); });
  executor.runUntilIdle();
  const runtime::Micros restartedAt = executor.nowMicros();
  ASSERT_EQ(newer.size(), 1u) << "the new cycle samples at once";
  // One cycle from here on, on the new cadence: the old one would have sampled at 2 s and 4 s.
  executor.advance(std::chrono::seconds(5));
  EXPECT_EQ(samples.size(), 1u) << "the replaced handler hears nothing more";
  // Five seconds hold the samples at 2 s and 4 s after the restart; the next would be due at 6 s.
  EXPECT_EQ(newer, (std::vector<runtime::Micros>{restartedAt, restartedAt + 2'000'000, restartedAt + 4'000'000}));
  // One line from the first cycle and three from the second: the replaced cycle no longer logs
  // either.
  EXPECT_EQ(summaries().size(), 4u);
}

TEST_F(WebRTCStatsMonitorTest, VerifyThatSamplingEndsWhenTheConnectionIsGone) {
  start();
  executor.runUntilIdle();
  ASSERT_EQ(samples.size(), 1u);
  // Passes only if the monitor does not itself keep the connection alive. The ten seconds that
  // follow would have room for five more samples.
  connection.reset();
  executor.advance(std::chrono::seconds(10));
  EXPECT_EQ(samples.size(), 1u);
}

}  // namespace
}  // namespace vesk::host
