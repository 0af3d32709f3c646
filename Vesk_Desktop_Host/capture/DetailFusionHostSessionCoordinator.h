#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Vesk_Desktop_Host/capture/DetailReliableHostSender.h"
#include "Vesk_Desktop_Host/capture/DetailSessionReadiness.h"
#include "Vesk_Desktop_Host/capture/DetailSnapshotRequest.h"
#include "Vesk_Desktop_Host/capture/DetailSnapshotSource.h"
#include "Vesk_Desktop_Host/capture/DetailTilePipeline.h"
#include "core/media/detail/DetailTileRegion.h"
#include "core/media/detail/LZFSEBackend.h"
#include "core/media/live/FusionThermalPressure.h"
#include "core/media/live/VideoStreamPlan.h"
#include "core/media/quality/RetinaFlowDecision.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Logger.h"
#include "core/runtime/Task.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/webrtc/DataChannel.h"
#include "platform/webrtc/PeerConnection.h"
#include "wire/VeskCapabilities.h"

namespace vesk::host {

// What the coordinator runs on. Everything outlives the coordinator.
struct DetailFusionHostEnvironment {
  runtime::Executor* mainExecutor = nullptr;     // the main thread; the run's sleeps use its clock
  runtime::Executor* utilityExecutor = nullptr;  // the tile pipeline, off the main thread
  const runtime::Clock* uptimeClock = nullptr;   // `...Micros` stamps and the limits of the waits
  const media::LZFSEBackend* lzfse = nullptr;    // tile compression
  // The machine's thermal state, 0 nominal ... 3 critical (larger values count as 3). None
  // where the platform reports no thermal state: nominal.
  std::function<int()> thermalState;
  // What the readiness is given as this host's capability set and temporal fence: the session
  // sets both from its release policy. The released one has no detail-plane capability and no
  // fence, so the plane stays blocked.
  wire::VeskCapabilities localCapabilities = wire::VeskCapabilities::hostSupported;
  bool temporalFenceReady = false;
  // Cuts, scores, compresses and selects the tiles of a snapshot for a viewport epoch and a
  // generation, on `utilityExecutor`. None: the tile pipeline with `lzfse`. Tests replace it to
  // see what a run does with a selection the pipeline would not make.
  using TileMaker = std::function<runtime::Result<DetailTiles, DetailTilesFailure>(
      const DetailSnapshotFrame& snapshot, std::uint64_t viewportEpoch, std::uint64_t generation)>;
  TileMaker makeTiles;
};

// The pause after a tile of `serializedBytes` that keeps the average rate at `budgetBps`:
// ceil(bytes × 8 × 1,000,000 ÷ budget) microseconds (0 for a budget below 1).
std::uint64_t detailPacingPauseMicros(std::int64_t serializedBytes, std::int64_t budgetBps);

// Decides, for one session at a time, whether the detail plane may run: opens and closes the
// "detail-reliable" channel, switches the plane on and off, numbers its generations and launches
// the run that produces one generation (cut, announced, acknowledged, paced out tile by tile).
// Every input ends in `reevaluate`.
//
// With the host's own capability set (no detail-plane bit) and no temporal fence the readiness is
// always blocked: the channel is never opened and no run starts, whatever the peer offers.
//
// Main thread only. Its tasks belong to it: a task it cancels is kept running to its end (its
// waits end early) and compares `lifecycle` after every wait, so a task of an earlier attachment
// changes nothing of a later one. Destruction drops every task at once.
class DetailFusionHostSessionCoordinator {
 public:
  // Active flag, generation, viewport epoch, width, height, target tile count, target pixel
  // count, target serialized bytes, target tiles.
  using PlaneStateHandler =
      std::function<void(bool active, std::uint64_t generation, std::uint64_t viewportEpoch, std::int64_t width,
                         std::int64_t height, std::int64_t tileCount, std::int64_t targetPixels,
                         std::int64_t targetBytes, const std::vector<media::DetailTileRegion>& tiles)>;

  static constexpr std::chrono::microseconds kInputQuiet{200'000};
  static constexpr std::chrono::microseconds kChannelOpenLimit{2'000'000};
  static constexpr std::chrono::microseconds kAcknowledgementLimit{750'000};
  static constexpr std::chrono::microseconds kPoll{10'000};

  explicit DetailFusionHostSessionCoordinator(DetailFusionHostEnvironment environment);
  ~DetailFusionHostSessionCoordinator();
  DetailFusionHostSessionCoordinator(const DetailFusionHostSessionCoordinator&) = delete;
  DetailFusionHostSessionCoordinator& operator=(const DetailFusionHostSessionCoordinator&) = delete;

  // A session starts, after its data channels exist. The control channels are read for
  // back-pressure and held weakly.
  void attach(std::shared_ptr<platform::webrtc::PeerConnection> connection,
              std::shared_ptr<DetailSnapshotSource> capture, std::weak_ptr<platform::webrtc::DataChannel> fastChannel,
              std::weak_ptr<platform::webrtc::DataChannel> reliableChannel, bool featureFlagEnabled);
  // Teardown, and before a new start.
  void reset();
  void reevaluate();

  // The capture plan, the tablet's viewport epoch and whether RetinaFlow is applied actively.
  void updatePlan(std::optional<media::VideoStreamPlan> plan, std::uint64_t viewportEpoch, bool retinaFlowActive);
  void noteContentDecision(const media::RetinaFlowDecision& decision);
  void noteInput();
  void noteAcknowledgement(std::uint64_t generation, bool accepted);
  // The thermal state changed (0 nominal ... 3 critical).
  void noteThermalState(int state);
  // Session inputs, each followed by `reevaluate`.
  void setPeerCapabilities(wire::VeskCapabilities negotiated);
  void setSessionConnected(bool connected);
  void setFeatureFlagEnabled(bool enabled);
  // One statistics sample: the estimate is always replaced, the base only by a usable value.
  void noteStatistics(std::optional<double> availableOutgoingBitrateBps, std::optional<double> actualBitrateBps);

  // Set by the session.
  PlaneStateHandler onPlaneState;

  // --- Inspection (main thread) ---
  DetailSessionReadiness makeReadiness() const;
  bool planeActive() const { return planeActive_; }
  std::uint64_t lifecycle() const { return lifecycle_; }
  std::uint64_t generation() const { return generation_; }
  std::uint64_t snapshotRequestEpoch() const { return snapshotRequestEpoch_; }
  std::uint64_t viewportEpoch() const { return viewportEpoch_; }
  std::uint64_t completedSnapshotRequestEpoch() const { return completedSnapshotRequestEpoch_; }
  int snapshotAttemptCount() const { return snapshotAttemptCount_; }
  bool hasSnapshotTask() const { return snapshotTask_.valid(); }
  bool inputActive() const { return inputActive_; }
  media::FusionThermalPressure thermalPressure() const { return thermalPressure_; }
  const std::shared_ptr<platform::webrtc::DataChannel>& detailChannel() const { return detailChannel_; }
  const DetailReliableHostSender& sender() const { return *sender_; }
  std::optional<std::uint64_t> acknowledgedGeneration() const { return acknowledgedGeneration_; }

 private:
  void deactivatePlane();
  void closeDetailChannel();
  void activateAndSchedule(const DetailSessionReadiness& readiness);
  media::DetailTransportPrimaryTrafficState primaryTrafficState() const;
  bool requestIsCurrent(const DetailSnapshotRequest& request) const;
  media::DetailFusionBudgetInput budgetInput(std::int64_t baseVideoBitrateBps) const;
  std::uint64_t nowMicros() const;
  // Cancels the snapshot task and lets it run to its end.
  void cancelSnapshotTask();
  void retire(runtime::Task<void>& task);

  // The generation run (DetailFusionHostSessionCoordinatorGeneration.cpp).
  runtime::Task<void> runSnapshotTask(DetailSnapshotRequest request, media::VideoStreamPlan plan,
                                      std::weak_ptr<DetailSnapshotSource> capture, std::uint64_t launch);
  runtime::Task<void> runGeneration(DetailSnapshotRequest request, media::VideoStreamPlan plan,
                                    std::shared_ptr<DetailSnapshotSource> capture);
  // Its steps, in order. Each that stops the run has deactivated what the run may (see
  // `deactivateFor`) and answers false or nothing.
  runtime::Task<bool> waitForDetailChannel(DetailSnapshotRequest request, std::uint64_t started);
  runtime::Task<std::shared_ptr<const DetailSnapshotFrame>> takeSnapshot(DetailSnapshotRequest request,
                                                                         std::shared_ptr<DetailSnapshotSource> capture);
  runtime::Task<std::shared_ptr<const DetailTiles>> selectTiles(DetailSnapshotRequest request,
                                                                std::shared_ptr<const DetailSnapshotFrame> snapshot);
  // The manifest checked, the generation numbered and the plane announced to the session.
  bool announcePlane(const DetailSnapshotRequest& request, const DetailTiles& tiles);
  runtime::Task<bool> waitForAcknowledgement(DetailSnapshotRequest request);
  // The tiles one at a time, paced to the budget, while the base frame stays `baseFrame`.
  runtime::Task<bool> submitTiles(DetailSnapshotRequest request, media::VideoStreamPlan plan,
                                  std::shared_ptr<DetailSnapshotSource> capture,
                                  std::optional<std::int64_t> baseFrame, std::shared_ptr<const DetailTiles> tiles);
  // Sends until the transport queue is empty.
  runtime::Task<bool> drainTile(DetailSnapshotRequest request, media::VideoStreamPlan plan);
  // Checks that every tile went out and records the generation as complete.
  void finishGeneration(const DetailSnapshotRequest& request, const DetailTiles& tiles,
                        const media::DetailTransportTelemetrySnapshot& before, std::uint64_t started);
  // Whether the run of `request` belongs to an earlier attachment or was replaced by a newer run.
  bool superseded(const DetailSnapshotRequest& request) const;
  // A run's "deactivate": only while the run is the current attachment's newest.
  void deactivateFor(const DetailSnapshotRequest& request);
  // After an acknowledgement that did not come: the plane is withdrawn, but only when it is the
  // run's own attachment's plane.
  void withdrawUnacknowledged(const DetailSnapshotRequest& request);
  runtime::Task<void> runInputQuiet(std::uint64_t lifecycle);

  friend class DetailFusionHostSessionCoordinatorProbe;

  DetailFusionHostEnvironment environment_;
  runtime::Logger logger_{"DetailFusion"};
  std::shared_ptr<platform::webrtc::PeerConnection> connection_;
  std::shared_ptr<DetailSnapshotSource> capture_;
  std::weak_ptr<platform::webrtc::DataChannel> fastChannel_;
  std::weak_ptr<platform::webrtc::DataChannel> reliableChannel_;
  std::shared_ptr<platform::webrtc::DataChannel> detailChannel_;
  std::unique_ptr<DetailReliableHostSender> sender_;
  runtime::Task<void> snapshotTask_;
  runtime::Task<void> inputQuietTask_;
  std::uint64_t lifecycle_ = 0;
  std::uint64_t generation_ = 0;
  std::uint64_t snapshotRequestEpoch_ = 0;
  std::uint64_t completedSnapshotRequestEpoch_ = 0;
  std::uint64_t viewportEpoch_ = 0;
  std::optional<media::VideoStreamPlan> plan_;
  wire::VeskCapabilities peerCapabilities_;
  bool featureFlagEnabled_ = false;
  bool sessionConnected_ = false;
  bool retinaFlowActive_ = false;
  media::RetinaFlowState contentState_ = media::RetinaFlowState::motion;
  media::RetinaFlowNetworkPressure networkPressure_ = media::RetinaFlowNetworkPressure::severe;
  std::optional<std::int64_t> estimatedAvailableBitrateBps_;
  std::int64_t baseVideoBitrateBps_ = 0;
  media::FusionThermalPressure thermalPressure_ = media::FusionThermalPressure::critical;
  bool inputActive_ = false;
  bool planeActive_ = false;
  std::optional<std::uint64_t> acknowledgedGeneration_;
  std::optional<std::uint64_t> rejectedGeneration_;
  int snapshotAttemptCount_ = 0;
  // Numbers each launch, so that only the run in `snapshotTask_` clears it when it ends (a
  // cancelled run of the same attachment may end after a newer one was launched).
  std::uint64_t snapshotLaunch_ = 0;
  // Cancelled tasks running to their end.
  std::vector<runtime::Task<void>> retired_;
  runtime::ThreadChecker thread_;
};

}  // namespace vesk::host
