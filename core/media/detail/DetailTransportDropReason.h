#pragma once

#include <array>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// Why the detail sender discarded a message. Raw values are the case names.
enum class DetailTransportDropReason {
  inactive,              // the activation is not complete
  messageTooLarge,       // above 524,288 bytes
  exceedsBurstCapacity,  // above 375,000 bytes: it could never fit the token bucket
  staleScope,            // another viewport epoch or generation, or none yet
  budgetSuppressed,      // the detail budget is 0
  controlPriority,       // a control channel has bytes buffered
  videoPriority,         // the video path is under network pressure
  channelUnavailable,    // the detail channel is not open
  channelBackpressure,   // the detail channel has bytes buffered
  coalesced,             // replaced by a newer packet of the same tile
  queueOverflow,         // evicted to keep the queue within its limits
  expired,               // waited more than 250,000 µs
  sendRejected,          // the data channel refused it
};

template <>
struct StringEnumCases<DetailTransportDropReason> {
  static constexpr std::array<std::string_view, 13> names{
      "inactive",         "messageTooLarge", "exceedsBurstCapacity", "staleScope",    "budgetSuppressed",
      "controlPriority",  "videoPriority",   "channelUnavailable",   "channelBackpressure",
      "coalesced",        "queueOverflow",   "expired",              "sendRejected"};
};

}  // namespace vesk::media
