#pragma once

#include <optional>
#include <string>

namespace vesk::platform::environment {

// The address of the desktop session's bus: $DBUS_SESSION_BUS_ADDRESS when set, else the socket
// `bus` in $XDG_RUNTIME_DIR when it is there. None otherwise: a client must then not connect at
// all, since the bus libraries would try to start a bus of their own, which can block or leave
// processes behind.
std::optional<std::string> sessionBusAddress();

}  // namespace vesk::platform::environment
