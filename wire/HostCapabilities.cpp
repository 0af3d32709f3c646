/*
 * Builds the message in which the host states its capabilities, from fixed video limits and two
 * caller-supplied build numbers.
 */
#include "wire/HostCapabilities.h"

#include <algorithm>

#include "vesk/BuildInfo.h"
#include "wire/VeskCapabilities.h"

namespace vesk::wire {

std::int64_t hostBuildNumber() {
  // A build number below 1 stops compilation, so callers need no check at run time.
  static_assert(vesk::build::kBuildNumber >= 1);
  return vesk::build::kBuildNumber;
}

VeskWire_Capabilities hostCapabilities(std::int64_t clientBuild,
                                       std::optional<std::int64_t> minimumPadBuild) {
  VeskWire_Capabilities capabilities;
  capabilities.set_bits(VeskCapabilities::hostSupported.rawValue);
  capabilities.set_max_width(4096);
  capabilities.set_max_height(4096);
  capabilities.set_max_fps(60);
  capabilities.add_video_codecs("H264");
  capabilities.set_client_kind(CLIENT_KIND_HOST);
  // Clamped before the cast: -1 would otherwise become 18,446,744,073,709,551,615.
  capabilities.set_client_build(static_cast<std::uint64_t>(std::max<std::int64_t>(clientBuild, 0)));
  // Absent, 0 and -5 all give 1; 7 stays 7.
  capabilities.set_minimum_peer_build(
      static_cast<std::uint64_t>(std::max<std::int64_t>(minimumPadBuild.value_or(1), 1)));
  return capabilities;
}

}  // namespace vesk::wire
