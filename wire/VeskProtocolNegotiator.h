#pragma once

#include <cstdint>

#include "wire/VeskCapabilities.h"

namespace vesk::wire {

// The outcome of negotiating with a peer.
struct ProtocolCompatibility {
  enum class Case { compatible, incompatibleMajor };

  static constexpr ProtocolCompatibility compatible(std::uint32_t negotiatedMinor,
                                                    VeskCapabilities capabilities) {
    return {Case::compatible, negotiatedMinor, capabilities, 0, 0};
  }
  static constexpr ProtocolCompatibility incompatibleMajor(std::uint32_t local,
                                                           std::uint32_t remote) {
    return {Case::incompatibleMajor, 0, {}, local, remote};
  }

  Case compatibility = Case::compatible;
  // compatible: the lower of the two minors and the intersection of the two sets.
  std::uint32_t negotiatedMinor = 0;
  VeskCapabilities capabilities;
  // incompatibleMajor: this end's major and the peer's.
  std::uint32_t local = 0;
  std::uint32_t remote = 0;

  bool operator==(const ProtocolCompatibility&) const = default;
};

namespace VeskProtocolNegotiator {

// Total: a peer of another major is incompatible; otherwise compatible with the lower minor and
// `local` ∩ `remote`.
ProtocolCompatibility negotiate(std::uint32_t remoteMajor, std::uint32_t remoteMinor,
                                VeskCapabilities local, VeskCapabilities remote);

}  // namespace VeskProtocolNegotiator

}  // namespace vesk::wire
