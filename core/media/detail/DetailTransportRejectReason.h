#pragma once

#include <array>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// Why the detail receiver did not accept a message. Raw values are the case names.
enum class DetailTransportRejectReason {
  inactive,              // the receiver's activation is not complete
  staleAttachment,       // the worker is not (any more) attached to the caller's attachment
  wrongChannel,          // the label is not "detail-reliable"
  nonBinary,             // a text message
  messageTooLarge,       // above 524,288 bytes
  malformedPacket,       // header, lengths or compressed data invalid
  checksumMismatch,      // the payload's CRC-32 differs from the header's
  staleViewport,         // no viewport, or another viewport epoch
  staleGeneration,       // no accepted manifest, or another generation
  outsideViewport,       // the tile reaches beyond the viewport
  nonManifestTile,       // not a target of the manifest
  duplicate,             // already accepted in this generation
  receiverBackpressure,  // the worker was busy, or the caller dropped it before the worker
  atlasCapacity,         // over 4,096 tiles or the manifest's byte total
};

template <>
struct StringEnumCases<DetailTransportRejectReason> {
  static constexpr std::array<std::string_view, 14> names{
      "inactive",        "staleAttachment", "wrongChannel",    "nonBinary",       "messageTooLarge",
      "malformedPacket", "checksumMismatch", "staleViewport",  "staleGeneration", "outsideViewport",
      "nonManifestTile", "duplicate",       "receiverBackpressure", "atlasCapacity"};
};

}  // namespace vesk::media
