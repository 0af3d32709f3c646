#pragma once

#include <vector>

#include "platform/system/NetworkInterfaceState.h"

namespace vesk::platform::system {

// The network path reduced to what a session reacts to. Equal when all four fields are equal.
struct NetworkPathSnapshot {
  enum class Status { satisfied, unsatisfied, requiresConnection };
  // The kind of interface the path runs over, the first that applies in the order wired
  // Ethernet, Wi-Fi, cellular, loopback, other; `unavailable` when there is none.
  enum class Interface { wifi, wiredEthernet, cellular, loopback, other, unavailable };

  Status status = Status::unsatisfied;
  bool isExpensive = false;    // runs over a metered (cellular) link
  bool isConstrained = false;  // a low-data mode; Linux has none, so always false
  Interface interface = Interface::unavailable;

  friend bool operator==(const NetworkPathSnapshot&, const NetworkPathSnapshot&) = default;
};

// The path over the usable interfaces (up, running, addressed; loopback only with
// `includeLoopback`, as `isPathSatisfied` decides): satisfied when there is one, its interface
// the first kind in the order above, expensive when that is cellular.
NetworkPathSnapshot pathSnapshot(const std::vector<NetworkInterfaceState>& interfaces, bool includeLoopback);

}  // namespace vesk::platform::system
