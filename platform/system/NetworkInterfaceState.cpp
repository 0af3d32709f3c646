/*
 * Decides whether a list of interfaces gives a usable path: one interface must meet all three
 * conditions itself, and an empty list gives false.
 */
#include "platform/system/NetworkInterfaceState.h"

#include <algorithm>

namespace vesk::platform::system {

bool isPathSatisfied(const std::vector<NetworkInterfaceState>& interfaces, bool includeLoopback) {
  return std::any_of(interfaces.begin(), interfaces.end(), [includeLoopback](const NetworkInterfaceState& state) {
    if (state.loopback && !includeLoopback) return false;
    return state.up && state.running && state.hasAddress;
  });
}

}  // namespace vesk::platform::system
