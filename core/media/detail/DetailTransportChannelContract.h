#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::media {

// What both ends agree on about the detail data channel: a reliable, unordered channel that
// carries one serialised tile packet per binary message, and the limits of sender and receiver.
namespace DetailTransportChannelContract {

inline constexpr std::string_view label = "detail-reliable";
inline constexpr std::string_view protocolIdentifier = "vesk-vdf1-v1";
inline constexpr bool isOrdered = false;
inline constexpr std::optional<std::uint16_t> maximumRetransmits = std::nullopt;
inline constexpr std::optional<std::uint16_t> maximumPacketLifeTimeMilliseconds = std::nullopt;
inline constexpr std::int64_t maximumMessageBytes = 524'288;
inline constexpr std::int64_t burstCapacityBytes = 375'000;
inline constexpr std::int64_t maximumQueuedMessages = 4;
inline constexpr std::int64_t maximumQueuedBytes = 1'048'576;
inline constexpr std::uint64_t maximumQueueAgeMicros = 250'000;
inline constexpr std::int64_t maximumBufferedAmountBytes = 0;
inline constexpr std::size_t maximumAcceptedTilesPerGeneration = 4'096;
inline constexpr std::uint32_t maximumViewportSide = 16'384;

// True only for exactly this label and protocol (no trimming, no case folding) on an unordered
// channel.
constexpr bool matches(std::string_view channelLabel, std::string_view channelProtocol, bool channelIsOrdered) {
  return channelLabel == label && channelProtocol == protocolIdentifier && channelIsOrdered == isOrdered;
}

}  // namespace DetailTransportChannelContract

}  // namespace vesk::media
