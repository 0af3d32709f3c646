/*
 * Checks two parts of the video setup by plain calls, without a connection: the encoder hook's
 * scaling of a requested bitrate, and the choice of auxiliary codecs that accompany the preferred
 * ones. The codec tests build capabilities with a small helper and compare whole entries, so both
 * the selection and its order count.
 */
#include <gtest/gtest.h>

#include "Vesk_Desktop_Host/capture/ProductVideoEncoderHook.h"
#include "Vesk_Desktop_Host/capture/VideoCodecPreferences.h"

namespace vesk::host {
namespace {

using platform::webrtc::RtpCodecCapability;

RtpCodecCapability codec(std::string name, std::optional<int> payloadType = std::nullopt,
                         std::map<std::string, std::string> parameters = {}) {
  RtpCodecCapability capability;
  capability.name = std::move(name);
  capability.preferredPayloadType = payloadType;
  capability.parameters = std::move(parameters);
  return capability;
}

TEST(ProductVideoEncoderHookTest, EveryRequestedRateReachesTheStockEncoderAtSixtyFivePercent) {
  const ProductVideoEncoderHook hook;
  struct Case {
    std::uint32_t requested, expected;
  };
  // The result is rounded down: 1001 gives 650.65 and so 650, and 1 gives 0. The largest 32-bit
  // rate is here because multiplying it by 65 before dividing by 100 would overflow 32 bits.
  for (const Case& c : {Case{2000, 1300}, Case{1001, 650}, Case{0, 0}, Case{1, 0}, Case{28'000'000, 18'200'000},
                        Case{4'294'967'295u, 2'791'728'741u}}) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(hook.encoderBitrate(c.requested), c.expected);
  }
  EXPECT_NE(ProductVideoEncoderHook::make(), nullptr);
}

TEST(VideoCodecPreferencesTest, KeepsRetransmissionOnlyForKeptPayloadTypesAndAllRedundancy) {
  const std::vector<RtpCodecCapability> all = {
      codec("H264", 96), codec("rtx", 97, {{"apt", "96"}}), codec("H264", 98), codec("rtx", 99, {{"apt", "98"}}),
      codec("rtx", 101, {{"apt", "100"}}), codec("VP8", 100), codec("red", 102), codec("ulpfec", 103),
      codec("flexfec-03", 104)};
  const auto result = VideoCodecPreferences::makeVideoCodecPreferences(all, {codec("H264", 96)});
  // Only rtx 97 points at the kept payload type 96; 99 and 101 repair 98 and 100, which were not
  // chosen. The preferred H264 entry itself is not returned, so a caller has to put it in front.
  const std::vector<RtpCodecCapability> expected = {all[1], all[6], all[7], all[8]};
  EXPECT_EQ(result, expected);
}

TEST(VideoCodecPreferencesTest, NamesAreComparedInLowerCase) {
  const std::set<std::string> kept = {"96"};
  struct Case {
    RtpCodecCapability capability;
    bool kept;
  };
  // An rtx entry is dropped only when its apt names a payload type outside the kept set; without
  // an apt it stays. Redundancy names must match in full apart from case, so flexfec without its
  // suffix is refused.
  const Case cases[] = {
      {codec("RTX"), true},                            // no parameters
      {codec("Rtx", 97, {{"x-google", "1"}}), true},   // no apt
      {codec("rtx", 97, {{"apt", "96"}}), true},
      {codec("rtx", 97, {{"apt", "098"}}), false},
      {codec("RED"), true},
      {codec("ULPFEC"), true},
      {codec("FlexFEC-03"), true},
      {codec("flexfec"), false},
      {codec("H264", 96), false},
      {codec("AV1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capability.name);
    EXPECT_EQ(VideoCodecPreferences::keepsAuxiliaryCodec(c.capability, kept), c.kept);
  }
  EXPECT_TRUE(VideoCodecPreferences::makeVideoCodecPreferences({codec("rtx", 97, {{"apt", "96"}})}, {}).empty());
}

}  // namespace
}  // namespace vesk::host
