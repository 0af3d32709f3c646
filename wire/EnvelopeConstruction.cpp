/*
 * Fills in the envelope that carries a payload, stamping it with this build's protocol version,
 * and reads a session identifier back into a UUID, both treating the identifier as sixteen raw
 * bytes.
 */
#include "wire/EnvelopeConstruction.h"

#include <algorithm>

#include "wire/VeskProtocolVersion.h"

namespace vesk::wire {

VeskWire_Envelope makeEnvelope(const UUID& sessionID, std::uint64_t sequence,
                               std::uint64_t monotonicMicros, std::uint64_t viewportEpoch,
                               VeskCapabilities capabilityBits,
                               VeskWire_Envelope::OneOf_Payload payload) {
  VeskWire_Envelope envelope;
  envelope.setProtocolMajor(VeskProtocolVersion::major);
  envelope.setProtocolMinor(VeskProtocolVersion::minor);
  const auto& bytes = sessionID.bytes;
  // The view covers the UUID's bytes as they are, zero bytes included, with no text formatting.
  envelope.setSessionUuid(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  envelope.setSequence(sequence);
  envelope.setMonotonicMicros(monotonicMicros);
  envelope.setViewportEpoch(viewportEpoch);
  envelope.setCapabilityBits(capabilityBits.rawValue);
  envelope.setPayload(std::move(payload));
  return envelope;
}

std::optional<UUID> uuidFromSessionIdentifier(std::string_view sessionUuid) {
  std::array<std::uint8_t, 16> bytes{};
  // Checked before the copy, which would otherwise overrun the array; a 36-character textual UUID
  // is refused too.
  if (sessionUuid.size() != bytes.size()) {
    return std::nullopt;
  }
  std::copy(sessionUuid.begin(), sessionUuid.end(), bytes.begin());
  return UUID(bytes);
}

}  // namespace vesk::wire
