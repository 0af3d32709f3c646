// Release compatibility, capability negotiation and the host's own capabilities.

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "wire/HostCapabilities.h"
#include "wire/VeskCapabilities.h"
#include "wire/VeskEndpointKind.h"
#include "wire/VeskPeerReleaseAuthority.h"
#include "wire/VeskProtocolNegotiator.h"

namespace vesk::wire {
namespace {

using Decision = VeskPeerReleaseDecision;
constexpr auto pad = VeskEndpointKind::pad;
constexpr auto host = VeskEndpointKind::host;

// Verify that each test of the decision settles its case in the documented order.
TEST(ReleaseDecisionTest, DecisionTable) {
  struct Case {
    const char* name;
    VeskPeerReleaseIdentity local;
    // Empty stands for a peer whose Capabilities gave no usable identity, as peerReleaseIdentity
    // returns it.
    std::optional<VeskPeerReleaseIdentity> peer;
    std::uint32_t minor;
    Decision expected;
  };
  // The fields are kind, build and lowest accepted peer build. This host therefore needs a pad of
  // build 400 or more, and the pad must accept build 500.
  const VeskPeerReleaseIdentity local{host, 500, 400};
  // The checks run in this order: the local identity, a minor below 9, the peer's identity, the
  // local build against the peer's minimum, then the peer's build against the local minimum. With
  // peer {pad, 399, 501} both ends are too old, but 500 < 501 is tested first, so the local end
  // updates. Without a peer identity, the kind to update is the opposite of the local kind.
  const Case cases[] = {
      {"old peer without identity", local, std::nullopt, 8, Decision::updatePeer(pad)},
      {"old peer identity is ignored", local, VeskPeerReleaseIdentity{pad, 1000, 100}, 8,
       Decision::updatePeer(pad)},
      {"local build 0 is refused before the minor", {host, 0, 400}, std::nullopt, 8,
       Decision::invalidPeerIdentity()},
      {"local minimum 0", {host, 500, 0}, VeskPeerReleaseIdentity{pad, 1000, 100}, 20,
       Decision::invalidPeerIdentity()},
      {"negative local build", {host, -1, 400}, VeskPeerReleaseIdentity{pad, 1000, 100}, 20,
       Decision::invalidPeerIdentity()},
      {"minor 9 is the first with an identity", local, VeskPeerReleaseIdentity{pad, 1000, 100}, 9,
       Decision::compatible()},
      {"no identity at minor 20", local, std::nullopt, 20, Decision::invalidPeerIdentity()},
      {"two hosts", local, VeskPeerReleaseIdentity{host, 1000, 100}, 20,
       Decision::invalidPeerIdentity()},
      {"peer minimum 0", local, VeskPeerReleaseIdentity{pad, 1000, 0}, 20,
       Decision::invalidPeerIdentity()},
      {"peer build 0", local, VeskPeerReleaseIdentity{pad, 0, 100}, 20,
       Decision::invalidPeerIdentity()},
      {"local older than the peer accepts", local, VeskPeerReleaseIdentity{pad, 1000, 501}, 20,
       Decision::updateLocal(host)},
      {"local equal to the peer's minimum", local, VeskPeerReleaseIdentity{pad, 1000, 500}, 20,
       Decision::compatible()},
      {"peer older than the local end accepts", local, VeskPeerReleaseIdentity{pad, 399, 100}, 20,
       Decision::updatePeer(pad)},
      {"peer equal to the local minimum", local, VeskPeerReleaseIdentity{pad, 400, 100}, 20,
       Decision::compatible()},
      {"both too old: the local end updates", local, VeskPeerReleaseIdentity{pad, 399, 501}, 20,
       Decision::updateLocal(host)},
      {"a pad judging a host", {pad, 10, 10}, VeskPeerReleaseIdentity{host, 5, 5}, 20,
       Decision::updatePeer(host)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VeskPeerReleaseAuthority::decideRelease(c.local, c.peer, c.minor), c.expected);
  }
}

TEST(ReleaseDecisionTest, DecisionsCompareByCaseAndKind) {
  // The first pair differs only in kind and the second only in case, so equality must look at
  // both.
  EXPECT_NE(Decision::updateLocal(host), Decision::updateLocal(pad));
  EXPECT_NE(Decision::updateLocal(pad), Decision::updatePeer(pad));
  EXPECT_EQ(Decision::compatible(), Decision::compatible());
}

TEST(ReleaseDecisionTest, EndReasons) {
  // The reason names the kind of endpoint that has to update, not local or peer, so it reads the
  // same at both ends. A compatible decision has no reason, since the session goes on.
  EXPECT_EQ(releaseEndReason(Decision::updateLocal(host)), "update_host");
  EXPECT_EQ(releaseEndReason(Decision::updatePeer(pad)), "update_pad");
  EXPECT_EQ(releaseEndReason(Decision::invalidPeerIdentity()), "invalid_peer_identity");
  EXPECT_EQ(releaseEndReason(Decision::compatible()), std::nullopt);
}

TEST(ReleaseDecisionTest, PeerIdentityFromReceivedCapabilities) {
  VeskWire_Capabilities capabilities;
  capabilities.set_client_kind(CLIENT_KIND_PAD);
  capabilities.set_client_build(1000);
  capabilities.set_minimum_peer_build(100);
  EXPECT_EQ(peerReleaseIdentity(capabilities), (VeskPeerReleaseIdentity{pad, 1000, 100}));

  VeskWire_Capabilities zero = capabilities;
  // Zero passes the conversion unchanged. Refusing it is left to decideRelease, which answers with
  // an invalid identity.
  zero.set_client_build(0);
  EXPECT_EQ(peerReleaseIdentity(zero), (VeskPeerReleaseIdentity{pad, 0, 100}));

  VeskWire_Capabilities largest = capabilities;
  // 2^63 - 1 is the largest value a signed 64-bit build can hold. One more, tested next, must give
  // no identity; a plain cast would turn it into a negative build.
  largest.set_client_build((std::uint64_t{1} << 63) - 1);
  EXPECT_TRUE(peerReleaseIdentity(largest).has_value());

  VeskWire_Capabilities tooLarge = capabilities;
  tooLarge.set_client_build(std::uint64_t{1} << 63);
  EXPECT_EQ(peerReleaseIdentity(tooLarge), std::nullopt);
  // Minor 9 matters here: from it on, a missing identity is invalid, whereas minor 8 would ask the
  // pad to update.
  EXPECT_EQ(VeskPeerReleaseAuthority::decideRelease({host, 500, 400}, peerReleaseIdentity(tooLarge), 9),
            Decision::invalidPeerIdentity());
  // Starting again from the valid message leaves the minimum as the only value out of range.
  tooLarge = capabilities;
  tooLarge.set_minimum_peer_build(std::uint64_t{1} << 63);
  EXPECT_EQ(peerReleaseIdentity(tooLarge), std::nullopt);

  for (const int kind : {0, 3, -1}) {
    SCOPED_TRACE(kind);
    VeskWire_Capabilities unknownKind = capabilities;
    unknownKind.set_client_kind(static_cast<VeskWire_ClientKind>(kind));
    EXPECT_EQ(peerReleaseIdentity(unknownKind), std::nullopt);
  }
}

TEST(ReleaseDecisionTest, EndpointKindConversionsAndJson) {
  EXPECT_EQ(wireClientKind(pad), CLIENT_KIND_PAD);
  EXPECT_EQ(wireClientKind(host), CLIENT_KIND_HOST);
  EXPECT_EQ(endpointKind(CLIENT_KIND_UNSPECIFIED), std::nullopt);
  EXPECT_EQ(endpointKind(CLIENT_KIND_HOST), host);

  EXPECT_EQ(nlohmann::json(pad).dump(), "\"pad\"");
  EXPECT_EQ(nlohmann::json::parse("\"pad\"").get<VeskEndpointKind>(), pad);
  EXPECT_EQ(nlohmann::json::parse("\"host\"").get<VeskEndpointKind>(), host);
  // Matching is exact, including case. Falling back to some kind would turn a damaged value into a
  // plausible endpoint, so the conversion has to throw.
  for (const char* text : {"\"Pad\"", "\"HOST\"", "\"\"", "1", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(nlohmann::json::parse(text).get<VeskEndpointKind>(), nlohmann::json::type_error);
  }
}

TEST(NegotiationTest, NegotiationTable) {
  const VeskCapabilities all(~std::uint64_t{0});
  struct Case {
    const char* name;
    std::uint32_t major;
    std::uint32_t minor;
    VeskCapabilities remote;
    ProtocolCompatibility expected;
  };
  // The minor is the smaller of both sides, so 25 becomes 20 and 7 stays 7. The capabilities are
  // the bits both sides have: all ones against the host's set leaves 0x3e7bf7ff. A different major
  // ends the comparison at once and reports the local number first, then the remote one.
  const Case cases[] = {
      {"another major", 2, 5, all, ProtocolCompatibility::incompatibleMajor(1, 2)},
      {"major 0", 0, 20, all, ProtocolCompatibility::incompatibleMajor(1, 0)},
      {"newer minor is capped, bits 11 and 18 never negotiated", 1, 25, all,
       ProtocolCompatibility::compatible(20, VeskCapabilities(0x3e7bf7ff))},
      {"older minor is kept", 1, 7, all,
       ProtocolCompatibility::compatible(7, VeskCapabilities(0x3e7bf7ff))},
      {"detail plane alone negotiates nothing", 1, 20, VeskCapabilities::detailPlane,
       ProtocolCompatibility::compatible(20, VeskCapabilities())},
      {"baseline exactly", 1, 20, VeskCapabilities(0x7f),
       ProtocolCompatibility::compatible(20, VeskCapabilities(0x7f))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = VeskProtocolNegotiator::negotiate(c.major, c.minor,
                                                          VeskCapabilities::hostSupported, c.remote);
    EXPECT_EQ(result, c.expected);
  }
  // The result is compatible even though no bits are shared. Negotiation doesn't enforce the
  // baseline, so the caller must check requiredBaseline separately before going on.
  const auto baselineOnly = VeskProtocolNegotiator::negotiate(1, 20, VeskCapabilities::hostSupported,
                                                              VeskCapabilities::detailPlane);
  EXPECT_FALSE(baselineOnly.capabilities.contains(VeskCapabilities::requiredBaseline));
  EXPECT_FALSE(VeskCapabilities(0x7f).contains(VeskCapabilities::clipboard));
}

TEST(NegotiationTest, ResultsCompareByCaseAndPayload) {
  EXPECT_NE(ProtocolCompatibility::compatible(20, VeskCapabilities(1)),
            ProtocolCompatibility::compatible(20, VeskCapabilities(2)));
  // Swapping the local and remote numbers gives a different result, so the order of the arguments
  // carries meaning.
  EXPECT_NE(ProtocolCompatibility::incompatibleMajor(1, 2),
            ProtocolCompatibility::incompatibleMajor(2, 1));
}

TEST(CapabilitiesTest, NamedBitsAndSets) {
  EXPECT_EQ(VeskCapabilities::hostSupported.rawValue, 0x3e7bf7ffu);
  // The two host sets differ by 0x800, which is bit 11, the detail plane.
  EXPECT_EQ(VeskCapabilities::hostSupportedWithDetailPlane.rawValue, 0x3e7bffffu);
  EXPECT_EQ(VeskCapabilities::requiredBaseline.rawValue, 0x7fu);
  EXPECT_EQ(VeskCapabilities::committedText.rawValue, 0x2000000u);
  EXPECT_EQ(VeskCapabilities::systemGestureResults.rawValue, 0x20000000u);
  const VeskCapabilities set{VeskCapabilities::clipboard, VeskCapabilities::spaces};
  // The list is combined by OR: 0x4000000 | 0x10000, bits 26 and 16.
  EXPECT_EQ(set.rawValue, 0x4010000u);
  EXPECT_TRUE(set.contains(VeskCapabilities::spaces));
  EXPECT_TRUE(set.isSubset(VeskCapabilities::hostSupported));
  EXPECT_EQ(set.subtracting(VeskCapabilities::spaces), VeskCapabilities::clipboard);
}

TEST(CapabilitiesTest, JsonIsTheRawValueAsOneUnsignedInteger) {
  EXPECT_EQ(nlohmann::json(VeskCapabilities::hostSupported).dump(), "1048311807");
  EXPECT_EQ(nlohmann::json::parse("1048311807").get<VeskCapabilities>(),
            VeskCapabilities::hostSupported);
  // 2^64 - 1 fits neither a signed 64-bit integer nor exactly in a double, so reading through
  // either would lose bits.
  EXPECT_EQ(nlohmann::json::parse("18446744073709551615").get<VeskCapabilities>().rawValue,
            ~std::uint64_t{0});
  // The JSON library would by itself convert -1 or 1.5 to an unsigned number without complaint.
  // The conversion must therefore check the stored type before it reads.
  for (const char* text : {"-1", "1.5", "\"1\"", "[1]", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(nlohmann::json::parse(text).get<VeskCapabilities>(), nlohmann::json::type_error);
  }
}

TEST(HostCapabilitiesTest, TheHostsOwnCapabilities) {
  const VeskWire_Capabilities own = hostCapabilities(120, 0);
  EXPECT_EQ(own.bits(), 0x3E7BF7FFu);
  EXPECT_EQ(own.max_width(), 4096u);
  EXPECT_EQ(own.max_height(), 4096u);
  EXPECT_EQ(own.max_fps(), 60u);
  // ASSERT stops the test here if the list is empty, because reading element 0 below would then be
  // out of range.
  ASSERT_EQ(own.video_codecs_size(), 1);
  EXPECT_EQ(own.video_codecs(0), "H264");
  EXPECT_EQ(own.client_kind(), CLIENT_KIND_HOST);
  EXPECT_EQ(own.client_build(), 120u);
  EXPECT_EQ(own.minimum_peer_build(), 1u) << "a configured minimum of 0 is raised to 1";

  // A negative build becomes 0 instead of wrapping to a huge unsigned number. A peer that receives
  // 0 refuses it as an invalid identity.
  EXPECT_EQ(hostCapabilities(-5, std::nullopt).client_build(), 0u);
  // An absent minimum gives 1, just as 0 does, because decideRelease rejects a minimum of 0.
  EXPECT_EQ(hostCapabilities(1, std::nullopt).minimum_peer_build(), 1u);
  EXPECT_EQ(hostCapabilities(1, 250).minimum_peer_build(), 250u);
  EXPECT_GE(hostBuildNumber(), 1);
}

}  // namespace
}  // namespace vesk::wire
