// The detail plane over the real WebRTC stack: the host's coordinator (with the detail-plane
// capability and a temporal fence given through its seam) opens "detail-reliable" on a real peer
// connection, and the tablet side, running the detail rules of the receiving end, accepts every
// tile of the generation; the tiles' decoded pixels equal the captured frame's. Runs inside a
// network namespace with only loopback.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Vesk_Desktop_Host/capture/DetailFusionHostSessionCoordinator.h"
#include "Vesk_Desktop_Host/capture/tests/DetailTestScreens.h"
#include "core/media/detail/DetailPlaneManifest.h"
#include "core/media/detail/DetailTransportReceiver.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/compression/PortableLZFSE.h"
#include "platform/webrtc/LibWebRTC.h"
#include "platform/webrtc/tests/LoopbackNamespace.h"
#include "platform/webrtc/tests/LoopbackPeers.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using platform::webrtc::DataChannelState;
using platform::webrtc::PeerConnectionState;

// The five flags are, in order, feature flag, local capability, peer capability, health and
// session connected. All are on here, so the receiving end starts fully activated.
constexpr media::DetailTransportActivation kActive{true, true, true, true, true};

// The tablet's end of the detail channel: every message goes through the receiving rules.
class PadDetailEnd final : public platform::webrtc::DataChannelObserver {
 public:
  // The label is passed as a constant because the observer is attached to just that one channel.
  // Any result other than an accepted packet adds to `rejected`, so a single bad message shows up
  // in the test's final count instead of being dropped silently.
  void onMessage(platform::webrtc::DataChannelID, const platform::webrtc::DataChannelMessage& message) override {
    const media::DetailTransportReceiveResult result = receiver.receive("detail-reliable", message.binary, message.data);
    if (const auto* accepted = std::get_if<media::DetailTransportAcceptedPacket>(&result)) {
      packets.push_back(accepted->packet);
    } else {
      ++rejected;
    }
  }

  // The receiver has to be told the viewport and given a manifest before tiles arrive; the
  // plane-state callback in the test does both.
  media::DetailTransportReceiver receiver{kActive};
  std::vector<media::DetailTilePacket> packets;
  int rejected = 0;
};

class DetailRealStackLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so no peer connection is
    // created outside the isolated namespace.
    if (!platform::webrtc::testing::onlyLoopbackPresent()) GTEST_SKIP() << "needs a network namespace with only loopback";
  }

  // Runs the executor on real time: its clock follows the wall clock, so the run's polls and
  // pauses take as long as they say.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // Returns true as soon as `done` holds after a round of executor work. The executor runs only
    // on the calling thread, so nothing posted to it makes progress between two calls of this
    // method.
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    while (std::chrono::steady_clock::now() - start < limit) {
      const auto now = std::chrono::steady_clock::now();
      // The clock moves by the measured time, not by the 2 ms of the sleep: if a round took 7 ms,
      // the executor's clock advances 7 ms as well.
      executor_.advance(std::chrono::duration_cast<std::chrono::microseconds>(now - last));
      last = now;
      executor_.runUntilIdle();
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    // One last check after the limit catches a condition that became true during the final sleep.
    return done();
  }

  runtime::ManualExecutor executor_;
  platform::compression::PortableLZFSE lzfse_;
  // Declared before `scopedLog_`, which is built from it; members are initialised in declaration
  // order and destroyed in reverse.
  std::shared_ptr<runtime::TestLogSink> log_ = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scopedLog_{log_};
};

TEST_F(DetailRealStackLoopbackTest, ThePadAcceptsEveryTileOfAGenerationWithTheCapturedPixels) {
  using namespace platform::webrtc;
  auto hostFactory = createLibWebRTCPeerConnectionFactory({&executor_, nullptr, nullptr, true, nullptr, {}});
  auto padFactory = createLibWebRTCPeerConnectionFactory({&executor_, nullptr, nullptr, true, nullptr, {}});
  ASSERT_TRUE(hostFactory.ok() && padFactory.ok());
  auto host = platform::webrtc::testing::LoopbackPeer::make(executor_);
  auto pad = platform::webrtc::testing::LoopbackPeer::make(executor_);
  // These are raw pointers in both directions, so both peers must stay alive while either can
  // still call the other.
  host->other = pad.get();
  pad->other = host.get();
  PeerConnectionConfiguration configuration;
  configuration.bundlePolicy = BundlePolicy::maxBundle;
  auto hostConnection = (*hostFactory)->createPeerConnection(configuration, host);
  auto padConnection = (*padFactory)->createPeerConnection(configuration, pad);
  ASSERT_TRUE(hostConnection.ok() && padConnection.ok());
  host->connection = *hostConnection;
  pad->connection = *padConnection;
  DataChannelInit reliableInit;
  // A data channel must exist before the offer is made, or the offer has no data section. Once
  // that section is negotiated, the detail channel can be opened later without another round of
  // negotiation.
  auto reliable = host->connection->createDataChannel("control-reliable", reliableInit);
  ASSERT_TRUE(reliable.ok());
  std::shared_ptr<DataChannel> control = *reliable;

  auto negotiating = platform::webrtc::testing::negotiate(host, pad);
  negotiating.start(executor_);
  ASSERT_TRUE(pumpUntil([&] { return negotiating.done(); }, 10s));
  ASSERT_EQ(negotiating.result(), "");
  ASSERT_TRUE(pumpUntil([&] { return host->state == PeerConnectionState::connected &&
                                       control->state() == DataChannelState::open; }, 15s));

  auto source = std::make_shared<testing::FakeDetailSnapshotSource>();
  // The 1280 × 720 size has to agree with the plan's capture size below and with the row stride of
  // 1280 used in the pixel comparison.
  source->frame = testing::textScreen(1280, 720, 9'000);
  source->retainedTimestamp = 9'000;
  DetailFusionHostEnvironment environment;
  // Both roles share one executor, pumped by this thread, so the coordinator's work and the
  // callback that writes to this function's locals need no locking.
  environment.mainExecutor = &executor_;
  environment.utilityExecutor = &executor_;
  environment.uptimeClock = &executor_.clock();
  environment.lzfse = &lzfse_;
  environment.thermalState = [] { return 0; };
  environment.localCapabilities = wire::VeskCapabilities::hostSupportedWithDetailPlane;
  environment.temporalFenceReady = true;
  DetailFusionHostSessionCoordinator coordinator(std::move(environment));

  auto padEnd = std::make_shared<PadDetailEnd>();
  std::optional<std::uint64_t> announced;
  std::int64_t announcedTiles = 0;
  // Set before `attach`, so that no announcement can be missed. A failed ASSERT in here leaves
  // only the lambda; `announced` then stays empty and the wait for it below fails too.
  coordinator.onPlaneState = [&](bool active, std::uint64_t generation, std::uint64_t epoch, std::int64_t width,
                                 std::int64_t height, std::int64_t tiles, std::int64_t pixels, std::int64_t bytes,
                                 const std::vector<media::DetailTileRegion>& regions) {
    if (!active) return;
    // What the tablet does with the manifest the control channel would carry.
    auto manifest = media::DetailPlaneManifest::make(epoch, generation, width, height, regions, pixels, bytes);
    ASSERT_TRUE(manifest.has_value());
    // The viewport comes first so that the manifest is checked against the epoch and size it was
    // made for.
    padEnd->receiver.updateViewport(epoch, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    ASSERT_TRUE(padEnd->receiver.acceptManifest(*manifest, executor_.nowMicros()).ok());
    // Written only after the manifest was accepted, so a value here means that the receiver is
    // ready for this generation's tiles.
    announced = generation;
    announcedTiles = tiles;
  };

  coordinator.attach(host->connection, source, std::weak_ptr<DataChannel>(), control, true);
  coordinator.setSessionConnected(true);
  coordinator.setPeerCapabilities(wire::VeskCapabilities::hostSupportedWithDetailPlane);
  coordinator.noteStatistics(6'666'667.0, 3'000'000.0);
  media::VideoStreamPlan plan;
  plan.captureSize = {1280, 720};
  plan.minimumBitrateBps = 1'000'000;
  coordinator.updatePlan(plan, 1, true);
  media::RetinaFlowDecision still;
  still.state = media::RetinaFlowState::detailRefinement;
  still.networkPressure = media::RetinaFlowNetworkPressure::normal;
  coordinator.noteContentDecision(still);
  // Nothing is pumped between `attach` and this check, so the channel must have been created
  // synchronously by the calls above.
  ASSERT_NE(coordinator.detailChannel(), nullptr);

  // The tablet sees the channel arrive, with the contract's protocol, unordered.
  ASSERT_TRUE(pumpUntil([&] { return pad->remoteChannels.contains("detail-reliable"); }, 10s));
  const auto padChannel = pad->remoteChannels.at("detail-reliable");
  EXPECT_EQ(padChannel->protocol(), "vesk-vdf1-v1");
  EXPECT_FALSE(padChannel->ordered());
  // The observer is in place before the acknowledgement below, so the receiving end is listening
  // by the time the host is told that the manifest arrived.
  padChannel->setObserver(padEnd, executor_);

  ASSERT_TRUE(pumpUntil([&] { return announced.has_value(); }, 10s))
      << "run records: " << ::testing::PrintToString(log_->texts()) << " snapshots " << source->snapshots;
  // With zero tiles the next wait would succeed at once and the pixel loop would compare nothing.
  ASSERT_GT(announcedTiles, 0);
  // Stands in for the tablet's reply to the manifest, which this test does not send over the
  // control channel.
  coordinator.noteAcknowledgement(*announced, true);
  ASSERT_TRUE(pumpUntil([&] { return static_cast<std::int64_t>(padEnd->packets.size()) == announcedTiles; }, 20s))
      << padEnd->packets.size() << " of " << announcedTiles << ", rejected " << padEnd->rejected;
  EXPECT_EQ(padEnd->rejected, 0);

  const media::LZFSECodec codec(lzfse_);
  // The channel is unordered, so each tile is placed by its own identity and not by its position
  // in the list.
  for (const auto& packet : padEnd->packets) {
    const auto& id = packet.identity();
    auto pixels = packet.decompressedPixels(codec);
    ASSERT_TRUE(pixels.ok());
    for (std::uint32_t row = 0; row < id.height; ++row) {
      // The frame has four bytes per pixel and no row padding. For a tile at (64, 64), row 1
      // starts at (65 × 1280 + 64) × 4 = byte 333,056. The decoded tile is packed to its own
      // width, so at width 64 the same row is bytes 256 to 511.
      const auto* expected = &source->frame.compactBGRA[((id.y + row) * 1280 + id.x) * 4];
      ASSERT_TRUE(std::equal(pixels->begin() + row * id.width * 4, pixels->begin() + (row + 1) * id.width * 4, expected))
          << "tile at " << id.x << "," << id.y;
    }
  }
  // The run ends after the last tile's pause, with the whole generation submitted.
  ASSERT_TRUE(pumpUntil([&] { return !coordinator.hasSnapshotTask(); }, 5s));
  EXPECT_TRUE(coordinator.planeActive());
  // Equal epochs mean that the finished run served the latest snapshot request and none is left
  // outstanding.
  EXPECT_EQ(coordinator.completedSnapshotRequestEpoch(), coordinator.snapshotRequestEpoch());
  EXPECT_TRUE(log_->contains("generation_submission_complete=true target_tiles=" + std::to_string(announcedTiles)));
  // The coordinator lets go of its session before the connections it was attached to are closed.
  coordinator.reset();
  host->connection->close();
  pad->connection->close();
  // The condition never holds, so this simply pumps for 200 ms, letting work posted by the closing
  // connections run while the locals it may refer to still exist.
  pumpUntil([] { return false; }, 200ms);
}

}  // namespace
}  // namespace vesk::host
