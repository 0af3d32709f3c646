#pragma once

#include <cstdint>
#include <optional>

#include "core/media/live/VideoStreamProfile.h"

namespace vesk::media {

enum class NetworkPathCondition { normal, constrained, offline };

// The tablet side's choice of the video profile to request while the network path changes.
// While the path is constrained or offline a `retina` selection is served as `lowLatency`; when
// the path is normal again the upgrade back is requested only after a delay, through a restore
// token that any later event invalidates. Every path change also asks for a transport recovery.
// A plain value owned by one caller, which supplies monotonic time and carries decisions out.
class NetworkVideoProfileAuthority {
 public:
  struct RestoreToken {
    std::uint64_t generation = 0;
    std::uint64_t deadlineMicros = 0;  // redeemable from this monotonic microsecond on

    friend bool operator==(const RestoreToken&, const RestoreToken&) = default;
  };

  struct Observation {
    std::optional<VideoStreamProfile> requestedProfile;  // a profile to request now, if it changed
    std::optional<RestoreToken> restoreToken;
    bool shouldRecoverTransport = false;

    friend bool operator==(const Observation&, const Observation&) = default;
  };

  explicit NetworkVideoProfileAuthority(VideoStreamProfile profile)
      : selectedProfile_(profile), requestedProfile_(profile) {}

  void reset(VideoStreamProfile profile);
  // The user's choice; returns the profile to request.
  VideoStreamProfile select(VideoStreamProfile profile);
  Observation observe(NetworkPathCondition condition, std::uint64_t nowMicros, std::uint64_t restoreDelayMicros);
  // `retina` when the token is current, due, the path unconstrained and the upgrade still
  // wanted; none otherwise (nothing changes then).
  std::optional<VideoStreamProfile> restore(const RestoreToken& token, std::uint64_t nowMicros);

  VideoStreamProfile selectedProfile() const { return selectedProfile_; }
  VideoStreamProfile requestedProfile() const { return requestedProfile_; }
  bool isNetworkConstrained() const { return isNetworkConstrained_; }
  std::uint64_t generation() const { return generation_; }

 private:
  VideoStreamProfile constrainedProfile() const;

  VideoStreamProfile selectedProfile_;
  VideoStreamProfile requestedProfile_;
  bool isNetworkConstrained_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace vesk::media
