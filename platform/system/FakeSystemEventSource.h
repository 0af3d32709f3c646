#pragma once

#include <optional>

#include "platform/system/SystemEventSource.h"

namespace vesk::platform::system {

// System events for tests: `post` delivers an event to the handler at once, as the real source
// would from the event loop. Records starts and stops; `failStartWith` makes the next start fail.
class FakeSystemEventSource final : public SystemEventSource {
 public:
  runtime::Result<void, SystemError> start(Handler handler) override;
  void stop() override;

  // False when nobody listens.
  bool post(SystemEvent event);
  void failStartWith(SystemError error) { startFailure_ = std::move(error); }

  int startCount() const { return startCount_; }
  int stopCount() const { return stopCount_; }
  bool isListening() const { return static_cast<bool>(handler_); }

 private:
  Handler handler_;
  std::optional<SystemError> startFailure_;
  int startCount_ = 0;
  int stopCount_ = 0;
};

}  // namespace vesk::platform::system
