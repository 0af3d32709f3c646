/*
 * Feeds hand-built stats reports to `parseStatisticsReport` and compares the `WebRTCSessionStats`
 * that comes back, then checks the repair codec, hardware encoder and route string rules directly.
 * The tests build objects with small helpers, wrap them in a report and parse it; they share no
 * mutable state, so they run in any order. Several reports hold decoys that a looser rule would
 * pick, so the order of objects and the odd-looking numbers matter. A value the parser cannot
 * derive is expected as an empty optional, not as zero.
 */
#include "platform/webrtc/StatisticsReportParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk::platform::webrtc {
namespace {

using Route = WebRTCSessionStats::Route;

// Members are a list of name and value pairs, so a test can append more to `members` after the
// object is built.
StatsObject object(std::string id, std::string type, std::vector<std::pair<std::string, StatsValue>> members = {}) {
  return StatsObject{std::move(id), std::move(type), std::move(members)};
}

// `num` and `u64` make different kinds of value: a double holds whole numbers exactly only up to
// 2^53, so the counters near the 64-bit limit further down have to go through `u64`.
StatsValue num(double v) { return StatsValue(v); }
StatsValue u64(std::uint64_t v) { return StatsValue(v); }
StatsValue str(std::string v) { return StatsValue(std::move(v)); }

// The default timestamp is a filler; the empty-report test passes its own and checks it.
StatsReport report(std::vector<StatsObject> objects, double timestamp = 5'000'000) {
  return StatsReport{timestamp, std::move(objects)};
}

// A transport that selects pair P, with a local and a remote candidate of the given types.
std::vector<StatsObject> selectedRoute(const std::string& localType, const std::string& remoteType) {
  // The order is part of the contract: tests reach the transport as [0], the pair as [1] and the
  // local candidate as [2], and drop the remote one with `pop_back`. The local candidate carries a
  // `relayProtocol` whatever its type, so that a test can see when the parser leaves it out.
  return {
      object("T", "transport", {{"selectedCandidatePairId", str("P")}}),
      object("P", "candidate-pair",
             {{"localCandidateId", str("L")}, {"remoteCandidateId", str("R")}, {"currentRoundTripTime", num(0.0125)},
              {"availableOutgoingBitrate", num(2'500'000)}, {"bytesSent", u64(1000)}, {"bytesReceived", u64(2000)}}),
      object("L", "local-candidate", {{"candidateType", str(localType)}, {"relayProtocol", str("tls")}}),
      object("R", "remote-candidate", {{"candidateType", str(remoteType)}}),
  };
}

// Compares the whole struct with a default-constructed one, so any field the parser fills in
// without data fails here, including fields added later. The timestamp must come through
// unchanged.
TEST(StatisticsReportParserTest, VerifyThatAnEmptyReportGivesOnlyRouteAndTimestamp) {
  const WebRTCSessionStats stats = parseStatisticsReport(report({}, 1234.5));
  WebRTCSessionStats expected;
  expected.sampleTimestampMicroseconds = 1234.5;
  EXPECT_EQ(stats, expected);
  EXPECT_EQ(stats.route, Route::unknown);
}

TEST(StatisticsReportParserTest, VerifyThatTheRouteRuleTakesTheFirstMatchingCase) {
  struct Case {
    std::string local;
    std::string remote;
    Route route;
    std::optional<std::string> relayProtocol;
  };
  // A relay on either side makes the route `turn`, before anything else is considered. Otherwise
  // both types must be known for `p2p`: an empty or unfamiliar type on one side gives `unknown`.
  // The relay protocol is expected only where the local side is the relay, so host/relay is `turn`
  // with no protocol although L has one.
  const Case cases[] = {
      {"relay", "host", Route::turn, "tls"},
      {"host", "relay", Route::turn, std::nullopt},
      {"relay", "relay", Route::turn, "tls"},
      {"host", "srflx", Route::p2p, std::nullopt},
      {"prflx", "host", Route::p2p, std::nullopt},
      {"host", "", Route::unknown, std::nullopt},
      {"mystery", "host", Route::unknown, std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the pair of types in a failure message, which would otherwise not tell which round of
    // the loop failed.
    SCOPED_TRACE(c.local + "/" + c.remote);
    const auto stats = parseStatisticsReport(report(selectedRoute(c.local, c.remote)));
    EXPECT_EQ(stats.route, c.route);
    EXPECT_EQ(stats.selectedLocalCandidateRelayProtocol, c.relayProtocol);
    EXPECT_EQ(stats.selectedCandidatePairID, "P");
    // The report gives seconds and the result is in milliseconds: 0.0125 * 1000 = 12.5. The
    // comparison allows for rounding in that product.
    EXPECT_DOUBLE_EQ(stats.roundTripTimeMilliseconds.value(), 12.5);
    EXPECT_EQ(stats.availableOutgoingBitrateBps, 2'500'000);
    EXPECT_EQ(stats.transportBytesSent, 1000u);
    EXPECT_EQ(stats.transportBytesReceived, 2000u);
  }
}

// prflx/host is `p2p` in the table above, so the missing remote candidate alone turns the route to
// `unknown`. Pair P still names R, which no longer resolves.
TEST(StatisticsReportParserTest, VerifyThatALocalCandidateWithoutRemoteIsUnknown) {
  auto objects = selectedRoute("prflx", "host");
  objects.pop_back();  // the remote candidate
  EXPECT_EQ(parseStatisticsReport(report(objects)).route, Route::unknown);
}

TEST(StatisticsReportParserTest, VerifyThatACandidateOfTheWrongTypeIsSkipped) {
  auto objects = selectedRoute("relay", "host");
  // With its proper type this candidate would make the route `turn`, so the result shows that a
  // lookup by id also checks the type.
  objects[2].type = "remote-candidate";  // id L but not a local candidate
  const auto stats = parseStatisticsReport(report(objects));
  EXPECT_EQ(stats.route, Route::unknown);
  EXPECT_FALSE(stats.selectedLocalCandidateRelayProtocol.has_value());
}

// Each decoy fails one condition: P1 has not succeeded, P2 is not nominated, and P3 has its
// nomination as text, which does not count as true. P4 comes last, so taking the first pair that
// meets a weaker rule gives the wrong id, and the byte count shows which pair was read.
TEST(StatisticsReportParserTest, VerifyThatWithoutTransportTheNominatedSucceededPairIsTaken) {
  const std::vector<StatsObject> objects = {
      object("P1", "candidate-pair", {{"nominated", num(1)}, {"state", str("in-progress")}, {"bytesSent", u64(1)}}),
      object("P2", "candidate-pair", {{"nominated", num(0)}, {"state", str("succeeded")}, {"bytesSent", u64(2)}}),
      object("P3", "candidate-pair", {{"nominated", str("true")}, {"state", str("succeeded")}, {"bytesSent", u64(3)}}),
      object("P4", "candidate-pair", {{"nominated", num(1)}, {"state", str("succeeded")}, {"bytesSent", u64(4)}}),
  };
  const auto stats = parseStatisticsReport(report(objects));
  EXPECT_EQ(stats.selectedCandidatePairID, "P4");
  EXPECT_EQ(stats.transportBytesSent, 4u);
}

// T1 names no pair, so the choice falls back to the nominated, succeeded pair P2. If the search
// went on to T2, the answer would be P1.
TEST(StatisticsReportParserTest, VerifyThatOnlyTheFirstTransportCounts) {
  const std::vector<StatsObject> objects = {
      object("T1", "transport"),
      object("T2", "transport", {{"selectedCandidatePairId", str("P1")}}),
      object("P1", "candidate-pair", {{"nominated", num(0)}, {"state", str("succeeded")}}),
      object("P2", "candidate-pair", {{"nominated", num(1)}, {"state", str("succeeded")}}),
  };
  EXPECT_EQ(parseStatisticsReport(report(objects)).selectedCandidatePairID, "P2");
}

// A selected id that resolves to nothing ends the search, unlike a transport that names no id at
// all, which allows the fallback.
TEST(StatisticsReportParserTest, VerifyThatAnUnknownSelectedPairLeavesNoPair) {
  auto objects = selectedRoute("host", "host");
  objects[0] = object("T", "transport", {{"selectedCandidatePairId", str("missing")}});
  // Makes P eligible for the fallback; without these two members the test would pass even if the
  // fallback ran.
  objects[1].members.push_back({"nominated", num(1)});
  objects[1].members.push_back({"state", str("succeeded")});
  const auto stats = parseStatisticsReport(report(objects));
  EXPECT_EQ(stats.route, Route::unknown);
  EXPECT_FALSE(stats.roundTripTimeMilliseconds);
  EXPECT_FALSE(stats.availableOutgoingBitrateBps);
  EXPECT_FALSE(stats.transportBytesSent);
  EXPECT_FALSE(stats.transportBytesReceived);
  EXPECT_FALSE(stats.selectedCandidatePairID);
}

// The codec is found through `codecId`, and its MIME type decides whether a stream is primary or
// repair. The repair stream is listed first, so a parser that describes the first video stream
// fails. Its target bitrate of 7 must not be added to the 1'000'000, and the audio bytes must
// appear in neither total.
TEST(StatisticsReportParserTest, VerifyThatPrimaryAndRepairStreamsAreSplitByCodec) {
  const std::vector<StatsObject> objects = {
      object("C1", "codec", {{"mimeType", str("video/H264")}}),
      object("C2", "codec", {{"mimeType", str("video/rtx")}}),
      object("O-rtx", "outbound-rtp",
             {{"kind", str("video")}, {"codecId", str("C2")}, {"bytesSent", u64(300)}, {"targetBitrate", num(7)}}),
      object("O-main", "outbound-rtp",
             {{"kind", str("video")},
              {"codecId", str("C1")},
              {"bytesSent", u64(5000)},
              {"targetBitrate", num(1'000'000)},
              {"framesPerSecond", num(29.5)},
              {"frameWidth", u64(1920)},
              {"frameHeight", u64(1080)},
              {"encoderImplementation", str("OpenH264")},
              {"qualityLimitationReason", str("bandwidth")},
              {"retransmittedBytesSent", u64(40)},
              {"packetsSent", u64(90)},
              {"totalPacketSendDelay", num(0.5)},
              {"framesEncoded", u64(60)},
              {"qpSum", u64(1200)}}),
      object("A", "outbound-rtp", {{"kind", str("audio")}, {"bytesSent", u64(999'999)}}),
  };
  const auto stats = parseStatisticsReport(report(objects));
  EXPECT_EQ(stats.mediaBytes, 5000u);
  EXPECT_EQ(stats.targetBitrateBps, 1'000'000);
  EXPECT_EQ(stats.primaryVideoStreamIdentity, "O-main");
  EXPECT_EQ(stats.repairBytes, 300u);
  EXPECT_EQ(stats.repairVideoStreamIdentity, "O-rtx");
  EXPECT_EQ(stats.codecMIMEType, "video/H264");
  EXPECT_EQ(stats.framesPerSecond, 29.5);
  EXPECT_EQ(stats.frameWidth, 1920u);
  EXPECT_EQ(stats.frameHeight, 1080u);
  EXPECT_EQ(stats.encoderImplementation, "OpenH264");
  EXPECT_EQ(stats.qualityLimitationReason, "bandwidth");
  EXPECT_EQ(stats.retransmittedBytes, 40u);
  EXPECT_EQ(stats.packetsSentTotal, 90);
  EXPECT_EQ(stats.totalPacketSendDelaySeconds, 0.5);
  EXPECT_EQ(stats.framesEncodedTotal, 60);
  EXPECT_EQ(stats.qpSumTotal, 1200);
  EXPECT_FALSE(stats.framesDecodedTotal);
  // Stays absent although byte counts and a target bitrate are there.
  EXPECT_FALSE(stats.actualBitrateBps);
}

// B precedes A in the report but the identity is "A,B", so it does not depend on report order.
// Bytes add up to 10 + 20 = 30 and key frames to 2 + 3 = 5, while a counter that only one stream
// has keeps that stream's value. Streams with no codec count as primary, and `mediaType` serves
// where `kind` is missing.
TEST(StatisticsReportParserTest, VerifyThatPrimaryStreamsAreSummedAndIdentifiedInOrder) {
  const std::vector<StatsObject> objects = {
      object("B", "outbound-rtp",
             {{"kind", str("video")},
              {"bytesSent", u64(10)},
              {"nackCount", u64(1)},
              {"firCount", u64(1)},
              {"keyFramesEncoded", u64(2)}}),
      object("A", "outbound-rtp",
             {{"mediaType", str("video")}, {"bytesSent", u64(20)}, {"pliCount", u64(2)}, {"keyFramesEncoded", u64(3)}}),
  };
  const auto stats = parseStatisticsReport(report(objects));
  EXPECT_EQ(stats.primaryVideoStreamIdentity, "A,B");
  EXPECT_EQ(stats.mediaBytes, 30u);
  EXPECT_EQ(stats.nackCount, 1u);
  EXPECT_EQ(stats.pliCount, 2u);
  EXPECT_EQ(stats.firCount, 1u);
  EXPECT_EQ(stats.keyFramesEncodedTotal, 5);
  EXPECT_FALSE(stats.repairVideoStreamIdentity);
}

// The inbound stream also carries `bytesSent` and `packetsSent` as decoys: media bytes must be the
// received 777, and the packet count must stay absent.
TEST(StatisticsReportParserTest, VerifyThatOnlyInboundVideoUsesTheReceivingDirection) {
  const std::vector<StatsObject> objects = {
      object("I", "inbound-rtp",
             {{"kind", str("video")},
              {"bytesReceived", u64(777)},
              {"bytesSent", u64(1)},
              {"framesDecoded", u64(30)},
              {"totalDecodeTime", num(0.3)},
              {"jitterBufferDelay", num(1.5)},
              {"jitterBufferEmittedCount", u64(30)},
              {"totalProcessingDelay", num(0.9)},
              {"packetsSent", u64(5)}}),
  };
  const auto stats = parseStatisticsReport(report(objects));
  EXPECT_EQ(stats.mediaBytes, 777u);
  EXPECT_EQ(stats.framesDecodedTotal, 30);
  EXPECT_EQ(stats.totalDecodeSeconds, 0.3);
  EXPECT_EQ(stats.totalJitterBufferSeconds, 1.5);
  EXPECT_EQ(stats.jitterBufferEmittedCount, 30);
  EXPECT_EQ(stats.totalProcessingDelaySeconds, 0.9);
  EXPECT_FALSE(stats.retransmittedBytes);
  EXPECT_FALSE(stats.packetsSentTotal);
  EXPECT_FALSE(stats.totalPacketSendDelaySeconds);
}

// With no primary stream, the descriptive fields come from the repair stream, but it is still
// identified as repair and not promoted to primary.
TEST(StatisticsReportParserTest, VerifyThatTheRepresentativeFallsBackToARepairStream) {
  const std::vector<StatsObject> objects = {
      object("C", "codec", {{"mimeType", str("video/ulpfec")}}),
      object("O", "outbound-rtp", {{"kind", str("video")}, {"codecId", str("C")}, {"framesPerSecond", num(12)}}),
  };
  const auto stats = parseStatisticsReport(report(objects));
  EXPECT_EQ(stats.framesPerSecond, 12);
  EXPECT_EQ(stats.codecMIMEType, "video/ulpfec");
  EXPECT_FALSE(stats.primaryVideoStreamIdentity);
  EXPECT_EQ(stats.repairVideoStreamIdentity, "O");
}

// Text is not parsed into numbers, numbers are not turned into text, and a negative width does not
// become an unsigned one. A bad member costs only its own field: the stream itself still counts.
TEST(StatisticsReportParserTest, VerifyThatMembersOfTheWrongKindAreAbsent) {
  const std::vector<StatsObject> objects = {
      object("O", "outbound-rtp",
             {{"kind", str("video")},
              {"framesPerSecond", str("30")},
              {"encoderImplementation", num(1)},
              {"bytesSent", str("100")},
              {"frameWidth", num(-5)}}),
  };
  const auto stats = parseStatisticsReport(report(objects));
  EXPECT_FALSE(stats.framesPerSecond);
  EXPECT_FALSE(stats.encoderImplementation);
  EXPECT_FALSE(stats.mediaBytes);
  EXPECT_FALSE(stats.frameWidth);
  EXPECT_EQ(stats.primaryVideoStreamIdentity, "O");
}

TEST(StatisticsReportParserTest, VerifyThatOverflowingAndNonFiniteSumsAreAbsent) {
  // Ten below the limit, so that both sides of the edge are tested: adding 10 gives exactly the
  // maximum and is kept, while adding 11 would wrap to 0 and must be absent. Two `huge` doubles
  // add up to infinity, which is absent too, as is the NaN.
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max() - 10;
  const double huge = std::numeric_limits<double>::max();
  const std::vector<StatsObject> objects = {
      object("A", "outbound-rtp",
             {{"kind", str("video")}, {"bytesSent", u64(big)}, {"targetBitrate", num(huge)}, {"nackCount", u64(big)}}),
      object("B", "outbound-rtp",
             {{"kind", str("video")}, {"bytesSent", u64(11)}, {"targetBitrate", num(huge)}, {"nackCount", u64(10)},
              {"qpSum", num(std::nan(""))}}),
  };
  const auto stats = parseStatisticsReport(report(objects));
  EXPECT_FALSE(stats.mediaBytes);
  EXPECT_FALSE(stats.targetBitrateBps);
  EXPECT_EQ(stats.nackCount, std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(stats.qpSumTotal);
}

// The result is the maximum, 0.05, not the first value (0.01) or the sum (0.06). The larger audio
// loss is ignored, and R4 without a fraction does no harm.
TEST(StatisticsReportParserTest, VerifyThatPacketLossIsTheLargestVideoFraction) {
  const std::vector<StatsObject> objects = {
      object("R1", "remote-inbound-rtp", {{"kind", str("video")}, {"fractionLost", num(0.01)}}),
      object("R2", "remote-inbound-rtp", {{"kind", str("audio")}, {"fractionLost", num(0.5)}}),
      object("R3", "remote-inbound-rtp", {{"kind", str("video")}, {"fractionLost", num(0.05)}}),
      object("R4", "remote-inbound-rtp", {{"kind", str("video")}}),
  };
  EXPECT_EQ(parseStatisticsReport(report(objects)).packetLossFraction, 0.05);
}

TEST(StatisticsReportParserTest, VerifyTheRepairMIMETypeRule) {
  // Case does not matter, a bare name without "video/" matches, and so does one with a trailing
  // slash or a flexfec version suffix. The name must stand at the end and be complete: "rtx/video"
  // and "video/rtxx" are not repair.
  const std::pair<const char*, bool> cases[] = {
      {"video/rtx", true},  {"VIDEO/FLEXFEC-03", true}, {"video/red", true},   {"video/ulpfec", true},
      {"video/flexfec", true}, {"rtx", true},           {"video/rtx/", true},  {"video/H264", false},
      {"", false},          {"rtx/video", false},      {"video/rtxx", false},
  };
  for (const auto& [mime, repair] : cases) {
    SCOPED_TRACE(mime);
    EXPECT_EQ(isRepairMIMEType(mime), repair);
  }
}

TEST(WebRTCSessionStatsTest, VerifyHardwareEncoderInUse) {
  struct Case {
    std::optional<bool> powerEfficient;
    std::optional<std::string> implementation;
    std::optional<bool> expected;
  };
  // An explicit flag beats the name, so `false` wins even over a VideoToolbox encoder. The name
  // decides only when the flag is missing, and with neither the answer is empty, which `EXPECT_EQ`
  // on optionals keeps apart from `false`.
  const Case cases[] = {
      {std::nullopt, "VideoToolBox", true},    {std::nullopt, "SomeHardwareEncoder", true},
      {std::nullopt, "OpenH264", false},       {false, "VideoToolbox", false},
      {true, std::nullopt, true},              {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.implementation.value_or("<none>"));
    WebRTCSessionStats stats;
    stats.powerEfficientEncoder = c.powerEfficient;
    stats.encoderImplementation = c.implementation;
    EXPECT_EQ(stats.hardwareEncoderInUse(), c.expected);
  }
}

// Parsing is exact: other casing, the empty string and a candidate type such as "relay" are
// refused, not mapped to `unknown`.
TEST(WebRTCSessionStatsTest, VerifyRouteRawValuesRoundTripAndNothingElseParses) {
  for (Route route : {Route::p2p, Route::turn, Route::unknown}) {
    EXPECT_EQ(routeFromRawValue(rawValue(route)), route);
  }
  EXPECT_FALSE(routeFromRawValue("P2P"));
  EXPECT_FALSE(routeFromRawValue(""));
  EXPECT_FALSE(routeFromRawValue("relay"));
}

}  // namespace
}  // namespace vesk::platform::webrtc
