/*
 * Turns a peer's announced capabilities into an identity, weighs it against the local one and
 * words the outcome as a session end reason. Each function's result feeds the next, and a failed
 * conversion passes on as an absent peer. No state is kept between calls.
 */
#include "wire/VeskPeerReleaseAuthority.h"

#include <limits>

#include "wire/VeskProtocolVersion.h"

namespace vesk::wire {

VeskPeerReleaseDecision VeskPeerReleaseAuthority::decideRelease(
    const VeskPeerReleaseIdentity& local, const std::optional<VeskPeerReleaseIdentity>& peer,
    std::uint32_t peerProtocolMinor) {
  using Decision = VeskPeerReleaseDecision;
  // A host without its own build number cannot judge anyone, not even a peer that is too old.
  if (local.build < 1 || local.minimumPeerBuild < 1) {
    return Decision::invalidPeerIdentity();
  }
  // Tested before `peer` is looked at: with no identity, minor 8 gives updatePeer, while minor 9
  // gives invalidPeerIdentity.
  if (peerProtocolMinor < VeskProtocolVersion::releaseIdentityMinor) {
    return Decision::updatePeer(counterpart(local.kind));
  }
  if (!peer || peer->kind != counterpart(local.kind)) {
    return Decision::invalidPeerIdentity();
  }
  if (peer->build < 1 || peer->minimumPeerBuild < 1) {
    return Decision::invalidPeerIdentity();
  }
  // Local build 5 with minimum 10 against peer build 7 with minimum 6 fails both checks; this one
  // answers first.
  if (local.build < peer->minimumPeerBuild) {
    return Decision::updateLocal(local.kind);
  }
  if (peer->build < local.minimumPeerBuild) {
    return Decision::updatePeer(peer->kind);
  }
  return Decision::compatible();
}

std::optional<VeskPeerReleaseIdentity> peerReleaseIdentity(
    const VeskWire_Capabilities& capabilities) {
  const auto kind = endpointKind(capabilities.client_kind());
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Checked before the casts below, where 2^63 would turn negative.
  if (!kind || capabilities.client_build() > kLargest ||
      capabilities.minimum_peer_build() > kLargest) {
    return std::nullopt;
  }
  return VeskPeerReleaseIdentity{*kind, static_cast<std::int64_t>(capabilities.client_build()),
                                 static_cast<std::int64_t>(capabilities.minimum_peer_build())};
}

std::optional<std::string_view> releaseEndReason(const VeskPeerReleaseDecision& decision) {
  switch (decision.decision) {
    case VeskPeerReleaseDecision::Case::updateLocal:
    case VeskPeerReleaseDecision::Case::updatePeer:
      // `kind` names the endpoint to update, so a host's updateLocal and a pad's updatePeer both
      // give "update_host".
      return decision.kind == VeskEndpointKind::pad ? "update_pad" : "update_host";
    case VeskPeerReleaseDecision::Case::invalidPeerIdentity:
      return "invalid_peer_identity";
    case VeskPeerReleaseDecision::Case::compatible:
      break;
  }
  return std::nullopt;
}

}  // namespace vesk::wire
