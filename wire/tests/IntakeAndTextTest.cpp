// The path a received Capabilities takes through the protocol layer, and the text measures
// validation relies on.

#include <unicode/uchar.h>

#include <gtest/gtest.h>

#include "wire/EnvelopeConstruction.h"
#include "wire/EnvelopeValidation.h"
#include "wire/HostCapabilities.h"
#include "wire/UnicodeText.h"
#include "wire/VeskPeerReleaseAuthority.h"
#include "wire/VeskProtocolNegotiator.h"
#include "wire/tests/WireTestSupport.h"

namespace vesk::wire {
namespace {

using testing::hexBytes;
using testing::hexText;

// Verify that a tablet's Capabilities, as bytes, leads to the host's answer, as bytes.
TEST(IntakeTest, CapabilitiesInHostCapabilitiesOut) {
  // Envelope: major 1, minor 20, session 00..0F, sequence 1, clock 1000 µs, bits 0x7f, and
  // capabilities {bits 0x3e7bffff, client_kind pad, client_build 300, minimum_peer_build 120}.
  const std::string received = hexBytes(
      "08 01 10 14 1A 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 20 01 28 E8 07 38 7F"
      " A2 01 0D 08 FF FF EF F3 03 30 01 38 AC 02 40 78");
  auto envelope = VeskWire_Envelope::decode(received);
  ASSERT_TRUE(envelope.ok());
  ASSERT_TRUE(validateEnvelope(*envelope).ok());
  ASSERT_EQ(envelope->payloadCase(), Envelope::kCapabilities);

  const VeskWire_Capabilities& theirs = envelope->capabilities();
  const auto negotiated = VeskProtocolNegotiator::negotiate(
      envelope->protocolMajor(), envelope->protocolMinor(), VeskCapabilities::hostSupported,
      VeskCapabilities(theirs.bits()));
  ASSERT_EQ(negotiated.compatibility, ProtocolCompatibility::Case::compatible);
  EXPECT_EQ(negotiated.negotiatedMinor, 20u);
  EXPECT_EQ(negotiated.capabilities, VeskCapabilities::hostSupported);
  EXPECT_TRUE(negotiated.capabilities.contains(VeskCapabilities::requiredBaseline));

  const auto decision = VeskPeerReleaseAuthority::decideRelease(
      {VeskEndpointKind::host, 150, 100}, peerReleaseIdentity(theirs), envelope->protocolMinor());
  ASSERT_EQ(decision, VeskPeerReleaseDecision::compatible());

  const auto session = uuidFromSessionIdentifier(envelope->sessionUuid());
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->uppercaseString(), "00010203-0405-0607-0809-0A0B0C0D0E0F");
  const auto answer = makeEnvelope(*session, 1, 2000, 0, VeskCapabilities::hostSupported,
                                   hostCapabilities(150, 100));
  ASSERT_TRUE(validateEnvelope(answer).ok());
  // bits 0x3e7bf7ff, 4096 x 4096, 60 fps, "H264", host, build 150 (96 01), minimum 100 (64).
  EXPECT_EQ(hexText(answer.encoded().value()),
            "08 01 10 14 1A 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 20 01 28 D0 0F"
            " 38 FF EF EF F3 03 A2 01 1B 08 FF EF EF F3 03 10 80 20 18 80 20 20 3C 2A 04 48 32"
            " 36 34 30 02 38 96 01 40 64");
}

TEST(IntakeTest, MissingBaselineEndsWithItsReason) {
  const auto negotiated = VeskProtocolNegotiator::negotiate(
      1, 20, VeskCapabilities::hostSupported, VeskCapabilities::detailPlane);
  EXPECT_FALSE(negotiated.capabilities.contains(VeskCapabilities::requiredBaseline));
  VeskWire_SessionControl end;
  end.set_kind(SESSION_CONTROL_KIND_END);
  end.set_reason("missing_required_capability");
  const auto envelope = makeEnvelope(UUID(), 2, 3, 0, VeskCapabilities::hostSupported, end);
  EXPECT_TRUE(validateEnvelope(envelope).ok());
}

// The control-character table must match the system's character database.
TEST(UnicodeTextTest, ControlAndFormatTableMatchesICU) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    const bool expected = type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
    if (isControlOrFormatScalar(c) != expected) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
      return;
    }
  }
}

TEST(UnicodeTextTest, Utf16Length) {
  EXPECT_EQ(utf16Length(""), 0u);
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("\xE3\x81\x82"), 1u);         // あ
  EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80"), 2u);     // an emoji takes a surrogate pair
  EXPECT_EQ(utf16Length("\x80\x80\x80"), 0u);         // malformed: lead bytes only
  // Long enough for the eight-byte steps, with scalars straddling their edges.
  std::string mixed;
  std::size_t expected = 0;
  for (int i = 0; i < 50; ++i) {
    mixed += "a\xE3\x81\x82\xF0\x9F\x98\x80\xC3\xA9";  // 1 + 1 + 2 + 1 units
    expected += 5;
  }
  EXPECT_EQ(utf16Length(mixed), expected);
  EXPECT_EQ(utf16Length(mixed.substr(1)), expected - 1);
}

TEST(UnicodeTextTest, ControlCharactersInText) {
  EXPECT_TRUE(isFreeOfControlCharacters("Desktop 1"));
  EXPECT_FALSE(isFreeOfControlCharacters(std::string("a\0b", 3)));
  EXPECT_FALSE(isFreeOfControlCharacters("\xC2\x85"));          // NEL, a C1 control
  EXPECT_FALSE(isFreeOfControlCharacters("\xF3\xA0\x80\x81"));  // language tag
  EXPECT_FALSE(isFreeOfControlCharacters("\xC0\xAF"));          // overlong form
  EXPECT_FALSE(isFreeOfControlCharacters("\xED\xA0\x80"));      // surrogate
}

}  // namespace
}  // namespace vesk::wire
