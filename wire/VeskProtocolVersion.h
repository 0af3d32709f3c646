#pragma once

#include <cstdint>

namespace vesk::wire {

// The control protocol version this host speaks.
namespace VeskProtocolVersion {
// Must be equal on both ends.
inline constexpr std::uint32_t major = 1;
// The negotiated minor is the lower of the two ends' minors.
inline constexpr std::uint32_t minor = 20;
// Lowest peer minor whose VeskWire_Capabilities carries a release identity.
inline constexpr std::uint32_t releaseIdentityMinor = 9;
}  // namespace VeskProtocolVersion

}  // namespace vesk::wire
