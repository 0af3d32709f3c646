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
//   mode 2: the bytes are a script of the receiver's scope operations (viewport, manifest with
//           any numbers, generation, activation, time to sharp) and messages in any order; the
//           same invariants hold against whatever manifest is active.
//
// Beyond that: no crash, no undefined behaviour, no leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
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

// Reads fixed-size big-endian numbers from the script; zero once it runs out.
class Script {
 public:
  explicit Script(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool done() const { return at_ >= bytes_.size(); }
  std::uint64_t number(std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | (at_ < bytes_.size() ? bytes_[at_++] : 0);
    return value;
  }
  std::span<const std::uint8_t> take(std::size_t length) {
    length = std::min(length, bytes_.size() - std::min(at_, bytes_.size()));
    auto taken = bytes_.subspan(std::min(at_, bytes_.size()), length);
    at_ += length;
    return taken;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Small numbers near the edges of their ranges: a byte picks one of a few interesting values or
// is taken as it is.
std::int64_t edgy(Script& script) {
  const auto pick = script.number(1);
  switch (pick) {
    case 0xF0: return -1;
    case 0xF1: return std::numeric_limits<std::int64_t>::max();
    case 0xF2: return std::numeric_limits<std::int64_t>::min();
    case 0xF3: return 16'384;
    case 0xF4: return 16'385;
    case 0xF5: return static_cast<std::int64_t>(script.number(8));
    default: return static_cast<std::int64_t>(pick * 128 + script.number(1) % 129);
  }
}

void fuzzScript(std::span<const std::uint8_t> bytes) {
  Script script(bytes);
  DetailTransportReceiver receiver(DetailTransportActivation{true, true, true, true, true});
  std::int64_t messages = 0;
  std::uint64_t now = 0;
  while (!script.done()) {
    now += script.number(1);
    switch (script.number(1) % 7) {
      case 0: {
        const auto epoch = script.number(1);
        (void)receiver.updateViewport(epoch, static_cast<std::uint32_t>(edgy(script)),
                                      static_cast<std::uint32_t>(edgy(script)));
        break;
      }
      case 1: {
        const auto epoch = script.number(1);
        const auto generation = script.number(1);
        const auto width = edgy(script);
        const auto height = edgy(script);
        std::vector<DetailTileRegion> regions(script.number(1) % 34);
        std::int64_t pixels = 0;
        for (auto& region : regions) {
          region = {edgy(script), edgy(script), edgy(script), edgy(script)};
          if (region.width >= 0 && region.width <= 256 && region.height >= 0 && region.height <= 256) {
            pixels += region.pixelCount();
          }
        }
        if (script.number(1) % 2) pixels = edgy(script);
        const auto manifest =
            DetailPlaneManifest::make(epoch, generation, width, height, regions, pixels, edgy(script));
        if (manifest) (void)receiver.acceptManifest(*manifest, now);
        break;
      }
      case 2: {
        const auto generation = script.number(1);
        (void)receiver.advanceGeneration(generation, script.number(1));
        break;
      }
      case 3: {
        const auto bits = script.number(1);
        receiver.setActivation({(bits & 1) != 0, (bits & 2) != 0, true, true, (bits & 4) == 0});
        break;
      }
      case 4: {
        const auto epoch = script.number(1);
        (void)receiver.completeSharpMeasurement(epoch, script.number(1), now);
        break;
      }
      case 5: receiver.reset(DetailTransportActivation{true, true, true, true, true}); break;
      default: {
        const auto flags = script.number(1);
        const auto message = script.take(script.number(3));
        ++messages;
        const std::string_view label =
            (flags & 2) ? std::string_view("control-reliable") : DetailTransportChannelContract::label;
        const auto result = receiver.receive(label, (flags & 1) == 0, message);
        if (const auto* tile = std::get_if<DetailTransportAcceptedPacket>(&result)) {
          const auto& manifest = receiver.activeManifest();
          check(manifest && manifest->contains(tile->packet.identity()));
          check(receiver.acceptedSerializedBytes() <= manifest->targetSerializedBytes());
          checkDecodes(tile->packet);
        }
        break;
      }
    }
  }
  const auto telemetry = receiver.telemetrySnapshot();
  std::int64_t refused = 0;
  for (const auto& [reason, count] : telemetry.rejectCounts) refused += count;
  check(telemetry.messagesReceived == messages && telemetry.messagesAccepted + refused == messages);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: fuzzPacket(input); break;
    case 1: fuzzReceiver(input); break;
    case 2: fuzzScript(input); break;
  }
  return 0;
}
