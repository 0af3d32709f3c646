#include "platform/display/XRandRDisplayDriver.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11Reconnect.h"

namespace vesk::platform::display {

struct XRandRDisplayDriver::Connection {
  // After a lost server, the display is opened again on use, at most once a second.
  x11::X11Reconnect<> x11;
};

namespace {

// Protocol errors of the calls made under one lock, as a failed call: a refused RandR request
// (or a server gone away, which answers nothing) is a value, never Xlib's handlers ending the
// process.
class RequestTrap {
 public:
  explicit RequestTrap(const x11::X11Connection& connection)
      : connection_(connection), trap_(connection.display()) {}
  // Waits for the server's answers to everything sent so far; true when one was an error or the
  // server is gone.
  bool failed() { return trap_.check().has_value() || connection_.isLost(); }

 private:
  const x11::X11Connection& connection_;
  x11::X11ErrorTrap trap_;
};

bool rotatedSideways(Rotation rotation) { return (rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0; }

// A mode as the display shows it: turned a quarter, its width is the mode's height.
input::DesktopDisplayMode modeFrom(const XRRModeInfo& info, Rotation rotation) {
  input::DesktopDisplayMode mode;
  mode.id = static_cast<std::uint32_t>(info.id);
  const bool sideways = rotatedSideways(rotation);
  mode.width = mode.pixelWidth = sideways ? info.height : info.width;
  mode.height = mode.pixelHeight = sideways ? info.width : info.height;
  double lines = info.vTotal;
  if (info.modeFlags & RR_DoubleScan) lines *= 2;
  if (info.modeFlags & RR_Interlace) lines /= 2;
  mode.refreshRate = info.hTotal > 0 && lines > 0 ? static_cast<double>(info.dotClock) / (info.hTotal * lines) : 0;
  mode.usable = true;
  return mode;
}

const XRRModeInfo* findMode(const XRRScreenResources* resources, RRMode id) {
  for (int i = 0; i < resources->nmode; ++i) {
    if (resources->modes[i].id == id) return &resources->modes[i];
  }
  return nullptr;
}

// The output of `display`, when it is one of the screen's outputs (and, with `mustBeConnected`,
// connected).
XRROutputInfo* screenOutput(Display* display, XRRScreenResources* resources, input::DisplayID id,
                            bool mustBeConnected) {
  for (int i = 0; i < resources->noutput; ++i) {
    if (resources->outputs[i] != id) continue;
    XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (output != nullptr && (!mustBeConnected || output->connection == RR_Connected)) return output;
    if (output != nullptr) XRRFreeOutputInfo(output);
    return nullptr;
  }
  return nullptr;
}

XRROutputInfo* connectedOutput(Display* display, XRRScreenResources* resources, input::DisplayID id) {
  return screenOutput(display, resources, id, true);
}

// True when the output `crtcID` drives shows the same picture as another output: the CRTC drives
// more than one output (a clone), or another lit CRTC starts at the same place on the screen
// (`xrandr --same-as`). Such a display is never resized: its twin would change with it.
bool mirrored(Display* display, XRRScreenResources* resources, RRCrtc crtcID, const XRRCrtcInfo& crtc) {
  if (crtc.noutput > 1) return true;
  bool twin = false;
  for (int i = 0; i < resources->ncrtc && !twin; ++i) {
    if (resources->crtcs[i] == crtcID) continue;
    if (XRRCrtcInfo* other = XRRGetCrtcInfo(display, resources, resources->crtcs[i])) {
      twin = other->mode != 0 && other->noutput > 0 && other->x == crtc.x && other->y == crtc.y;
      XRRFreeCrtcInfo(other);
    }
  }
  return twin;
}

// The screen's size as the server has it now. Xlib's DisplayWidth and DisplayHeight keep the size
// the connection was opened with until it handles a screen-change event, which this connection
// never selects: deciding on them would shrink or grow from a size the screen no longer has.
bool serverScreenSize(Display* display, Window root, int& width, int& height) {
  Window ignoredRoot = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(display, root, &ignoredRoot, &x, &y, &w, &h, &border, &depth)) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

// Puts `mode` on the CRTC, keeping its place, rotation and outputs. The screen must hold every
// CRTC at all times: it grows before the change and shrinks after it; a refused change puts the
// screen's size back.
bool switchCrtc(Display* display, Window root, XRRScreenResources* resources, RRCrtc crtcID, const XRRCrtcInfo& crtc,
                const XRRModeInfo& mode, RequestTrap& trap) {
  const bool sideways = rotatedSideways(crtc.rotation);
  int neededWidth = crtc.x + static_cast<int>(sideways ? mode.height : mode.width);
  int neededHeight = crtc.y + static_cast<int>(sideways ? mode.width : mode.height);
  for (int i = 0; i < resources->ncrtc; ++i) {
    if (resources->crtcs[i] == crtcID) continue;
    if (XRRCrtcInfo* other = XRRGetCrtcInfo(display, resources, resources->crtcs[i])) {
      if (other->mode != 0) {
        neededWidth = std::max(neededWidth, other->x + static_cast<int>(other->width));
        neededHeight = std::max(neededHeight, other->y + static_cast<int>(other->height));
      }
      XRRFreeCrtcInfo(other);
    }
  }
  int width = 0, height = 0;
  if (!serverScreenSize(display, root, width, height) || trap.failed()) return false;
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
  if (XRRGetScreenSizeRange(display, root, &minWidth, &minHeight, &maxWidth, &maxHeight) &&
      (neededWidth > maxWidth || neededHeight > maxHeight)) {
    return false;
  }
  // The physical size follows the pixel size at the screen's present density.
  const int screen = DefaultScreen(display);
  const double millimetresPerPixelX = static_cast<double>(DisplayWidthMM(display, screen)) / DisplayWidth(display, screen);
  const double millimetresPerPixelY =
      static_cast<double>(DisplayHeightMM(display, screen)) / DisplayHeight(display, screen);
  const auto resize = [&](int w, int h) {
    XRRSetScreenSize(display, root, w, h, static_cast<int>(std::lround(w * millimetresPerPixelX)),
                     static_cast<int>(std::lround(h * millimetresPerPixelY)));
  };
  const int grownWidth = std::max(width, neededWidth);
  const int grownHeight = std::max(height, neededHeight);
  if (grownWidth != width || grownHeight != height) {
    resize(grownWidth, grownHeight);
    if (trap.failed()) return false;
  }
  Status status = XRRSetCrtcConfig(display, resources, crtcID, CurrentTime, crtc.x, crtc.y, mode.id, crtc.rotation,
                                   crtc.outputs, crtc.noutput);
  if (trap.failed() || status != RRSetConfigSuccess) {
    if (grownWidth != width || grownHeight != height) resize(width, height);
    (void)trap.failed();
    return false;
  }
  if (neededWidth != grownWidth || neededHeight != grownHeight) {
    resize(neededWidth, neededHeight);
    // A screen left larger than its CRTCs still shows the new mode.
    (void)trap.failed();
  }
  return true;
}

}  // namespace

namespace {

runtime::Result<std::unique_ptr<x11::X11Connection>, DisplayDriverError> openSizingConnection(
    const std::optional<std::string>& displayName) {
  auto opened = x11::X11Connection::open(displayName, "display-sizing");
  if (!opened) return runtime::fail(DisplayDriverError::displayUnavailable);
  std::unique_ptr<x11::X11Connection> connection = std::move(opened).value();
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(connection->display(), &eventBase, &errorBase)) {
    return runtime::fail(DisplayDriverError::extensionMissing);
  }
  return connection;
}

}  // namespace

runtime::Result<std::unique_ptr<XRandRDisplayDriver>, DisplayDriverError> XRandRDisplayDriver::create(
    std::optional<std::string> displayName) {
  auto opened = openSizingConnection(displayName);
  if (!opened) return runtime::fail(opened.error());
  auto connection = std::make_unique<Connection>(Connection{x11::X11Reconnect<>(
      std::shared_ptr<x11::X11Connection>(std::move(opened).value()),
      [displayName]() -> std::shared_ptr<x11::X11Connection> {
        auto again = openSizingConnection(displayName);
        if (!again) return nullptr;
        return std::move(again).value();
      })});
  return std::unique_ptr<XRandRDisplayDriver>(new XRandRDisplayDriver(std::move(connection)));
}

XRandRDisplayDriver::XRandRDisplayDriver(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
XRandRDisplayDriver::~XRandRDisplayDriver() = default;

std::optional<input::DesktopDisplayMode> XRandRDisplayDriver::currentMode(input::DisplayID id) {
  std::lock_guard lock(mutex_);
  const std::shared_ptr<x11::X11Connection> live = connection_->x11.live();
  if (!live) return {};
  Display* display = live->display();
  RequestTrap trap(*live);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  if (resources == nullptr) return std::nullopt;
  std::optional<input::DesktopDisplayMode> result;
  if (XRROutputInfo* output = connectedOutput(display, resources, id)) {
    if (output->crtc != 0) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc)) {
        if (const XRRModeInfo* mode = findMode(resources, crtc->mode)) result = modeFrom(*mode, crtc->rotation);
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
  if (trap.failed()) return std::nullopt;
  return result;
}

std::vector<input::DesktopDisplayMode> XRandRDisplayDriver::modes(input::DisplayID id) {
  std::lock_guard lock(mutex_);
  const std::shared_ptr<x11::X11Connection> live = connection_->x11.live();
  if (!live) return {};
  Display* display = live->display();
  RequestTrap trap(*live);
  std::vector<input::DesktopDisplayMode> result;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  if (resources == nullptr) return result;
  // What the system has for the output, also while its monitor is unplugged: the modes it keeps
  // for it then are the ones it would offer when the monitor comes back.
  if (XRROutputInfo* output = screenOutput(display, resources, id, false)) {
    // The modes are listed as the display would show them with its present rotation.
    Rotation rotation = RR_Rotate_0;
    if (output->crtc != 0) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc)) {
        rotation = crtc->rotation;
        XRRFreeCrtcInfo(crtc);
      }
    }
    for (int i = 0; i < output->nmode; ++i) {
      if (const XRRModeInfo* mode = findMode(resources, output->modes[i])) result.push_back(modeFrom(*mode, rotation));
    }
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
  if (trap.failed()) return {};
  return result;
}

bool XRandRDisplayDriver::setMode(input::DisplayID id, std::uint32_t modeID) {
  std::lock_guard lock(mutex_);
  const std::shared_ptr<x11::X11Connection> live = connection_->x11.live();
  if (!live) return false;
  Display* display = live->display();
  const Window root = DefaultRootWindow(display);
  RequestTrap trap(*live);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (resources == nullptr) return false;
  bool applied = false;
  XRROutputInfo* output = connectedOutput(display, resources, id);
  const XRRModeInfo* mode = findMode(resources, modeID);
  const bool offered =
      output != nullptr && mode != nullptr && std::find(output->modes, output->modes + output->nmode, modeID) !=
                                                   output->modes + output->nmode;
  if (offered && output->crtc != 0) {
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc);
    if (crtc != nullptr) {
      if (!mirrored(display, resources, output->crtc, *crtc)) {
        applied = switchCrtc(display, root, resources, output->crtc, *crtc, *mode, trap);
      }
      XRRFreeCrtcInfo(crtc);
    }
  }
  if (output != nullptr) XRRFreeOutputInfo(output);
  XRRFreeScreenResources(resources);
  return applied;
}

}  // namespace vesk::platform::display
