#pragma once

// Internal to platform/x11: the process-wide handlers and the table they consult.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ErrorTrap.h"

namespace vesk::platform::x11 {

// What the I/O error handler of one connection marks; alive as long as the connection.
class X11ConnectionState {
 public:
  X11ConnectionState(std::string name, std::string role, std::uint64_t serial)
      : name(std::move(name)), role(std::move(role)), serial(serial) {}
  std::atomic<bool> lost{false};
  const std::string name;
  const std::string role;
  const std::uint64_t serial;
};

// The table of connections and open traps behind Xlib's process-wide error handlers, which it
// installs (once) in place of the defaults that exit the process.
namespace registry {

void installProcessHandlers();
// `state` is what the connection's I/O error exit handler marks; the caller keeps it alive until
// after XCloseDisplay.
void addConnection(_XDisplay* display, X11ConnectionState* state);
void removeConnection(_XDisplay* display);

std::uint64_t openTrap(_XDisplay* display);
void closeTrap(_XDisplay* display, std::uint64_t token);
std::optional<X11ProtocolError> trapped(_XDisplay* display, std::uint64_t token);

std::uint64_t addListener(std::function<void(const X11DisplayLoss&)> callback);
void removeListener(std::uint64_t id);

std::uint64_t untrappedCount();

}  // namespace registry
}  // namespace vesk::platform::x11
