/*
 * Feeds captured samples, activity pulses and network statistics to a RetinaFlow policy and
 * reports its decisions and observability snapshots through two handlers. The mutable state is
 * used on one serial queue, which takes the place of a lock: inputs are posted, while starting,
 * stopping and setting handlers run synchronously. Inputs meet in one evaluation step, which may
 * arm a timer that evaluates again when no further input comes. Samples and pulses have an effect
 * only after a start with a retina plan; without a policy they are dropped.
 */
#include "Vesk_Desktop_Host/capture/RetinaFlowHostCoordinator.h"

#include <algorithm>
#include <mutex>

#include "core/media/quality/RetinaFlowObservabilityAccumulator.h"
#include "core/media/quality/RetinaFlowPolicy.h"
#include "platform/threads/ThreadSerialQueue.h"

namespace vesk::host {
namespace {

using media::RetinaFlowState;

// The process-wide label of a visual-calibration run. Nothing in the host writes it, so it stays
// inactive; the coordinator reads it under its lock at every start and captured sample.
struct VisualCalibrationCell {
  bool active = false;
  C1VisualCalibrationWorkload workload = C1VisualCalibrationWorkload::warmup;
  std::uint64_t generation = 0;
};
std::mutex visualCalibrationLock;
VisualCalibrationCell visualCalibrationCell;

// Returns a copy, so the caller sees a flag, workload and generation that belong together after
// the lock is released.
VisualCalibrationCell readVisualCalibrationCell() {
  std::lock_guard guard(visualCalibrationLock);
  return visualCalibrationCell;
}

// The parts of a decision that are compared to tell whether it is news. A change in any other part
// alone is not handed out, unless the decision asks for a key frame.
struct ApplicationSignature {
  media::RetinaFlowState state;
  media::RetinaFlowNetworkPressure networkPressure;
  media::RetinaFlowQualityPressure qualityPressure;
  std::optional<media::RetinaFlowFallbackReason> fallbackReason;
  friend bool operator==(const ApplicationSignature&, const ApplicationSignature&) = default;
};

}  // namespace

// Held by a shared pointer so that posted work and timers can refer to it weakly and do nothing
// once the coordinator has dropped it.
struct RetinaFlowHostCoordinator::State : std::enable_shared_from_this<State> {
  State(runtime::SerialQueue& queue, const runtime::Clock& clock) : queue(queue), clock(clock) {}

  runtime::SerialQueue& queue;
  const runtime::Clock& clock;
  std::optional<media::RetinaFlowPolicy> policy;
  media::RetinaFlowNetworkEstimateGate networkEstimateGate{{1, 1, 0}};
  media::RetinaFlowNetworkSample latestRawNetwork;
  media::RetinaFlowNetworkSample latestNetwork;
  // Stands in as the frame size of samples that carry no frame.
  media::VideoPixelSize lastFrameSize{2, 2};
  // Raised by start and by stop, and carried in each application, so that results of different
  // runs can be told apart.
  std::uint64_t epoch = 0;
  std::uint64_t applicationSequence = 0;
  // Timers are not cancelled. They remember this number when armed and do nothing if it has moved
  // on since.
  std::uint64_t timerGeneration = 0;
  std::uint64_t lastEvaluationMicros = 0;
  std::optional<ApplicationSignature> lastApplicationSignature;
  std::optional<media::RetinaFlowObservabilityAccumulator> observability;
  std::optional<RetinaFlowHostApplicationMode> observabilityApplicationMode;
  std::set<media::RetinaFlowApplyAuthorityReason> observabilityAuthorityReasons;
  std::optional<C1VisualCalibrationWorkload> observabilityCalibrationWorkload;
  std::optional<std::uint64_t> calibrationWorkloadGeneration;
  std::optional<std::uint64_t> calibrationWorkloadStartedMicros;
  std::optional<std::uint64_t> calibrationFirstMotionLatencyMicros;
  std::optional<std::uint64_t> calibrationFirstStillLatencyMicros;
  std::uint64_t calibrationCapturedBeforeFirstMotionCount = 0;
  std::uint64_t calibrationCapturedNonMotionAfterFirstMotionCount = 0;
  ApplicationHandler onApplication;
  ObservabilityHandler onObservability;

  std::uint64_t now() const { return clock.nowMicros(); }

  // The mode is set only by a start with a retina plan, so nothing is published outside such a
  // run.
  void publish(const media::RetinaFlowObservabilitySnapshot& snapshot) {
    if (!observabilityApplicationMode || !onObservability) return;
    onObservability(RetinaFlowHostObservability{
        snapshot, observabilityCalibrationWorkload, calibrationFirstMotionLatencyMicros,
        calibrationFirstStillLatencyMicros, calibrationCapturedBeforeFirstMotionCount,
        calibrationCapturedNonMotionAfterFirstMotionCount, *observabilityApplicationMode,
        observabilityAuthorityReasons});
  }

  // Publishes what the accumulator still holds, if it yields a snapshot. It has to run before the
  // mode, reasons, workload or calibration figures change, because `publish` reads them as they
  // are at that moment.
  void closeObservability(std::uint64_t at) {
    if (!observability) return;
    if (auto snapshot = observability->finish(at)) publish(*snapshot);
  }

  void resetCalibrationFigures() {
    calibrationFirstMotionLatencyMicros.reset();
    calibrationFirstStillLatencyMicros.reset();
    calibrationCapturedBeforeFirstMotionCount = 0;
    calibrationCapturedNonMotionAfterFirstMotionCount = 0;
  }

  // Builds a sample without a new frame from the last known size and the gated network figures, so
  // a timer or pulse is judged in the current conditions.
  media::RetinaFlowSample idleSample(std::uint64_t at, media::RetinaFlowSampleKind kind) const {
    media::RetinaFlowSample sample;
    sample.monotonicMicros = at;
    sample.kind = kind;
    sample.frameSize = lastFrameSize;
    sample.network = latestNetwork;
    return sample;
  }

  void calibrationSwitch(std::uint64_t at) {
    const VisualCalibrationCell cell = readVisualCalibrationCell();
    // The generation marks a new workload, so the same workload run twice in a row still gets
    // separate figures.
    if (!cell.active || calibrationWorkloadGeneration == cell.generation) return;
    // Closed before the label changes, so that the last snapshot goes out under the former
    // workload.
    closeObservability(at);
    observabilityCalibrationWorkload = cell.workload;
    calibrationWorkloadGeneration = cell.generation;
    calibrationWorkloadStartedMicros = at;
    resetCalibrationFigures();
  }

  void calibrationAccounting(const media::RetinaFlowSample& sample, RetinaFlowState state) {
    if (!observabilityCalibrationWorkload || !calibrationWorkloadStartedMicros) return;
    // A sample stamped before the workload began counts as zero elapsed; the unsigned subtraction
    // would otherwise wrap to a huge value.
    const std::uint64_t elapsed = sample.monotonicMicros > *calibrationWorkloadStartedMicros
                                      ? sample.monotonicMicros - *calibrationWorkloadStartedMicros
                                      : 0;
    using W = C1VisualCalibrationWorkload;
    const W workload = *observabilityCalibrationWorkload;
    // For workloads that should show motion. If two captured frames are judged not in motion, a
    // third is in motion 40 ms after the start and a fourth is not, the figures are 2 before
    // motion, a latency of 40,000 µs and 1 after it.
    if ((workload == W::fineTextScroll || workload == W::videoMotion || workload == W::windowTransition) &&
        sample.kind == media::RetinaFlowSampleKind::capturedFrame) {
      if (!calibrationFirstMotionLatencyMicros) {
        if (state == RetinaFlowState::motion) {
          calibrationFirstMotionLatencyMicros = elapsed;
        } else {
          ++calibrationCapturedBeforeFirstMotionCount;
        }
      } else if (state != RetinaFlowState::motion) {
        ++calibrationCapturedNonMotionAfterFirstMotionCount;
      }
    }
    // Takes samples of any kind, unlike the motion figures above, so a settling timer can supply
    // this latency when no frame arrives. Only the first such sample counts.
    if ((workload == W::staticReference || workload == W::staticRecovery || workload == W::windowTransition) &&
        !calibrationFirstStillLatencyMicros && state != RetinaFlowState::motion) {
      calibrationFirstStillLatencyMicros = elapsed;
    }
  }

  // The one path by which the policy is asked. It accounts for the decision, hands it out if it is
  // news and renews the settling timer; it must run on the queue.
  void evaluate(media::RetinaFlowSample sample) {
    if (!policy) return;
    const std::uint64_t receivedMicros = sample.monotonicMicros;
    // Time does not run backwards for the policy: after a sample at 1,000 µs, one stamped 900 is
    // evaluated at 1,000. The activity time passed to the accumulator below keeps the 900.
    lastEvaluationMicros = std::max(lastEvaluationMicros, sample.monotonicMicros);
    sample.monotonicMicros = lastEvaluationMicros;
    const media::RetinaFlowDecision decision = policy->evaluate(sample);
    calibrationAccounting(sample, decision.state);
    if (observability) {
      std::optional<std::uint64_t> activityMicros;
      if (!sample.activity.isEmpty()) activityMicros = receivedMicros;
      if (auto snapshot = observability->record(sample, decision, now(), activityMicros)) publish(*snapshot);
    }
    const ApplicationSignature signature{decision.state, decision.networkPressure, decision.qualityPressure,
                                         decision.fallbackReason};
    // A key frame request goes out even when the signature is unchanged. The sequence rises with
    // or without a handler, so it counts decisions worth applying, not calls made.
    if (lastApplicationSignature != signature || decision.keyframeRequest) {
      lastApplicationSignature = signature;
      ++applicationSequence;
      if (onApplication) {
        onApplication(RetinaFlowHostApplication{epoch, applicationSequence, decision, latestRawNetwork, sample.network});
      }
    }
    // Raised on every evaluation, whether or not a new timer follows, so at most the latest timer
    // can still act.
    const std::uint64_t generation = ++timerGeneration;
    if (decision.state == RetinaFlowState::settling) {
      const std::uint64_t delay = std::min(policy->configuration().stillnessMicros(), kMaximumSettlingDelayMicros);
      std::weak_ptr<State> weak = weak_from_this();
      queue.postAfter(std::chrono::microseconds(static_cast<std::int64_t>(delay)), [weak, generation] {
        auto self = weak.lock();
        // Another evaluation, a start or a stop since arming makes this timer stale. If the
        // evaluation below still finds the state settling, it arms the next timer.
        if (!self || self->timerGeneration != generation || !self->policy) return;
        self->evaluate(self->idleSample(self->now(), media::RetinaFlowSampleKind::settlingTimer));
      });
    }
  }
};

RetinaFlowHostCoordinator::RetinaFlowHostCoordinator(runtime::SerialQueue* queue, const runtime::Clock& uptimeClock)
    : queue_(queue) {
  // Without a queue from the caller the coordinator makes and owns one; a queue passed in stays
  // the caller's and is used through the plain pointer.
  if (queue_ == nullptr) {
    ownedQueue_ = platform::threads::makeSerialQueue("com.quintarvel907.vesk.host.retina-flow");
    queue_ = ownedQueue_.get();
  }
  state_ = std::make_shared<State>(*queue_, uptimeClock);
}

RetinaFlowHostCoordinator::~RetinaFlowHostCoordinator() {
  // Work still queued finds the state gone through its weak reference.
  queue_->sync([this] { state_.reset(); });
  // Comes after the state is dropped, since the state holds a reference to the queue.
  ownedQueue_.reset();
}

void RetinaFlowHostCoordinator::setOnApplication(ApplicationHandler handler) {
  // Capturing the handler by reference works because `sync` returns only after the block has run.
  // Replacing it on the queue keeps it from changing in the middle of an evaluation.
  queue_->sync([this, &handler] { state_->onApplication = std::move(handler); });
}

void RetinaFlowHostCoordinator::setOnObservability(ObservabilityHandler handler) {
  queue_->sync([this, &handler] { state_->onObservability = std::move(handler); });
}

std::uint64_t RetinaFlowHostCoordinator::start(const media::VideoStreamPlan& plan, RetinaFlowHostApplicationMode mode,
                                               std::int64_t maximumTotalBitrateBps,
                                               std::set<media::RetinaFlowApplyAuthorityReason> reasons,
                                               media::RetinaFlowNetworkEstimateGate::Configuration gateConfiguration) {
  std::uint64_t epoch = 0;
  queue_->sync([&] {
    State& s = *state_;
    const std::uint64_t now = s.now();
    // Must come first: the last snapshot of the former run needs that run's mode, reasons and
    // figures, which are overwritten below.
    s.closeObservability(now);
    ++s.epoch;
    ++s.timerGeneration;
    s.applicationSequence = 0;
    // Clears the lower limit on sample times, so the new run is not held to the latest time of the
    // former one.
    s.lastEvaluationMicros = 0;
    s.lastApplicationSignature.reset();
    s.lastFrameSize = plan.captureSize;
    s.networkEstimateGate = media::RetinaFlowNetworkEstimateGate(gateConfiguration);
    s.latestRawNetwork = {};
    s.latestNetwork = {};
    // Other profiles get no policy: the epoch still rises, but samples are dropped until a later
    // start with a retina plan.
    if (plan.profile == media::VideoStreamProfile::retina) {
      // The smallest of the three limits wins: a total of 40 Mbit/s and a plan of 35 give 28,
      // while a total of 20 gives 20. The accumulator below gets the plan's own maximum without
      // this cap.
      s.policy.emplace(media::RetinaFlowConfiguration(
          plan.maximumFPS, std::min({maximumTotalBitrateBps, plan.maximumBitrateBps, std::int64_t{28'000'000}}), 0.12,
          0.002, 150'000, 2, 120'000, 5, 2'000'000, 256, 0.8, 4.0));
      s.observability.emplace(media::RetinaFlowObservabilityConfiguration(10'000'000, 1'000'000), plan.maximumFPS,
                              plan.maximumBitrateBps);
      s.observabilityApplicationMode = mode;
      s.observabilityAuthorityReasons = std::move(reasons);
      const VisualCalibrationCell cell = readVisualCalibrationCell();
      s.observabilityCalibrationWorkload = cell.active ? std::optional(cell.workload) : std::nullopt;
      s.calibrationWorkloadGeneration = cell.active ? std::optional(cell.generation) : std::nullopt;
      s.calibrationWorkloadStartedMicros = now;
    } else {
      s.policy.reset();
      s.observability.reset();
      s.observabilityApplicationMode.reset();
      s.observabilityCalibrationWorkload.reset();
      s.calibrationWorkloadGeneration.reset();
      s.calibrationWorkloadStartedMicros.reset();
      s.observabilityAuthorityReasons.clear();
    }
    s.resetCalibrationFigures();
    epoch = s.epoch;
  });
  return epoch;
}

// Ends the run and returns the new epoch. The handlers stay set, so a later start reports to them
// again.
std::uint64_t RetinaFlowHostCoordinator::stop() {
  std::uint64_t epoch = 0;
  queue_->sync([&] {
    State& s = *state_;
    // Done while the accumulator, mode and figures still exist; they are cleared below.
    s.closeObservability(s.now());
    ++s.epoch;
    // Makes a settling timer armed before the stop do nothing, even if a new run has begun by the
    // time it fires.
    ++s.timerGeneration;
    s.policy.reset();
    s.networkEstimateGate.reset();
    s.latestRawNetwork = {};
    s.latestNetwork = {};
    s.applicationSequence = 0;
    s.lastEvaluationMicros = 0;
    s.lastApplicationSignature.reset();
    s.observability.reset();
    s.observabilityApplicationMode.reset();
    s.observabilityAuthorityReasons.clear();
    s.observabilityCalibrationWorkload.reset();
    s.calibrationWorkloadGeneration.reset();
    s.calibrationWorkloadStartedMicros.reset();
    s.resetCalibrationFigures();
    epoch = s.epoch;
  });
  return epoch;
}

void RetinaFlowHostCoordinator::submitSample(media::RetinaFlowSample sample) {
  std::weak_ptr<State> weak = state_;
  queue_->post([weak, sample = std::move(sample)]() mutable {
    auto s = weak.lock();
    if (!s || !s->policy) return;
    // Before the evaluation, so that the first sample after a switch is counted for the new
    // workload.
    s->calibrationSwitch(sample.monotonicMicros);
    // An empty size is not remembered, so later samples without a frame keep the last usable one.
    if (sample.kind == media::RetinaFlowSampleKind::capturedFrame && sample.frameSize.width > 0 &&
        sample.frameSize.height > 0) {
      s->lastFrameSize = sample.frameSize;
    }
    // Replaces whatever network figures the caller filled in, so the policy sees the gated ones.
    sample.network = s->latestNetwork;
    s->evaluate(std::move(sample));
  });
}

// Evaluates at once on user activity, with the time given by the caller rather than the time at
// which the queue gets to it.
void RetinaFlowHostCoordinator::noteActivity(media::RetinaFlowActivity activity, std::uint64_t monotonicMicros) {
  std::weak_ptr<State> weak = state_;
  queue_->post([weak, activity, monotonicMicros] {
    auto s = weak.lock();
    if (!s || !s->policy) return;
    media::RetinaFlowSample sample = s->idleSample(monotonicMicros, media::RetinaFlowSampleKind::activityPulse);
    sample.activity = activity;
    s->evaluate(std::move(sample));
  });
}

void RetinaFlowHostCoordinator::updateNetwork(media::RetinaFlowNetworkSample sample) {
  std::weak_ptr<State> weak = state_;
  queue_->post([weak, sample] {
    auto s = weak.lock();
    if (!s) return;
    // Kept even without a policy, though a start clears both copies. The raw figures go out with
    // the application for comparison, while the policy sees the gated ones.
    s->latestRawNetwork = sample;
    s->latestNetwork = s->networkEstimateGate.observe(sample);
    // New statistics are evaluated at once as a sample without a frame, so a change in the network
    // can alter the decision on a still screen too.
    if (s->policy) s->evaluate(s->idleSample(s->now(), media::RetinaFlowSampleKind::settlingTimer));
  });
}

}  // namespace vesk::host
