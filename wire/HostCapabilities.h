#pragma once

#include <cstdint>
#include <optional>

#include "wire/WireMessages.h"

namespace vesk::wire {

// This host's build number, from the build (always at least 1).
std::int64_t hostBuildNumber();

// The VeskWire_Capabilities the host answers a tablet with: the host-supported bits, 4096 x 4096
// at 60 fps, the one codec "H264", CLIENT_KIND_HOST, `clientBuild` (negative sent as 0) and the
// minimum tablet build handed over by the service configuration, raised to 1 when lower or
// absent.
VeskWire_Capabilities hostCapabilities(std::int64_t clientBuild,
                                       std::optional<std::int64_t> minimumPadBuild);

}  // namespace vesk::wire
