#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "Vesk_Desktop_Host/capture/AdaptiveFusionHostCoordinator.h"
#include "Vesk_Desktop_Host/capture/DetailFusionHostSessionCoordinator.h"
#include "Vesk_Desktop_Host/capture/RetinaFlowHostCoordinator.h"
#include "Vesk_Desktop_Host/session/CaptureBridge.h"
#include "Vesk_Desktop_Host/session/SessionCloud.h"
#include "Vesk_Desktop_Host/session/SessionControlReceiver.h"
#include "Vesk_Desktop_Host/session/SessionVideoStream.h"
#include "core/media/live/FusionFeatures.h"
#include "core/media/live/FusionRetinaFlowMode.h"
#include "Vesk_Desktop_Host/release/HostReleasePolicy.h"
#include "core/media/live/VideoStreamPlan.h"
#include "core/media/quality/RetinaFlowApplyAuthority.h"
#include "core/media/quality/RetinaFlowApplyAuthorityGate.h"
#include "core/media/quality/RetinaFlowApplyAuthorityReason.h"
#include "core/media/quality/RetinaFlowOwnCeiling.h"
#include "core/media/quality/SenderLoadEvidence.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Logger.h"
#include "core/runtime/Task.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/thermal/ThermalStateMonitor.h"
#include "platform/webrtc/PeerConnection.h"
#include "platform/webrtc/WebRTCSessionStats.h"

namespace vesk::host {

// The session's experimental media features and what steers them: the runtime configuration
// fetched every 45 s and its application, the adaptive-fusion run, RetinaFlow's media mode with
// the apply authority adaptive fusion grants and its active mode, and the detail plane. It owns
// the three quality coordinators and hands them what the session learns: the tablet's input
// activity, viewport and capabilities, statistics samples, connection health and the machine's
// thermal state.
//
// With the released features only the fast lane exists, so RetinaFlow stays off and adaptive
// fusion runs in shadow; the machinery is complete for the features the release keeps back.
//
// The two appliers (runtime configuration, RetinaFlow authority) exclude each other and a
// video-profile change: each declines to start while the other exists or a change runs, and
// each schedules the other when it ends.
//
// Thread: main thread only. Owned by its session (a member), which it reaches through `Host`;
// its posted callbacks hold the session weakly. Its tasks are its own; a refresh it replaces is
// handed to the session to run on to its end.
class SessionQualityAdaptation {
 public:
  // What the adaptation needs of the session that owns it. Main thread.
  class Host {
   public:
    // Whether a stop is in flight: nothing new starts.
    virtual bool sessionStopping() const = 0;
    // Whether a video-profile change runs: neither applier starts, and a running one stops at
    // its next turn, until the change has ended and scheduled them again.
    virtual bool videoProfileChanging() const = 0;
    // The running capture, the video sender and the peer connection; null when there is none.
    virtual CaptureBridge* sessionCapture() const = 0;
    virtual platform::webrtc::RtpSender* sessionVideoSender() const = 0;
    virtual const std::shared_ptr<platform::webrtc::PeerConnection>& sessionConnection() const = 0;
    // The stream's owner: RetinaFlow changes the capture and the sender in turns taken there.
    virtual SessionVideoStream& videoStream() = 0;
    // The service of the running session, which the runtime configuration is fetched from.
    virtual std::shared_ptr<SessionCloud> sessionCloud() const = 0;
    // The control receiver: input activity comes from it and the detail plane's state leaves by it.
    virtual SessionControlReceiver& sessionReceiver() const = 0;
    // Cancels `task` and lets it run on to its end under the session.
    virtual void retireTask(runtime::Task<void>& task) = 0;
    // Held weakly by posted callbacks: an expired one means the session has gone.
    virtual std::weak_ptr<void> sessionLifetime() = 0;

   protected:
    ~Host() = default;
  };

  // What the adaptation is built with; everything outlives it.
  struct Setup {
    runtime::Executor* executor = nullptr;  // the main thread's
    HostReleasePolicy release;
    // The machine's thermal state and its changes; none: nominal, never changing.
    std::shared_ptr<platform::thermal::ThermalStateMonitor> thermal;
    // The RetinaFlow coordinator's queue (none: a queue of its own) and the uptime clock that
    // stamps its timers and reports and adaptive fusion's (none: the process's uptime).
    runtime::SerialQueue* retinaFlowQueue = nullptr;
    const runtime::Clock* uptimeClock = nullptr;
    // Where the detail plane cuts and compresses its tiles (the main executor when none), its
    // LZFSE codec, and a test's adjustment of its environment.
    runtime::Executor* utilityExecutor = nullptr;
    const media::LZFSEBackend* detailCompression = nullptr;
    std::function<void(DetailFusionHostEnvironment&)> detailPlaneSeam;
    // How long, in all, the host's threads have run on a CPU and waited for one (running totals);
    // none, or a call that returns none: not known.
    std::function<std::optional<media::SenderLoadEvidence::CpuTimes>()> cpuTimes;
  };

  // How often the runtime configuration is fetched, first one period after the start.
  static constexpr std::chrono::microseconds kRuntimeConfigurationRefreshInterval{45'000'000};
  static constexpr std::int64_t kRetinaFlowMaximumTotalBitrateBps = 28'000'000;

  SessionQualityAdaptation(Host& host, Setup setup);
  ~SessionQualityAdaptation();
  SessionQualityAdaptation(const SessionQualityAdaptation&) = delete;
  SessionQualityAdaptation& operator=(const SessionQualityAdaptation&) = delete;

  // Installs the RetinaFlow coordinator's hooks; once, when the session can be held weakly.
  void installHooks();
  // Frees the tasks at once, for the owner's destructor: their frames refer to its members.
  void dropTasks();

  // --- A session's start and stop ---
  // Takes back the previous session's authority and media; returns once an application in
  // progress has ended.
  runtime::Task<void> clearForStart();
  // The session's features (already filtered by the release): the authority starts at `shadow`
  // for RetinaFlow and `off` otherwise, the media off, the viewport epoch at 0.
  void beginSession(media::FusionFeatures features);
  // Gives a new capture the sample handler and the per-frame work the features ask for.
  void prepareCapture(CaptureBridge& bridge);
  // Attaches the detail plane to a started session.
  void attachDetailPlane(std::shared_ptr<platform::webrtc::PeerConnection> connection,
                         std::shared_ptr<DetailSnapshotSource> snapshots,
                         std::shared_ptr<platform::webrtc::DataChannel> fastChannel,
                         std::shared_ptr<platform::webrtc::DataChannel> reliableChannel);
  void startAdaptiveFusion();
  void startRuntimeConfigurationRefresh();
  // Ends the session's quality adaptation: cancels and awaits its tasks, turns RetinaFlow off.
  runtime::Task<void> stop();
  // After `stop`: no features, no forwarding, the detail plane reset, authority and media off.
  void endSession();

  // --- Runtime configuration and RetinaFlow ---
  // Starts the task that applies pending configurations, unless it or the authority task exists.
  void scheduleRuntimeConfigurationApplication();
  // Starts the task that applies pending authorities, unless it or the configuration task exists.
  void scheduleRetinaFlowAuthorityApplication();
  // Returns once no runtime configuration and no RetinaFlow authority is pending or being applied;
  // run before a video-profile change touches the plan.
  runtime::Task<void> drainPendingReconfiguration();
  // Runs RetinaFlow for `plan` when it is a retina plan, the feature is on and the authority is
  // not `off`; turns it off otherwise.
  void applyRetinaFlowMediaMode(const media::VideoStreamPlan& plan);
  // Turns the RetinaFlow media off; returns once an application in progress has ended.
  runtime::Task<void> deactivateRetinaFlowMedia();

  // --- Inputs ---
  // The capture's per-frame switches and the receiver's input-activity handler follow the
  // features: RetinaFlow hears of every non-empty activity, the detail plane of every activity,
  // each only while its feature is on.
  void configureInputActivityForwarding();
  // The tablet's viewport epoch, handed to the detail plane with the capture's plan.
  void handleViewportChanged(std::uint64_t epoch);
  // Hands the coordinator the capture's plan, the detail viewport epoch and whether RetinaFlow
  // is applied actively.
  void syncDetailFusionPlan();
  void setPeerCapabilities(wire::VeskCapabilities capabilities);
  void setSessionConnected(bool connected);
  void noteDetailPlaneAcknowledgement(std::uint64_t generation, bool accepted);
  // Hands adaptive fusion the session's health from a task of its own, for the run of this
  // moment; nothing while adaptive fusion does not run.
  void reportSessionHealth(media::FusionSessionHealth health);
  // What a statistics sample tells RetinaFlow, adaptive fusion and the detail plane.
  void observeStatisticsSample(const platform::webrtc::WebRTCSessionStats& sample);
  // Follows the machine's thermal state from a session's start to its stop, for adaptive fusion's
  // running generation and the detail plane.
  void beginThermalObservation();
  void endThermalObservation();

  // --- What the session reads ---
  media::FusionFeatures enabledFeatures() const { return enabledFusionFeatures_; }
  media::FusionRetinaFlowMode configuredMediaMode() const { return configuredRetinaFlowMediaMode_; }
  // The configuration generation of adaptive fusion; 0 before the first run.
  std::uint64_t configurationGeneration() const { return adaptiveFusionConfigurationGeneration_; }
  // 0 nominal ... 3 critical; 0 without a thermal monitor.
  int currentThermalState() const;
  // The video ceiling RetinaFlow's active mode holds the sender to, when it is below the plan
  // RetinaFlow started from; none otherwise.
  std::optional<std::int64_t> retinaFlowHeldCeilingBps() const;

 private:
  // Tests read the adaptation's state through it.
  friend class SessionQualityAdaptationInspection;

  // The experimental features in force and whether the configuration asked RetinaFlow to be applied.
  struct RuntimeFusionConfiguration {
    media::FusionFeatures features;
    bool retinaFlowApplyEnabled = false;
    friend bool operator==(const RuntimeFusionConfiguration&, const RuntimeFusionConfiguration&) = default;
  };

  runtime::Task<void> runRuntimeConfigurationRefresh();
  runtime::Task<void> refreshRuntimeConfiguration();
  runtime::Task<void> runRuntimeConfigurationApplication();
  runtime::Task<void> applyRuntimeFusionConfiguration(RuntimeFusionConfiguration configuration);
  // The RetinaFlow mode this session's features ask for: `shadow` at most, unless the release
  // asks for `active`.
  media::FusionRetinaFlowMode requestedRetinaFlowMode() const;
  void evaluateRetinaFlowAuthority(const media::AdaptiveFusionShadowDecision& decision);
  runtime::Task<void> runRetinaFlowAuthorityApplication();
  runtime::Task<void> applyRetinaFlowAuthority(media::FusionRetinaFlowMode requested,
                                               std::int64_t maximumTotalBitrateBps,
                                               std::set<media::RetinaFlowApplyAuthorityReason> reasons,
                                               const char* source);
  void handleRetinaFlowApplication(const RetinaFlowHostApplication& application);
  // The active mode: RetinaFlow's decisions become capture plans and sender settings, one
  // application at a time, and leaving the mode restores the plan.
  runtime::Task<void> runRetinaFlowApplyTask();
  runtime::Task<void> applyRetinaFlowApplication(RetinaFlowHostApplication application);
  runtime::Task<void> restoreFixedH264Capture(media::VideoStreamPlan plan);
  // Hands `state` to the adaptive-fusion run of this moment, from a task of its own.
  void observeContentStateLater(media::RetinaFlowState state);
  void handleThermalState(platform::thermal::ThermalState state);
  void announceDetailPlaneState(bool active, std::uint64_t generation, std::uint64_t viewportEpoch,
                                std::int64_t width, std::int64_t height, std::int64_t tileCount,
                                std::int64_t targetPixels, std::int64_t targetBytes,
                                const std::vector<media::DetailTileRegion>& tiles);
  bool retinaFlowAppliedActively() const {
    return effectiveRetinaFlowAuthorityMode_ == media::FusionRetinaFlowMode::active &&
           configuredRetinaFlowMediaMode_ == media::FusionRetinaFlowMode::active;
  }

  Host& host_;
  runtime::Executor& executor_;
  const HostReleasePolicy release_;
  runtime::Logger logger_{"RetinaFlow"};

  media::FusionFeatures enabledFusionFeatures_;
  media::FusionRetinaFlowMode effectiveRetinaFlowAuthorityMode_ = media::FusionRetinaFlowMode::off;
  media::FusionRetinaFlowMode configuredRetinaFlowMediaMode_ = media::FusionRetinaFlowMode::off;
  std::set<media::RetinaFlowApplyAuthorityReason> retinaFlowAuthorityReasons_{
      media::RetinaFlowApplyAuthorityReason::requestedOff};
  std::uint64_t detailViewportEpoch_ = 0;
  std::int64_t retinaFlowAuthorityMaximumTotalBitrateBps_ = kRetinaFlowMaximumTotalBitrateBps;
  std::optional<media::VideoStreamPlan> retinaFlowBaselinePlan_;
  std::uint64_t activeRetinaFlowEpoch_ = 0;
  std::uint64_t adaptiveFusionLifecycleGeneration_ = 0;  // 0: no run
  std::uint64_t adaptiveFusionConfigurationGeneration_ = 0;
  media::RetinaFlowApplyAuthorityGate retinaFlowAuthorityGate_;
  std::optional<media::RetinaFlowApplyAuthority> pendingRetinaFlowAuthority_;
  std::optional<RuntimeFusionConfiguration> pendingRuntimeFusionConfiguration_;
  // Keeps RetinaFlow from reading the ceiling its own active mode set as network pressure.
  media::RetinaFlowOwnCeiling retinaFlowOwnCeiling_;
  // Keeps both from reading an idle link's estimate fall or a pacer's spreading as network pressure.
  media::SenderLoadEvidence senderLoadEvidence_;
  // The host's threads' CPU times, as read at the last statistics sample.
  std::function<std::optional<media::SenderLoadEvidence::CpuTimes>()> cpuTimes_;
  std::optional<media::SenderLoadEvidence::CpuTimes> cpuTimesBefore_;
  // The share of their ready time since the last sample in which the host's threads waited for a CPU.
  std::optional<double> cpuWaitShareSinceLastSample();
  // The active mode's applications, newest kept, applied one at a time by `retinaFlowApplyTask_`.
  std::optional<RetinaFlowHostApplication> pendingRetinaFlowApplication_;

  // The machine's thermal state, and the running session's subscription to its changes.
  std::shared_ptr<platform::thermal::ThermalStateMonitor> thermal_;
  std::unique_ptr<platform::thermal::ThermalStateMonitor::Subscription> thermalSubscription_;

  // Live as long as the session; started and stopped with the RetinaFlow media and each session.
  // Shared so that the capture's sample hook can hold it weakly from the capture queue.
  std::shared_ptr<RetinaFlowHostCoordinator> retinaFlowCoordinator_;
  std::unique_ptr<AdaptiveFusionHostCoordinator> adaptiveFusionCoordinator_;
  // Lives as long as the session; attached at each start and reset at each teardown.
  std::unique_ptr<DetailFusionHostSessionCoordinator> detailFusionCoordinator_;

  // Declared after what their frames refer to, so that they go first.
  runtime::Task<void> runtimeConfigurationRefreshTask_;
  // The two appliers exclude each other: each declines to start while the other exists, and each
  // schedules the other when it ends. Each clears its own handle at its end.
  runtime::Task<void> runtimeConfigurationApplicationTask_;
  runtime::Task<void> retinaFlowAuthorityTask_;
  runtime::Task<void> retinaFlowApplyTask_;
  runtime::ThreadChecker thread_;
};

}  // namespace vesk::host
