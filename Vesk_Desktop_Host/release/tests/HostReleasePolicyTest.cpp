#include "Vesk_Desktop_Host/release/HostReleasePolicy.h"

#include <gtest/gtest.h>

namespace vesk::host {
namespace {

// Verify that the released policy cuts every possible request exactly as the release subset does,
// announces no detail plane, requests no active RetinaFlow and keeps the fence closed, and that a
// default-made policy is that one: a host that forgets to pass its policy stays released.
TEST(HostReleasePolicyTest, TheReleasedPolicyIsTheReleaseSubsetAndKeepsEverythingElseClosed) {
  const HostReleasePolicy released = HostReleasePolicy::released();
  EXPECT_EQ(released, HostReleasePolicy{});
  for (unsigned raw = 0; raw <= 0xFFFF; ++raw) {
    const media::FusionFeatures requested(static_cast<std::uint16_t>(raw));
    ASSERT_EQ(released.sessionFeatures(requested), media::FusionFeatures::releaseSubset(requested)) << raw;
  }
  EXPECT_EQ(released.localCapabilities, wire::VeskCapabilities::hostSupported);
  EXPECT_FALSE(released.localCapabilities.contains(wire::VeskCapabilities::detailPlane));
  EXPECT_FALSE(released.requestsActiveRetinaFlow);
  EXPECT_FALSE(released.detailTemporalFenceReady);
}

// Verify that the test host's policy passes every request unchanged and opens each of the three
// switches the release keeps closed.
TEST(HostReleasePolicyTest, TheOpenedPolicyUsesEveryRequestedFeatureAndOpensTheDetailPlane) {
  const HostReleasePolicy opened = HostReleasePolicy::openedForTest();
  EXPECT_NE(opened, HostReleasePolicy::released());
  for (const std::uint16_t raw : {0x0000, 0x0013, 0x001F, 0xFFFF}) {
    EXPECT_EQ(opened.sessionFeatures(media::FusionFeatures(raw)), media::FusionFeatures(raw)) << raw;
  }
  EXPECT_EQ(opened.localCapabilities, wire::VeskCapabilities::hostSupportedWithDetailPlane);
  EXPECT_TRUE(opened.requestsActiveRetinaFlow);
  EXPECT_TRUE(opened.detailTemporalFenceReady);
}

}  // namespace
}  // namespace vesk::host
