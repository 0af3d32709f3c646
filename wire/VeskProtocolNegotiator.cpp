/*
 * Settles terms with a peer: majors must match exactly before minor and capabilities are reduced
 * to what both ends share.
 */
#include "wire/VeskProtocolNegotiator.h"

#include <algorithm>

#include "wire/VeskProtocolVersion.h"

namespace vesk::wire {

ProtocolCompatibility VeskProtocolNegotiator::negotiate(std::uint32_t remoteMajor,
                                                        std::uint32_t remoteMinor,
                                                        VeskCapabilities local,
                                                        VeskCapabilities remote) {
  if (remoteMajor != VeskProtocolVersion::major) {
    return ProtocolCompatibility::incompatibleMajor(VeskProtocolVersion::major, remoteMajor);
  }
  // Remote minor 23 gives 20 and 9 gives 9; an empty intersection still counts as compatible.
  return ProtocolCompatibility::compatible(std::min(remoteMinor, VeskProtocolVersion::minor),
                                           local.intersection(remote));
}

}  // namespace vesk::wire
