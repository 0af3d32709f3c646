#include "Vesk_Desktop_Host/app/SwitchableSessionDriver.h"

#include <optional>
#include <stop_token>
#include <utility>

namespace vesk::host {

void SwitchableSessionDriver::use(HostSessionDriver& target) {
  target_ = &target;
  // The model sets and clears its hooks on this driver; the one in use calls them through it.
  target.onConnectionState = [this](HostConnectionState state) {
    if (onConnectionState) onConnectionState(state);
  };
  target.onCompatibilityIssue = [this](wire::VeskPeerReleaseDecision decision) {
    if (onCompatibilityIssue) onCompatibilityIssue(decision);
  };
  if (systemAudio_) target.setSystemAudioEnabled(*systemAudio_);
}

void SwitchableSessionDriver::endMaking() {
  making_ = false;
  std::vector<runtime::Completion<void>> waking = std::move(waiting_);
  waiting_.clear();
  for (const runtime::Completion<void>& wake : waking) wake();
}

void SwitchableSessionDriver::setSystemAudioEnabled(bool enabled) {
  systemAudio_ = enabled;
  target_->setSystemAudioEnabled(enabled);
}

runtime::Task<void> SwitchableSessionDriver::waitForMaking() {
  std::optional<runtime::TimerId> bound;
  runtime::Executor& executor = executor_;
  std::vector<runtime::Completion<void>>& waiting = waiting_;
  auto woken = runtime::awaitCompletion<void>([&executor, &waiting, &bound](runtime::Completion<void> wake) {
    waiting.push_back(wake);
    bound = executor.postAfter(kMakingWait, [wake] { wake(); });
  });
  co_await woken;
  if (bound) executor.cancel(*bound);
}

runtime::Task<runtime::Result<bool, HostSessionFailure>> SwitchableSessionDriver::prepareDisplay(
    std::function<bool()> isCurrent) {
  if (making_) {
    runtime::Task<void> waiting = waitForMaking();
    co_await waiting;
    // A start overtaken while it waited (the user ended it, the host quits) ends as cancelled,
    // whatever the driver in use would say of the display.
    const std::stop_token stop = co_await runtime::currentStopToken();
    if (stop.stop_requested() || !isCurrent()) co_return runtime::fail(HostSessionFailure::cancellation());
  }
  session_ = target_;
  runtime::Task<runtime::Result<bool, HostSessionFailure>> preparing = session_->prepareDisplay(std::move(isCurrent));
  co_return co_await preparing;
}

}  // namespace vesk::host
