// Fuzz target for what the tablet's detail receiver takes from the channel: serialised VDF1 tile
// packets, alone and as a stream of messages into a receiver awaiting one plane. The first byte
// picks the mode; the rest is the input.
//
//   mode 0: the bytes are one packet; a packet that parses serialises back to exactly the same
//           bytes, and its payload decompresses to exactly its uncompressed length or fails.
//   mode 1: the bytes are messages, each a flag byte (bit 0: text message, bit 1: another
//           channel's label) and a 24-bit big-endian length before its bytes, fed in order to a
//           receiver whose viewport (epoch 1, 1920 × 1080) and manifest (epoch 1, generation 1,
//           the six grid tiles of a 300 × 130 plane, 50,000 bytes) are in place. Every accepted
//           tile is one of the manifest's, never accepted twice, within the byte total, and
//           decodes as the worker would; the counts of received, accepted and refused messages
//           add up.
//
// Beyond that: no crash, no undefined behaviour, no leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/media/detail/DetailTilePacket.h"
#include "core/media/detail/DetailTransportChannelContract.h"
#include "core/media/detail/DetailTransportReceiver.h"
#include "core/media/detail/LZFSECodec.h"
#include "platform/compression/PortableLZFSE.h"

namespace {

using namespace vesk::media;

void check(bool condition) {
  if (!condition) std::abort();
}

const LZFSECodec& codec() {
  static const vesk::platform::compression::PortableLZFSE backend;
  static const LZFSECodec instance(backend);
  return instance;
}

void checkDecodes(const DetailTilePacket& packet) {
  auto pixels = packet.decompressedPixels(codec());
  if (pixels.ok()) check(pixels->size() == packet.uncompressedLength());
}

void fuzzPacket(std::span<const std::uint8_t> bytes) {
  auto packet = DetailTilePacket::parse(bytes);
  if (!packet.ok()) return;
  const std::vector<std::uint8_t> again = packet->serialized();
  check(again.size() == bytes.size() && std::equal(again.begin(), again.end(), bytes.begin()));
  checkDecodes(*packet);
}

DetailPlaneManifest awaitedPlane() {
  const std::vector<DetailTileRegion> regions{{0, 0, 128, 128},   {128, 0, 128, 128},  {256, 0, 44, 128},
                                              {0, 128, 128, 2},   {128, 128, 128, 2},  {256, 128, 44, 2}};
  std::int64_t pixels = 0;
  for (const auto& region : regions) pixels += region.pixelCount();
  auto manifest = DetailPlaneManifest::make(1, 1, 300, 130, regions, pixels, 50'000);
  check(manifest.has_value());
  return *manifest;
}

void fuzzReceiver(std::span<const std::uint8_t> bytes) {
  constexpr DetailTransportActivation active{true, true, true, true, true};
  DetailTransportReceiver receiver(active);
  check(receiver.updateViewport(1, 1920, 1080));
  const DetailPlaneManifest manifest = awaitedPlane();
  check(receiver.acceptManifest(manifest, 0).ok());

  std::unordered_set<DetailTileIdentity> accepted;
  std::int64_t acceptedBytes = 0;
  std::int64_t messages = 0;
  std::size_t at = 0;
  while (at + 4 <= bytes.size()) {
    const std::uint8_t flags = bytes[at];
    std::size_t length = std::size_t{bytes[at + 1]} << 16 | std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    at += 4;
    length = std::min(length, bytes.size() - at);
    const auto message = bytes.subspan(at, length);
    at += length;
    ++messages;
    const std::string_view label = (flags & 2) ? std::string_view("control-reliable") : DetailTransportChannelContract::label;
    const auto result = receiver.receive(label, (flags & 1) == 0, message);
    const auto* tile = std::get_if<DetailTransportAcceptedPacket>(&result);
    if (!tile) continue;
    check(!(flags & 3));
    check(!tile->requiresAtlasInvalidation);
    const auto& identity = tile->packet.identity();
    check(manifest.contains(identity));
    check(accepted.insert(identity).second);
    acceptedBytes += static_cast<std::int64_t>(message.size());
    check(acceptedBytes <= manifest.targetSerializedBytes());
    const std::vector<std::uint8_t> again = tile->packet.serialized();
    check(again.size() == message.size() && std::equal(again.begin(), again.end(), message.begin()));
    checkDecodes(tile->packet);
  }
  check(receiver.acceptedIdentities() == accepted);
  check(receiver.acceptedSerializedBytes() == acceptedBytes);
  const auto telemetry = receiver.telemetrySnapshot();
  std::int64_t refused = 0;
  for (const auto& [reason, count] : telemetry.rejectCounts) refused += count;
  check(telemetry.messagesReceived == messages);
  check(telemetry.messagesAccepted == static_cast<std::int64_t>(accepted.size()));
  check(telemetry.messagesAccepted + refused == messages);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  switch (data[0] % 2) {
    case 0: fuzzPacket(input); break;
    case 1: fuzzReceiver(input); break;
  }
  return 0;
}
