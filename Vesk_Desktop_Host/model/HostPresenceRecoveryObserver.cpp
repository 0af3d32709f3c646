/*
 * Joins bursts of wake and network events into one delayed callback, and passes path reports on
 * undelayed. The sources' callbacks only post to the executor, where the posted work checks that
 * the observer still exists and runs. Each re-arm request replaces the waiting coroutine, and only
 * one whose pause ran out reaches the callback. The running and stopped flags together allow a
 * single run: a stopped observer cannot be started again.
 */
#include "Vesk_Desktop_Host/model/HostPresenceRecoveryObserver.h"

#include <utility>

#include "core/runtime/Sleep.h"

namespace vesk::host {
namespace {

// The default pause: 0.25 s on the executor's clock.
runtime::Task<bool> debounce(runtime::Executor* timers) {
  const runtime::SleepOutcome outcome = co_await runtime::sleepFor(*timers, HostPresenceRecoveryObserver::kDebounce);
  // A cancelled sleep gives false, which ends the re-arm without a callback.
  co_return outcome == runtime::SleepOutcome::elapsed;
}

}  // namespace

std::shared_ptr<HostPresenceRecoveryObserver> HostPresenceRecoveryObserver::make(
    runtime::Executor& executor, platform::system::SystemEventSource& center,
    std::unique_ptr<platform::system::NetworkPathMonitor> pathMonitor, Pause pause) {
  return std::shared_ptr<HostPresenceRecoveryObserver>(
      new HostPresenceRecoveryObserver(executor, center, std::move(pathMonitor), std::move(pause)));
}

HostPresenceRecoveryObserver::HostPresenceRecoveryObserver(runtime::Executor& executor,
                                                           platform::system::SystemEventSource& center,
                                                           std::unique_ptr<platform::system::NetworkPathMonitor> pathMonitor,
                                                           Pause pause)
    : executor_(executor), center_(center), pathMonitor_(std::move(pathMonitor)), pause_(std::move(pause)) {
  if (!pause_) {
    // Captures the executor and not this object: each re-arm coroutine keeps its own copy of the
    // pause, which may outlive the observer.
    runtime::Executor* timers = &executor_;
    pause_ = [timers] { return debounce(timers); };
  }
}

HostPresenceRecoveryObserver::~HostPresenceRecoveryObserver() {
  // Releasing without the stop only lets go of the sources, so that none calls into a freed object.
  if (observing_) center_.stop();
  if (pathMonitor_) pathMonitor_->cancel();
}

void HostPresenceRecoveryObserver::start(std::function<void(bool)> onNetworkChange,
                                         std::function<void(Trigger)> onRearm) {
  if (isRunning_ || isStopped_) return;
  onNetworkChange_ = std::move(onNetworkChange);
  onRearm_ = std::move(onRearm);
  // Set before the sources are registered, because the posted handlers drop their event while it
  // is false.
  isRunning_ = true;

  std::weak_ptr<HostPresenceRecoveryObserver> weak = weak_from_this();
  runtime::Executor* executor = &executor_;
  auto events = center_.start([weak, executor](platform::system::SystemEvent) {
    // Delivered on the main thread, yet handled in a task of its own as every notification is.
    executor->post([weak] {
      if (auto self = weak.lock()) self->scheduleRearm(Trigger::systemWake);
    });
  });
  // Remembered so that the stop and the destructor stop the event source only if it started.
  observing_ = events.ok();
  if (!events) logger_.notice("presence_wake_events_unavailable reason=%{public}s", events.error().description);

  auto path = pathMonitor_->start([weak, executor](const platform::system::NetworkPathSnapshot& snapshot) {
    // Reduced to a flag here, so that the posted closure does not depend on the snapshot reference
    // after this call returns.
    const bool satisfied = snapshot.status == platform::system::NetworkPathSnapshot::Status::satisfied;
    executor->post([weak, satisfied] {
      auto self = weak.lock();
      // A report posted before the stop may run after it and is dropped here.
      if (!self || !self->isRunning_) return;
      if (self->onNetworkChange_) self->onNetworkChange_(satisfied);
    });
  });
  if (!path) logger_.notice("presence_path_monitor_unavailable reason=%{public}s", path.error().description);
}

void HostPresenceRecoveryObserver::scheduleRearm(Trigger trigger) {
  if (!isRunning_) return;
  // Cancelling the waiting task restarts the quiet period. With requests at 0, 100 and 200 ms, the
  // first two are cancelled and the third calls back at about 450 ms with its own trigger.
  rearmTask.cancel();
  rearmTask = {};
  rearmTask = TaskHandle::start(runRearm(weak_from_this(), trigger, pause_), executor_);
}

runtime::Task<void> HostPresenceRecoveryObserver::runRearm(std::weak_ptr<HostPresenceRecoveryObserver> weak,
                                                           Trigger trigger, Pause pause) {
  const std::stop_token stopToken = co_await runtime::currentStopToken();
  runtime::Task<bool> waiting = pause();
  const bool elapsed = co_await waiting;
  if (!elapsed) co_return;
  // A supplied pause may report true even though a stop was requested while it ran.
  if (stopToken.stop_requested()) co_return;
  auto self = weak.lock();
  if (!self || !self->isRunning_) co_return;
  // The handle is this task's own: letting go of it here lets the task run on to its end.
  self->rearmTask = {};
  // Called after the handle is cleared: if the callback schedules another re-arm, clearing
  // afterwards would throw away the new handle.
  if (self->onRearm_) self->onRearm_(trigger);
}

void HostPresenceRecoveryObserver::stop() {
  if (isStopped_) return;
  // The flags change first, so that work already posted to the executor finds the observer not
  // running.
  isRunning_ = false;
  isStopped_ = true;
  rearmTask.cancel();
  rearmTask = {};
  pathMonitor_->cancel();
  if (observing_) center_.stop();
  observing_ = false;
  // Frees what the callbacks captured, even if the observer itself lives on.
  onNetworkChange_ = nullptr;
  onRearm_ = nullptr;
}

}  // namespace vesk::host
