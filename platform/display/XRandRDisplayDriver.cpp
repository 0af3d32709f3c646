#include "platform/display/XRandRDisplayDriver.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace vesk::platform::display {

struct XRandRDisplayDriver::Connection {
  Display* display = nullptr;
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

namespace {

input::DesktopDisplayMode modeFrom(const XRRModeInfo& info) {
  input::DesktopDisplayMode mode;
  mode.id = static_cast<std::uint32_t>(info.id);
  mode.width = mode.pixelWidth = info.width;
  mode.height = mode.pixelHeight = info.height;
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

// The output of `display`, when it is one of the screen's outputs and connected.
XRROutputInfo* connectedOutput(Display* display, XRRScreenResources* resources, input::DisplayID id) {
  for (int i = 0; i < resources->noutput; ++i) {
    if (resources->outputs[i] != id) continue;
    XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (output != nullptr && output->connection == RR_Connected) return output;
    if (output != nullptr) XRRFreeOutputInfo(output);
    return nullptr;
  }
  return nullptr;
}

}  // namespace

runtime::Result<std::unique_ptr<XRandRDisplayDriver>, DisplayDriverError> XRandRDisplayDriver::create(
    std::optional<std::string> displayName) {
  Display* display = XOpenDisplay(displayName ? displayName->c_str() : nullptr);
  if (display == nullptr) return runtime::fail(DisplayDriverError::displayUnavailable);
  auto connection = std::make_unique<Connection>();
  connection->display = display;
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase)) return runtime::fail(DisplayDriverError::extensionMissing);
  return std::unique_ptr<XRandRDisplayDriver>(new XRandRDisplayDriver(std::move(connection)));
}

XRandRDisplayDriver::XRandRDisplayDriver(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
XRandRDisplayDriver::~XRandRDisplayDriver() = default;

std::optional<input::DesktopDisplayMode> XRandRDisplayDriver::currentMode(input::DisplayID id) {
  std::lock_guard lock(mutex_);
  Display* display = connection_->display;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  if (resources == nullptr) return std::nullopt;
  std::optional<input::DesktopDisplayMode> result;
  if (XRROutputInfo* output = connectedOutput(display, resources, id)) {
    if (output->crtc != 0) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc)) {
        if (const XRRModeInfo* mode = findMode(resources, crtc->mode)) result = modeFrom(*mode);
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
  return result;
}

std::vector<input::DesktopDisplayMode> XRandRDisplayDriver::modes(input::DisplayID id) {
  std::lock_guard lock(mutex_);
  Display* display = connection_->display;
  std::vector<input::DesktopDisplayMode> result;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  if (resources == nullptr) return result;
  if (XRROutputInfo* output = connectedOutput(display, resources, id)) {
    for (int i = 0; i < output->nmode; ++i) {
      if (const XRRModeInfo* mode = findMode(resources, output->modes[i])) result.push_back(modeFrom(*mode));
    }
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
  return result;
}

bool XRandRDisplayDriver::setMode(input::DisplayID id, std::uint32_t modeID) {
  std::lock_guard lock(mutex_);
  Display* display = connection_->display;
  const Window root = DefaultRootWindow(display);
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
      // The screen must hold every CRTC at all times: grow it before, shrink it after.
      int neededWidth = crtc->x + static_cast<int>(mode->width);
      int neededHeight = crtc->y + static_cast<int>(mode->height);
      for (int i = 0; i < resources->ncrtc; ++i) {
        if (resources->crtcs[i] == output->crtc) continue;
        if (XRRCrtcInfo* other = XRRGetCrtcInfo(display, resources, resources->crtcs[i])) {
          if (other->mode != 0) {
            neededWidth = std::max(neededWidth, other->x + static_cast<int>(other->width));
            neededHeight = std::max(neededHeight, other->y + static_cast<int>(other->height));
          }
          XRRFreeCrtcInfo(other);
        }
      }
      const int screen = DefaultScreen(display);
      const int width = DisplayWidth(display, screen);
      const int height = DisplayHeight(display, screen);
      const int widthMM = DisplayWidthMM(display, screen);
      const int heightMM = DisplayHeightMM(display, screen);
      if (neededWidth > width || neededHeight > height) {
        XRRSetScreenSize(display, root, std::max(width, neededWidth), std::max(height, neededHeight), widthMM, heightMM);
      }
      const Status status = XRRSetCrtcConfig(display, resources, output->crtc, CurrentTime, crtc->x, crtc->y, modeID,
                                             crtc->rotation, crtc->outputs, crtc->noutput);
      if (status == RRSetConfigSuccess && (neededWidth != width || neededHeight != height)) {
        XRRSetScreenSize(display, root, neededWidth, neededHeight, widthMM, heightMM);
      }
      XSync(display, False);
      applied = status == RRSetConfigSuccess;
      XRRFreeCrtcInfo(crtc);
    }
  }
  if (output != nullptr) XRRFreeOutputInfo(output);
  XRRFreeScreenResources(resources);
  return applied;
}

}  // namespace vesk::platform::display
