#include "platform/x11/X11Connection.h"

#include <X11/Xlib.h>

#include <atomic>

#include "platform/x11/X11ErrorRegistry.h"

namespace vesk::platform::x11 {

namespace {

// Xlib is used from several threads of every program that links this layer (the host's capture,
// input, clipboard, desktop and display threads, the soak host's, the tests'), and a reconnect
// opens and closes displays while other threads use theirs: Xlib's own locking must be on, and
// it must be turned on before the first Xlib call of the process by anyone, Qt's X plugins
// included. A constructor of this file runs before `main`, so before all of them, in every
// program that opens an X connection through this layer. (libX11 1.8 and later also turn it on
// from a constructor of their own; a libX11 built without that one, or an older one, does not.)
[[gnu::constructor]] void enableXlibThreads() { XInitThreads(); }

}  // namespace

runtime::Result<std::unique_ptr<X11Connection>, X11OpenError> X11Connection::open(
    const std::optional<std::string>& displayName, std::string role) {
  // Before the first connection exists, so that no error on any connection meets Xlib's
  // defaults.
  registry::installProcessHandlers();
  Display* display = XOpenDisplay(displayName && !displayName->empty() ? displayName->c_str() : nullptr);
  if (display == nullptr) return runtime::fail(X11OpenError::noDisplay);
  static std::atomic<std::uint64_t> nextSerial{1};
  std::string name = XDisplayString(display);
  auto state = std::make_shared<X11ConnectionState>(name, role, nextSerial.fetch_add(1));
  registry::addConnection(display, state.get());
  return std::unique_ptr<X11Connection>(new X11Connection(display, std::move(state), std::move(name), std::move(role)));
}

X11Connection::X11Connection(_XDisplay* display, std::shared_ptr<X11ConnectionState> state, std::string name,
                             std::string role)
    : display_(display), state_(std::move(state)), name_(std::move(name)), role_(std::move(role)) {}

X11Connection::~X11Connection() {
  registry::removeConnection(display_);
  // `state_` outlives the close: a lost server may still reach the exit handler from here.
  XCloseDisplay(display_);
}

bool X11Connection::isLost() const { return state_->lost.load(); }

std::uint64_t X11Connection::serial() const { return state_->serial; }

X11DisplayLossListener::X11DisplayLossListener(std::function<void(const X11DisplayLoss&)> callback)
    : id_(registry::addListener(std::move(callback))) {}

X11DisplayLossListener::~X11DisplayLossListener() { registry::removeListener(id_); }

}  // namespace vesk::platform::x11
