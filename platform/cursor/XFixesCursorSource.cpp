#include "platform/cursor/XFixesCursorSource.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <chrono>
#include <span>

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ErrorTrap.h"

namespace vesk::platform::cursor {

struct XFixesCursorSource::Connection {
  std::optional<std::string> displayName;
  std::unique_ptr<x11::X11Connection> connection;
  std::chrono::steady_clock::time_point lastAttempt{};
};

namespace {

runtime::Result<std::unique_ptr<x11::X11Connection>, CursorSourceError> openCursorConnection(
    const std::optional<std::string>& displayName) {
  auto opened = x11::X11Connection::open(displayName, "cursor");
  if (!opened) return runtime::fail(CursorSourceError::unavailable);
  std::unique_ptr<x11::X11Connection> connection = std::move(opened).value();
  Display* display = connection->display();
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XFixesQueryExtension(display, &eventBase, &errorBase) || !XFixesQueryVersion(display, &major, &minor) ||
      major < 2 || connection->isLost()) {
    return runtime::fail(CursorSourceError::unavailable);
  }
  return connection;
}

}  // namespace

runtime::Result<std::unique_ptr<XFixesCursorSource>, CursorSourceError> XFixesCursorSource::open(
    std::optional<std::string> displayName) {
  auto opened = openCursorConnection(displayName);
  if (!opened) return runtime::fail(opened.error());
  auto connection = std::make_unique<Connection>();
  connection->displayName = std::move(displayName);
  connection->connection = std::move(opened).value();
  return std::unique_ptr<XFixesCursorSource>(new XFixesCursorSource(std::move(connection)));
}

XFixesCursorSource::XFixesCursorSource(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

XFixesCursorSource::~XFixesCursorSource() = default;

Display* XFixesCursorSource::liveDisplay() {
  Connection& state = *connection_;
  if (state.connection && !state.connection->isLost()) return state.connection->display();
  // The server went away: a new one on the same display is tried at most once a second.
  state.connection.reset();
  const auto now = std::chrono::steady_clock::now();
  if (now - state.lastAttempt < std::chrono::seconds(1)) return nullptr;
  state.lastAttempt = now;
  auto opened = openCursorConnection(state.displayName);
  if (!opened) return nullptr;
  state.connection = std::move(opened).value();
  return state.connection->display();
}

std::optional<CursorImage> XFixesCursorSource::currentCursor() {
  Display* display = liveDisplay();
  if (display == nullptr) return std::nullopt;
  x11::X11ErrorTrap trap(display);
  XFixesCursorImage* found = XFixesGetCursorImage(display);
  if (found == nullptr) return std::nullopt;
  CursorImage image;
  image.width = found->width;
  image.height = found->height;
  image.hotspotX = found->xhot;
  image.hotspotY = found->yhot;
  const std::size_t count = static_cast<std::size_t>(found->width) * found->height;
  image.rgba = rgbaFromPremultipliedARGB(std::span<const unsigned long>(found->pixels, count));
  XFree(found);
  if (trap.caught() || connection_->connection->isLost()) return std::nullopt;
  return image;
}

std::optional<PointerLocation> XFixesCursorSource::pointerLocation() {
  Display* display = liveDisplay();
  if (display == nullptr) return std::nullopt;
  x11::X11ErrorTrap trap(display);
  Window root = 0;
  Window child = 0;
  int x = 0;
  int y = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY, &mask) ||
      trap.caught() || connection_->connection->isLost()) {
    return std::nullopt;
  }
  return PointerLocation{static_cast<double>(x), static_cast<double>(y)};
}

}  // namespace vesk::platform::cursor
