/*
 * Delivers system wake events to the session's current handler, over a source that outlasts single
 * observations. `stop` merely clears the handler, and the destructor stops the source.
 */
#include "Vesk_Desktop_Host/session/adapters/SystemWakeObserver.h"

#include <utility>

namespace vesk::host {

using platform::system::SystemError;
using platform::system::SystemEvent;

SystemWakeObserver::SystemWakeObserver(std::unique_ptr<platform::system::SystemEventSource> source)
    : source_(std::move(source)) {}

SystemWakeObserver::~SystemWakeObserver() {
  // The source's callback captures `this`, so it is stopped before the members go.
  if (sourceRunning_) source_->stop();
}

runtime::Result<void, std::string> SystemWakeObserver::start(Handler onWake) {
  onWake_ = std::move(onWake);
  if (unavailable_) return runtime::fail(*unavailable_);
  // The running callback reads `onWake_` at each event, so storing the new handler above was
  // enough.
  if (sourceRunning_) return {};
  runtime::Result<void, SystemError> started = source_->start([this](SystemEvent event) {
    if (event == SystemEvent::screensDidWake || !onWake_) return;
    // The handler may end this observation: it runs on a copy.
    Handler handler = onWake_;
    handler(std::string(platform::system::rawValue(event)));
  });
  if (!started) {
    if (started.error().kind == SystemError::Kind::unavailable) unavailable_ = started.error().description;
    return runtime::fail(started.error().description);
  }
  sourceRunning_ = true;
  return {};
}

void SystemWakeObserver::stop() { onWake_ = nullptr; }

}  // namespace vesk::host
