#include "platform/display/X11DesktopAccessProbe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <cstddef>
#include <span>

namespace vesk::platform::display {
namespace {

int activeDisplays(Display* display, Window root) {
  int eventBase = 0;
  int errorBase = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase)) return 1;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  return count;
}

bool captureShowsPicture(Display* display, Window root) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, root, &attributes)) return false;
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  bool nonBlank = false;
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->data != nullptr) {
    const std::size_t stride = static_cast<std::size_t>(image->bytes_per_line);
    const std::span<const std::uint8_t> pixels(reinterpret_cast<const std::uint8_t*>(image->data),
                                               stride * static_cast<std::size_t>(image->height));
    nonBlank = isNonBlankCapture(pixels, image->width, image->height, stride, false);
  }
  XDestroyImage(image);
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
  Display* display = XOpenDisplay(displayName_ ? displayName_->c_str() : nullptr);
  if (display == nullptr) return access;
  access.displayReachable = true;
  const Window root = DefaultRootWindow(display);
  access.activeDisplayCount = activeDisplays(display, root);
  access.captureNonBlank = access.activeDisplayCount > 0 && captureShowsPicture(display, root);
  access.inputPostingVerified = postPointerInPlace(display, root);
  XCloseDisplay(display);
  return access;
}

}  // namespace vesk::platform::display
