/*
 * Holds the handler given at start and calls it directly for each posted event until stopped. It
 * can be started again after a stop, and a second start replaces the handler.
 */
#include "platform/system/FakeSystemEventSource.h"

#include <utility>

namespace vesk::platform::system {

std::string_view rawValue(SystemEvent event) {
  switch (event) {
    case SystemEvent::didWake: return "didWake";
    case SystemEvent::screensDidWake: return "screensDidWake";
    case SystemEvent::sessionDidBecomeActive: return "sessionDidBecomeActive";
  }
  return "unknown";
}

runtime::Result<void, SystemError> FakeSystemEventSource::start(Handler handler) {
  ++startCount_;
  if (startFailure_) {
    SystemError error = std::move(*startFailure_);
    startFailure_.reset();
    return runtime::fail(std::move(error));
  }
  handler_ = std::move(handler);
  return {};
}

void FakeSystemEventSource::stop() {
  ++stopCount_;
  handler_ = nullptr;
}

bool FakeSystemEventSource::post(SystemEvent event) {
  if (!handler_) return false;
  // The copy keeps the function alive if the handler calls `stop` during its own call.
  Handler handler = handler_;
  handler(event);
  return true;
}

}  // namespace vesk::platform::system
