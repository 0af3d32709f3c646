#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct _XDisplay;

namespace vesk::platform::x11 {

// A protocol error the server sent back for one request.
struct X11ProtocolError {
  std::uint8_t errorCode = 0;    // BadMatch, BadWindow, ... (X.h)
  std::uint8_t requestCode = 0;  // the major opcode of the failing request
  std::uint8_t minorCode = 0;    // the extension's minor opcode
  unsigned long serial = 0;

  friend bool operator==(const X11ProtocolError&, const X11ProtocolError&) = default;
};

// A readable form for logs: "BadMatch (request 130.4)".
std::string describe(const X11ProtocolError& error);

// Catches the protocol errors of one connection over a scope, so that the calls made in it can
// fail as values. Errors are reported asynchronously by the server: `check()` syncs first so
// that the errors of every request made so far have arrived. Traps nest; an error goes to the
// innermost trap of its connection. Errors that arrive with no trap open are counted and
// dropped (never Xlib's default handler, which exits the process).
//
// Thread: the thread that makes the connection's Xlib calls, for the trap's whole life.
// `display` must belong to an `X11Connection` (or outlive the trap and be registered).
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(_XDisplay* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Syncs with the server and returns the first error caught since the trap opened, if any.
  // A lost connection syncs to nothing and reports no protocol error: ask the connection.
  std::optional<X11ProtocolError> check();
  // The first error caught so far, without a round trip.
  std::optional<X11ProtocolError> caught() const;

 private:
  _XDisplay* display_;
  std::uint64_t token_;
};

// Errors dropped because no trap of their connection was open, process-wide.
std::uint64_t untrappedX11ErrorCount();

}  // namespace vesk::platform::x11
