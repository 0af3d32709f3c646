/*
 * Writes the card's filtered input to the model and runs claims as tasks, whose handles stay in
 * `claims_` until a later `startClaim` finds them done.
 */
#include "Vesk_Desktop_Host/ui/PairingClaimController.h"

#include <algorithm>

#include "Vesk_Desktop_Host/ui/PairingClaimCardContent.h"

namespace vesk::host::ui {

void PairingClaimController::edit(std::string_view text) { model_.pairingPayload.set(pairingCodeDigits(text)); }

void PairingClaimController::paste(const std::vector<std::string>& strings) {
  if (strings.empty()) return;
  model_.pairingPayload.set(pairingCodeDigits(strings.front()));
}

void PairingClaimController::startClaim(std::function<void()> onComplete) {
  // Finished claims are let go; a running one stays (a second claim returns at once).
  std::erase_if(claims_, [](const TaskHandle& handle) { return handle.done(); });
  claims_.push_back(TaskHandle::start(claim(this, std::move(onComplete)), executor_));
}

// The coroutine's frame keeps `onComplete` by value across the suspension, but `self` only as a
// raw pointer, so the controller must outlive a running claim.
runtime::Task<void> PairingClaimController::claim(PairingClaimController* self, std::function<void()> onComplete) {
  runtime::Task<void> submitting = self->submit_();
  co_await submitting;
  // The submit task returns no value, so success is read from the model afterwards.
  if (!self->model_.pairingError.get() && self->model_.pairingPayload.get().empty() && onComplete) onComplete();
}

}  // namespace vesk::host::ui
