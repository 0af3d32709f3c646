// One detail generation: wait for the channel, take a still, cut and select tiles, announce the
// manifest, wait for the tablet's acknowledgement, then submit the tiles one at a time, paced to
// the detail budget. Every wait is followed by a fresh look at the coordinator.
//
// Every co_await waits on a named task or awaiter: temporaries inside a co_await expression are
// destroyed twice by the compiler we build with.
#include <algorithm>
#include <atomic>
#include <memory>

#include "Vesk_Desktop_Host/capture/DetailFusionHostSessionCoordinator.h"
#include "Vesk_Desktop_Host/capture/DetailTilePipeline.h"
#include "core/media/detail/DetailFusionBudgetPolicy.h"
#include "core/media/detail/DetailPlaneManifest.h"
#include "core/runtime/Completion.h"
#include "core/runtime/Sleep.h"

namespace vesk::host {

namespace {

constexpr std::chrono::microseconds kFirstChannelPoll{10'000};
constexpr std::chrono::microseconds kLongestChannelPoll{100'000};
constexpr std::size_t kMaximumTiles = 32;
constexpr std::int64_t kMaximumBytes = 50'000;

using PipelineOutcome = runtime::Result<DetailTiles, DetailTilesFailure>;

// Whether a selection is one generation the plane can announce and send.
bool worthSending(const DetailTiles& tiles) {
  // The limits are inclusive: 32 tiles with 50,000 bytes pass, 33 tiles do not. An empty selection
  // is refused here, before the session hears of a plane.
  return !tiles.packets.empty() && tiles.packets.size() <= kMaximumTiles && tiles.serializedBytes <= kMaximumBytes &&
         tiles.targetPixels >= 1;
}

}  // namespace

runtime::Task<void> DetailFusionHostSessionCoordinator::runSnapshotTask(DetailSnapshotRequest request,
                                                                        media::VideoStreamPlan plan,
                                                                        std::weak_ptr<DetailSnapshotSource> capture,
                                                                        std::uint64_t launch) {
  // The task is given a weak handle and takes a strong one when it runs, which keeps the source
  // alive to the end of the run even if reset lets go of it meanwhile.
  std::shared_ptr<DetailSnapshotSource> source = capture.lock();
  if (!source) co_return;
  runtime::Task<void> run = runGeneration(request, plan, std::move(source));
  co_await run;
  // While the slot is filled, activateAndSchedule launches nothing; after this the next reevaluate
  // may try again. If run 7 was cancelled and run 8 launched, run 7 sees 8 in snapshotLaunch_ and
  // must leave the slot, or it would drop the newer run.
  if (lifecycle_ == request.lifecycle && snapshotLaunch_ == launch) snapshotTask_ = {};
}

// The first launch is number 1, so a request with launch 0 never came from activateAndSchedule and
// is judged by its lifecycle alone.
bool DetailFusionHostSessionCoordinator::superseded(const DetailSnapshotRequest& request) const {
  return lifecycle_ != request.lifecycle || (request.launch != 0 && request.launch != snapshotLaunch_);
}

void DetailFusionHostSessionCoordinator::deactivateFor(const DetailSnapshotRequest& request) {
  // A run that was cancelled and replaced by a newer one leaves the transport and the plane to
  // that one: whatever cancelled it has withdrawn the plane already, and switching the transport
  // off here would drop every tile of the newer generation.
  if (superseded(request)) return;
  // Needed besides deactivatePlane, which returns early when no plane was announced yet: a run
  // that fails while waiting for the channel or cutting tiles must still switch the transport off.
  // It stays off until reevaluate sets it again.
  sender_->queue().setActivation(media::DetailTransportActivation::inactive);
  deactivatePlane();
}

void DetailFusionHostSessionCoordinator::withdrawUnacknowledged(const DetailSnapshotRequest& request) {
  // The plane is withdrawn only when it is this run's: a cancelled run of an earlier attachment
  // must not take down the plane the current attachment announced.
  if (lifecycle_ != request.lifecycle) return;
  // The plane goes first, which raises the generation and tells the session once. deactivateFor
  // then finds no active plane and has only the transport left to switch off, and only for the
  // newest run.
  deactivatePlane();
  deactivateFor(request);
}

// Polls the two fields that noteAcknowledgement writes, every 10 ms for up to 750 ms. Unlike the
// other waits it deactivates nothing when it fails; runGeneration answers a false with
// withdrawUnacknowledged.
runtime::Task<bool> DetailFusionHostSessionCoordinator::waitForAcknowledgement(DetailSnapshotRequest request) {
  const std::uint64_t start = nowMicros();
  for (;;) {
    // The limit is tested before the answer, so an acknowledgement first seen at 750 ms or later
    // no longer counts.
    if (nowMicros() - start >= static_cast<std::uint64_t>(kAcknowledgementLimit.count()) || !requestIsCurrent(request)) {
      co_return false;
    }
    // Both fields are empty after announcePlane and an empty optional equals no number, so only an
    // answer to this generation ends the wait. A rejection wins if both were noted between two
    // polls.
    if (!detailChannel_ || rejectedGeneration_ == request.generation) co_return false;
    if (acknowledgedGeneration_ == request.generation) co_return true;
    auto poll = runtime::sleepFor(*environment_.mainExecutor, kPoll);
    const runtime::SleepOutcome slept = co_await poll;
    if (slept == runtime::SleepOutcome::cancelled) co_return false;
  }
}

// The limit counts from the start of the run. With these delays the looks fall at about 0, 10, 30,
// 70, 150 and 250 ms, so a channel that opens at 40 ms is noticed at 70, and the limit at the
// first look past 2 s.
runtime::Task<bool> DetailFusionHostSessionCoordinator::waitForDetailChannel(DetailSnapshotRequest r,
                                                                             std::uint64_t started) {
  // Polls after 10, 20, 40, 80 ms and then every 100 ms, for at most 2 s.
  for (std::chrono::microseconds delay = kFirstChannelPoll;; delay = std::min(2 * delay, kLongestChannelPoll)) {
    bool open = sender_->channelWritable();
    if (!open) open = nowMicros() - started >= static_cast<std::uint64_t>(kChannelOpenLimit.count());
    if (open) {
      // At this point open means only that the waiting is over, by a writable channel or by the
      // clock. Asking again tells the two apart and lets a channel that opened right at the limit
      // still count.
      if (sender_->channelWritable() && requestIsCurrent(r)) co_return true;
      logger_.error("channel_open_timeout=true");
      deactivateFor(r);
      co_return false;
    }
    if (!requestIsCurrent(r)) {
      deactivateFor(r);
      co_return false;
    }
    auto poll = runtime::sleepFor(*environment_.mainExecutor, delay);
    const runtime::SleepOutcome slept = co_await poll;
    if (slept == runtime::SleepOutcome::cancelled) {
      deactivateFor(r);
      co_return false;
    }
  }
}

runtime::Task<std::shared_ptr<const DetailSnapshotFrame>> DetailFusionHostSessionCoordinator::takeSnapshot(
    DetailSnapshotRequest r, std::shared_ptr<DetailSnapshotSource> capture) {
  runtime::Task<runtime::Result<DetailSnapshotFrame, ScreenCaptureBridgeError>> taking = capture->makeDetailSnapshot();
  runtime::Result<DetailSnapshotFrame, ScreenCaptureBridgeError> snapshot = co_await taking;
  if (!snapshot.ok()) {
    // A failure after the request became outdated is an ordinary end of a cancelled run and is not
    // logged as an error.
    if (requestIsCurrent(r)) logger_.error("snapshot_failed=true");
    deactivateFor(r);
    co_return nullptr;
  }
  // The plan may have changed while the still was taken, and the still may differ in size from
  // what was asked. The plane is announced with the request's size, so tiles cut from another size
  // would not fit it.
  if (!requestIsCurrent(r) || snapshot->widthPixels != r.widthPixels || snapshot->heightPixels != r.heightPixels ||
      !DetailTilePipeline::snapshotSizeAllowed(snapshot->widthPixels, snapshot->heightPixels)) {
    deactivateFor(r);
    co_return nullptr;
  }
  co_return std::make_shared<const DetailSnapshotFrame>(std::move(*snapshot));
}

runtime::Task<std::shared_ptr<const DetailTiles>> DetailFusionHostSessionCoordinator::selectTiles(
    DetailSnapshotRequest r, std::shared_ptr<const DetailSnapshotFrame> frame) {
  // Off the main thread. The snapshot and the cancellation flag are shared with the job, which
  // may still run after this task stopped waiting.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  // These are read on the main thread and copied into the job, so that the job touches no member
  // of the coordinator from the utility thread.
  const media::LZFSEBackend* lzfse = environment_.lzfse;
  runtime::Executor* utility = environment_.utilityExecutor;
  DetailFusionHostEnvironment::TileMaker makeTiles = environment_.makeTiles;
  std::function<void(runtime::Completion<PipelineOutcome>)> starter = [&](runtime::Completion<PipelineOutcome> done) {
    // Everything is captured by value, because the job may outlive this coroutine and its locals.
    // The frame is shared, so its pixels stay valid for as long as the job reads them.
    utility->post([frame, cancelled, lzfse, makeTiles, epoch = r.viewportEpoch, generation = r.generation, done] {
      if (makeTiles) {
        done(makeTiles(*frame, epoch, generation));
        return;
      }
      if (lzfse == nullptr) {  // a host built without the codec cannot make tiles
        done(runtime::fail(DetailTilesFailure{media::DetailFusionError::compressionFailed}));
        return;
      }
      const media::LZFSECodec codec(*lzfse);
      done(DetailTilePipeline::makeDetailTiles(*frame, epoch, generation, codec, *cancelled));
    });
  };
  auto making = runtime::awaitCompletion<PipelineOutcome>(std::move(starter));
  std::optional<PipelineOutcome> tiles = co_await making;
  // Set however the wait ended. If it was cut short, the pipeline may still be working and sees
  // the flag; if the job has finished, the store has no effect. A replacement makeTiles is not
  // given the flag.
  cancelled->store(true, std::memory_order_release);
  // There are two ways to have no tiles: no outcome at all, or an outcome that is a failure.
  // Whether the request is still current is not checked on success, since runGeneration does so
  // next.
  if (!tiles || !tiles->ok()) {
    if (requestIsCurrent(r)) logger_.error("selection_failed=true");
    deactivateFor(r);
    co_return nullptr;
  }
  co_return std::make_shared<const DetailTiles>(std::move(**tiles));
}

bool DetailFusionHostSessionCoordinator::announcePlane(const DetailSnapshotRequest& r, const DetailTiles& tiles) {
  std::vector<media::DetailTileRegion> regions;
  for (const auto& packet : tiles.packets) {
    const auto& id = packet.identity();
    regions.push_back({id.x, id.y, id.width, id.height});
  }
  // The manifest is built only for its checks and then discarded; the session gets the same values
  // through onPlaneState. It comes first so that a bad selection changes neither the queue nor the
  // generation.
  if (!media::DetailPlaneManifest::make(r.viewportEpoch, r.generation, r.widthPixels, r.heightPixels, regions,
                                        tiles.targetPixels, tiles.serializedBytes)) {
    logger_.error("manifest_validation_failed=true");
    deactivateFor(r);
    return false;
  }
  sender_->queue().advanceViewportEpoch(r.viewportEpoch);
  // The number was reserved at launch and may have been used since. A run launched at generation 6
  // asks for 7; if a deactivation took 7 in the meantime, 7 is no longer 6 + 1 and the run stops.
  if (!sender_->queue().advanceGeneration(r.generation, r.viewportEpoch).ok() || r.generation != generation_ + 1) {
    deactivateFor(r);
    return false;
  }
  generation_ = r.generation;
  // Old answers are cleared before the new plane is announced, so that waitForAcknowledgement
  // cannot take one of them for its own.
  acknowledgedGeneration_.reset();
  rejectedGeneration_.reset();
  planeActive_ = true;
  const auto n = static_cast<std::int64_t>(tiles.packets.size());
  // Called last, when the generation and planeActive_ are already set: noteAcknowledgement ignores
  // answers until both are, even one that arrives from within this call.
  if (onPlaneState) onPlaneState(true, generation_, r.viewportEpoch, r.widthPixels, r.heightPixels, n,
                                 tiles.targetPixels, tiles.serializedBytes, regions);
  return true;
}

runtime::Task<bool> DetailFusionHostSessionCoordinator::submitTiles(DetailSnapshotRequest r, media::VideoStreamPlan p,
                                                                    std::shared_ptr<DetailSnapshotSource> capture,
                                                                    std::optional<std::int64_t> t0,
                                                                    std::shared_ptr<const DetailTiles> tiles) {
  // The transport queue holds at most 4 messages and a generation up to 32 tiles, so each tile
  // is drained before the next is queued: none is ever dropped for want of room.
  for (const media::DetailTilePacket& packet : tiles->packets) {
    // Checked again for each tile, because every tile ends in waits during which the session may
    // change. A new base frame stops the rest, since the tiles were cut from the frame at t0.
    if (!requestIsCurrent(r) || acknowledgedGeneration_ != r.generation ||
        capture->latestDetailBaseFrameTimestamp() != t0) {
      deactivateFor(r);
      co_return false;
    }
    // The video is counted with at least its planned minimum. With 800,000 measured and a minimum
    // of 1,500,000, the budget is worked out against 1,500,000.
    const std::int64_t base = std::max(baseVideoBitrateBps_, p.minimumBitrateBps);
    const media::DetailFusionBudgetInput input = budgetInput(base);
    const std::int64_t budget = media::DetailFusionBudgetPolicy::budget(input);
    // Also guards the pacing below: for a budget under 1 the pause would be 0 and the tiles would
    // go out unpaced.
    if (budget < 1) {
      deactivateFor(r);
      co_return false;
    }
    media::DetailTransportPrimaryTrafficState traffic = primaryTrafficState();
    traffic.detailChannelWritable = sender_->channelWritable();
    traffic.detailBufferedAmountBytes = sender_->channelBufferedAmount();
    if (!sender_->queue().enqueue(packet, nowMicros(), input, traffic)) {
      deactivateFor(r);
      co_return false;
    }
    // A first try right away. If it empties the queue, drainTile returns without a wait.
    sender_->send(nowMicros(), input, traffic.controlBackpressured, traffic.videoBackpressured);
    runtime::Task<bool> draining = drainTile(r, p);
    const bool drained = co_await draining;
    if (!drained) co_return false;
    // Keep the average rate at the budget.
    const std::uint64_t pause = detailPacingPauseMicros(static_cast<std::int64_t>(packet.serializedLength()), budget);
    // A tile of 1,500 bytes at 3,000,000 bits per second pauses 4,000 microseconds. Time already
    // spent draining is not deducted, so the real rate stays at or below the budget. The last tile
    // is followed by its pause too.
    if (pause >= 1) {
      auto pacing = runtime::sleepFor(*environment_.mainExecutor, std::chrono::microseconds(pause));
      const runtime::SleepOutcome slept = co_await pacing;
      if (slept == runtime::SleepOutcome::cancelled) {
        deactivateFor(r);
        co_return false;
      }
    }
  }
  co_return true;
}

// There is no time limit here. The loop ends when the queue is empty, the request or its
// acknowledgement lapses, or the wait is cancelled.
runtime::Task<bool> DetailFusionHostSessionCoordinator::drainTile(DetailSnapshotRequest r, media::VideoStreamPlan p) {
  while (sender_->queue().queueDepth() >= 1) {
    // After a reset, sender_ is a new object that belongs to the next attachment, so the run
    // leaves before it sends anything through it.
    if (lifecycle_ != r.lifecycle) co_return false;
    if (!requestIsCurrent(r) || acknowledgedGeneration_ != r.generation) {
      deactivateFor(r);
      co_return false;
    }
    // Budget and traffic are read anew for every try, since pressure and buffers change during the
    // waits between them.
    const media::DetailFusionBudgetInput fresh = budgetInput(std::max(baseVideoBitrateBps_, p.minimumBitrateBps));
    const media::DetailTransportPrimaryTrafficState now = primaryTrafficState();
    sender_->send(nowMicros(), fresh, now.controlBackpressured, now.videoBackpressured);
    if (sender_->queue().queueDepth() >= 1) {
      auto drain = runtime::sleepFor(*environment_.mainExecutor, kPoll);
      const runtime::SleepOutcome slept = co_await drain;
      if (slept == runtime::SleepOutcome::cancelled) {
        deactivateFor(r);
        co_return false;
      }
    }
  }
  co_return true;
}

void DetailFusionHostSessionCoordinator::finishGeneration(const DetailSnapshotRequest& r, const DetailTiles& tiles,
                                                          const media::DetailTransportTelemetrySnapshot& before,
                                                          std::uint64_t started) {
  if (!requestIsCurrent(r)) {
    deactivateFor(r);
    return;
  }
  const auto n = static_cast<std::int64_t>(tiles.packets.size());
  const media::DetailTransportTelemetrySnapshot after = sender_->queue().telemetrySnapshot();
  // An empty queue does not prove that the tiles were sent, so the counters are compared with
  // those taken before the first tile. With 12 tiles and a count that went from 40 to 51, only 11
  // were submitted and the generation is incomplete.
  const std::int64_t submitted = after.messagesSubmitted - before.messagesSubmitted;
  const std::uint64_t bytes = after.bytesSubmitted - before.bytesSubmitted;
  if (submitted != n || bytes != static_cast<std::uint64_t>(tiles.serializedBytes)) {
    logger_.error("generation_incomplete=true target_tiles=%{public}ld submitted_tiles=%{public}ld", n, submitted);
    deactivateFor(r);
    return;
  }
  // Only now does the request epoch count as served, which keeps reevaluate from launching another
  // run for it. The plane stays active with its tiles; an incomplete generation leaves the epoch
  // open for another attempt.
  completedSnapshotRequestEpoch_ = r.requestEpoch;
  logger_.info(
      "generation_submission_complete=true target_tiles=%{public}ld target_pixels=%{public}ld "
      "target_bytes=%{public}ld elapsed_ms=%{public}f",
      n, tiles.targetPixels, tiles.serializedBytes, static_cast<double>(nowMicros() - started) / 1000.0);
}

runtime::Task<void> DetailFusionHostSessionCoordinator::runGeneration(DetailSnapshotRequest r,
                                                                      media::VideoStreamPlan p,
                                                                      std::shared_ptr<DetailSnapshotSource> capture) {
  const std::uint64_t started = nowMicros();
  runtime::Task<bool> opening = waitForDetailChannel(r, started);
  const bool open = co_await opening;
  if (!open) co_return;

  runtime::Task<std::shared_ptr<const DetailSnapshotFrame>> taking = takeSnapshot(r, capture);
  const std::shared_ptr<const DetailSnapshotFrame> frame = co_await taking;
  if (!frame) co_return;
  const std::int64_t snapshotTimestamp = frame->sourceFrameTimestampNanoseconds;

  runtime::Task<std::shared_ptr<const DetailTiles>> selecting = selectTiles(r, frame);
  const std::shared_ptr<const DetailTiles> tiles = co_await selecting;
  if (!tiles) co_return;

  // A newer frame since the snapshot, or nothing worth sending: this request needs no more.
  const std::optional<std::int64_t> t0 = capture->latestDetailBaseFrameTimestamp();
  if (!requestIsCurrent(r) || !t0 || *t0 != snapshotTimestamp || !worthSending(*tiles)) {
    // Marking the epoch as served prevents further runs that would cut the same still again; a new
    // epoch is needed for the next one. Nothing was announced yet, so nothing is withdrawn. The
    // lifecycle test keeps a run of an earlier attachment from writing its epoch over counters
    // that reset has cleared.
    if (lifecycle_ == r.lifecycle) {
      completedSnapshotRequestEpoch_ = r.requestEpoch;
      logger_.info("selected_tiles=0 bytes=0 traffic=0");
    }
    co_return;
  }

  if (!announcePlane(r, *tiles)) co_return;
  runtime::Task<bool> waiting = waitForAcknowledgement(r);
  const bool acknowledged = co_await waiting;
  // The wait can last most of a second, so the base frame is compared again: even an accepted
  // plane is withdrawn if the picture under it has changed.
  if (!acknowledged || capture->latestDetailBaseFrameTimestamp() != t0) {
    withdrawUnacknowledged(r);
    co_return;
  }

  // Taken after the acknowledgement and right before the first tile, so that the difference in
  // finishGeneration covers this generation's tiles and not earlier traffic.
  const media::DetailTransportTelemetrySnapshot before = sender_->queue().telemetrySnapshot();
  runtime::Task<bool> submitting = submitTiles(r, p, capture, t0, tiles);
  const bool submitted = co_await submitting;
  if (!submitted) co_return;
  finishGeneration(r, *tiles, before, started);
}

}  // namespace vesk::host
