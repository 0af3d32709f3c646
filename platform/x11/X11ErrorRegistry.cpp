#include "platform/x11/X11ErrorRegistry.h"

#include <X11/Xlib.h>

#include "core/runtime/Logger.h"

#include <map>
#include <mutex>
#include <vector>

namespace vesk::platform::x11::registry {
namespace {

struct TrapSlot {
  std::uint64_t token = 0;
  std::optional<X11ProtocolError> error;
};

struct Table {
  std::mutex mutex;  // never held across an Xlib call
  std::map<_XDisplay*, std::vector<TrapSlot>> traps;  // innermost trap last
  std::uint64_t nextToken = 1;
  std::uint64_t untrapped = 0;

  // Listeners run under their own lock, so that removing one waits for a running callback.
  std::mutex listenerMutex;
  std::map<std::uint64_t, std::function<void(const X11DisplayLoss&)>> listeners;
  std::uint64_t nextListener = 1;
};

Table& table() {
  static Table* shared = new Table();  // never destroyed: handlers may run during exit
  return *shared;
}

int onProtocolError(Display* display, XErrorEvent* event) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  const auto found = t.traps.find(display);
  if (found == t.traps.end() || found->second.empty()) {
    ++t.untrapped;
    return 0;
  }
  TrapSlot& innermost = found->second.back();
  if (!innermost.error) {
    innermost.error =
        X11ProtocolError{event->error_code, event->request_code, event->minor_code, event->serial};
  }
  return 0;
}

// Process-wide part of an I/O error: Xlib calls it before the connection's exit handler. It must
// not exit; the exit handler below does the work.
int onIOError(Display*) { return 0; }

// Returning from here is what XSetIOErrorExitHandler allows: the connection is marked broken
// and every later call on it returns at once. `data` is the connection's state.
//
// Xlib takes the display's user lock before it calls this handler and, expecting the process to
// exit, never gives it back: the next call on the connection from any other thread (closing it,
// say) would wait for it forever. The handler gives it back, once per I/O error.
void onIOErrorExit(Display* display, void* data) {
  XUnlockDisplay(display);
  auto* state = static_cast<X11ConnectionState*>(data);
  if (state == nullptr || state->lost.exchange(true)) return;
  runtime::Logger("X11").error("X connection to %{public}s lost (%{public}s)", state->name, state->role);
  const X11DisplayLoss loss{state->name, state->role, state->serial};
  Table& t = table();
  std::lock_guard lock(t.listenerMutex);
  for (const auto& [id, callback] : t.listeners) callback(loss);
}

}  // namespace

void installProcessHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(onProtocolError);
    XSetIOErrorHandler(onIOError);
  });
}

void addConnection(_XDisplay* display, X11ConnectionState* state) {
  XSetIOErrorExitHandler(display, onIOErrorExit, state);
}

void removeConnection(_XDisplay* display) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.traps.erase(display);
}

std::uint64_t openTrap(_XDisplay* display) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  const std::uint64_t token = t.nextToken++;
  t.traps[display].push_back(TrapSlot{token, std::nullopt});
  return token;
}

void closeTrap(_XDisplay* display, std::uint64_t token) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  const auto found = t.traps.find(display);
  if (found == t.traps.end()) return;
  std::vector<TrapSlot>& slots = found->second;
  for (auto it = slots.begin(); it != slots.end(); ++it) {
    if (it->token == token) {
      slots.erase(it);
      break;
    }
  }
  if (slots.empty()) t.traps.erase(found);
}

std::optional<X11ProtocolError> trapped(_XDisplay* display, std::uint64_t token) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  const auto found = t.traps.find(display);
  if (found == t.traps.end()) return std::nullopt;
  for (const TrapSlot& slot : found->second) {
    if (slot.token == token) return slot.error;
  }
  return std::nullopt;
}

std::uint64_t addListener(std::function<void(const X11DisplayLoss&)> callback) {
  Table& t = table();
  std::lock_guard lock(t.listenerMutex);
  const std::uint64_t id = t.nextListener++;
  t.listeners.emplace(id, std::move(callback));
  return id;
}

void removeListener(std::uint64_t id) {
  Table& t = table();
  std::lock_guard lock(t.listenerMutex);
  t.listeners.erase(id);
}

std::uint64_t untrappedCount() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.untrapped;
}

}  // namespace vesk::platform::x11::registry
