#include "platform/display/X11DesktopAccessProbe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <cstddef>
#include <span>

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ErrorTrap.h"

namespace vesk::platform::display {
namespace {

// How long the look waits for a server that took its connection: a server answers in
// milliseconds; one that does not (stopped, still starting) reads as unreachable, and the quit of
// a host whose look runs waits no longer than this for it.
constexpr std::chrono::milliseconds kOpenBudget{2000};

int activeDisplays(Display* display, Window root) {
  int eventBase = 0;
  int errorBase = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase)) return 1;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  return count;
}

// Read a band of rows at a time and only until something shows: a whole 4K screen without
// shared memory is 33 MB through the socket, where the top rows nearly always decide.
bool captureShowsPicture(Display* display, Window root) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, root, &attributes)) return false;
  XImage* band = nullptr;
  const bool nonBlank = isNonBlankCapture(attributes.width, attributes.height, false, [&](int first, int end) {
    if (band != nullptr) XDestroyImage(band);
    band = XGetImage(display, root, 0, first, static_cast<unsigned>(attributes.width),
                     static_cast<unsigned>(end - first), AllPlanes, ZPixmap);
    if (band == nullptr || band->data == nullptr || band->bits_per_pixel != 32 || band->byte_order != LSBFirst) {
      return CaptureRows{};
    }
    const auto stride = static_cast<std::size_t>(band->bytes_per_line);
    return CaptureRows{std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(band->data),
                                                     stride * static_cast<std::size_t>(band->height)),
                       stride};
  });
  if (band != nullptr) XDestroyImage(band);
  return nonBlank;
}

bool postPointerInPlace(Display* display, Window root) {
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) return false;
  Window rootReturn = 0;
  Window child = 0;
  int x = 0;
  int y = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, root, &rootReturn, &child, &x, &y, &windowX, &windowY, &mask)) return false;
  if (!XTestFakeMotionEvent(display, -1, x, y, CurrentTime)) return false;
  // The round trip proves that the server took the event.
  return XSync(display, False) != 0;
}

}  // namespace

DesktopAccess X11DesktopAccessProbe::probe() {
  DesktopAccess access;
  auto opened = x11::X11Connection::openWithin(displayName_, "probe", kOpenBudget);
  if (!opened) return access;
  const std::unique_ptr<x11::X11Connection> connection = std::move(opened).value();
  Display* display = connection->display();
  const Window root = DefaultRootWindow(display);
  // Each step's protocol errors are its own failure; a server lost on the way fails every step
  // after it, and the display reads as unreachable.
  {
    x11::X11ErrorTrap trap(display);
    access.activeDisplayCount = activeDisplays(display, root);
    if (trap.check()) access.activeDisplayCount = 0;
  }
  if (access.activeDisplayCount > 0) {
    x11::X11ErrorTrap trap(display);
    access.captureNonBlank = captureShowsPicture(display, root) && !trap.check();
  }
  {
    x11::X11ErrorTrap trap(display);
    access.inputPostingVerified = postPointerInPlace(display, root) && !trap.check();
  }
  if (connection->isLost()) return DesktopAccess{};
  access.displayReachable = true;
  return access;
}

}  // namespace vesk::platform::display
