#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/Result.h"

struct _XDisplay;

namespace vesk::platform::x11 {

class X11ConnectionState;

enum class X11OpenError {
  noDisplay,  // the server cannot be reached (or the name is not a display)
  noAnswer,   // the server took the connection and did not answer within the caller's bound
};

// One connection to an X server, registered with the process-wide error strategy for its whole
// life: protocol errors on it are caught by `X11ErrorTrap` (never Xlib's default handler, which
// exits the process), and an I/O error — the server went away — marks the connection lost and
// tells every `X11DisplayLossListener` instead of exiting.
//
// Once lost, Xlib answers every further call on the connection at once with nothing; callers
// check `isLost()` after a call whose result they rely on and stop using it. The connection is
// still closed (freed) by the destructor.
//
// Xlib's thread support is on in every program that links this class (turned on before `main`),
// so connections may live on different threads and be opened and closed concurrently.
// Thread: whoever owns the connection serialises its Xlib calls (one thread or one lock);
// `isLost()` and `displayName()` may be called from any thread.
class X11Connection {
 public:
  // Opens `displayName` ($DISPLAY when none). `role` names the connection in the loss report
  // ("capture", "input", ...).
  static runtime::Result<std::unique_ptr<X11Connection>, X11OpenError> open(const std::optional<std::string>& displayName,
                                                                              std::string role);
  // As `open`, for a caller that must end in time (one that a quit waits for): a server that
  // takes the connection and does not answer (stopped, or still starting) holds `open` without
  // any limit, so the open runs on a thread of its own and this call gives up after `budget`
  // with `noAnswer`. A connection that comes later is closed on that thread.
  static runtime::Result<std::unique_ptr<X11Connection>, X11OpenError> openWithin(
      const std::optional<std::string>& displayName, std::string role, std::chrono::milliseconds budget);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  _XDisplay* display() const { return display_; }
  // True from the I/O error on: the server is gone and the connection answers nothing.
  bool isLost() const;
  // The name the server was reached under (as XDisplayString reports it).
  const std::string& displayName() const { return name_; }
  const std::string& role() const { return role_; }
  // Counts up with every connection the process opens: a loss reported for a connection older
  // than one that already reached a new server is about the old server.
  std::uint64_t serial() const;

 private:
  X11Connection(_XDisplay* display, std::shared_ptr<X11ConnectionState> state, std::string name, std::string role);

  _XDisplay* display_;
  std::shared_ptr<X11ConnectionState> state_;
  std::string name_;
  std::string role_;
};

// What a lost connection reports: its display name, role and serial.
struct X11DisplayLoss {
  std::string displayName;
  std::string role;
  std::uint64_t serial = 0;
};

// Hears about lost connections, process-wide. The callback runs on the thread whose Xlib call
// met the I/O error, inside Xlib: it must only record or post (never call Xlib, never block).
// The subscription ends when the listener is destroyed; it may be destroyed on any thread, and
// once its destructor returns the callback is not running and will not run.
class X11DisplayLossListener {
 public:
  explicit X11DisplayLossListener(std::function<void(const X11DisplayLoss&)> callback);
  ~X11DisplayLossListener();
  X11DisplayLossListener(const X11DisplayLossListener&) = delete;
  X11DisplayLossListener& operator=(const X11DisplayLossListener&) = delete;

 private:
  std::uint64_t id_;
};

}  // namespace vesk::platform::x11
