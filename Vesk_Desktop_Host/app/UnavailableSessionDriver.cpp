#include "Vesk_Desktop_Host/app/UnavailableSessionDriver.h"

namespace vesk::host {

runtime::Task<runtime::Result<bool, HostSessionFailure>> UnavailableSessionDriver::prepareDisplay(
    std::function<bool()> isCurrent) {
  if (!isCurrent()) co_return runtime::fail(HostSessionFailure::cancellation());
  co_return true;
}

runtime::Task<runtime::Result<void, HostSessionFailure>> UnavailableSessionDriver::start(HostSessionStart) {
  co_return runtime::fail(HostSessionFailure{HostSessionFailure::Kind::failed, "this build has no media session"});
}

runtime::Task<void> UnavailableSessionDriver::stop() { co_return; }

runtime::Task<void> UnavailableSessionDriver::disconnectByHost() { co_return; }

}  // namespace vesk::host
