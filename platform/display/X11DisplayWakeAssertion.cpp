/*
 * Wakes the screen and holds off the screen saver through one X connection that is opened on
 * demand. A declaration fetches a live link, sends the wake requests and records a new identifier;
 * a release removes it, and the last one out lets the screen saver run again. The mutex covers the
 * link, the held set and the identifier counter together, so the checks for an empty set match the
 * requests sent.
 */
#include "platform/display/X11DisplayWakeAssertion.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Reconnect.h"

namespace vesk::platform::display {

namespace {

// Registered with the process-wide X error strategy: a lost server is not the process's end.
struct WakeLink {
  std::unique_ptr<x11::X11Connection> connection;
  Display* display = nullptr;  // connection's
  bool dpms = false;
  bool screenSaver = false;
  bool isLost() const { return connection->isLost(); }
};

std::shared_ptr<WakeLink> openWakeLink(const std::optional<std::string>& displayName) {
  auto opened = x11::X11Connection::open(displayName, "display-wake");
  if (!opened) return nullptr;
  auto link = std::make_shared<WakeLink>();
  link->connection = std::move(opened).value();
  link->display = link->connection->display();
  int eventBase = 0, errorBase = 0;
  // The capability is asked for only once the extension is known to exist; without it,
  // declarations skip the DPMS request.
  link->dpms = DPMSQueryExtension(link->display, &eventBase, &errorBase) && DPMSCapable(link->display);
  link->screenSaver = XScreenSaverQueryExtension(link->display, &eventBase, &errorBase);
  return link;
}

}  // namespace

struct X11DisplayWakeAssertion::Connection {
  // No link is passed in at the start; the callback owns a copy of the display name and opens one
  // when needed.
  explicit Connection(std::optional<std::string> displayName)
      : x11(nullptr, [name = std::move(displayName)] { return openWakeLink(name); }) {}
  // A lost server took its screen-saver state with it: a new one starts from nothing held.
  x11::X11Reconnect<WakeLink> x11;
};

X11DisplayWakeAssertion::X11DisplayWakeAssertion(std::optional<std::string> displayName)
    : connection_(std::make_unique<Connection>(std::move(displayName))) {}

X11DisplayWakeAssertion::~X11DisplayWakeAssertion() {
  std::lock_guard lock(mutex_);
  const std::shared_ptr<WakeLink>& link = connection_->x11.current();
  // One resume is enough however many identifiers remain, because only the first of them sent a
  // suspend.
  if (link && !link->isLost() && link->screenSaver && !held_.empty()) {
    XScreenSaverSuspend(link->display, False);
    XFlush(link->display);
  }
}

DisplayWakeDeclaration X11DisplayWakeAssertion::declareUserActivity(const std::string&) {
  std::lock_guard lock(mutex_);
  const std::shared_ptr<WakeLink> link = connection_->x11.live();
  if (!link) return DisplayWakeDeclaration{kNoDisplay, std::nullopt};
  Display* display = link->display;
  if (link->dpms) DPMSForceLevel(display, DPMSModeOn);
  XResetScreenSaver(display);
  // Only the step from none held to one suspends. With 1 and 2 held, releasing 1 sends nothing and
  // releasing 2 resumes.
  if (link->screenSaver && held_.empty()) XScreenSaverSuspend(display, True);
  // These requests have no reply to wait for, so without the flush they could sit in Xlib's output
  // buffer.
  XFlush(display);
  // Checked before an identifier is taken, so a failed declaration leaves nothing to release.
  if (link->isLost()) return DisplayWakeDeclaration{kNoDisplay, std::nullopt};
  const std::uint32_t id = nextID_++;
  // After 4294967295 the counter wraps to 0 and is moved on to 1, so 0 is never handed out.
  if (nextID_ == 0) nextID_ = 1;
  held_.insert(id);
  return DisplayWakeDeclaration{kSuccess, id};
}

void X11DisplayWakeAssertion::release(std::uint32_t assertionID) {
  std::lock_guard lock(mutex_);
  const std::shared_ptr<WakeLink>& link = connection_->x11.current();
  // The erase comes first in the condition, so the identifier is forgotten even when the server is
  // gone.
  if (held_.erase(assertionID) == 0 || !link || link->isLost()) return;
  if (link->screenSaver && held_.empty()) {
    XScreenSaverSuspend(link->display, False);
    XFlush(link->display);
  }
}

}  // namespace vesk::platform::display
