#include <gtest/gtest.h>

#include "Vesk_Desktop_Host/session/tests/SessionTestFixture.h"
#include "Vesk_Desktop_Host/session/tests/WebRTCHostSessionInspection.h"

namespace vesk::host::testing {
namespace {

using namespace std::chrono_literals;

// Verify that the session attaches the detail-plane coordinator at start and resets it at stop,
// and that with the host's own capabilities the "detail-reliable" channel is never opened: not
// for a peer that offers the detail plane, not once connected, not with the detail feature asked
// for.
TEST_F(SessionTest, TheHostNeverOpensTheDetailChannel) {
  auto r = request();
  r.features = media::FusionFeatures::all;
  ASSERT_TRUE(run(session->start(r)).ok());
  const std::uint64_t attached = inspect(session).detailFusionCoordinator().lifecycle();
  EXPECT_GE(attached, 2u);

  session->onConnectionChange(peer()->id(), platform::webrtc::PeerConnectionState::connected);
  receiver->hooks().onCapabilitiesNegotiated(wire::VeskCapabilities{~0ull});
  receiver->hooks().onDetailPlaneAck(1, true);
  executor.advance(5s);

  EXPECT_EQ(peer()->dataChannel("detail-reliable"), nullptr);
  EXPECT_FALSE(inspect(session).detailFusionCoordinator().hasSnapshotTask());
  EXPECT_FALSE(inspect(session).detailFusionCoordinator().planeActive());
  const auto reasons = inspect(session).detailFusionCoordinator().makeReadiness().blockReasons();
  EXPECT_TRUE(reasons.contains(media::DetailSessionBlockReason::localCapabilityMissing));
  EXPECT_TRUE(reasons.contains(media::DetailSessionBlockReason::temporalFenceUnavailable));
  EXPECT_FALSE(reasons.contains(media::DetailSessionBlockReason::peerCapabilityMissing));
  EXPECT_FALSE(reasons.contains(media::DetailSessionBlockReason::sessionUnavailable));

  run(session->stop());
  EXPECT_GT(inspect(session).detailFusionCoordinator().lifecycle(), attached);
  EXPECT_FALSE(inspect(session).detailFusionCoordinator().makeReadiness().sessionConnected);
}

}  // namespace
}  // namespace vesk::host::testing
