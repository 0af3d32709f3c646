#pragma once

namespace vesk::host {

// Why the host may not be interrupted (quit during an update install, the update controller,
// the dashboard and the menu). The host is busy when any flag is set.
struct HostBusyState {
  bool hasActiveSession = false;
  bool isRegistrationBusy = false;       // a registration change or a pairing claim is under way
  bool isCheckingOrRecovering = false;   // phase checking or recovering
  bool isShuttingDown = false;

  bool isBusy() const { return hasActiveSession || isRegistrationBusy || isCheckingOrRecovering || isShuttingDown; }

  friend bool operator==(const HostBusyState&, const HostBusyState&) = default;
};

}  // namespace vesk::host
