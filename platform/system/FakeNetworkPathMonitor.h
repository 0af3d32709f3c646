#pragma once

#include <optional>

#include "platform/system/NetworkPathMonitor.h"

namespace vesk::platform::system {

// A path monitor for tests: the test reports path updates with `report`, which calls the
// handler at once on the calling thread (as a real monitor would on its own). Records starts and
// cancels; `failStartWith` makes the next start fail.
class FakeNetworkPathMonitor final : public NetworkPathMonitor {
 public:
  runtime::Result<void, SystemError> start(Handler handler) override;
  void cancel() override;

  // Calls the handler when started and not cancelled; false when nobody listens. A bare
  // Boolean reports a satisfied wired path or an unsatisfied one without an interface.
  bool report(const NetworkPathSnapshot& path);
  bool report(bool satisfied);
  void failStartWith(SystemError error) { startFailure_ = std::move(error); }

  int startCount() const { return startCount_; }
  bool isCancelled() const { return cancelled_; }
  bool isListening() const { return static_cast<bool>(handler_); }

 private:
  Handler handler_;
  std::optional<SystemError> startFailure_;
  int startCount_ = 0;
  bool cancelled_ = false;
};

}  // namespace vesk::platform::system
