#pragma once

namespace vesk::session {

// Whether the host may look for or install a software update now. Each flag is one way of
// being busy; any single one defers updates.
struct HostUpdatePolicy {
  bool connectionActive = false;     // a remote session is active
  bool registrationActive = false;   // pairing or registration is in progress
  bool preparingConnection = false;  // checking readiness or recovering a connection
  bool shuttingDown = false;         // the application is terminating

  bool allowsUpdate() const { return !connectionActive && !registrationActive && !preparingConnection && !shuttingDown; }

  friend bool operator==(const HostUpdatePolicy&, const HostUpdatePolicy&) = default;
};

}  // namespace vesk::session
