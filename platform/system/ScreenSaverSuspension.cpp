#include "platform/system/ScreenSaverSuspension.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace vesk::platform::system {

struct ScreenSaverSuspension::Connection {
  Display* display = nullptr;
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

ScreenSaverSuspension::ScreenSaverSuspension(std::optional<std::string> displayName)
    : displayName_(std::move(displayName)) {}

ScreenSaverSuspension::~ScreenSaverSuspension() {
  if (connection_ && holds_ > 0) {
    XScreenSaverSuspend(connection_->display, False);
    XFlush(connection_->display);
  }
}

bool ScreenSaverSuspension::connect() {
  if (connection_) return true;
  Display* display = XOpenDisplay(displayName_ ? displayName_->c_str() : nullptr);
  if (display == nullptr) return false;
  auto connection = std::make_unique<Connection>();
  connection->display = display;
  int eventBase = 0, errorBase = 0;
  if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase)) return false;
  connection_ = std::move(connection);
  return true;
}

bool ScreenSaverSuspension::hold() {
  if (!connect()) return false;
  if (holds_++ == 0) {
    XScreenSaverSuspend(connection_->display, True);
    XFlush(connection_->display);
  }
  return true;
}

void ScreenSaverSuspension::release() {
  if (!connection_ || holds_ == 0) return;
  if (--holds_ == 0) {
    XScreenSaverSuspend(connection_->display, False);
    XFlush(connection_->display);
  }
}

}  // namespace vesk::platform::system
