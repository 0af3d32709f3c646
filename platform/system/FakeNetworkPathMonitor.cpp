/*
 * Keeps one handler and calls it directly when the test reports a path. Starting works once: a
 * second start, or one after a cancel, is refused.
 */
#include "platform/system/FakeNetworkPathMonitor.h"

#include <utility>

namespace vesk::platform::system {

runtime::Result<void, SystemError> FakeNetworkPathMonitor::start(Handler handler) {
  ++startCount_;
  if (startFailure_) {
    // The injected failure is used up here and stores no handler, so the following start can
    // succeed.
    SystemError error = std::move(*startFailure_);
    startFailure_.reset();
    return runtime::fail(std::move(error));
  }
  if (cancelled_ || handler_) return runtime::fail(SystemError{SystemError::Kind::failed, "started twice"});
  handler_ = std::move(handler);
  return {};
}

void FakeNetworkPathMonitor::cancel() {
  cancelled_ = true;
  handler_ = nullptr;
}

bool FakeNetworkPathMonitor::report(const NetworkPathSnapshot& path) {
  if (!handler_) return false;
  // Called through a copy, because the handler may call `cancel`, which would destroy the stored
  // function while it runs.
  Handler handler = handler_;
  handler(path);
  return true;
}

bool FakeNetworkPathMonitor::report(bool satisfied) {
  NetworkPathSnapshot path;
  if (satisfied) {
    path.status = NetworkPathSnapshot::Status::satisfied;
    path.interface = NetworkPathSnapshot::Interface::wiredEthernet;
  }
  return report(path);
}

}  // namespace vesk::platform::system
