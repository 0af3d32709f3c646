/*
 * Checks what a receiver of detail tiles accepts, first on the receiver itself and then through
 * the worker that runs its checks on a second queue. A viewport has to be set first, then a
 * manifest for the same epoch; only then can tiles be accepted, each one once and within the
 * manifest's byte total. Results come back as a packet or a reject reason, and the telemetry
 * counts both. The worker tests run the two queues by hand, which lets them change the state while
 * a message is between its arrival and its result.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/detail/DetailTransportReceiveWorker.h"
#include "core/media/detail/DetailTransportReceiver.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/compression/PortableLZFSE.h"

namespace vesk::media {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Reject = DetailTransportRejectReason;

constexpr DetailTransportActivation kActive{true, true, true, true, true};
constexpr std::string_view kLabel = "detail-reliable";

// A serialised packet of `messageBytes` bytes whose payload is not LZFSE (the receiver's checks
// never decode it).
Bytes packetBytes(std::uint64_t epoch, std::uint64_t generation, std::uint32_t x, std::uint32_t y, std::uint16_t w,
                  std::uint16_t h, std::size_t messageBytes = 300, std::uint8_t fill = 7) {
  // Row and total bytes follow from the tile size: 128 × 128 gives 512 and 65,536. The default
  // 300-byte message has 248 payload bytes after subtracting the other 52, so messageBytes must be
  // at least 52. The fill byte lets two packets for the same tile differ in content.
  return DetailTilePacket::make({epoch, generation, x, y, w, h}, std::uint32_t{w} * 4, std::uint32_t{w} * 4 * h,
                                Bytes(messageBytes - 52, fill))
      .value()
      .serialized();
}

// Builds a manifest whose target pixels are the sum of its regions, 2 × 16,384 = 32,768 by
// default. The call to value() expects valid arguments. targetBytes is the total that the
// serialised messages of the generation may reach.
DetailPlaneManifest manifest(std::uint64_t epoch, std::uint64_t generation, std::int64_t targetBytes,
                             std::vector<DetailTileRegion> regions = {{0, 0, 128, 128}, {128, 0, 128, 128}},
                             std::int64_t width = 300, std::int64_t height = 130) {
  std::int64_t pixels = 0;
  for (const auto& region : regions) pixels += region.pixelCount();
  return DetailPlaneManifest::make(epoch, generation, width, height, regions, pixels, targetBytes).value();
}

// An accepted result holds no reason and comes back as inactive, so comparing it with any other
// reason fails.
Reject rejected(const DetailTransportReceiveResult& result) {
  const auto* reason = std::get_if<Reject>(&result);
  return reason ? *reason : Reject::inactive;
}

class DetailTransportReceiverTest : public ::testing::Test {
 protected:
  DetailTransportReceiverTest() {
    EXPECT_TRUE(receiver_.updateViewport(1, 1920, 1080));
    // The 600 bytes fit exactly two default packets, one for each target tile, and 5,000 is the
    // start time in microseconds that the time-to-sharp test counts from.
    EXPECT_TRUE(receiver_.acceptManifest(manifest(1, 1, 600), 5'000).ok());
  }

  DetailTransportReceiveResult receive(const Bytes& bytes) { return receiver_.receive(kLabel, true, bytes); }

  std::int64_t rejections(Reject reason) const {
    const auto counts = receiver_.telemetrySnapshot().rejectCounts;
    const auto found = counts.find(reason);
    return found == counts.end() ? 0 : found->second;
  }

  DetailTransportReceiver receiver_{kActive};
};

// Verify the channel-level checks, in their order.
TEST_F(DetailTransportReceiverTest, RefusesMessagesFromElsewhere) {
  const Bytes valid = packetBytes(1, 1, 0, 0, 128, 128);
  EXPECT_EQ(rejected(receiver_.receive("control-reliable", true, valid)), Reject::wrongChannel);
  // The label is compared with regard to case.
  EXPECT_EQ(rejected(receiver_.receive("Detail-Reliable", true, valid)), Reject::wrongChannel);
  EXPECT_EQ(rejected(receiver_.receive(kLabel, false, valid)), Reject::nonBinary);
  // One byte more than 512 KiB. Zeros are no valid packet either, so this reason shows that the
  // size is checked before the content.
  EXPECT_EQ(rejected(receive(Bytes(524'289, 0))), Reject::messageTooLarge);

  // One missing flag makes the whole activation inactive. The message also has a wrong label and
  // is not binary, so the activation is checked before both.
  DetailTransportReceiver inactive(DetailTransportActivation{true, true, true, false, true});
  EXPECT_EQ(rejected(inactive.receive("control-reliable", false, valid)), Reject::inactive);
}

// Verify that every malformed message ends as a rejection.
TEST_F(DetailTransportReceiverTest, RefusesMalformedPackets) {
  const Bytes valid = packetBytes(1, 1, 0, 0, 128, 128);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    Reject reason;
  };
  // Each case damages a fresh copy of the valid packet, so the changes do not add up. Only the
  // first is reported as a checksum mismatch; the other seven count as malformed.
  const Case cases[] = {
      {"wrong checksum", [](Bytes& b) { b[60] ^= 1; }, Reject::checksumMismatch},
      {"version 2", [](Bytes& b) { b[4] = 2; }, Reject::malformedPacket},
      {"51 bytes", [](Bytes& b) { b.resize(51); }, Reject::malformedPacket},
      {"one byte more", [](Bytes& b) { b.push_back(0); }, Reject::malformedPacket},
      {"row bytes", [](Bytes& b) { b[39] ^= 4; }, Reject::malformedPacket},
      {"zero width", [](Bytes& b) { b[32] = b[33] = 0; }, Reject::malformedPacket},
      {"codec", [](Bytes& b) { b[5] = 0; }, Reject::malformedPacket},
      {"empty", [](Bytes& b) { b.clear(); }, Reject::malformedPacket},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = valid;
    c.change(bytes);
    EXPECT_EQ(rejected(receive(bytes)), c.reason);
  }
  // Refused messages count as received too, even the empty one.
  EXPECT_EQ(receiver_.telemetrySnapshot().messagesReceived, 8);
  EXPECT_EQ(receiver_.telemetrySnapshot().messagesAccepted, 0);
}

// Verify the scope checks: viewport, manifest, generation, regions and viewport bounds.
TEST(DetailTransportReceiverScopeTest, AcceptsOnlyTilesOfTheAwaitedPlane) {
  DetailTransportReceiver receiver(kActive);
  const Bytes tile = packetBytes(1, 1, 0, 0, 128, 128);
  // Without a viewport even a well-formed tile is stale; once the viewport is set, the missing
  // manifest is what refuses it.
  EXPECT_EQ(rejected(receiver.receive(kLabel, true, tile)), Reject::staleViewport);
  ASSERT_TRUE(receiver.updateViewport(1, 200, 130));
  EXPECT_EQ(rejected(receiver.receive(kLabel, true, tile)), Reject::staleGeneration);
  // The manifest describes a plane of 300 × 130, wider than the viewport, and is accepted all the
  // same; the viewport's bounds are applied to each tile.
  ASSERT_TRUE(receiver.acceptManifest(manifest(1, 1, 2'000, {{0, 0, 128, 128}, {128, 0, 128, 128}}), 0).ok());

  EXPECT_EQ(rejected(receiver.receive(kLabel, true, packetBytes(2, 1, 0, 0, 128, 128))), Reject::staleViewport);
  EXPECT_EQ(rejected(receiver.receive(kLabel, true, packetBytes(1, 2, 0, 0, 128, 128))), Reject::staleGeneration);
  // This tile would fill the plane's last 44 columns, 256 to 299, but the manifest does not list
  // it as a target.
  EXPECT_EQ(rejected(receiver.receive(kLabel, true, packetBytes(1, 1, 256, 0, 44, 128))), Reject::nonManifestTile);
  EXPECT_EQ(rejected(receiver.receive(kLabel, true, packetBytes(1, 1, 128, 0, 128, 128))), Reject::outsideViewport)
      << "a target region reaching beyond the 200 × 130 viewport";
  // Refused messages leave the scope unchanged, so the first tile, which fits both the manifest
  // and the viewport, is still accepted.
  EXPECT_TRUE(std::holds_alternative<DetailTransportAcceptedPacket>(receiver.receive(kLabel, true, tile)));
}

// Verify duplicate detection and the byte total of the generation.
TEST_F(DetailTransportReceiverTest, CountsEachTileOnceWithinTheGenerationBytes) {
  const Bytes first = packetBytes(1, 1, 0, 0, 128, 128, 300);
  const auto accepted = receive(first);
  ASSERT_TRUE(std::holds_alternative<DetailTransportAcceptedPacket>(accepted));
  EXPECT_FALSE(std::get<DetailTransportAcceptedPacket>(accepted).requiresAtlasInvalidation);
  EXPECT_EQ(std::get<DetailTransportAcceptedPacket>(accepted).packet.serialized(), first);
  // The payload differs from the first packet's, so the tile's identity and not its content makes
  // it a duplicate.
  EXPECT_EQ(rejected(receive(packetBytes(1, 1, 0, 0, 128, 128, 300, 8))), Reject::duplicate);
  // 300 + 301 = 601 exceeds the 600 bytes of the manifest. The refused tile is not remembered,
  // which is why the same tile with 300 bytes is accepted next and fills the total exactly.
  EXPECT_EQ(rejected(receive(packetBytes(1, 1, 128, 0, 128, 128, 301))), Reject::atlasCapacity);
  EXPECT_TRUE(std::holds_alternative<DetailTransportAcceptedPacket>(receive(packetBytes(1, 1, 128, 0, 128, 128, 300))));

  const auto snapshot = receiver_.telemetrySnapshot();
  EXPECT_EQ(snapshot.messagesReceived, 4);
  EXPECT_EQ(snapshot.messagesAccepted, 2);
  // Received are 3 × 300 + 301 = 1,201 bytes, split into 600 accepted and 300 + 301 = 601
  // rejected.
  EXPECT_EQ(snapshot.bytesReceived, 1'201u);
  EXPECT_EQ(snapshot.bytesAccepted, 600u);
  EXPECT_EQ(snapshot.bytesRejected, 601u);
  EXPECT_EQ(snapshot.rejectCounts, (std::map<Reject, std::int64_t>{{Reject::duplicate, 1}, {Reject::atlasCapacity, 1}}));
  EXPECT_EQ(snapshot.queuedMessages, 0);
}

// Verify that each tile may fit on its own and still be refused: 800 + 800 = 1,600 bytes exceed
// the 1,000 of the manifest.
TEST(DetailTransportReceiverScopeTest, LimitsTheBytesOfAGeneration) {
  DetailTransportReceiver receiver(kActive);
  ASSERT_TRUE(receiver.updateViewport(1, 1920, 1080));
  ASSERT_TRUE(receiver.acceptManifest(manifest(1, 1, 1'000), 0).ok());
  EXPECT_TRUE(std::holds_alternative<DetailTransportAcceptedPacket>(
      receiver.receive(kLabel, true, packetBytes(1, 1, 0, 0, 128, 128, 800))));
  EXPECT_EQ(rejected(receiver.receive(kLabel, true, packetBytes(1, 1, 128, 0, 128, 128, 800))), Reject::atlasCapacity);
}

// Verify the viewport and generation rules of the receiver's scope.
TEST_F(DetailTransportReceiverTest, MovesItsScopeOnlyForward) {
  EXPECT_FALSE(receiver_.updateViewport(1, 100, 100)) << "the current epoch";
  // Epoch 2 would be new enough, so the width alone is refused; 16,384 is accepted further down.
  EXPECT_FALSE(receiver_.updateViewport(2, 16'385, 100));
  EXPECT_FALSE(receiver_.updateViewport(0, 100, 100));
  EXPECT_FALSE(receiver_.updateViewport(2, 100, 0));
  EXPECT_TRUE(receiver_.activeManifest().has_value()) << "refused updates change nothing";

  // A manifest must bring a newer generation, so even repeating the current one is refused.
  EXPECT_EQ(receiver_.acceptManifest(manifest(1, 1, 600), 0).error(), DetailFusionError::staleGeneration);
  // A manifest cannot move the viewport: epoch 2 is refused until updateViewport has set it.
  EXPECT_EQ(receiver_.acceptManifest(manifest(2, 5, 600), 0).error(), DetailFusionError::staleViewport);
  EXPECT_EQ(receiver_.advanceGeneration(1, 1).error(), DetailFusionError::staleGeneration);

  ASSERT_TRUE(std::holds_alternative<DetailTransportAcceptedPacket>(receive(packetBytes(1, 1, 0, 0, 128, 128))));
  // The arguments are the generation and then its epoch. Advancing drops the manifest and the
  // accepted tiles of generation 1.
  ASSERT_TRUE(receiver_.advanceGeneration(2, 1).ok());
  EXPECT_TRUE(receiver_.acceptedIdentities().empty());
  EXPECT_FALSE(receiver_.activeManifest());
  EXPECT_EQ(rejected(receive(packetBytes(1, 2, 0, 0, 128, 128))), Reject::staleGeneration)
      << "no manifest was accepted for generation 2";
  // Advancing to generation 2 has already used that number up, so the next manifest needs a higher
  // one.
  EXPECT_EQ(receiver_.acceptManifest(manifest(1, 2, 600), 0).error(), DetailFusionError::staleGeneration);

  EXPECT_TRUE(receiver_.updateViewport(2, 16'384, 16'384));
  // The new epoch puts the generation back to 0, which makes generation 1 acceptable again.
  EXPECT_EQ(receiver_.gate(), (DetailFusionReceiverGate{2, 0}));
  EXPECT_TRUE(receiver_.acceptManifest(manifest(2, 1, 600), 0).ok()) << "a new epoch starts its generations over";
}

// Verify deactivation keeps the scope but forgets the manifest, so tiles wait for a new one.
TEST_F(DetailTransportReceiverTest, ForgetsTheManifestWhenDeactivated) {
  ASSERT_TRUE(std::holds_alternative<DetailTransportAcceptedPacket>(receive(packetBytes(1, 1, 0, 0, 128, 128))));
  receiver_.setActivation(DetailTransportActivation::inactive);
  EXPECT_EQ(rejected(receive(packetBytes(1, 1, 128, 0, 128, 128))), Reject::inactive);
  receiver_.setActivation(kActive);
  // The accepted tiles outlast the switch off and on, but the manifest does not, so the next tile
  // is refused as stale.
  EXPECT_EQ(receiver_.acceptedIdentities().size(), 1u);
  EXPECT_EQ(rejected(receive(packetBytes(1, 1, 128, 0, 128, 128))), Reject::staleGeneration);
  // The generation is kept as well, so the new manifest has to carry 2; repeating 1 would be
  // refused.
  ASSERT_TRUE(receiver_.acceptManifest(manifest(1, 2, 600), 0).ok());

  // Unlike deactivation, reset also clears the viewport and the gate.
  receiver_.reset(kActive);
  EXPECT_FALSE(receiver_.viewport());
  EXPECT_EQ(receiver_.gate(), (DetailFusionReceiverGate{}));
  EXPECT_EQ(receiver_.telemetrySnapshot().messagesAccepted, 1) << "reset keeps the telemetry";
}

// Verify the time-to-sharp measurement completes once every target tile and byte arrived.
TEST_F(DetailTransportReceiverTest, MeasuresTimeToSharpOnce) {
  ASSERT_TRUE(std::holds_alternative<DetailTransportAcceptedPacket>(receive(packetBytes(1, 1, 0, 0, 128, 128))));
  EXPECT_FALSE(receiver_.completeSharpMeasurement(1, 1, 9'000)) << "one target tile still missing";
  // With the second packet both conditions hold: two of two tiles and 300 + 300 = 600 bytes.
  ASSERT_TRUE(std::holds_alternative<DetailTransportAcceptedPacket>(receive(packetBytes(1, 1, 128, 0, 128, 128))));
  EXPECT_FALSE(receiver_.completeSharpMeasurement(1, 2, 9'000));
  EXPECT_FALSE(receiver_.completeSharpMeasurement(1, 1, 4'999)) << "before the start";
  // The failed attempts above did not use up the measurement. It runs from the manifest's 5,000 to
  // 9,000, which gives the 4,000 µs below.
  EXPECT_TRUE(receiver_.completeSharpMeasurement(1, 1, 9'000));
  // A generation gives one sample, so a later call neither adds one nor changes the maximum.
  EXPECT_FALSE(receiver_.completeSharpMeasurement(1, 1, 9'500));
  const auto snapshot = receiver_.telemetrySnapshot();
  EXPECT_EQ(snapshot.selectedTimeToSharpSampleCount, 1);
  EXPECT_EQ(snapshot.selectedTimeToSharpMaximumMicros, 4'000u);
}

// The worker, driven on virtual time: its own queue and a separate queue for the checks.
class DetailTransportReceiveWorkerTest : public ::testing::Test {
 protected:
  DetailTransportReceiveWorkerTest() {
    EXPECT_TRUE(worker_.attach(kAttachment, kActive));
    EXPECT_TRUE(worker_.updateViewport(kAttachment, 1, 1920, 1080));
    // The 50,000 bytes leave ample room for the 300-byte packets, so the byte total does not
    // decide these tests.
    EXPECT_TRUE(worker_.acceptManifest(kAttachment, manifest(1, 1, 50'000, {{0, 0, 128, 128}, {128, 0, 128, 128}},
                                                              1920, 1080),
                                       0)
                    .ok());
  }

  runtime::Task<DetailTransportReceiveResult> start(const Bytes& bytes, std::uint64_t attachment = kAttachment) {
    return worker_.receive(attachment, std::string(kLabel), true, bytes).start(workerQueue_);
  }

  template <class T>
  T finish(runtime::Task<T>& task) {
    // The worker queue hands the message over for checking, the validation queue checks it, and
    // the worker queue runs again to take the result back. Leaving out the last run would leave
    // the task unfinished.
    workerQueue_.runUntilIdle();
    validationQueue_.runUntilIdle();
    workerQueue_.runUntilIdle();
    EXPECT_TRUE(task.done());
    return task.result();
  }

  // Must not be 0, which attach refuses.
  static constexpr std::uint64_t kAttachment = 41;
  runtime::ManualExecutor workerQueue_;
  runtime::ManualExecutor validationQueue_;
  platform::compression::PortableLZFSE lzfse_;
  LZFSECodec codec_{lzfse_};
  // Declared last so that it is destroyed before the queue and the codec it was given.
  DetailTransportReceiveWorker worker_{validationQueue_, codec_};
};

// Verify attachment rules: only a complete activation and a non-zero attachment attach.
TEST_F(DetailTransportReceiveWorkerTest, ServesOnlyItsAttachment) {
  auto other = start(packetBytes(1, 1, 0, 0, 128, 128), kAttachment + 1);
  EXPECT_EQ(rejected(finish(other)), Reject::staleAttachment);
  // The error can come from two places: the worker refuses a foreign attachment itself, while a
  // generation that is not newer is refused with the receiver's own error.
  EXPECT_EQ(worker_.advanceGeneration(kAttachment + 1, 2, 1).error(),
            DetailTransportWorkerFailure(DetailTransportWorkerError::staleAttachment));
  EXPECT_EQ(worker_.advanceGeneration(kAttachment, 1, 1).error(),
            DetailTransportWorkerFailure(DetailFusionError::staleGeneration));
  EXPECT_FALSE(worker_.updateActivation(kActive, kAttachment + 1));
  EXPECT_FALSE(worker_.completeSharpMeasurement(kAttachment + 1, 1, 1, 10));

  EXPECT_FALSE(worker_.attach(0, kActive));
  // The number 0 does not become valid through the failed attach; messages carrying it are stale
  // like those of any other attachment.
  auto afterFailedAttach = start(packetBytes(1, 1, 0, 0, 128, 128), 0);
  EXPECT_EQ(rejected(finish(afterFailedAttach)), Reject::staleAttachment);
  EXPECT_FALSE(worker_.attach(7, DetailTransportActivation{true, true, false, true, true}));
  // The fixture had activated the receiver, so a refused attach does not leave the earlier
  // activation running.
  EXPECT_FALSE(worker_.receiver().activation().isActive());
  // Only the two messages count, those for attachment 42 and for 0; the refused calls that carry
  // no message do not.
  EXPECT_EQ(worker_.telemetrySnapshot().rejectCounts.at(Reject::staleAttachment), 2);
}

// Verify one check at a time: a message arriving meanwhile is refused at once, counted as received.
TEST_F(DetailTransportReceiveWorkerTest, RefusesMessagesWhileOneIsChecked) {
  auto first = start(packetBytes(1, 1, 0, 0, 128, 128));
  // Runs the worker queue alone, so the first message stays in its check until finish runs the
  // validation queue.
  workerQueue_.runUntilIdle();
  EXPECT_TRUE(worker_.validationInFlight());
  auto second = start(packetBytes(1, 1, 128, 0, 128, 128));
  workerQueue_.runUntilIdle();
  // The second message is done without the validation queue having run, so its refusal does not
  // wait for the first check.
  ASSERT_TRUE(second.done());
  EXPECT_EQ(rejected(second.result()), Reject::receiverBackpressure);
  EXPECT_TRUE(std::holds_alternative<DetailTransportAcceptedPacket>(finish(first)));
  EXPECT_FALSE(worker_.validationInFlight());
  const auto snapshot = worker_.telemetrySnapshot();
  EXPECT_EQ(snapshot.messagesReceived, 2);
  EXPECT_EQ(snapshot.messagesAccepted, 1);
  EXPECT_EQ(snapshot.rejectCounts.at(Reject::receiverBackpressure), 1);
}

// Verify that changes made while a message is checked are seen when its result comes back.
TEST_F(DetailTransportReceiveWorkerTest, RechecksAgainstTheLiveState) {
  auto detached = start(packetBytes(1, 1, 0, 0, 128, 128));
  workerQueue_.runUntilIdle();
  // The message was already on its way when the attachment ended; its result is compared with the
  // state at its return, not at its arrival.
  EXPECT_TRUE(worker_.detach(kAttachment));
  EXPECT_EQ(rejected(finish(detached)), Reject::staleAttachment);
  EXPECT_FALSE(worker_.detach(kAttachment));

  ASSERT_TRUE(worker_.attach(kAttachment + 1, kActive));
  // A new attachment starts its scope over: it needs its own viewport and manifest, and epoch 1
  // and generation 1 are accepted again.
  ASSERT_TRUE(worker_.updateViewport(kAttachment + 1, 1, 1920, 1080));
  ASSERT_TRUE(worker_.acceptManifest(kAttachment + 1, manifest(1, 1, 50'000, {{0, 0, 128, 128}}, 1920, 1080), 0).ok());
  auto moved = start(packetBytes(1, 1, 0, 0, 128, 128), kAttachment + 1);
  workerQueue_.runUntilIdle();
  ASSERT_TRUE(worker_.advanceGeneration(kAttachment + 1, 2, 1).ok());
  EXPECT_EQ(rejected(finish(moved)), Reject::staleGeneration);

  // Generation 2 was used up by the advance above, so this manifest carries 3.
  ASSERT_TRUE(worker_.acceptManifest(kAttachment + 1, manifest(1, 3, 50'000, {{0, 0, 128, 128}}, 1920, 1080), 0).ok());
  auto deactivated = start(packetBytes(1, 3, 0, 0, 128, 128), kAttachment + 1);
  workerQueue_.runUntilIdle();
  ASSERT_TRUE(worker_.updateActivation(DetailTransportActivation::inactive, kAttachment + 1));
  // Switching off during the check ends as staleViewport, not as the inactive that a receiver
  // already switched off returns.
  EXPECT_EQ(rejected(finish(deactivated)), Reject::staleViewport);
}

// Verify decoding: the tile's pixels come back with the packet, and a payload that is not a
// valid stream is refused even though its checksum matches.
TEST_F(DetailTransportReceiveWorkerTest, DecodesAcceptedTiles) {
  Bytes pixels(128 * 128 * 4);
  // Repeats 0, 50, 100, 150, 200. The cycle of five does not line up with the four bytes of a
  // pixel, so swapped channels or shifted rows would show in the comparison.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 5 * 50);
  const auto packet = DetailTilePacket::makeCompressed({1, 1, 0, 0, 128, 128}, pixels, codec_).value();
  auto decoded = worker_.receiveDecoded(kAttachment, std::string(kLabel), true, packet.serialized()).start(workerQueue_);
  const auto result = finish(decoded);
  ASSERT_TRUE(std::holds_alternative<DetailTransportDecodedPacket>(result));
  EXPECT_EQ(std::get<DetailTransportDecodedPacket>(result).compactBGRA, pixels);
  EXPECT_EQ(std::get<DetailTransportDecodedPacket>(result).accepted.packet, packet);

  // Uses the second target tile, because the first is already accepted and would be refused as a
  // duplicate before its payload mattered.
  auto garbage = worker_.receiveDecoded(kAttachment, std::string(kLabel), true, packetBytes(1, 1, 128, 0, 128, 128))
                     .start(workerQueue_);
  const auto refused = finish(garbage);
  ASSERT_TRUE(std::holds_alternative<Reject>(refused));
  EXPECT_EQ(std::get<Reject>(refused), Reject::malformedPacket);
}

// Verify the count of messages the caller dropped before the worker.
TEST_F(DetailTransportReceiveWorkerTest, CountsMessagesDroppedBeforeTheWorker) {
  // The arguments are the number of messages and their bytes together. The next three calls change
  // nothing: a count of zero, a negative byte total and a foreign attachment.
  worker_.noteReceiverBackpressure(kAttachment, 3, 900);
  worker_.noteReceiverBackpressure(kAttachment, 0, 900);
  worker_.noteReceiverBackpressure(kAttachment, 2, -1);
  worker_.noteReceiverBackpressure(kAttachment + 1, 2, 100);
  const auto snapshot = worker_.telemetrySnapshot();
  EXPECT_EQ(snapshot.messagesReceived, 3);
  EXPECT_EQ(snapshot.bytesReceived, 900u);
  EXPECT_EQ(snapshot.bytesRejected, 900u);
  EXPECT_EQ(snapshot.rejectCounts.at(Reject::receiverBackpressure), 3);
}

// Verify that a receive whose task is dropped mid-check does not wedge the worker.
TEST_F(DetailTransportReceiveWorkerTest, RecoversFromADroppedReceive) {
  {
    // The task is destroyed at the end of this block, while its check still waits on the
    // validation queue.
    auto dropped = start(packetBytes(1, 1, 0, 0, 128, 128));
    workerQueue_.runUntilIdle();
    EXPECT_TRUE(worker_.validationInFlight());
  }
  // The same order of queues as in finish: the abandoned check has to run and return before the
  // worker is free again.
  workerQueue_.runUntilIdle();
  validationQueue_.runUntilIdle();
  workerQueue_.runUntilIdle();
  EXPECT_FALSE(worker_.validationInFlight());
  // The same tile as before: it is accepted and not called a duplicate, so the dropped receive did
  // not record it.
  auto next = start(packetBytes(1, 1, 0, 0, 128, 128));
  EXPECT_TRUE(std::holds_alternative<DetailTransportAcceptedPacket>(finish(next)));
}

}  // namespace
}  // namespace vesk::media
