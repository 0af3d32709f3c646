/*
 * Runs the sending side of the detail tile link against a scripted channel on virtual time, and
 * once the whole way into a receiver. The shared fixture attaches the channel, activates the
 * sender and moves it to epoch 1 and generation 1, the numbers the submitted tiles carry. A tile
 * then passes the send conditions and the pacing, and ends as bytes in the channel's list or as a
 * drop count in the telemetry. Tests change the conditions or the channel's fields between steps
 * and advance the executor to let waiting tiles go.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/detail/DetailAtlasAllocationPolicy.h"
#include "core/media/detail/DetailChannelSender.h"
#include "core/media/detail/DetailContentSelector.h"
#include "core/media/detail/DetailPlaneManifest.h"
#include "core/media/detail/DetailTransportReceiver.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/compression/PortableLZFSE.h"

namespace vesk::media {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr DetailTransportActivation kActive{true, true, true, true, true};

// A detail channel that records what it was given and behaves as scripted.
class FakeDetailChannel final : public DetailChannel {
 public:
  std::string label() const override { return labelText; }
  std::string protocol() const override { return protocolText; }
  bool isOrdered() const override { return ordered; }
  DetailChannelState state() const override { return channelState; }
  std::uint64_t bufferedAmount() const override { return buffered; }
  bool send(std::span<const std::uint8_t> bytes) override {
    // Counted before the refusal below, so sendCalls includes refused attempts while sent holds
    // only accepted messages.
    ++sendCalls;
    if (!acceptSends) return false;
    sent.emplace_back(bytes.begin(), bytes.end());
    return true;
  }

  // The defaults describe a channel that attach accepts; a test changes one field at a time to see
  // its effect alone.
  std::string labelText = "detail-reliable";
  std::string protocolText = "vesk-vdf1-v1";
  bool ordered = false;
  DetailChannelState channelState = DetailChannelState::open;
  std::uint64_t buffered = 0;
  bool acceptSends = true;
  int sendCalls = 0;
  std::vector<Bytes> sent;
};

// With these bitrates the tests expect a pace of 3 Mbit/s: a message of 3,000 bytes is 24,000 bits
// and holds the next one back by 8 ms.
DetailFusionBudgetInput stillInput() {
  DetailFusionBudgetInput input;
  input.estimatedAvailableBitrateBps = 20'000'000;
  input.baseVideoBitrateBps = 8'000'000;
  input.contentState = RetinaFlowState::detailRefinement;
  return input;
}

// A 128 × 128 tile has rows of 512 bytes and 65,536 bytes of pixels. The message holds 52 bytes
// besides the payload, so 3,000 leaves 2,948 for it; a messageBytes below 52 would wrap the
// unsigned subtraction.
DetailTilePacket tilePacket(std::uint32_t x, std::size_t messageBytes) {
  return DetailTilePacket::make({1, 1, x, 0, 128, 128}, 512, 65'536, Bytes(messageBytes - 52, 3)).value();
}

class DetailChannelSenderTest : public ::testing::Test {
 protected:
  DetailChannelSenderTest() {
    conditions_.budgetInput = stillInput();
    conditions_.planeCurrentAndReady = true;
    EXPECT_TRUE(link_.attach(&channel_));
    link_.sender().setActivation(kActive);
    // Epoch and generation have to match the {1, 1, ...} identity that tilePacket writes.
    link_.sender().advanceViewportEpoch(1);
    EXPECT_TRUE(link_.sender().advanceGeneration(1, 1).ok());
  }

  runtime::ManualExecutor executor_{5'000'000};
  DetailSendConditions conditions_;
  FakeDetailChannel channel_;
  // The callback reads conditions_ each time it is called, so a test can change them after
  // construction. link_ is declared last and therefore destroyed before the channel and the
  // conditions it refers to.
  DetailChannelSender link_{executor_, [this] { return conditions_; }};
};

// Verify that only a channel matching the contract is attached, and nothing is sent without one.
TEST_F(DetailChannelSenderTest, AttachesOnlyTheDetailChannel) {
  FakeDetailChannel ordered;
  ordered.ordered = true;
  EXPECT_FALSE(link_.attach(&ordered));
  // The fixture had already attached channel_, so a refused attach also gives up the channel held
  // before.
  EXPECT_FALSE(link_.hasChannel());
  FakeDetailChannel otherProtocol;
  otherProtocol.protocolText = "vesk-vdf1-v0";
  EXPECT_FALSE(link_.attach(&otherProtocol));
  EXPECT_FALSE(link_.attach(nullptr));

  EXPECT_FALSE(link_.submit(tilePacket(0, 1'000)));
  EXPECT_EQ(link_.sender().telemetrySnapshot().dropCounts.at(DetailTransportDropReason::channelUnavailable), 1);
  EXPECT_EQ(ordered.sendCalls + otherProtocol.sendCalls, 0);
}

// Verify that a submitted tile leaves at once, that waiting tiles drain every 10 ms at the
// pacing rate, and that draining stops once nothing waits.
TEST_F(DetailChannelSenderTest, DrainsTheQueueEveryTenMilliseconds) {
  EXPECT_TRUE(link_.submit(tilePacket(0, 3'000)));
  ASSERT_EQ(channel_.sent.size(), 1u);
  EXPECT_EQ(channel_.sent[0], tilePacket(0, 3'000).serialized());
  // True means sent or queued: these two are taken but have to wait for the pacing.
  EXPECT_TRUE(link_.submit(tilePacket(128, 3'000)));
  EXPECT_TRUE(link_.submit(tilePacket(256, 3'000)));
  EXPECT_EQ(channel_.sent.size(), 1u) << "3,000 bytes hold the next send back by 8 ms";

  // The drain at 10 ms is past the 8 ms hold and sends one tile. That tile holds the last one
  // until 18 ms, so it leaves with the drain at 20 ms.
  executor_.advance(10ms);
  EXPECT_EQ(channel_.sent.size(), 2u);
  executor_.advance(10ms);
  EXPECT_EQ(channel_.sent.size(), 3u);
  EXPECT_EQ(link_.sender().queueDepth(), 0);
  EXPECT_EQ(executor_.pendingCount(), 0u);
  const auto snapshot = link_.sender().telemetrySnapshot();
  EXPECT_EQ(snapshot.messagesSubmitted, 3);
  EXPECT_EQ(snapshot.bytesSubmitted, 9'000u);
}

// Verify that draining pauses while the plane is not current and ready, and that a refused send
// and a buffered channel are handled as the sender's rules say.
TEST_F(DetailChannelSenderTest, StopsDrainingWhenThePlaneIsNotReady) {
  EXPECT_TRUE(link_.submit(tilePacket(0, 3'000)));
  EXPECT_TRUE(link_.submit(tilePacket(128, 3'000)));
  conditions_.planeCurrentAndReady = false;
  // Long enough for five drains, so only the plane's state keeps the tile back; it stays queued
  // and is not dropped.
  executor_.advance(50ms);
  EXPECT_EQ(channel_.sent.size(), 1u);
  EXPECT_EQ(link_.sender().queueDepth(), 1);

  conditions_.planeCurrentAndReady = true;
  channel_.acceptSends = false;
  EXPECT_FALSE(link_.attemptSend());
  EXPECT_EQ(link_.sender().telemetrySnapshot().dropCounts.at(DetailTransportDropReason::sendRejected), 1);

  channel_.acceptSends = true;
  // A single buffered byte is enough for a new tile to be refused.
  channel_.buffered = 1;
  EXPECT_FALSE(link_.submit(tilePacket(256, 3'000)));
  EXPECT_EQ(link_.sender().telemetrySnapshot().dropCounts.at(DetailTransportDropReason::channelBackpressure), 1);
}

// A user-interface-like frame: a title bar, text lines, a bordered button and a photo-like area.
Bytes interfaceFrame(std::int64_t width, std::int64_t height) {
  Bytes frame(static_cast<std::size_t>(width * height * 4));
  // The fixed start value gives the same noise, and so the same tile scores and sizes, on every
  // run.
  std::uint32_t noise = 12345;
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      std::uint8_t b = 0xF4, g = 0xF4, r = 0xF4;
      if (y < 24) b = g = r = 0xDC;
      // Marks 3 of 7 columns in 9 of 16 rows and blanks every fourth cell as a word gap. At y =
      // 48, x = 0 gives (0 + 3) % 4 = 3 and is dark, while x = 7 gives (1 + 3) % 4 = 0 and stays
      // light.
      const bool glyph = y >= 40 && (y % 16) < 9 && (x % 7) < 3 && ((x / 7 + y / 16) % 4) != 0;
      if (glyph && x < 256) b = g = r = 0x22;
      if (x >= 256 && x < 384 && y >= 60 && y < 100 && (x == 256 || x == 383 || y == 60 || y == 99)) {
        b = 0xD0;
        g = 0x70;
        r = 0x20;
      }
      // Comes last so that the noise also covers the title bar from x = 384 on.
      if (x >= 384) {
        noise = noise * 1664525 + 1013904223;
        // The lowest byte is left out because, modulo 2^32, it repeats after at most 256 steps.
        b = static_cast<std::uint8_t>(noise >> 24);
        g = static_cast<std::uint8_t>(noise >> 16);
        r = static_cast<std::uint8_t>(noise >> 8);
      }
      std::uint8_t* pixel = &frame[static_cast<std::size_t>((y * width + x) * 4)];
      pixel[0] = b;
      pixel[1] = g;
      pixel[2] = r;
      pixel[3] = 0xFF;
    }
  }
  return frame;
}

// Copies the region into tightly packed rows, without padding between them. The region must lie
// inside the frame, since nothing is clipped: a row running past the right edge would continue in
// the next one.
Bytes crop(const Bytes& frame, std::int64_t frameWidth, const DetailTileRegion& region) {
  Bytes tile;
  for (std::int64_t y = region.y; y < region.y + region.height; ++y) {
    const auto* row = &frame[static_cast<std::size_t>((y * frameWidth + region.x) * 4)];
    tile.insert(tile.end(), row, row + region.width * 4);
  }
  return tile;
}

// Verify the whole host path against the tablet's receiver: a frame is cut, scored, compressed and
// selected; the manifest announces the selection; the sender paces the tiles over a channel; the
// receiver accepts each once, refuses a repeat, restores the pixels and measures time to sharp.
TEST_F(DetailChannelSenderTest, DeliversAHostGenerationToTheReceiver) {
  constexpr std::int64_t width = 512;
  constexpr std::int64_t height = 200;
  const Bytes frame = interfaceFrame(width, height);
  platform::compression::PortableLZFSE lzfse;
  const LZFSECodec codec(lzfse);

  std::vector<DetailRefinementCandidate> candidates;
  std::vector<DetailTilePacket> packets;
  for (const auto& region : DetailAtlasAllocationPolicy::tiles(width, height)) {
    const Bytes pixels = crop(frame, width, region);
    const auto score = DetailTileContentScore::measure(pixels, region.width, region.height);
    if (!score || !score->isLikelyTextOrUI) continue;
    const DetailTileIdentity identity{1, 1, static_cast<std::uint32_t>(region.x), static_cast<std::uint32_t>(region.y),
                                      static_cast<std::uint16_t>(region.width), static_cast<std::uint16_t>(region.height)};
    auto packet = DetailTilePacket::makeCompressed(identity, pixels, codec);
    ASSERT_TRUE(packet.ok()) << packet.error();
    // The size includes the packet's own overhead, which lets the selection's byte total equal the
    // bytes sent at the end. It is read here because the packet is moved away just below.
    candidates.push_back({region, *score, static_cast<std::int64_t>(packet->serializedLength()),
                          region.pixelCount() * 4});
    packets.push_back(std::move(packet).value());
  }
  const auto selection = DetailContentSelector::selectRefinement(candidates, DetailContentSelector::maximumSerializedBytes);
  ASSERT_GE(selection.candidates.size(), 3u) << "the interface tiles are selected";
  for (const auto& chosen : selection.candidates) EXPECT_LT(chosen.region.x, 384) << "the photo-like area is not";

  std::vector<DetailTileRegion> regions;
  for (const auto& chosen : selection.candidates) regions.push_back(chosen.region);
  const auto manifest =
      DetailPlaneManifest::make(1, 1, width, height, regions, selection.targetPixels, selection.serializedBytes);
  ASSERT_TRUE(manifest);

  DetailTransportReceiver receiver(kActive);
  ASSERT_TRUE(receiver.updateViewport(1, width, height));
  // The viewport must be set before the manifest, and the time passed here starts the
  // time-to-sharp measurement.
  ASSERT_TRUE(receiver.acceptManifest(*manifest, executor_.nowMicros()).ok());

  for (const auto& packet : packets) {
    // packets holds every text-like tile, but the receiver takes only those the selection put into
    // the manifest.
    if (!manifest->contains(packet.identity())) continue;
    EXPECT_TRUE(link_.submit(packet));
    executor_.advance(20ms);
  }
  // Lets tiles still held back by the pacing leave before they are counted.
  executor_.runAll(5s);
  ASSERT_EQ(channel_.sent.size(), selection.candidates.size());

  for (const auto& message : channel_.sent) {
    const auto result = receiver.receive(DetailTransportChannelContract::label, true, message);
    ASSERT_TRUE(std::holds_alternative<DetailTransportAcceptedPacket>(result));
    const auto& accepted = std::get<DetailTransportAcceptedPacket>(result).packet;
    const DetailTileIdentity& id = accepted.identity();
    EXPECT_EQ(accepted.decompressedPixels(codec).value(),
              crop(frame, width, {id.x, id.y, id.width, id.height}));
  }
  EXPECT_EQ(std::get<DetailTransportRejectReason>(
                receiver.receive(DetailTransportChannelContract::label, true, channel_.sent.front())),
            DetailTransportRejectReason::duplicate);
  // Succeeds only because all target tiles and bytes have arrived; the repeat above does not
  // disturb it.
  EXPECT_TRUE(receiver.completeSharpMeasurement(1, 1, executor_.nowMicros()));

  const auto sent = link_.sender().telemetrySnapshot();
  const auto received = receiver.telemetrySnapshot();
  // The repeated message went straight to the receiver, so it adds neither to the bytes sent nor
  // to those accepted.
  EXPECT_EQ(sent.bytesSubmitted, static_cast<std::uint64_t>(selection.serializedBytes));
  EXPECT_EQ(received.bytesAccepted, sent.bytesSubmitted);
  EXPECT_EQ(received.messagesAccepted, sent.messagesSubmitted);
  EXPECT_EQ(received.selectedTimeToSharpSampleCount, 1);
}

}  // namespace
}  // namespace vesk::media
