#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "wire/VeskEndpointKind.h"
#include "wire/WireMessages.h"

namespace vesk::wire {

// The release identity one end announces: its kind, its own build and the lowest build of the
// other end it accepts.
struct VeskPeerReleaseIdentity {
  VeskEndpointKind kind = VeskEndpointKind::pad;
  std::int64_t build = 0;
  std::int64_t minimumPeerBuild = 0;

  bool operator==(const VeskPeerReleaseIdentity&) const = default;
};

// Whether two builds may work together and, if not, which end must be updated.
struct VeskPeerReleaseDecision {
  enum class Case {
    updateLocal,          // the local build is older than the peer accepts
    updatePeer,           // the peer is older than the local end accepts, or announces no identity
    compatible,           // both builds accept each other
    invalidPeerIdentity,  // an identity is missing, malformed or of the wrong kind
  };

  static constexpr VeskPeerReleaseDecision updateLocal(VeskEndpointKind localKind) {
    return {Case::updateLocal, localKind};
  }
  static constexpr VeskPeerReleaseDecision updatePeer(VeskEndpointKind peerKind) {
    return {Case::updatePeer, peerKind};
  }
  static constexpr VeskPeerReleaseDecision compatible() { return {Case::compatible, {}}; }
  static constexpr VeskPeerReleaseDecision invalidPeerIdentity() {
    return {Case::invalidPeerIdentity, {}};
  }

  Case decision = Case::compatible;
  // The endpoint to update; meaningful for updateLocal and updatePeer only (pad otherwise).
  VeskEndpointKind kind = VeskEndpointKind::pad;

  bool operator==(const VeskPeerReleaseDecision&) const = default;
};

namespace VeskPeerReleaseAuthority {

// Compares the two identities; total. `peerProtocolMinor` is the protocol_minor of the envelope
// that carried the peer's identity. A local identity with a build or minimum below 1 is refused
// before anything else, and a peer below VeskProtocolVersion::releaseIdentityMinor is told to
// update whatever it announced. A build equal to the other end's minimum is accepted; when both
// ends are too old for each other the local end is told to update.
VeskPeerReleaseDecision decideRelease(const VeskPeerReleaseIdentity& local,
                                      const std::optional<VeskPeerReleaseIdentity>& peer,
                                      std::uint32_t peerProtocolMinor);

}  // namespace VeskPeerReleaseAuthority

// The identity a received VeskWire_Capabilities announces: none when client_kind is unspecified
// or unrecognised, or when client_build or minimum_peer_build does not fit a signed 64-bit
// integer. A build of 0 is carried through; the decision refuses it.
std::optional<VeskPeerReleaseIdentity> peerReleaseIdentity(const VeskWire_Capabilities& capabilities);

// The reason of the session end a refused pair is answered with: "update_pad" or "update_host"
// for the endpoint to update, "invalid_peer_identity"; none for a compatible pair.
std::optional<std::string_view> releaseEndReason(const VeskPeerReleaseDecision& decision);

}  // namespace vesk::wire
