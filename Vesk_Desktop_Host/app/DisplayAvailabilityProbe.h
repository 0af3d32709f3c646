#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/runtime/Task.h"

namespace vesk::host {

// Whether an X server answers on `displayName` ($DISPLAY when none): the serial of a connection
// that reached it, none when none did. The connection is opened (and closed) on a thread of its
// own, never the awaiting task's: a server that accepts connections and does not answer yet (it
// is starting, or stopped) holds Xlib's open without any limit. The awaiting task suspends
// meanwhile; a task cancelled or dropped while the look runs lets it go, and its thread ends
// whenever the server answers or goes away.
runtime::Task<std::optional<std::uint64_t>> probeDisplayAvailability(std::optional<std::string> displayName);

}  // namespace vesk::host
