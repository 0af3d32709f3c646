#include "platform/cursor/XFixesCursorSource.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <span>

namespace vesk::platform::cursor {

struct XFixesCursorSource::Connection {
  Display* display = nullptr;
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

runtime::Result<std::unique_ptr<XFixesCursorSource>, CursorSourceError> XFixesCursorSource::open(
    std::optional<std::string> displayName) {
  auto connection = std::make_unique<Connection>();
  connection->display = XOpenDisplay(displayName ? displayName->c_str() : nullptr);
  if (connection->display == nullptr) return runtime::fail(CursorSourceError::unavailable);
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XFixesQueryExtension(connection->display, &eventBase, &errorBase) ||
      !XFixesQueryVersion(connection->display, &major, &minor) || major < 2) {
    return runtime::fail(CursorSourceError::unavailable);
  }
  return std::unique_ptr<XFixesCursorSource>(new XFixesCursorSource(std::move(connection)));
}

XFixesCursorSource::XFixesCursorSource(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

XFixesCursorSource::~XFixesCursorSource() = default;

std::optional<CursorImage> XFixesCursorSource::currentCursor() {
  XFixesCursorImage* found = XFixesGetCursorImage(connection_->display);
  if (found == nullptr) return std::nullopt;
  CursorImage image;
  image.width = found->width;
  image.height = found->height;
  image.hotspotX = found->xhot;
  image.hotspotY = found->yhot;
  const std::size_t count = static_cast<std::size_t>(found->width) * found->height;
  image.rgba = rgbaFromPremultipliedARGB(std::span<const unsigned long>(found->pixels, count));
  XFree(found);
  return image;
}

std::optional<PointerLocation> XFixesCursorSource::pointerLocation() {
  Display* display = connection_->display;
  Window root = 0;
  Window child = 0;
  int x = 0;
  int y = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY, &mask)) {
    return std::nullopt;
  }
  return PointerLocation{static_cast<double>(x), static_cast<double>(y)};
}

}  // namespace vesk::platform::cursor
