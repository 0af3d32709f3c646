/*
 * Answers each session call at once without any media work, so callers need no special case for a
 * missing display.
 */
#include "Vesk_Desktop_Host/app/UnavailableSessionDriver.h"

#include <stop_token>

namespace vesk::host {

runtime::Task<runtime::Result<bool, HostSessionFailure>> UnavailableSessionDriver::prepareDisplay(
    std::function<bool()> isCurrent) {
  const std::stop_token stop = co_await runtime::currentStopToken();
  // Checked first, so an overtaken start reports cancellation; false, a success value, means only
  // that no display is offered.
  if (stop.stop_requested() || !isCurrent()) co_return runtime::fail(HostSessionFailure::cancellation());
  co_return false;
}

runtime::Task<runtime::Result<void, HostSessionFailure>> UnavailableSessionDriver::start(HostSessionStart) {
  co_return runtime::fail(HostSessionFailure{HostSessionFailure::Kind::failed, "no media session"});
}

// No session ever starts here, so there is nothing to wait for.
runtime::Task<void> UnavailableSessionDriver::stop() { co_return; }

runtime::Task<void> UnavailableSessionDriver::disconnectByHost() { co_return; }

}  // namespace vesk::host
