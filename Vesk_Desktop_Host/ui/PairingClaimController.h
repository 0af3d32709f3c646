#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/model/TaskHandle.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"

namespace vesk::host::ui {

// The claim card's actions on the model: edits and pastes pass through `pairingCodeDigits` into
// `pairingPayload`; a claim (button or Return) runs the model's claim as a main-thread task and,
// when it ends without an error and with the payload emptied, runs the completion once. The card
// itself holds no state: everything it shows is read back from the model.
//
// The claim tasks are kept here until they end, so that closing the window or re-rendering the
// card never stops a claim half way. Main thread; the model and executor outlive it.
class PairingClaimController {
 public:
  using Submit = std::function<runtime::Task<void>()>;

  PairingClaimController(HostAppModel& model, runtime::Executor& executor, Submit submit)
      : model_(model), executor_(executor), submit_(std::move(submit)) {}
  PairingClaimController(const PairingClaimController&) = delete;
  PairingClaimController& operator=(const PairingClaimController&) = delete;

  // The field's new text, as typed.
  void edit(std::string_view text);
  // The pasted strings: the first one only; none changes nothing.
  void paste(const std::vector<std::string>& strings);
  // Starts a claim whatever the payload (the model decides); `onComplete` runs after a success.
  void startClaim(std::function<void()> onComplete);

 private:
  static runtime::Task<void> claim(PairingClaimController* self, std::function<void()> onComplete);

  HostAppModel& model_;
  runtime::Executor& executor_;
  Submit submit_;
  std::vector<TaskHandle> claims_;
};

}  // namespace vesk::host::ui
