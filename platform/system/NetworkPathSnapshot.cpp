/*
 * Sums up a list of interfaces as one path: whether it is satisfied, and the kind of link carrying
 * it by a fixed preference.
 */
#include "platform/system/NetworkPathSnapshot.h"

#include <array>
#include <utility>

namespace vesk::platform::system {

NetworkPathSnapshot pathSnapshot(const std::vector<NetworkInterfaceState>& interfaces, bool includeLoopback) {
  using Interface = NetworkPathSnapshot::Interface;
  constexpr std::array<std::pair<NetworkInterfaceKind, Interface>, 5> kOrder = {{
      {NetworkInterfaceKind::wiredEthernet, Interface::wiredEthernet},
      {NetworkInterfaceKind::wifi, Interface::wifi},
      {NetworkInterfaceKind::cellular, Interface::cellular},
      {NetworkInterfaceKind::loopback, Interface::loopback},
      {NetworkInterfaceKind::other, Interface::other},
  }};
  NetworkPathSnapshot snapshot;
  snapshot.status = isPathSatisfied(interfaces, includeLoopback) ? NetworkPathSnapshot::Status::satisfied
                                                                 : NetworkPathSnapshot::Status::unsatisfied;
  // Preference beats list order: with usable Wi-Fi listed before usable Ethernet, the first pass
  // finds Ethernet and returns wiredEthernet.
  for (const auto& [kind, interface] : kOrder) {
    for (const NetworkInterfaceState& state : interfaces) {
      if (state.loopback && !includeLoopback) continue;
      if (!(state.up && state.running && state.hasAddress) || state.kind != kind) continue;
      snapshot.interface = interface;
      snapshot.isExpensive = interface == Interface::cellular;
      return snapshot;
    }
  }
  // Reached only when unsatisfied, since kOrder covers all five kinds and the test above matches
  // isPathSatisfied's; interface and isExpensive keep their defaults.
  return snapshot;
}

}  // namespace vesk::platform::system
