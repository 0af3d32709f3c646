#include "platform/system/ScreenSaverSuspension.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdint>

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Reconnect.h"

namespace vesk::platform::system {
namespace {

// Registered with the process-wide X error strategy: a lost server is not the process's end.
struct SaverLink {
  std::unique_ptr<x11::X11Connection> connection;
  Display* display = nullptr;  // connection's
  bool isLost() const { return connection->isLost(); }
};

// A connection to a server that has the MIT-SCREEN-SAVER extension; none otherwise.
std::shared_ptr<SaverLink> openSaverLink(const std::optional<std::string>& displayName) {
  auto opened = x11::X11Connection::open(displayName, "screen-saver");
  if (!opened) return nullptr;
  auto link = std::make_shared<SaverLink>();
  link->connection = std::move(opened).value();
  link->display = link->connection->display();
  int eventBase = 0, errorBase = 0;
  if (!XScreenSaverQueryExtension(link->display, &eventBase, &errorBase)) return nullptr;
  return link;
}

}  // namespace

struct ScreenSaverSuspension::Connection {
  explicit Connection(std::optional<std::string> displayName)
      : x11(nullptr, [name = std::move(displayName)] { return openSaverLink(name); }) {}

  x11::X11Reconnect<SaverLink> x11;
  // The link whose server the holds were counted on: the suspension went with a lost server,
  // and a new one starts with none.
  std::uint64_t holdsGeneration = 0;
};

ScreenSaverSuspension::ScreenSaverSuspension(std::optional<std::string> displayName)
    : connection_(std::make_unique<Connection>(std::move(displayName))) {}

ScreenSaverSuspension::~ScreenSaverSuspension() {
  const std::shared_ptr<SaverLink>& link = connection_->x11.current();
  if (link && !link->isLost() && holds_ > 0 && connection_->x11.generation() == connection_->holdsGeneration) {
    XScreenSaverSuspend(link->display, False);
    XFlush(link->display);
  }
}

bool ScreenSaverSuspension::connect() {
  if (!connection_->x11.live()) return false;
  if (connection_->x11.generation() != connection_->holdsGeneration) {
    holds_ = 0;
    connection_->holdsGeneration = connection_->x11.generation();
  }
  return true;
}

bool ScreenSaverSuspension::hold() {
  if (!connect()) return false;
  if (holds_++ == 0) {
    Display* display = connection_->x11.current()->display;
    XScreenSaverSuspend(display, True);
    XFlush(display);
  }
  return true;
}

void ScreenSaverSuspension::release() {
  if (holds_ == 0) return;
  const std::shared_ptr<SaverLink>& link = connection_->x11.current();
  if (!link || link->isLost() || connection_->x11.generation() != connection_->holdsGeneration) {
    holds_ = 0;
    return;
  }
  if (--holds_ == 0) {
    XScreenSaverSuspend(link->display, False);
    XFlush(link->display);
  }
}

}  // namespace vesk::platform::system
