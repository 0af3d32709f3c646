/*
 * Exercises the sender that queues detail tiles and hands them out one at a time, and the
 * telemetry accumulator behind its figures. The sender tests pass the clock, budget input and
 * primary traffic state into each call, so pacing and expiry are checked to the microsecond
 * without waiting. A tile goes in through `enqueue`, comes out of `nextSubmission` with a ticket,
 * and stays in flight until `completeSubmission` is given that ticket. Before tiles are admitted,
 * the viewport epoch must be set and then a generation within it. Refused or discarded tiles are
 * checked through drop counts kept per reason.
 */
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/detail/DetailTransportSender.h"

namespace vesk::media {
namespace {

using Drop = DetailTransportDropReason;

// All five switches are on; the deactivation test turns off just one of them to stop the sender.
constexpr DetailTransportActivation kActive{true, true, true, true, true};
// Ten seconds in microseconds. Starting above zero leaves room for a test to pass a clock reading
// earlier than the queued messages.
constexpr std::uint64_t kStart = 10'000'000;

// At 2,000,000 bit/s the token bucket refills by 250,000 bytes per second, and the byte sizes and
// times in the tests below are worked out from that rate.
DetailFusionBudgetInput stillInput() {
  DetailFusionBudgetInput input;
  input.estimatedAvailableBitrateBps = 20'000'000;  // a budget of 2,000,000 bit/s
  input.baseVideoBitrateBps = 8'000'000;
  input.contentState = RetinaFlowState::detailRefinement;
  return input;
}

// Differs from `stillInput` only in the active input, which brings the budget down to zero.
DetailFusionBudgetInput silentInput() {
  DetailFusionBudgetInput input = stillInput();
  input.inputActive = true;
  return input;
}

// No control or video traffic waits, the channel is available and nothing is buffered, so no
// blocking reason applies.
constexpr DetailTransportPrimaryTrafficState kOpen{false, false, true, 0};

// A packet of `messageBytes` serialised bytes for the tile at column `x` of the row.
DetailTilePacket tilePacket(std::uint32_t x, std::size_t messageBytes, std::uint64_t epoch = 1,
                            std::uint64_t generation = 1, std::uint8_t fill = 1) {
  // The 52 bytes taken off the payload are the serialised overhead, so `messageBytes` is the size
  // that the sender counts. It must be at least 52, or the unsigned subtraction wraps. Tests step
  // `x` by 128, the tile width, to get separate tiles; the same `x` means a replacement.
  return DetailTilePacket::make({epoch, generation, x, 0, 128, 128}, 512, 65'536,
                                std::vector<std::uint8_t>(messageBytes - 52, fill))
      .value();
}

// Starts each test with an active sender already scoped to epoch 1 and generation 1, which are
// also the defaults of `tilePacket`.
class DetailTransportSenderTest : public ::testing::Test {
 protected:
  // The epoch has to come first, because a generation is accepted only for the current epoch.
  // EXPECT is used since the fatal ASSERT macros cannot be used in a constructor.
  DetailTransportSenderTest() {
    sender_.advanceViewportEpoch(1);
    EXPECT_TRUE(sender_.advanceGeneration(1, 1).ok());
  }

  bool enqueue(std::uint32_t x, std::size_t bytes, std::uint64_t now = kStart,
               const DetailTransportPrimaryTrafficState& traffic = kOpen) {
    return sender_.enqueue(tilePacket(x, bytes), now, stillInput(), traffic);
  }

  std::optional<DetailTransportOutboundMessage> next(std::uint64_t now = kStart,
                                                     const DetailTransportPrimaryTrafficState& traffic = kOpen) {
    return sender_.nextSubmission(now, stillInput(), traffic);
  }

  // Lists the columns from front to back, so a comparison checks the order of the queue as well as
  // its contents.
  std::vector<std::uint32_t> queuedColumns() const {
    std::vector<std::uint32_t> columns;
    for (const auto& message : sender_.queue()) columns.push_back(message.identity.x);
    return columns;
  }

  // A reason that never occurred has no entry in the map, so it is read as 0 here instead of
  // letting `at` throw.
  std::int64_t drops(Drop reason) const {
    const auto snapshot = sender_.telemetrySnapshot();
    const auto found = snapshot.dropCounts.find(reason);
    return found == snapshot.dropCounts.end() ? 0 : found->second;
  }

  DetailTransportSender sender_{kActive, kStart};
};

// Verify that a fresh sender admits nothing until both its epoch and generation are set.
TEST(DetailTransportSenderScopeTest, AdmitsNothingBeforeEpochAndGeneration) {
  DetailTransportSender sender(kActive, kStart);
  EXPECT_FALSE(sender.enqueue(tilePacket(0, 1'000), kStart, stillInput(), kOpen));
  sender.advanceViewportEpoch(1);
  // The epoch alone is not enough: the generation is still unset, so a tile of generation 1 does
  // not match.
  EXPECT_FALSE(sender.enqueue(tilePacket(0, 1'000), kStart, stillInput(), kOpen));
  ASSERT_TRUE(sender.advanceGeneration(1, 1).ok());
  EXPECT_FALSE(sender.enqueue(tilePacket(0, 1'000, 1, 2), kStart, stillInput(), kOpen)) << "another generation";
  EXPECT_FALSE(sender.enqueue(tilePacket(0, 1'000, 2, 1), kStart, stillInput(), kOpen)) << "another epoch";
  EXPECT_TRUE(sender.enqueue(tilePacket(0, 1'000), kStart, stillInput(), kOpen));
  const auto snapshot = sender.telemetrySnapshot();
  // Two refusals before the scope was complete and two for a foreign scope, at 1,000 bytes each,
  // give 4 drops and 4,000 bytes.
  EXPECT_EQ(snapshot.dropCounts.at(Drop::staleScope), 4);
  EXPECT_EQ(snapshot.bytesDropped, 4'000u);
  EXPECT_EQ(snapshot.messagesEnqueued, 1);
}

// Verify the size limits, the largest one checked first.
TEST_F(DetailTransportSenderTest, RefusesMessagesThatCouldNeverBeSent) {
  // Exactly the burst capacity is still accepted; one byte more can never fit, however long the
  // bucket refills.
  EXPECT_TRUE(enqueue(0, 375'000));
  EXPECT_FALSE(enqueue(128, 375'001));
  EXPECT_EQ(drops(Drop::exceedsBurstCapacity), 1);
  // One byte above 512 KiB. It exceeds the burst capacity too, but only the first failing check is
  // counted, so that count stays at 1.
  EXPECT_FALSE(enqueue(256, 524'289));
  EXPECT_EQ(drops(Drop::messageTooLarge), 1);
  EXPECT_EQ(drops(Drop::exceedsBurstCapacity), 1);
}

// Verify that a zero budget refuses new tiles and empties the queue at the next attempt.
TEST_F(DetailTransportSenderTest, DropsEverythingWhileTheBudgetIsZero) {
  ASSERT_TRUE(enqueue(0, 1'000));
  ASSERT_TRUE(enqueue(128, 2'000));
  // The new tile is dropped on arrival while the two queued ones stay; the send attempt below then
  // drops those, making 3 drops and 1,000 + 2,000 + 3,000 bytes.
  EXPECT_FALSE(sender_.enqueue(tilePacket(256, 3'000), kStart, silentInput(), kOpen));
  EXPECT_FALSE(sender_.nextSubmission(kStart, silentInput(), kOpen));
  EXPECT_EQ(sender_.queueDepth(), 0);
  EXPECT_EQ(drops(Drop::budgetSuppressed), 3);
  EXPECT_EQ(sender_.telemetrySnapshot().bytesDropped, 6'000u);
}

// Verify that while primary traffic has priority only waiting tiles are refreshed, in place, and
// a send attempt keeps only the newest message.
TEST_F(DetailTransportSenderTest, YieldsToPrimaryTraffic) {
  const DetailTransportPrimaryTrafficState control{true, true, false, 5};
  ASSERT_TRUE(enqueue(0, 1'000));
  ASSERT_TRUE(enqueue(128, 1'100));
  ASSERT_TRUE(enqueue(256, 1'200));
  // Column 0 is already waiting, so its newer content is taken even though control traffic blocks
  // sending. The fill byte 9 tells the replacement from the original, and the old copy counts as
  // coalesced.
  EXPECT_TRUE(sender_.enqueue(tilePacket(0, 1'500, 1, 1, 9), kStart + 5, stillInput(), control));
  EXPECT_EQ(queuedColumns(), (std::vector<std::uint32_t>{0, 128, 256})) << "the replacement keeps its place";
  EXPECT_EQ(sender_.queue().front().data.back(), 9);
  EXPECT_EQ(sender_.queue().front().enqueuedAtMicros, kStart + 5);
  EXPECT_EQ(drops(Drop::coalesced), 1);
  EXPECT_EQ(sender_.queueDepthBytes(), 1'500 + 1'100 + 1'200);

  // Column 384 has no waiting tile to replace, so it is refused under the blocking reason.
  EXPECT_FALSE(sender_.enqueue(tilePacket(384, 1'000), kStart, stillInput(), control));
  EXPECT_EQ(drops(Drop::controlPriority), 1);

  // The attempt sends nothing and drops columns 0 and 128, which adds 2 to the earlier refusal and
  // makes 3.
  EXPECT_FALSE(next(kStart, control));
  EXPECT_EQ(queuedColumns(), (std::vector<std::uint32_t>{256}));
  EXPECT_EQ(drops(Drop::controlPriority), 3);

  struct Case {
    DetailTransportPrimaryTrafficState traffic;
    std::optional<Drop> reason;
  };
  // Several conditions hold at once in the early rows, which fixes the precedence: control, then
  // video, then an unavailable channel, then buffered bytes. A negative buffered amount is clamped
  // to 0 and does not block.
  const Case cases[] = {
      {{true, true, false, 1}, Drop::controlPriority}, {{false, true, false, 1}, Drop::videoPriority},
      {{false, false, false, 1}, Drop::channelUnavailable}, {{false, false, true, 1}, Drop::channelBackpressure},
      {{false, false, true, -3}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.traffic.blockingReason(), c.reason);
  EXPECT_EQ(DetailTransportPrimaryTrafficState(false, false, true, -3).detailBufferedAmountBytes, 0);
}

// Verify that the queue holds at most 4 messages (3 beside one in flight) and 1 MiB, evicting
// from the newest position.
TEST_F(DetailTransportSenderTest, EvictsTheNewestWhenFull) {
  for (std::uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(enqueue(128 * i, 1'000));
  // The fifth tile takes the newest position and is therefore the one evicted, so its own
  // `enqueue` returns false and the older four stay.
  EXPECT_FALSE(enqueue(512, 1'000));
  EXPECT_EQ(drops(Drop::queueOverflow), 1);
  EXPECT_EQ(queuedColumns(), (std::vector<std::uint32_t>{0, 128, 256, 384}));

  // Column 0 moves into flight but still counts towards the depth, so taking it out frees no place
  // for another tile.
  ASSERT_TRUE(next());
  EXPECT_EQ(sender_.queueDepth(), 4);
  EXPECT_FALSE(enqueue(640, 1'000)) << "three wait beside the one in flight";
  EXPECT_EQ(drops(Drop::queueOverflow), 2);
}

// Three tiles of 375,000 bytes make 1,125,000, above the limit of 1,048,576, so the third is
// evicted although the message count would allow it.
TEST_F(DetailTransportSenderTest, EvictsWhenTheBytesExceedOneMebibyte) {
  EXPECT_TRUE(enqueue(0, 375'000));
  EXPECT_TRUE(enqueue(128, 375'000));
  EXPECT_FALSE(enqueue(256, 375'000));
  EXPECT_EQ(drops(Drop::queueOverflow), 1);
  EXPECT_EQ(sender_.queueDepthBytes(), 750'000);
}

// Verify the 250 ms age limit, applied only from the front.
TEST_F(DetailTransportSenderTest, ExpiresOnlyFromTheFront) {
  ASSERT_TRUE(enqueue(0, 1'000, kStart));
  EXPECT_TRUE(next(kStart + 250'000).has_value()) << "still sendable at exactly 250,000 µs";

  DetailTransportSender sender(kActive, kStart);
  sender.advanceViewportEpoch(1);
  ASSERT_TRUE(sender.advanceGeneration(1, 1).ok());
  ASSERT_TRUE(sender.enqueue(tilePacket(0, 1'000), kStart, stillInput(), kOpen));
  ASSERT_TRUE(sender.enqueue(tilePacket(128, 1'000), kStart, stillInput(), kOpen));
  // A replacement of the front tile is young and keeps the front place, shielding the old one.
  ASSERT_TRUE(sender.enqueue(tilePacket(0, 1'000), kStart + 200'000, stillInput(), kOpen));
  // Column 128 is now 250,001 µs old, but the front tile is only 50,001 µs old, so the check stops
  // there and nothing expires.
  ASSERT_TRUE(sender.enqueue(tilePacket(256, 1'000), kStart + 250'001, stillInput(), kOpen));
  EXPECT_EQ(sender.queueDepth(), 3);
  // The front tile reaches 250,001 µs and expires, which exposes column 128 at 450,001 µs. Column
  // 256 is 200,000 µs old and stays, with the new tile behind it.
  ASSERT_TRUE(sender.enqueue(tilePacket(384, 1'000), kStart + 450'001, stillInput(), kOpen));
  EXPECT_EQ(sender.queueDepth(), 2);
  EXPECT_EQ(sender.telemetrySnapshot().dropCounts.at(Drop::expired), 2);
  // A clock that reads earlier than a message's time never expires it.
  ASSERT_TRUE(sender.enqueue(tilePacket(512, 1'000), 5, stillInput(), kOpen));
  EXPECT_EQ(sender.queueDepth(), 3);
}

// Verify one message in flight at a time, the burst pacing and the token bucket.
TEST_F(DetailTransportSenderTest, PacesSubmissionsOneAtATime) {
  ASSERT_TRUE(enqueue(0, 375'000));
  auto first = next(kStart);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data.size(), 375'000u);
  EXPECT_EQ(first->ticket, 1u);
  // Queued late on purpose: at kStart + 1 s this tile is 100,000 µs old and within the age limit,
  // so only pacing can hold it back.
  ASSERT_TRUE(enqueue(128, 10'000, kStart + 900'000));
  EXPECT_FALSE(next(kStart + 950'000)) << "one message in flight";
  EXPECT_TRUE(sender_.completeSubmission(*first, true));
  // Completion does not restart the pacing. The 3,000,000 bits sent at kStart occupy one second at
  // 3 Mbit/s, which is 1.5 times the budget.
  EXPECT_EQ(sender_.nextBurstPacedSendMicros(), kStart + 1'000'000);
  EXPECT_FALSE(next(kStart + 999'999));
  // At T + 1 s the bucket holds 250,000 bytes again (2 Mbit/s for one second).
  auto second = next(kStart + 1'000'000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->ticket, 2u);
  // 10,000 bytes are 80,000 bits, which take 26,666.7 µs at 3 Mbit/s, given as 26,667. The time is
  // already set before the message is completed.
  EXPECT_EQ(sender_.nextBurstPacedSendMicros(), kStart + 1'000'000 + 26'667);
  EXPECT_TRUE(sender_.completeSubmission(*second, true));

  const auto snapshot = sender_.telemetrySnapshot();
  EXPECT_EQ(snapshot.messagesSubmitted, 2);
  EXPECT_EQ(snapshot.bytesSubmitted, 385'000u);
  EXPECT_EQ(snapshot.queuedMessages, 0);
}

// Separates the bucket from the pacing: at kStart + 1 s the pacing time has come, yet 300,000
// bytes need 1.2 s of refill. The failed attempt leaves the tile queued, and it is still under 250
// ms old when it goes.
TEST_F(DetailTransportSenderTest, WaitsForTheTokenBucket) {
  ASSERT_TRUE(enqueue(0, 375'000));
  auto first = next(kStart);
  ASSERT_TRUE(first);
  ASSERT_TRUE(sender_.completeSubmission(*first, true));
  ASSERT_TRUE(enqueue(128, 300'000, kStart + 1'000'000));
  EXPECT_FALSE(next(kStart + 1'000'000)) << "only 250,000 bytes refilled";
  EXPECT_EQ(queuedColumns(), (std::vector<std::uint32_t>{128}));
  EXPECT_TRUE(next(kStart + 1'200'000));
}

// Verify completion by ticket, and that a refused send is counted as a drop.
TEST_F(DetailTransportSenderTest, CompletesOnlyTheMessageInFlight) {
  ASSERT_TRUE(enqueue(0, 1'000));
  auto message = next();
  ASSERT_TRUE(message);
  DetailTransportOutboundMessage other = *message;
  // The copy has the same tile and data, so only the ticket can make the sender refuse it.
  other.ticket += 1;
  EXPECT_FALSE(sender_.completeSubmission(other, true));
  EXPECT_EQ(sender_.telemetrySnapshot().messagesSubmitted, 0);
  EXPECT_TRUE(sender_.completeSubmission(*message, false));
  EXPECT_EQ(drops(Drop::sendRejected), 1);
  EXPECT_EQ(sender_.telemetrySnapshot().bytesDropped, 1'000u);
  // The failed send has already ended the flight, so the same ticket cannot be completed twice.
  EXPECT_FALSE(sender_.completeSubmission(*message, true));
}

// Verify scope changes: only newer epochs and generations, dropping everything held.
TEST_F(DetailTransportSenderTest, DropsEverythingWhenTheScopeMovesOn) {
  ASSERT_TRUE(enqueue(0, 1'000));
  ASSERT_TRUE(enqueue(128, 2'000));
  auto message = next();
  ASSERT_TRUE(message);

  // Neither a repeated generation nor one for another epoch is taken, and repeating the current
  // epoch changes nothing; the queue survives all three calls.
  EXPECT_EQ(sender_.advanceGeneration(1, 1).error(), DetailFusionError::staleGeneration);
  EXPECT_EQ(sender_.advanceGeneration(2, 2).error(), DetailFusionError::staleViewport);
  sender_.advanceViewportEpoch(1);
  EXPECT_EQ(sender_.generation(), 1u);
  EXPECT_EQ(sender_.queueDepth(), 2);

  // A newer epoch resets the generation to 0, so `advanceGeneration` must be called again before
  // tiles are admitted.
  sender_.advanceViewportEpoch(2);
  EXPECT_EQ(sender_.generation(), 0u);
  EXPECT_EQ(sender_.queueDepth(), 0);
  EXPECT_EQ(drops(Drop::staleScope), 2);
  // A completion that arrives after the scope change finds nothing in flight and is not counted as
  // submitted.
  EXPECT_FALSE(sender_.completeSubmission(*message, true));
  EXPECT_EQ(sender_.telemetrySnapshot().messagesSubmitted, 0);
}

// Verify that deactivation drops the queue and the message in flight.
TEST_F(DetailTransportSenderTest, DropsEverythingWhenDeactivated) {
  ASSERT_TRUE(enqueue(0, 1'000));
  ASSERT_TRUE(enqueue(128, 2'000));
  ASSERT_TRUE(next());
  sender_.setActivation(DetailTransportActivation{true, true, true, false, true});
  EXPECT_EQ(sender_.queueDepth(), 0);
  // One waiting tile and one in flight. The refused tile below makes the third drop, and 1,000 +
  // 2,000 + 1,000 bytes give the total.
  EXPECT_EQ(drops(Drop::inactive), 2);
  EXPECT_FALSE(enqueue(0, 1'000));
  EXPECT_EQ(drops(Drop::inactive), 3);
  EXPECT_EQ(sender_.telemetrySnapshot().bytesDropped, 4'000u);
}

// Verify the snapshot counts the message in flight with the queue.
TEST_F(DetailTransportSenderTest, ReportsQueueFiguresWithTheMessageInFlight) {
  ASSERT_TRUE(enqueue(0, 1'000));
  ASSERT_TRUE(enqueue(128, 2'000));
  ASSERT_TRUE(next());
  const auto snapshot = sender_.telemetrySnapshot();
  EXPECT_EQ(snapshot.queuedMessages, 2);
  EXPECT_EQ(snapshot.queuedBytes, 3'000);
  EXPECT_EQ(snapshot.messagesEnqueued, 2);
  EXPECT_EQ(snapshot.bytesEnqueued, 3'000u);
  EXPECT_EQ(snapshot.messagesReceived, 0);
  EXPECT_FALSE(snapshot.selectedTimeToSharpAverageMicros);
}

// Verify the time-to-sharp statistics and saturating byte totals.
TEST(DetailTransportTelemetryTest, SummarisesTimeToSharpAndSaturates) {
  DetailTransportTelemetryAccumulator one;
  one.recordTimeToSharp(700);
  auto snapshot = one.snapshot(0, 0);
  EXPECT_EQ(snapshot.selectedTimeToSharpP95Micros, 700u);
  EXPECT_EQ(snapshot.selectedTimeToSharpAverageMicros, 700.0);

  DetailTransportTelemetryAccumulator twenty;
  // Recorded from largest to smallest, so the percentile has to order the samples itself. The 95th
  // percentile of 20 samples is the 19th smallest, 190.
  for (std::uint64_t s = 20; s >= 1; --s) twenty.recordTimeToSharp(s * 10);
  EXPECT_EQ(twenty.snapshot(0, 0).selectedTimeToSharpP95Micros, 190u);

  DetailTransportTelemetryAccumulator many;
  // The outlier is recorded first and is among the 44 samples pushed out when only the latest 256
  // are kept. The sample count still reports all 300.
  for (std::uint64_t s = 1; s <= 300; ++s) many.recordTimeToSharp(s == 1 ? 1'000'000 : s);
  snapshot = many.snapshot(0, 0);
  EXPECT_EQ(snapshot.selectedTimeToSharpSampleCount, 300);
  EXPECT_EQ(many.selectedTimeToSharpSamples.size(), 256u);
  EXPECT_EQ(snapshot.selectedTimeToSharpP95Micros, 45u + 243) << "the 244th smallest of samples 45 ... 300";
  EXPECT_EQ(snapshot.selectedTimeToSharpMaximumMicros, 1'000'000u) << "the maximum outlives the retained samples";

  DetailTransportTelemetryAccumulator totals;
  totals.bytesDropped = std::numeric_limits<std::uint64_t>::max() - 1;
  // Adding 10 to a total one below the maximum stops at the maximum instead of wrapping. The
  // negative size adds no bytes, but the drop itself still counts.
  totals.recordDrop(Drop::expired, 10);
  totals.recordDrop(Drop::expired, -10);
  EXPECT_EQ(totals.bytesDropped, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(totals.dropCounts.at(Drop::expired), 2);
  // Negative figures are clamped to 0, yet the reason still gets an entry, which `at` relies on.
  totals.recordRejection(DetailTransportRejectReason::duplicate, -1, -4);
  EXPECT_EQ(totals.rejectCounts.at(DetailTransportRejectReason::duplicate), 0);
  EXPECT_EQ(totals.bytesRejected, 0u);
}

}  // namespace
}  // namespace vesk::media
