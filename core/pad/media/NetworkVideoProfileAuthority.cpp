/*
 * Keeps the profile the user selected apart from the one currently requested, and moves the second
 * as the network path changes. `reset`, `select` and `observe` each advance the generation, so a
 * restore token from `observe` works only until the next of these calls.
 */
#include "core/pad/media/NetworkVideoProfileAuthority.h"

#include <limits>

namespace vesk::media {

VideoStreamProfile NetworkVideoProfileAuthority::constrainedProfile() const {
  return selectedProfile_ == VideoStreamProfile::retina ? VideoStreamProfile::lowLatency : selectedProfile_;
}

// Also forgets a constrained path, so even `retina` counts as requested until the next `observe`.
void NetworkVideoProfileAuthority::reset(VideoStreamProfile profile) {
  ++generation_;
  isNetworkConstrained_ = false;
  selectedProfile_ = profile;
  requestedProfile_ = profile;
}

VideoStreamProfile NetworkVideoProfileAuthority::select(VideoStreamProfile profile) {
  ++generation_;
  selectedProfile_ = profile;
  requestedProfile_ = isNetworkConstrained_ ? constrainedProfile() : profile;
  return requestedProfile_;
}

NetworkVideoProfileAuthority::Observation NetworkVideoProfileAuthority::observe(NetworkPathCondition condition,
                                                                                std::uint64_t nowMicros,
                                                                                std::uint64_t restoreDelayMicros) {
  ++generation_;
  Observation observation;
  observation.shouldRecoverTransport = true;
  if (condition != NetworkPathCondition::normal) {
    isNetworkConstrained_ = true;
    // Compared below so that repeated constrained reports do not request the same profile again.
    const VideoStreamProfile previous = requestedProfile_;
    requestedProfile_ = constrainedProfile();
    if (requestedProfile_ != previous) observation.requestedProfile = requestedProfile_;
    return observation;
  }
  isNetworkConstrained_ = false;
  // The request stays at `lowLatency` until `restore` succeeds. Another normal report before that
  // issues a new token and voids this one.
  if (selectedProfile_ == VideoStreamProfile::retina && requestedProfile_ == VideoStreamProfile::lowLatency) {
    // Saturates, so that an enormous delay never wraps into a deadline already passed.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - nowMicros;
    const std::uint64_t deadline = restoreDelayMicros > room ? std::numeric_limits<std::uint64_t>::max()
                                                             : nowMicros + restoreDelayMicros;
    observation.restoreToken = RestoreToken{generation_, deadline};
  }
  return observation;
}

std::optional<VideoStreamProfile> NetworkVideoProfileAuthority::restore(const RestoreToken& token,
                                                                        std::uint64_t nowMicros) {
  // A token made at 1000 with a delay of 500 is refused at 1499 and accepted at 1500. Success does
  // not advance the generation; a second use fails because `retina` is already requested.
  if (token.generation != generation_ || nowMicros < token.deadlineMicros || isNetworkConstrained_ ||
      selectedProfile_ != VideoStreamProfile::retina || requestedProfile_ == VideoStreamProfile::retina) {
    return std::nullopt;
  }
  requestedProfile_ = VideoStreamProfile::retina;
  return VideoStreamProfile::retina;
}

}  // namespace vesk::media
