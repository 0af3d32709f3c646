#include <gtest/gtest.h>

#include "Vesk_Desktop_Host/capture/DetailReliableHostSender.h"
#include "core/media/detail/DetailTransportChannelContract.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/compression/PortableLZFSE.h"
#include "platform/webrtc/fake/FakeDataChannel.h"
#include "platform/webrtc/fake/FakePeerConnection.h"

namespace vesk::host {
namespace {

using platform::webrtc::DataChannelInit;
using platform::webrtc::DataChannelState;
using platform::webrtc::FakeDataChannel;

constexpr media::DetailTransportActivation kActive{true, true, true, true, true};

media::DetailFusionBudgetInput calmBudget() {
  media::DetailFusionBudgetInput input;
  input.estimatedAvailableBitrateBps = 6'666'667;  // a budget of 1,000,000 bit/s
  input.contentState = media::RetinaFlowState::detailRefinement;
  return input;
}

class DetailReliableHostSenderTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeDataChannel> detailChannel(bool ordered = false, std::string protocol = "vesk-vdf1-v1") {
    DataChannelInit init;
    init.ordered = ordered;
    init.protocol = std::move(protocol);
    auto channel = std::make_shared<FakeDataChannel>("detail-reliable", init, log_);
    channel->setState(DataChannelState::open);
    return channel;
  }

  // A packet of a 64 × 64 tile of epoch 1, generation 1, at (x, 0).
  media::DetailTilePacket packet(std::uint32_t x, std::uint8_t shade = 0x40) {
    std::vector<std::uint8_t> pixels(64 * 64 * 4, shade);
    for (std::size_t i = 0; i < pixels.size(); i += 7) pixels[i] = static_cast<std::uint8_t>(i * 13);
    return media::DetailTilePacket::makeCompressed({1, 1, x, 0, 64, 64}, pixels, codec_).value();
  }

  void scopeToFirstGeneration(DetailReliableHostSender& sender) {
    sender.queue().advanceViewportEpoch(1);
    ASSERT_TRUE(sender.queue().advanceGeneration(1, 1).ok());
  }

  std::shared_ptr<platform::webrtc::FakeCallLog> log_ = std::make_shared<platform::webrtc::FakeCallLog>();
  runtime::ManualExecutor executor_;
  platform::compression::PortableLZFSE lzfse_;
  media::LZFSECodec codec_{lzfse_};
};

// Verify that the channel is opened with the contract only when all five switches are on.
TEST_F(DetailReliableHostSenderTest, OpensTheContractChannelOnlyWhenActive) {
  platform::webrtc::FakePeerConnection connection(executor_, {}, {}, log_);
  for (int off = 0; off < 5; ++off) {
    media::DetailTransportActivation activation = kActive;
    bool* flags[] = {&activation.featureFlagEnabled, &activation.localCapabilityEnabled,
                     &activation.peerCapabilityEnabled, &activation.healthReady, &activation.sessionConnected};
    *flags[off] = false;
    EXPECT_EQ(DetailReliableHostSender::openDetailChannel(connection, activation), nullptr) << off;
  }
  EXPECT_TRUE(connection.dataChannels().empty());

  auto channel = DetailReliableHostSender::openDetailChannel(connection, kActive);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->label(), "detail-reliable");
  EXPECT_EQ(channel->protocol(), "vesk-vdf1-v1");
  EXPECT_FALSE(channel->ordered());
  EXPECT_EQ(channel->maxRetransmits(), std::nullopt);
  EXPECT_EQ(channel->maxPacketLifeTimeMilliseconds(), std::nullopt);
}

// Verify that a channel breaking the contract, or an incomplete activation, is refused and
// leaves the queue empty.
TEST_F(DetailReliableHostSenderTest, AttachesOnlyAContractChannelWhileActive) {
  DetailReliableHostSender sender(1'000);
  EXPECT_FALSE(sender.attach(detailChannel(true), kActive));
  EXPECT_EQ(sender.channel(), nullptr);
  EXPECT_FALSE(sender.attach(detailChannel(false, "vesk-vdf1-v2"), kActive));

  ASSERT_TRUE(sender.attach(detailChannel(), kActive));
  scopeToFirstGeneration(sender);
  ASSERT_TRUE(sender.queue().enqueue(packet(0), 1'000, calmBudget(), {false, false, true, 0}));
  media::DetailTransportActivation inactive = kActive;
  inactive.healthReady = false;
  EXPECT_FALSE(sender.attach(detailChannel(), inactive));
  EXPECT_EQ(sender.queue().queueDepth(), 0);
}

// Verify that `send` hands one message to the channel, nothing while the channel has bytes
// buffered (keeping only the newest tile), and nothing again until the burst pacing time after
// a large tile has passed.
TEST_F(DetailReliableHostSenderTest, SendsOneMessageAtATimeWithinThePacing) {
  DetailReliableHostSender sender(1'000);
  auto channel = detailChannel();
  ASSERT_TRUE(sender.attach(channel, kActive));
  scopeToFirstGeneration(sender);

  const auto first = packet(0);
  ASSERT_TRUE(sender.queue().enqueue(first, 1'000, calmBudget(), {false, false, true, 0}));
  EXPECT_TRUE(sender.send(1'000, calmBudget(), false, false));
  ASSERT_EQ(channel->sentMessages().size(), 1u);
  EXPECT_EQ(channel->sentMessages()[0].data, first.serialized());
  EXPECT_TRUE(channel->sentMessages()[0].binary);

  // The next tile waits out ceil(size × 8 / 3,000,000 s) after the first.
  const auto pacing = (first.serializedLength() * 8 * 1'000'000 + 2'999'999) / 3'000'000;
  ASSERT_TRUE(sender.queue().enqueue(packet(64), 1'000, calmBudget(), {false, false, true, 0}));
  EXPECT_FALSE(sender.send(1'000 + pacing - 1, calmBudget(), false, false));
  EXPECT_TRUE(sender.send(1'000 + pacing, calmBudget(), false, false));
  EXPECT_EQ(channel->sentMessages().size(), 2u);

  // Bytes buffered in the channel: nothing is handed over, and only the newest tile waits.
  channel->setBufferedAmount(10);
  const std::uint64_t later = 1'000'000;
  ASSERT_TRUE(sender.queue().enqueue(packet(128), later, calmBudget(), {false, false, true, 0}));
  ASSERT_TRUE(sender.queue().enqueue(packet(192), later, calmBudget(), {false, false, true, 0}));
  EXPECT_FALSE(sender.send(later, calmBudget(), false, false));
  EXPECT_EQ(channel->sentMessages().size(), 2u);
  ASSERT_EQ(sender.queue().queue().size(), 1u);
  EXPECT_EQ(sender.queue().queue()[0].identity.x, 192u);

  // A refused send frees the flight and counts as rejected.
  channel->setBufferedAmount(0);
  channel->failSends(true);
  EXPECT_FALSE(sender.send(later, calmBudget(), false, false));
  EXPECT_EQ(sender.queue().queueDepth(), 0);
  EXPECT_EQ(sender.queue().telemetrySnapshot().dropCounts.at(media::DetailTransportDropReason::sendRejected), 1);
  EXPECT_EQ(sender.queue().telemetrySnapshot().messagesSubmitted, 2);
}

}  // namespace
}  // namespace vesk::host
