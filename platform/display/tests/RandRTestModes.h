/*
 * Opens its own connection to the default X display, picks an output that is driving a CRTC and
 * gives it one extra RandR mode per requested size. The constructor records the screen size and
 * the output's mode first, and the destructor puts both back before the connection closes. When
 * setup stops early the output id stays 0, so callers check ready() before they use the ids or ask
 * for the screen size, which needs an open display.
 */
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::platform::display {

// Extra modes on the first connected output of a test's X server, for servers (Xvfb) that offer
// only their starting size. RandR keeps a mode made by a client only while that client is
// connected, so the modes live as long as this object; the output's mode at creation is put back
// when it goes.
class RandRTestModes {
 public:
  struct Size {
    int width;
    int height;
  };

  explicit RandRTestModes(const std::vector<Size>& sizes) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(display_, &eventBase, &errorBase)) return;
    const Window root = DefaultRootWindow(display_);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root);
    if (resources == nullptr) return;
    for (int i = 0; i < resources->noutput && output_ == 0; ++i) {
      XRROutputInfo* info = XRRGetOutputInfo(display_, resources, resources->outputs[i]);
      // A connected output without a CRTC shows nothing and has no mode to put back, so it is
      // passed over.
      if (info != nullptr && info->connection == RR_Connected && info->crtc != 0) {
        output_ = resources->outputs[i];
        if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, info->crtc)) {
          originalMode_ = crtc->mode;
          XRRFreeCrtcInfo(crtc);
        }
      }
      if (info != nullptr) XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    if (output_ == 0) return;
    original_ = screenSize();
    for (const Size& size : sizes) {
      // 60 Hz with simple blanking: total = visible + 10%.
      XRRModeInfo info{};
      // RandR refuses a mode whose name is already taken. The suffix keeps 800x600_vesk apart from
      // a server's own 800x600, and the sizes passed in must differ from each other.
      const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height) + "_vesk";
      // Multiplying before dividing keeps the 10% in whole numbers: 800x600 gives totals of 880
      // and 660, and a dot clock of 880 * 660 * 60 = 34848000. The sync pulses below fit inside
      // these totals from a width of 160 and a height of 20 upwards.
      const unsigned hTotal = static_cast<unsigned>(size.width) * 11 / 10;
      const unsigned vTotal = static_cast<unsigned>(size.height) * 11 / 10;
      info.width = static_cast<unsigned>(size.width);
      info.height = static_cast<unsigned>(size.height);
      info.hSyncStart = info.width + 8;
      info.hSyncEnd = info.width + 16;
      info.hTotal = hTotal;
      info.vSyncStart = info.height + 1;
      info.vSyncEnd = info.height + 2;
      info.vTotal = vTotal;
      info.dotClock = static_cast<unsigned long>(hTotal) * vTotal * 60;
      info.name = const_cast<char*>(name.c_str());
      info.nameLength = static_cast<unsigned>(name.size());
      const RRMode mode = XRRCreateMode(display_, root, &info);
      XRRAddOutputMode(display_, output_, mode);
      modes_.push_back(static_cast<std::uint32_t>(mode));
    }
    // Adding a mode to an output has no reply, so this waits until the server has handled the
    // requests and other connections can see the modes.
    XSync(display_, False);
  }
  ~RandRTestModes() {
    if (display_ == nullptr) return;
    if (output_ != 0) restoreOriginal();
    XCloseDisplay(display_);
  }
  RandRTestModes(const RandRTestModes&) = delete;
  RandRTestModes& operator=(const RandRTestModes&) = delete;

  bool ready() const { return output_ != 0 && !modes_.empty(); }
  std::uint32_t output() const { return static_cast<std::uint32_t>(output_); }
  std::uint32_t originalMode() const { return static_cast<std::uint32_t>(originalMode_); }
  const std::vector<std::uint32_t>& modes() const { return modes_; }

  // The screen's size as the server has it now.
  std::optional<Size> screenSize() const {
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // Asks the server each time, because the width and height Xlib keeps for a connection do not
    // follow a resize by themselves.
    if (!XGetGeometry(display_, DefaultRootWindow(display_), &root, &x, &y, &w, &h, &border, &depth)) return std::nullopt;
    return Size{static_cast<int>(w), static_cast<int>(h)};
  }

 private:
  // Xlib's default handler ends the process on a protocol error; this one lets the restore carry
  // on.
  static int ignoreErrors(Display*, XErrorEvent*) { return 0; }

  void restoreOriginal() {
    XErrorHandler previous = XSetErrorHandler(&RandRTestModes::ignoreErrors);
    const Window root = DefaultRootWindow(display_);
    if (original_) {
      const int screen = DefaultScreen(display_);
      // A CRTC must fit inside the screen before and after its switch, so the screen first takes
      // the larger of each side: original 1280x720 and current 1024x768 give 1280x768.
      XRRSetScreenSize(display_, root, std::max(original_->width, screenSize().value_or(*original_).width),
                       std::max(original_->height, screenSize().value_or(*original_).height),
                       DisplayWidthMM(display_, screen), DisplayHeightMM(display_, screen));
    }
    if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root)) {
      if (XRROutputInfo* info = XRRGetOutputInfo(display_, resources, output_)) {
        if (XRRCrtcInfo* crtc = info->crtc != 0 ? XRRGetCrtcInfo(display_, resources, info->crtc) : nullptr) {
          XRRSetCrtcConfig(display_, resources, info->crtc, CurrentTime, crtc->x, crtc->y, originalMode_, crtc->rotation,
                           crtc->outputs, crtc->noutput);
          XRRFreeCrtcInfo(crtc);
        }
        XRRFreeOutputInfo(info);
      }
      XRRFreeScreenResources(resources);
    }
    // Only now that the CRTC is back in its old mode can the screen shrink to its original size.
    if (original_) {
      const int screen = DefaultScreen(display_);
      XRRSetScreenSize(display_, root, original_->width, original_->height, DisplayWidthMM(display_, screen),
                       DisplayHeightMM(display_, screen));
    }
    // Errors arrive asynchronously, so they are drained while the ignoring handler is still set.
    XSync(display_, False);
    XSetErrorHandler(previous);
  }

  Display* display_ = nullptr;
  std::optional<Size> original_;
  RROutput output_ = 0;
  RRMode originalMode_ = 0;
  // In the order of the sizes given to the constructor.
  std::vector<std::uint32_t> modes_;
};

}  // namespace vesk::platform::display
