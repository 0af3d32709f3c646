#include "platform/x11/X11Connection.h"

#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/threads/ThreadName.h"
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

runtime::Result<std::unique_ptr<X11Connection>, X11OpenError> X11Connection::openWithin(
    const std::optional<std::string>& displayName, std::string role, std::chrono::milliseconds budget) {
  using Opened = runtime::Result<std::unique_ptr<X11Connection>, X11OpenError>;
  // Shared with the opening thread, which may outlive the wait (and hold the connection until it
  // goes with the meeting).
  struct Meeting {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Opened> opened;
  };
  auto meeting = std::make_shared<Meeting>();
  // Detached: nothing waits for it beyond `budget`, not even the process's exit.
  std::thread([meeting, displayName, role] {
    threads::nameCurrentThread("vesk-x11-open");
    Opened opened = open(displayName, role);
    std::lock_guard lock(meeting->mutex);
    meeting->opened.emplace(std::move(opened));
    meeting->answered.notify_all();
  }).detach();
  std::unique_lock lock(meeting->mutex);
  if (!meeting->answered.wait_for(lock, budget, [&] { return meeting->opened.has_value(); })) {
    return runtime::fail(X11OpenError::noAnswer);
  }
  return std::move(*meeting->opened);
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
