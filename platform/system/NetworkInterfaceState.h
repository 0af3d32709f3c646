#pragma once

#include <string>
#include <vector>

namespace vesk::platform::system {

// What kind of link an interface is.
enum class NetworkInterfaceKind { wiredEthernet, wifi, cellular, loopback, other };

// One network interface as the kernel describes it, reduced to what decides reachability.
struct NetworkInterfaceState {
  int index = 0;
  std::string name;
  bool up = false;        // administratively up
  bool running = false;   // carrier present (operationally up)
  bool loopback = false;
  bool hasAddress = false;  // holds at least one IPv4 or non-link-local IPv6 address
  NetworkInterfaceKind kind = NetworkInterfaceKind::other;

  friend bool operator==(const NetworkInterfaceState&, const NetworkInterfaceState&) = default;
};

// Whether the network path is usable: some interface is up, running and addressed. Loopback
// counts only when `includeLoopback` is set, for a service reached over loopback (a local test
// service), whose path is the loopback interface itself.
bool isPathSatisfied(const std::vector<NetworkInterfaceState>& interfaces, bool includeLoopback);

}  // namespace vesk::platform::system
