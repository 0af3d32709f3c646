#include "platform/display/X11DisplayWakeAssertion.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/x11/X11Connection.h"

namespace vesk::platform::display {

struct X11DisplayWakeAssertion::Connection {
  std::unique_ptr<x11::X11Connection> connection;
  Display* display = nullptr;  // connection's
  bool dpms = false;
  bool screenSaver = false;
};

X11DisplayWakeAssertion::X11DisplayWakeAssertion(std::optional<std::string> displayName)
    : displayName_(std::move(displayName)) {}

X11DisplayWakeAssertion::~X11DisplayWakeAssertion() {
  std::lock_guard lock(mutex_);
  if (connection_ && !connection_->connection->isLost() && connection_->screenSaver && !held_.empty()) {
    XScreenSaverSuspend(connection_->display, False);
    XFlush(connection_->display);
  }
}

bool X11DisplayWakeAssertion::connect() {
  // A lost server took its screen-saver state with it: a new one starts from nothing held.
  if (connection_ && connection_->connection->isLost()) connection_.reset();
  if (connection_) return true;
  auto opened = x11::X11Connection::open(displayName_, "display-wake");
  if (!opened) return false;
  connection_ = std::make_unique<Connection>();
  connection_->connection = std::move(opened).value();
  Display* display = connection_->connection->display();
  connection_->display = display;
  int eventBase = 0, errorBase = 0;
  connection_->dpms = DPMSQueryExtension(display, &eventBase, &errorBase) && DPMSCapable(display);
  connection_->screenSaver = XScreenSaverQueryExtension(display, &eventBase, &errorBase);
  return true;
}

DisplayWakeDeclaration X11DisplayWakeAssertion::declareUserActivity(const std::string&) {
  std::lock_guard lock(mutex_);
  if (!connect()) return DisplayWakeDeclaration{kNoDisplay, std::nullopt};
  Display* display = connection_->display;
  if (connection_->dpms) DPMSForceLevel(display, DPMSModeOn);
  XResetScreenSaver(display);
  if (connection_->screenSaver && held_.empty()) XScreenSaverSuspend(display, True);
  XFlush(display);
  if (connection_->connection->isLost()) return DisplayWakeDeclaration{kNoDisplay, std::nullopt};
  const std::uint32_t id = nextID_++;
  if (nextID_ == 0) nextID_ = 1;
  held_.insert(id);
  return DisplayWakeDeclaration{kSuccess, id};
}

void X11DisplayWakeAssertion::release(std::uint32_t assertionID) {
  std::lock_guard lock(mutex_);
  if (held_.erase(assertionID) == 0 || !connection_ || connection_->connection->isLost()) return;
  if (connection_->screenSaver && held_.empty()) {
    XScreenSaverSuspend(connection_->display, False);
    XFlush(connection_->display);
  }
}

}  // namespace vesk::platform::display
