#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/media/detail/DetailTransportChannelContract.h"
#include "core/media/detail/DetailTransportDropReason.h"

namespace vesk::media {

// What the session's other traffic is doing now; detail tiles yield to it.
struct DetailTransportPrimaryTrafficState {
  bool controlBackpressured = false;   // a control channel has bytes buffered
  bool videoBackpressured = false;     // network pressure is not normal
  bool detailChannelWritable = false;  // the detail channel exists and is open
  std::int64_t detailBufferedAmountBytes = 0;  // never negative

  constexpr DetailTransportPrimaryTrafficState() = default;
  constexpr DetailTransportPrimaryTrafficState(bool controlBackpressured, bool videoBackpressured,
                                               bool detailChannelWritable, std::int64_t detailBufferedAmountBytes)
      : controlBackpressured(controlBackpressured),
        videoBackpressured(videoBackpressured),
        detailChannelWritable(detailChannelWritable),
        detailBufferedAmountBytes(std::max<std::int64_t>(detailBufferedAmountBytes, 0)) {}

  // The first reason that blocks detail sending, checked in this order, or none.
  constexpr std::optional<DetailTransportDropReason> blockingReason() const {
    if (controlBackpressured) return DetailTransportDropReason::controlPriority;
    if (videoBackpressured) return DetailTransportDropReason::videoPriority;
    if (!detailChannelWritable) return DetailTransportDropReason::channelUnavailable;
    if (detailBufferedAmountBytes > DetailTransportChannelContract::maximumBufferedAmountBytes) {
      return DetailTransportDropReason::channelBackpressure;
    }
    return std::nullopt;
  }

  friend constexpr bool operator==(const DetailTransportPrimaryTrafficState&,
                                   const DetailTransportPrimaryTrafficState&) = default;
};

}  // namespace vesk::media
