#pragma once

#include <fstream>
#include <string>

namespace vesk::platform::webrtc::testing {

// Whether this process runs in a network namespace whose only interface is loopback, so that a
// real peer connection can reach nothing else. The list of this namespace's interfaces is in
// /proc/net/dev (sysfs may show the host's).
inline bool onlyLoopbackPresent() {
  std::ifstream devices("/proc/net/dev");
  std::string line;
  int lines = 0;
  bool sawLoopback = false;
  while (std::getline(devices, line)) {
    if (++lines <= 2) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (name != "lo") return false;
    sawLoopback = true;
  }
  return sawLoopback;
}

}  // namespace vesk::platform::webrtc::testing
