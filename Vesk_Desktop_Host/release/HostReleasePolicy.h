#pragma once

#include "core/media/live/FusionFeatures.h"
#include "wire/VeskCapabilities.h"

namespace vesk::host {

// What this build of the host lets itself do with the media machinery, decided once where the
// program starts and handed down to everything that needs it: which of the features the service
// names a session may use, the capability set the host announces, negotiates with and stamps on
// what it sends, whether RetinaFlow is requested `active` (its decisions reconfigure the capture
// and the sender) rather than `shadow` (they are only observed), and whether the detail plane's
// temporal fence counts as ready.
//
// The installed host is always `released()`: features cut to `RetinaFusionV1Baseline::
// releasedFeatures`, the fixed capability set without `detailPlane`, RetinaFlow in shadow at most
// and no temporal fence, so the detail plane never opens whatever the service says. Only the test
// host program makes `openedForTest()`, which opens all of it so that the machinery runs on the
// real stack. A default-made policy is the released one. A plain value.
struct HostReleasePolicy {
  // The features a session may use at most; the service's request is cut to them.
  media::FusionFeatures usableFeatures = media::RetinaFusionV1Baseline::releasedFeatures;
  wire::VeskCapabilities localCapabilities = wire::VeskCapabilities::hostSupported;
  bool requestsActiveRetinaFlow = false;
  bool detailTemporalFenceReady = false;

  static constexpr HostReleasePolicy released() { return {}; }
  static constexpr HostReleasePolicy openedForTest() {
    return {media::FusionFeatures(0xFFFF), wire::VeskCapabilities::hostSupportedWithDetailPlane, true, true};
  }

  // The features of `requested` (the service's) that a session uses.
  constexpr media::FusionFeatures sessionFeatures(media::FusionFeatures requested) const {
    return requested.intersection(usableFeatures);
  }

  friend constexpr bool operator==(const HostReleasePolicy&, const HostReleasePolicy&) = default;
};

}  // namespace vesk::host
