#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "wire/UUID.h"
#include "wire/VeskCapabilities.h"
#include "wire/VeskWire_Envelope.h"

namespace vesk::wire {

// Every outgoing Envelope: protocol 1.20, the session's 16 bytes in text order, the values
// passed and the payload. Chooses and checks nothing; never fails.
VeskWire_Envelope makeEnvelope(const UUID& sessionID, std::uint64_t sequence,
                               std::uint64_t monotonicMicros, std::uint64_t viewportEpoch,
                               VeskCapabilities capabilityBits,
                               VeskWire_Envelope::OneOf_Payload payload);

// The session bytes of an Envelope as a UUID: any 16 bytes give one; any other length none.
std::optional<UUID> uuidFromSessionIdentifier(std::string_view sessionUuid);

}  // namespace vesk::wire
