#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Vesk_Desktop_Host/capture/RetinaFlowHostApplication.h"
#include "Vesk_Desktop_Host/capture/RetinaFlowHostObservability.h"
#include "core/media/live/VideoStreamPlan.h"
#include "core/media/quality/RetinaFlowActivity.h"
#include "core/media/quality/RetinaFlowNetworkEstimateGate.h"
#include "core/media/quality/RetinaFlowSample.h"
#include "core/runtime/Clock.h"
#include "core/runtime/SerialQueue.h"

namespace vesk::host {

// Runs the RetinaFlow content-state policy for one session at a time. Captured-frame samples,
// input-activity pulses and network samples are fed, in the order they were queued, to the policy
// on the coordinator's serial queue; a settling timer re-evaluates while the content settles. A
// decision is handed to the session (`onApplication`) only when its state, pressures or fallback
// reason changed, or when it asks for a key frame. Alongside, the observability accumulator's
// reports go out through `onObservability`, with the mode and reasons of the start.
//
// Every start and stop returns a new epoch that stamps the applications; the session ignores any
// other epoch. Only a plan with the `retina` profile runs the policy; otherwise inputs are dropped
// (network samples are still stored and gated). Writes no log records.
//
// `start`, `stop` and the setters run synchronously on the queue from the main thread; the
// inputs are queued from any thread. The callbacks run on the queue and must not block it.
class RetinaFlowHostCoordinator {
 public:
  using ApplicationHandler = std::function<void(const RetinaFlowHostApplication&)>;
  using ObservabilityHandler = std::function<void(const RetinaFlowHostObservability&)>;

  // `queue` runs every operation (none: "com.quintarvel907.vesk.host.retina-flow" of its own);
  // `uptimeClock` stamps timers and reports. Both outlive the coordinator.
  RetinaFlowHostCoordinator(runtime::SerialQueue* queue, const runtime::Clock& uptimeClock);
  ~RetinaFlowHostCoordinator();
  RetinaFlowHostCoordinator(const RetinaFlowHostCoordinator&) = delete;
  RetinaFlowHostCoordinator& operator=(const RetinaFlowHostCoordinator&) = delete;

  void setOnApplication(ApplicationHandler handler);
  void setOnObservability(ObservabilityHandler handler);

  std::uint64_t start(const media::VideoStreamPlan& plan, RetinaFlowHostApplicationMode mode,
                      std::int64_t maximumTotalBitrateBps, std::set<media::RetinaFlowApplyAuthorityReason> reasons,
                      media::RetinaFlowNetworkEstimateGate::Configuration gateConfiguration);
  std::uint64_t stop();

  void submitSample(media::RetinaFlowSample sample);
  void noteActivity(media::RetinaFlowActivity activity, std::uint64_t monotonicMicros);
  void updateNetwork(media::RetinaFlowNetworkSample sample);

  // The settling timer's delay for the policy's stillness time, at most 5 s.
  static constexpr std::uint64_t kMaximumSettlingDelayMicros = 5'000'000;

  struct State;

 private:
  std::unique_ptr<runtime::SerialQueue> ownedQueue_;
  runtime::SerialQueue* queue_;
  // Lives on the queue; queued work holds it weakly.
  std::shared_ptr<State> state_;
};

}  // namespace vesk::host
