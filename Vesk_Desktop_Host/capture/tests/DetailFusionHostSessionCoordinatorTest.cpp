#include <gtest/gtest.h>

#include "Vesk_Desktop_Host/capture/DetailFusionHostSessionCoordinator.h"
#include "Vesk_Desktop_Host/capture/tests/DetailTestScreens.h"
#include "core/media/detail/DetailTilePacket.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/compression/PortableLZFSE.h"
#include "platform/webrtc/fake/FakeDataChannel.h"
#include "platform/webrtc/fake/FakePeerConnection.h"

namespace vesk::host {

// Reaches the run's private steps for the checks that need an exact interleaving.
class DetailFusionHostSessionCoordinatorProbe {
 public:
  static void withdrawUnacknowledged(DetailFusionHostSessionCoordinator& c, const DetailSnapshotRequest& r) {
    c.withdrawUnacknowledged(r);
  }
  static void announce(DetailFusionHostSessionCoordinator& c) {
    c.generation_ += 1;
    c.planeActive_ = true;
  }
};

namespace {

using namespace std::chrono_literals;
using platform::webrtc::DataChannelState;
using platform::webrtc::FakeDataChannel;

struct PlaneState {
  bool active;
  std::uint64_t generation;
  std::uint64_t viewportEpoch;
  std::int64_t width, height, tiles, pixels, bytes;
  std::vector<media::DetailTileRegion> regions;
};

media::VideoStreamPlan planOf(std::int64_t width, std::int64_t height) {
  media::VideoStreamPlan plan;
  plan.captureSize = {width, height};
  plan.maximumFPS = 60;
  plan.minimumBitrateBps = 1'000'000;
  return plan;
}

media::RetinaFlowDecision still() {
  media::RetinaFlowDecision decision;
  decision.state = media::RetinaFlowState::detailRefinement;
  decision.networkPressure = media::RetinaFlowNetworkPressure::normal;
  decision.baseVideoMaximumBitrateBps = 4'000'000;
  return decision;
}

class DetailFusionHostSessionCoordinatorTest : public ::testing::Test {
 protected:
  DetailFusionHostSessionCoordinatorTest() {
    source_->frame = testing::textScreen(1920, 1080, 5'000);
    source_->retainedTimestamp = 5'000;
  }

  // With `opened` the readiness is given the detail-plane capability and a temporal fence, as
  // the product never does: the seam that lets the plane's machinery run.
  std::unique_ptr<DetailFusionHostSessionCoordinator> make(bool opened) {
    DetailFusionHostEnvironment environment;
    environment.mainExecutor = &executor_;
    environment.utilityExecutor = &executor_;
    environment.uptimeClock = &executor_.clock();
    environment.lzfse = &lzfse_;
    environment.thermalState = [] { return 0; };
    if (opened) {
      environment.localCapabilities = wire::VeskCapabilities::hostSupportedWithDetailPlane;
      environment.temporalFenceReady = true;
    }
    auto coordinator = std::make_unique<DetailFusionHostSessionCoordinator>(std::move(environment));
    coordinator->onPlaneState = [this](bool active, std::uint64_t generation, std::uint64_t epoch, std::int64_t w,
                                       std::int64_t h, std::int64_t n, std::int64_t p, std::int64_t b,
                                       const std::vector<media::DetailTileRegion>& regions) {
      states_.push_back({active, generation, epoch, w, h, n, p, b, regions});
    };
    return coordinator;
  }

  // An eligible session: connected, the peer offers the plane, a still picture, a calm link with
  // a detail budget of 1,000,000 bit/s.
  void bringUp(DetailFusionHostSessionCoordinator& c, std::uint64_t viewportEpoch = 1) {
    c.attach(connection_, source_, fast_, reliable_, true);
    c.setSessionConnected(true);
    c.setPeerCapabilities(wire::VeskCapabilities::hostSupportedWithDetailPlane);
    c.noteStatistics(6'666'667.0, 3'000'000.0);
    c.updatePlan(planOf(source_->frame.widthPixels, source_->frame.heightPixels), viewportEpoch, true);
    c.noteContentDecision(still());
    executor_.runUntilIdle();
  }

  // A new peer connection, for a test that runs several sessions one after another.
  void freshConnection() {
    connection_ = std::make_shared<platform::webrtc::FakePeerConnection>(
        executor_, platform::webrtc::PeerConnectionConfiguration{},
        std::weak_ptr<platform::webrtc::PeerConnectionObserver>{}, calls_);
  }

  std::shared_ptr<FakeDataChannel> detailChannel() const { return connection_->dataChannel("detail-reliable"); }

  // Opens the detail channel and lets the run find it and announce its generation.
  void openAndAnnounce() {
    ASSERT_NE(detailChannel(), nullptr);
    detailChannel()->setState(DataChannelState::open);
    executor_.advance(10ms);
    executor_.runUntilIdle();
  }

  bool logged(std::string_view text) const { return log_->contains(text); }

  runtime::ManualExecutor executor_;
  platform::compression::PortableLZFSE lzfse_;
  std::shared_ptr<platform::webrtc::FakeCallLog> calls_ = std::make_shared<platform::webrtc::FakeCallLog>();
  std::shared_ptr<platform::webrtc::FakePeerConnection> connection_ =
      std::make_shared<platform::webrtc::FakePeerConnection>(executor_, platform::webrtc::PeerConnectionConfiguration{},
                                                             std::weak_ptr<platform::webrtc::PeerConnectionObserver>{},
                                                             calls_);
  std::shared_ptr<FakeDataChannel> fast_ =
      std::make_shared<FakeDataChannel>("control-fast", platform::webrtc::DataChannelInit{}, calls_);
  std::shared_ptr<FakeDataChannel> reliable_ =
      std::make_shared<FakeDataChannel>("control-reliable", platform::webrtc::DataChannelInit{}, calls_);
  std::shared_ptr<testing::FakeDetailSnapshotSource> source_ = std::make_shared<testing::FakeDetailSnapshotSource>();
  std::shared_ptr<runtime::TestLogSink> log_ = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scopedLog_{log_};
  std::vector<PlaneState> states_;
};

// Verify that with the host's own capability set and no temporal fence the detail channel is
// never opened and no run starts, whatever the peer, the plan or the content.
TEST_F(DetailFusionHostSessionCoordinatorTest, TheHostsOwnCapabilitiesNeverOpenTheChannel) {
  auto c = make(false);
  bringUp(*c);
  for (const auto state : {media::RetinaFlowState::motion, media::RetinaFlowState::settling,
                           media::RetinaFlowState::detailRefinement}) {
    media::RetinaFlowDecision decision = still();
    decision.state = state;
    c->noteContentDecision(decision);
    c->updatePlan(planOf(2560, 1440), 2, true);
    c->setPeerCapabilities(wire::VeskCapabilities{~0ull});
  }
  executor_.runAll(10s);
  EXPECT_TRUE(connection_->dataChannels().empty());
  EXPECT_FALSE(c->hasSnapshotTask());
  EXPECT_EQ(source_->snapshots, 0);
  EXPECT_TRUE(c->makeReadiness().blockReasons().contains(media::DetailSessionBlockReason::localCapabilityMissing));
  EXPECT_TRUE(c->makeReadiness().blockReasons().contains(media::DetailSessionBlockReason::temporalFenceUnavailable));
  EXPECT_TRUE(states_.empty());
}

// Verify a whole generation over a fake channel: one channel and one run, the manifest
// announced, acknowledged within 0.75 s, every tile submitted (all of them, though the queue
// holds 4), each followed by the pause that keeps 1,000,000 bit/s, the completion record, and the
// tiles' pixels equal to the screen's.
TEST_F(DetailFusionHostSessionCoordinatorTest, RunsAWholeGenerationOverAFakeChannel) {
  auto c = make(true);
  bringUp(*c);
  ASSERT_EQ(connection_->dataChannels().size(), 1u);
  EXPECT_TRUE(c->hasSnapshotTask());
  c->reevaluate();
  EXPECT_EQ(connection_->dataChannels().size(), 1u);
  EXPECT_EQ(c->snapshotAttemptCount(), 1);

  openAndAnnounce();
  ASSERT_EQ(states_.size(), 1u);
  const PlaneState announced = states_[0];
  EXPECT_TRUE(announced.active);
  EXPECT_EQ(announced.generation, 1u);
  EXPECT_EQ(announced.viewportEpoch, 1u);
  EXPECT_EQ(announced.width, 1920);
  EXPECT_EQ(announced.height, 1080);
  EXPECT_EQ(announced.tiles, 32);
  EXPECT_LE(announced.bytes, 50'000);
  EXPECT_TRUE(detailChannel()->sentMessages().empty()) << "no tile before the acknowledgement";

  executor_.advance(300ms);
  c->noteAcknowledgement(announced.generation, true);
  // Step from timer to timer, noting when each tile leaves.
  std::vector<runtime::Micros> sentAt;
  for (int guard = 0; guard < 10'000 && c->hasSnapshotTask(); ++guard) {
    executor_.runUntilIdle();
    while (sentAt.size() < detailChannel()->sentMessages().size()) sentAt.push_back(executor_.nowMicros());
    runtime::Micros next = 0;
    if (!executor_.nextTimerMicros(next)) break;
    executor_.advance(std::chrono::microseconds(next - executor_.nowMicros()));
  }
  const auto sent = detailChannel()->sentMessages();
  ASSERT_EQ(sent.size(), 32u);
  std::int64_t bytes = 0, pixels = 0;
  const media::LZFSECodec codec(lzfse_);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    bytes += static_cast<std::int64_t>(sent[i].data.size());
    auto packet = media::DetailTilePacket::parse(sent[i].data);
    ASSERT_TRUE(packet.ok());
    const auto& id = packet->identity();
    EXPECT_EQ(id.generation, 1u);
    pixels += std::int64_t{id.width} * id.height;
    auto tile = packet->decompressedPixels(codec);
    ASSERT_TRUE(tile.ok());
    for (std::uint32_t row = 0; row < id.height; ++row) {
      const auto* expected = &source_->frame.compactBGRA[((id.y + row) * 1920 + id.x) * 4];
      ASSERT_TRUE(std::equal(tile->begin() + row * id.width * 4, tile->begin() + (row + 1) * id.width * 4, expected));
    }
    if (i + 1 < sent.size()) {
      EXPECT_EQ(sentAt[i + 1] - sentAt[i], detailPacingPauseMicros(static_cast<std::int64_t>(sent[i].data.size()),
                                                                    1'000'000))
          << "tile " << i;
    }
  }
  EXPECT_EQ(bytes, announced.bytes);
  EXPECT_EQ(pixels, announced.pixels);
  const auto telemetry = c->sender().queue().telemetrySnapshot();
  EXPECT_EQ(telemetry.messagesSubmitted, 32);
  EXPECT_FALSE(telemetry.dropCounts.contains(media::DetailTransportDropReason::queueOverflow));
  EXPECT_TRUE(c->planeActive());
  EXPECT_EQ(c->completedSnapshotRequestEpoch(), c->snapshotRequestEpoch());
  EXPECT_TRUE(logged("generation_submission_complete=true target_tiles=32 target_pixels=" +
                     std::to_string(announced.pixels) + " target_bytes=" + std::to_string(announced.bytes) +
                     " elapsed_ms="));
  EXPECT_EQ(detailPacingPauseMicros(10'052, 1'000'000), 80'416u);
}

// Verify the channel wait: a channel open after 35 ms is found at the poll after 10 + 20 + 40 ms;
// one that never opens ends the run after 2 s with "channel_open_timeout=true".
TEST_F(DetailFusionHostSessionCoordinatorTest, PollsForTheChannelForTwoSeconds) {
  auto c = make(true);
  bringUp(*c);
  executor_.advance(35ms);
  detailChannel()->setState(DataChannelState::open);
  executor_.advance(34ms);
  EXPECT_EQ(source_->snapshots, 0);
  executor_.advance(1ms);
  EXPECT_EQ(source_->snapshots, 1);

  auto late = make(true);
  freshConnection();
  bringUp(*late);
  executor_.advance(1'999ms);
  EXPECT_FALSE(logged("channel_open_timeout=true"));
  executor_.advance(200ms);
  EXPECT_TRUE(logged("channel_open_timeout=true"));
  EXPECT_FALSE(late->hasSnapshotTask());
  EXPECT_EQ(late->snapshotAttemptCount(), 1);
}

// Verify that a new captured frame after the snapshot and before the tiles are checked ends the
// run as "nothing selected": the request epoch is complete and the plane untouched.
TEST_F(DetailFusionHostSessionCoordinatorTest, ANewerFrameEndsTheEpochWithNothingSelected) {
  source_->afterSnapshot = [this] { source_->retainedTimestamp = 6'000; };
  auto c = make(true);
  bringUp(*c);
  openAndAnnounce();
  executor_.runAll(5s);
  EXPECT_TRUE(logged("selected_tiles=0 bytes=0 traffic=0"));
  EXPECT_EQ(c->completedSnapshotRequestEpoch(), c->snapshotRequestEpoch());
  EXPECT_TRUE(states_.empty());
  EXPECT_TRUE(detailChannel()->sentMessages().empty());
  EXPECT_FALSE(c->hasSnapshotTask());
  // The epoch needs nothing more: no further run for it.
  c->reevaluate();
  EXPECT_FALSE(c->hasSnapshotTask());

  // A blank screen selects nothing either.
  source_->afterSnapshot = nullptr;
  source_->frame = testing::blankScreen(1920, 1080, 6'000);
  c->noteInput();
  executor_.advance(250ms);
  c->noteContentDecision(still());
  executor_.runAll(5s);
  EXPECT_EQ(log_->texts("DetailFusion").size(), 2u);
  EXPECT_TRUE(states_.empty());
}

// Verify that no answer within 0.75 s, or a rejection, withdraws the plane before any tile, with
// a new generation announced inactive.
TEST_F(DetailFusionHostSessionCoordinatorTest, AnUnansweredOrRejectedManifestWithdrawsThePlane) {
  for (const bool reject : {false, true}) {
    SCOPED_TRACE(reject ? "rejected" : "unanswered");
    states_.clear();
    freshConnection();
    auto c = make(true);
    bringUp(*c);
    openAndAnnounce();
    ASSERT_EQ(states_.size(), 1u);
    if (reject) {
      c->noteAcknowledgement(1, false);
      executor_.advance(10ms);
    } else {
      executor_.advance(740ms);
      EXPECT_TRUE(c->planeActive());
      executor_.advance(20ms);
    }
    EXPECT_FALSE(c->planeActive());
    ASSERT_EQ(states_.size(), 2u);
    EXPECT_FALSE(states_[1].active);
    EXPECT_EQ(states_[1].generation, 2u);
    EXPECT_TRUE(detailChannel()->sentMessages().empty());
  }
}

// Verify the failure records: control back-pressure refuses the first tile, a failing snapshot,
// a failing tile pipeline (viewport epoch 0 cannot be carried by a packet) and a channel that
// refuses every tile.
TEST_F(DetailFusionHostSessionCoordinatorTest, LogsEachWayARunFails) {
  {
    auto c = make(true);
    bringUp(*c);
    openAndAnnounce();
    fast_->setBufferedAmount(100);
    c->noteAcknowledgement(1, true);
    executor_.advance(10ms);
    EXPECT_FALSE(c->planeActive());
    EXPECT_TRUE(detailChannel()->sentMessages().empty());
    EXPECT_EQ(c->sender().queue().telemetrySnapshot().dropCounts.at(media::DetailTransportDropReason::controlPriority),
              1);
    fast_->setBufferedAmount(0);
  }
  {
    source_->failure = ScreenCaptureBridgeError::detailBaseFrameUnavailable;
    freshConnection();
    auto c = make(true);
    bringUp(*c);
    openAndAnnounce();
    EXPECT_TRUE(logged("snapshot_failed=true"));
    source_->failure.reset();
  }
  {
    freshConnection();
    auto c = make(true);
    bringUp(*c, 0);
    openAndAnnounce();
    executor_.runAll(1s);
    EXPECT_TRUE(logged("selection_failed=true"));
  }
  {
    freshConnection();
    auto c = make(true);
    bringUp(*c);
    openAndAnnounce();
    detailChannel()->failSends(true);
    c->noteAcknowledgement(1, true);
    executor_.runAll(30s);
    EXPECT_TRUE(logged("generation_incomplete=true target_tiles=32 submitted_tiles=0"));
    EXPECT_FALSE(c->planeActive());
  }
}

// Verify that a run of an earlier attachment that finds no acknowledgement leaves alone the
// plane that the current attachment has announced.
TEST_F(DetailFusionHostSessionCoordinatorTest, AStaleRunDoesNotWithdrawTheNewPlane) {
  auto c = make(true);
  bringUp(*c);
  const DetailSnapshotRequest stale{c->lifecycle(), c->snapshotRequestEpoch(), 1, 1, 1920, 1080};
  bringUp(*c);  // a new attachment
  DetailFusionHostSessionCoordinatorProbe::announce(*c);
  ASSERT_TRUE(c->planeActive());
  DetailFusionHostSessionCoordinatorProbe::withdrawUnacknowledged(*c, stale);
  EXPECT_TRUE(c->planeActive());
  EXPECT_TRUE(states_.empty());
}

// Verify input handling: an input while the plane is active withdraws it and cancels the run
// but keeps the channel; 0.2 s after the last input the flag clears.
TEST_F(DetailFusionHostSessionCoordinatorTest, InputWithdrawsThePlaneAndQuietensAfterAFifthOfASecond) {
  auto c = make(true);
  bringUp(*c);
  openAndAnnounce();
  ASSERT_TRUE(c->planeActive());
  c->noteInput();
  EXPECT_FALSE(c->planeActive());
  EXPECT_FALSE(c->hasSnapshotTask());
  EXPECT_NE(c->detailChannel(), nullptr);
  ASSERT_EQ(states_.size(), 2u);
  EXPECT_EQ(states_[1].generation, 2u);
  executor_.advance(150ms);
  c->noteInput();
  executor_.advance(150ms);
  EXPECT_TRUE(c->inputActive());
  executor_.advance(50ms);
  EXPECT_FALSE(c->inputActive());
  // The next still picture asks for a new generation, numbered past the withdrawn one.
  c->noteContentDecision(still());
  executor_.advance(10ms);
  executor_.runUntilIdle();
  ASSERT_EQ(states_.size(), 3u);
  EXPECT_TRUE(states_[2].active);
  EXPECT_EQ(states_[2].generation, 3u);
}

}  // namespace
}  // namespace vesk::host
