#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/runtime/Result.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/spaces/DesktopList.h"
#include "platform/spaces/DesktopSpaces.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Reconnect.h"

struct _XDisplay;

namespace vesk::platform::spaces {

// The desktops of an EWMH window manager: _NET_NUMBER_OF_DESKTOPS and _NET_CURRENT_DESKTOP on the
// root window, switched by the _NET_CURRENT_DESKTOP client message that pagers send, and watched
// through PropertyNotify on the root window.
//
// Two connections: one for reads and requests (under a lock), and one that a watcher thread
// owns while a change handler is set, so that waiting for events never holds the other. A lost
// X server is reported to the change handler once, then the watcher ends; reads answer none
// until a new server answers on the display (tried at most once a second), and the next
// `watchChanges` watches that one.
class X11DesktopSpaces final : public DesktopSpaces {
 public:
  // Opens `displayName` (the DISPLAY variable when empty).
  static runtime::Result<std::unique_ptr<X11DesktopSpaces>, SpacesError> open(const std::string& displayName = {});
  ~X11DesktopSpaces() override;
  X11DesktopSpaces(const X11DesktopSpaces&) = delete;
  X11DesktopSpaces& operator=(const X11DesktopSpaces&) = delete;

  std::optional<runtime::PropertyValue::Array> copyManagedDisplaySpaces() override;
  std::uint64_t activeSpace() override;
  bool selectSpace(std::uint64_t id) override;
  void watchChanges(std::function<void()> onChange) override;

  // The desktops as the window manager publishes them now; none without EWMH desktops.
  std::optional<DesktopList> desktops();

 private:
  X11DesktopSpaces(std::unique_ptr<x11::X11Connection> connection, std::string displayName);
  // The display of a live connection (a new one after a lost server, at most once a second),
  // with the property names of its server; null while no server answers.
  _XDisplay* liveDisplay() VESK_REQUIRES(mutex_);
  std::optional<DesktopList> readDesktops() VESK_REQUIRES(mutex_);
  void stopWatching();
  void watch(x11::X11Connection& connection, int wakeFd);

  std::mutex mutex_;
  const std::string displayName_;
  // Registered with the process-wide X error strategy: a lost server is not the process's end,
  // and the next server on the display is reached again.
  x11::X11Reconnect<> reconnect_ VESK_GUARDED_BY(mutex_);
  std::uint64_t atomsGeneration_ VESK_GUARDED_BY(mutex_) = 0;  // the connection the atoms are of
  unsigned long numberAtom_ VESK_GUARDED_BY(mutex_) = 0;
  unsigned long currentAtom_ VESK_GUARDED_BY(mutex_) = 0;

  std::mutex watchMutex_;  // taken around starting, stopping and calling the handler
  std::function<void()> onChange_ VESK_GUARDED_BY(watchMutex_);
  std::thread watcher_;
  int wakePipe_[2] = {-1, -1};
};

}  // namespace vesk::platform::spaces
