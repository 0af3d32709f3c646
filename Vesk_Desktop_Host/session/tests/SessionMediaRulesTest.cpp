/*
 * Pins down the pure rules that turn displays, codec lists and bitrate budgets into WebRTC
 * settings, with no session or executor involved. The codec tests follow H.264 from ranking
 * through the preference list to the negotiated profiles. The level tests check first the level a
 * capture size and rate need, then how an SDP offer is raised to it. The others cover the
 * estimator's floor, the source size and the reuse of a previous plan's size.
 */
#include <gtest/gtest.h>

#include "Vesk_Desktop_Host/session/SessionMediaRules.h"
#include "core/media/live/VideoStreamPlanner.h"

namespace vesk::host {
namespace {

using platform::webrtc::MediaKind;
using platform::webrtc::RtpCodecCapability;

RtpCodecCapability h264(int payloadType, std::string profileLevelID) {
  return RtpCodecCapability{MediaKind::video, "H264", 90'000, std::nullopt, payloadType,
                            {{"profile-level-id", std::move(profileLevelID)}}};
}

// Payload 3 is High (64) despite its upper-case hex, 2 is Main (4d), and 1 and 4 share 42e01f, so
// they stay in offered order. Payload 5 has a lower-case name and no profile, yet is kept, at the
// end.
TEST(SessionMediaRulesTest, H264RankingPrefersHighThenMainAndKeepsTies) {
  const std::vector<RtpCodecCapability> offered = {h264(1, "42e01f"), h264(2, "4d001f"), h264(3, "640C1F"),
                                                    h264(4, "42e01f"),
                                                    RtpCodecCapability{MediaKind::video, "h264", 90'000, {}, 5, {}}};
  std::vector<int> order;
  for (const auto& codec : rankedH264Codecs(offered)) order.push_back(*codec.preferredPayloadType);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 4, 5}));
}

// VP8 (96) goes, and with it the rtx whose apt names 96. The rtx for 102 stays behind its codec,
// and flexfec and red, which name no codec, follow in offered order.
TEST(SessionMediaRulesTest, CodecPreferencesKeepOnlyRepairCodecsOfH264) {
  const std::vector<RtpCodecCapability> all = {
      RtpCodecCapability{MediaKind::video, "VP8", 90'000, {}, 96, {}},
      RtpCodecCapability{MediaKind::video, "rtx", 90'000, {}, 97, {{"apt", "96"}}},
      h264(102, "42e01f"),
      RtpCodecCapability{MediaKind::video, "rtx", 90'000, {}, 103, {{"apt", "102"}}},
      RtpCodecCapability{MediaKind::video, "flexfec-03", 90'000, {}, 120, {}},
      RtpCodecCapability{MediaKind::video, "red", 90'000, {}, 116, {}},
  };
  std::vector<int> order;
  for (const auto& codec : makeVideoCodecPreferences(all, rankedH264Codecs(all))) {
    order.push_back(*codec.preferredPayloadType);
  }
  EXPECT_EQ(order, (std::vector<int>{102, 103, 120, 116}));
}

TEST(SessionMediaRulesTest, EstimatorFloor) {
  struct Case {
    std::int64_t minimum, maximum, expected;
  };
  // The floor is half the budget's minimum, raised to at least 500,000 and then held to the
  // maximum. A minimum of 999,999 halves to 499,999 and becomes 500,000; 3,000,000 halves to
  // 1,500,000, but a maximum of 1,000,000 wins.
  for (const auto& c : {Case{800'000, 2'000'000, 500'000}, Case{3'000'000, 1'000'000, 1'000'000},
                        Case{3'000'000, 8'000'000, 1'500'000}, Case{999'999, 8'000'000, 500'000},
                        Case{1'000'000, 8'000'000, 500'000}, Case{2'000'000, 8'000'000, 1'000'000},
                        Case{600'000, 8'000'000, 500'000}}) {
    SCOPED_TRACE(c.minimum);
    media::VideoEncoderBitrateBudget budget;
    budget.minimum = c.minimum;
    budget.maximum = c.maximum;
    EXPECT_EQ(estimatorMinimumBitrateBps(budget), c.expected);
  }
}

TEST(SessionMediaRulesTest, SourcePixelSizeFollowsTheDisplayOrientation) {
  struct Case {
    const char* name;
    SessionDisplay display;
    media::VideoPixelSize expected;
  };
  // The mode gives the pixel counts and the bounds give the orientation: 3840x2160 with bounds of
  // 1080x1920 is turned to 2160x3840. Without a mode the bounds' own size is used.
  const std::vector<Case> cases = {
      {"portrait display, landscape mode", {1, 3840, 2160, {0, 0, 1080, 1920}}, {2160, 3840}},
      {"landscape both", {1, 3840, 2160, {0, 0, 1920, 1080}}, {3840, 2160}},
      {"no mode", {1, std::nullopt, std::nullopt, {0, 0, 1512, 982}}, {1512, 982}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sourcePixelSize(c.display), c.expected);
  }
}

TEST(SessionMediaRulesTest, StabilisedPlanKeepsNearlyEqualSizes) {
  const auto previous = media::VideoStreamPlanner::plan(media::VideoStreamProfile::balanced, 1920, 1080);
  auto close = previous;
  close.captureSize = {1918, 1080};
  EXPECT_EQ(stabilisedVideoStreamPlan(close, previous).captureSize, (media::VideoPixelSize{1920, 1080}));
  // Seven pixels off in both dimensions still counts as the same size (1920 - 1913 and 1080 -
  // 1073); the next case is 8 off in width and takes the new size.
  auto sevenApart = previous;
  sevenApart.captureSize = {1913, 1073};
  EXPECT_EQ(stabilisedVideoStreamPlan(sevenApart, previous).captureSize, (media::VideoPixelSize{1920, 1080}));
  auto far = previous;
  far.captureSize = {1912, 1080};
  EXPECT_EQ(stabilisedVideoStreamPlan(far, previous).captureSize, (media::VideoPixelSize{1912, 1080}));
  // Only 2 pixels off, but the frame rate differs from the previous plan, so the old size is not
  // carried over.
  auto otherRate = close;
  otherRate.maximumFPS = 30;
  EXPECT_EQ(stabilisedVideoStreamPlan(otherRate, previous).captureSize, (media::VideoPixelSize{1918, 1080}));
  EXPECT_EQ(stabilisedVideoStreamPlan(close, std::nullopt), close);
}

TEST(SessionMediaRulesTest, NegotiatedProfileLevelIDsInCodecOrder) {
  platform::webrtc::RtpParameters parameters;
  // The rtx entry and the H.264 entry without a profile-level-id contribute nothing, so four
  // codecs yield two ids. The payload type comes before the clock rate here, unlike in
  // RtpCodecCapability.
  parameters.codecs = {{MediaKind::video, "H264", 102, 90'000, std::nullopt, {{"profile-level-id", "42e01f"}}},
                       {MediaKind::video, "rtx", 103, 90'000, std::nullopt, {{"apt", "102"}}},
                       {MediaKind::video, "h264", 104, 90'000, std::nullopt, {}},
                       {MediaKind::video, "H264", 106, 90'000, std::nullopt, {{"profile-level-id", "640c1f"}}}};
  EXPECT_EQ(negotiatedH264ProfileLevelIDs(parameters), (std::vector<std::string>{"42e01f", "640c1f"}));
}

TEST(SessionMediaRulesTest, H264LevelCoversCaptureSizeAndFrameRate) {
  struct Case {
    std::int64_t width, height, fps;
    int level;
  };
  // Levels are in hex, so 0x1f is 3.1 and 0x34 is 5.2. 1920x1080 is 120x68 = 8160 macroblocks:
  // 244,800 a second at 30 fps fits level 4.0, while 481,440 at 59 fps needs 4.2. 8192x64 is small
  // in area, but its width of 512 macroblocks calls for 5.1. 7680x4320 exceeds 5.2 and gets 5.2,
  // the highest level returned here.
  const Case cases[] = {
      {1280, 720, 30, 0x1f}, {640, 360, 60, 0x1f},  {1280, 720, 60, 0x20},  {1920, 1080, 30, 0x28},
      {1920, 1080, 59, 0x2a}, {1920, 1080, 60, 0x2a}, {2560, 1440, 60, 0x33}, {3840, 2160, 60, 0x34},
      {7680, 4320, 60, 0x34}, {8192, 64, 1, 0x33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.fps));
    EXPECT_EQ(h264LevelIdc(media::VideoPixelSize{c.width, c.height}, c.fps), c.level);
  }
}

TEST(SessionMediaRulesTest, OfferedH264LevelsRiseToThePlanAndNothingElseChanges) {
  // Payload 102 appears under both video and audio, so matching by number alone would alter the
  // Opus line too. Payload 104 already offers 0x34, above the 0x2a that 1080p60 needs, and must
  // keep its own letter case.
  const std::string offer =
      "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102 103 104\r\na=rtpmap:102 H264/90000\r\n"
      "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
      "a=rtpmap:103 rtx/90000\r\na=fmtp:103 apt=102\r\na=rtpmap:104 h264/90000\r\n"
      "a=fmtp:104 Profile-Level-Id=42E034;packetization-mode=0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 102\r\na=rtpmap:102 opus/48000/2\r\n"
      "a=fmtp:102 profile-level-id=42e01f\r\n";
  media::VideoStreamPlan plan;
  plan.captureSize = {1920, 1080};
  plan.maximumFPS = 60;
  const std::string expected =
      "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102 103 104\r\na=rtpmap:102 H264/90000\r\n"
      "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e02a\r\n"
      "a=rtpmap:103 rtx/90000\r\na=fmtp:103 apt=102\r\na=rtpmap:104 h264/90000\r\n"
      "a=fmtp:104 Profile-Level-Id=42E034;packetization-mode=0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 102\r\na=rtpmap:102 opus/48000/2\r\n"
      "a=fmtp:102 profile-level-id=42e01f\r\n";
  EXPECT_EQ(coverH264SendLevel(offer, plan), expected);
  // 720p at 30 fps needs 0x1f, which 42e01f already offers, so the text must come back unchanged.
  plan.captureSize = {1280, 720};
  plan.maximumFPS = 30;
  EXPECT_EQ(coverH264SendLevel(offer, plan), offer);
}

}  // namespace
}  // namespace vesk::host
