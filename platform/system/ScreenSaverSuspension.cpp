#include "platform/system/ScreenSaverSuspension.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/x11/X11Connection.h"

namespace vesk::platform::system {

// Registered with the process-wide X error strategy: a lost server is not the process's end.
struct ScreenSaverSuspension::Connection {
  std::unique_ptr<x11::X11Connection> connection;
  Display* display = nullptr;  // connection's
};

ScreenSaverSuspension::ScreenSaverSuspension(std::optional<std::string> displayName)
    : displayName_(std::move(displayName)) {}

ScreenSaverSuspension::~ScreenSaverSuspension() {
  if (connection_ && !connection_->connection->isLost() && holds_ > 0) {
    XScreenSaverSuspend(connection_->display, False);
    XFlush(connection_->display);
  }
}

bool ScreenSaverSuspension::connect() {
  // The suspension went with a lost server; a new one starts with none.
  if (connection_ && connection_->connection->isLost()) {
    connection_.reset();
    holds_ = 0;
  }
  if (connection_) return true;
  auto opened = x11::X11Connection::open(displayName_, "screen-saver");
  if (!opened) return false;
  auto connection = std::make_unique<Connection>();
  connection->connection = std::move(opened).value();
  Display* display = connection->connection->display();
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
  if (connection_->connection->isLost()) {
    holds_ = 0;
    return;
  }
  if (--holds_ == 0) {
    XScreenSaverSuspend(connection_->display, False);
    XFlush(connection_->display);
  }
}

}  // namespace vesk::platform::system
