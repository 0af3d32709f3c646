#pragma once

namespace vesk::media {

// The five conditions both ends consult before they send or accept a detail tile; the transport
// is active only when all five hold. Equal when all five fields are.
struct DetailTransportActivation {
  bool featureFlagEnabled = false;      // the session's detail feature
  bool localCapabilityEnabled = false;  // this side advertises the detail-plane capability
  bool peerCapabilityEnabled = false;   // the negotiated set holds it
  bool healthReady = false;             // the readiness check reports no block reason
  bool sessionConnected = false;        // the peer connection is connected

  static const DetailTransportActivation inactive;

  constexpr bool isActive() const {
    return featureFlagEnabled && localCapabilityEnabled && peerCapabilityEnabled && healthReady && sessionConnected;
  }

  friend constexpr bool operator==(const DetailTransportActivation&, const DetailTransportActivation&) = default;
};

inline constexpr DetailTransportActivation DetailTransportActivation::inactive{};

}  // namespace vesk::media
