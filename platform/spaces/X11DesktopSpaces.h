#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/Result.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/spaces/DesktopList.h"
#include "platform/spaces/DesktopSpaces.h"
#include "platform/x11/X11Connection.h"

struct _XDisplay;

namespace vesk::platform::spaces {

// The desktops of an EWMH window manager: _NET_NUMBER_OF_DESKTOPS and _NET_CURRENT_DESKTOP on the
// root window, switched by the _NET_CURRENT_DESKTOP client message that pagers send, and watched
// through PropertyNotify on the root window.
//
// One connection, owned by a watcher thread of this object for its whole life: every Xlib call
// after `open` runs on that thread, so no other thread ever waits on the X server (a server that
// hangs, or a window manager that holds a grab, never holds the caller). The watcher reads the
// desktops whenever the window manager changes them and keeps the last reading; the reads below
// answer that reading at once, and a switch is handed to the watcher, which sends it. A lost
// server is noticed when it goes (the watcher waits on the connection's socket), reported to the
// change handler, and a new server on the display is connected to by the watcher itself, tried
// once a second, whether or not anyone asks meanwhile; its desktops are read as soon as it is
// reached, so the first request after it is back is answered from it.
class X11DesktopSpaces final : public DesktopSpaces {
 public:
  // Opens `displayName` (the DISPLAY variable when empty) and reads its desktops once.
  static runtime::Result<std::unique_ptr<X11DesktopSpaces>, SpacesError> open(const std::string& displayName = {});
  ~X11DesktopSpaces() override;
  X11DesktopSpaces(const X11DesktopSpaces&) = delete;
  X11DesktopSpaces& operator=(const X11DesktopSpaces&) = delete;

  std::optional<runtime::PropertyValue::Array> copyManagedDisplaySpaces() override;
  std::uint64_t activeSpace() override;
  // True when the request was handed to the watcher with a live connection for a desktop that
  // exists; the watcher sends it.
  bool selectSpace(std::uint64_t id) override;
  void watchChanges(std::function<void()> onChange) override;

  // The desktops as the window manager last published them; none without EWMH desktops or while
  // no server answers.
  std::optional<DesktopList> desktops();
  // Whether the watcher holds a connection to a live server now.
  bool connected();

 private:
  struct Link;
  X11DesktopSpaces(std::string displayName, std::optional<DesktopList> first);
  void run(std::unique_ptr<Link> link, int wakeFd);
  // Keeps `list` as the last reading (and whether a server answers); tells the handler when
  // either differs from before.
  void publish(std::optional<DesktopList> list, bool connected);
  void wake();

  const std::string displayName_;
  std::mutex mutex_;  // never held around an Xlib call
  std::optional<DesktopList> desktops_ VESK_GUARDED_BY(mutex_);
  bool connected_ VESK_GUARDED_BY(mutex_) = true;
  std::vector<std::uint32_t> requests_ VESK_GUARDED_BY(mutex_);  // 0-based desktops to show, oldest first
  bool stopping_ VESK_GUARDED_BY(mutex_) = false;

  std::mutex watchMutex_;  // taken around replacing and calling the handler
  std::function<void()> onChange_ VESK_GUARDED_BY(watchMutex_);
  int wakePipe_[2] = {-1, -1};
  std::thread watcher_;
};

}  // namespace vesk::platform::spaces
