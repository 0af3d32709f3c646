/*
 * Reads the cursor's image and the pointer's place from an X server. Each read asks the
 * reconnecting holder for a live connection, makes its request under an error trap, and gives none
 * if an error or a loss showed up. First opening and later reconnects share one function, so a
 * replacement server must pass the same XFixes check.
 */
#include "platform/cursor/XFixesCursorSource.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <span>

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11Reconnect.h"

namespace vesk::platform::cursor {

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
  // The loss check comes last so that it also covers a server that went away during the two
  // queries.
  if (!XFixesQueryExtension(display, &eventBase, &errorBase) || !XFixesQueryVersion(display, &major, &minor) ||
      major < 2 || connection->isLost()) {
    return runtime::fail(CursorSourceError::unavailable);
  }
  return connection;
}

}  // namespace

// Defined here so that the header needs no reconnect code.
struct XFixesCursorSource::Connection {
  // After a loss, a new server on the same display is tried at most once a second.
  x11::X11Reconnect<> reconnect;
};

runtime::Result<std::unique_ptr<XFixesCursorSource>, CursorSourceError> XFixesCursorSource::open(
    std::optional<std::string> displayName) {
  auto opened = openCursorConnection(displayName);
  if (!opened) return runtime::fail(opened.error());
  // Copies the display name because the holder keeps this function after open has returned. Null
  // reports a failed attempt.
  auto reopen = [displayName]() -> std::shared_ptr<x11::X11Connection> {
    auto again = openCursorConnection(displayName);
    if (!again) return nullptr;
    return std::move(again).value();
  };
  auto connection = std::make_unique<Connection>(
      Connection{x11::X11Reconnect<>(std::shared_ptr<x11::X11Connection>(std::move(opened).value()), reopen)});
  // The constructor is private, so make_unique cannot call it.
  return std::unique_ptr<XFixesCursorSource>(new XFixesCursorSource(std::move(connection)));
}

XFixesCursorSource::XFixesCursorSource(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

// Defaulted here, where Connection is complete, as unique_ptr needs to delete it.
XFixesCursorSource::~XFixesCursorSource() = default;

std::shared_ptr<x11::X11Connection> XFixesCursorSource::liveConnection() { return connection_->reconnect.live(); }

std::optional<CursorImage> XFixesCursorSource::currentCursor() {
  const std::shared_ptr<x11::X11Connection> connection = liveConnection();
  if (!connection) return std::nullopt;
  Display* display = connection->display();
  // Declared after the connection, so it is destroyed first, while the display is still held.
  x11::X11ErrorTrap trap(display);
  XFixesCursorImage* found = XFixesGetCursorImage(display);
  if (found == nullptr) return std::nullopt;
  CursorImage image;
  image.width = found->width;
  image.height = found->height;
  image.hotspotX = found->xhot;
  image.hotspotY = found->yhot;
  // Widened first: two 16-bit sizes multiplied as int could overflow.
  const std::size_t count = static_cast<std::size_t>(found->width) * found->height;
  image.rgba = rgbaFromPremultipliedARGB(std::span<const unsigned long>(found->pixels, count));
  // The pixels are part of this allocation, so they are converted before it is freed. The error
  // check follows the free, so a failed read does not leak the image.
  XFree(found);
  if (trap.caught() || connection->isLost()) return std::nullopt;
  return image;
}

std::optional<PointerLocation> XFixesCursorSource::pointerLocation() {
  const std::shared_ptr<x11::X11Connection> connection = liveConnection();
  if (!connection) return std::nullopt;
  Display* display = connection->display();
  x11::X11ErrorTrap trap(display);
  Window root = 0;
  Window child = 0;
  int x = 0;
  int y = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned int mask = 0;
  // Also false when the pointer is on another screen than this root window. Xlib writes all the
  // outputs, so even the unused ones need a place.
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY, &mask) ||
      trap.caught() || connection->isLost()) {
    return std::nullopt;
  }
  return PointerLocation{static_cast<double>(x), static_cast<double>(y)};
}

}  // namespace vesk::platform::cursor
