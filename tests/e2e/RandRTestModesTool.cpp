// Holds extra display modes on the first output of $DISPLAY for an end-to-end run (RandR drops a
// mode when the client that made it disconnects). Prints "output=ID original=ID modes=ID,ID,..."
// once the modes exist; then answers each "query" line on standard input with
// "mode=ID size=WxH", and each "history" line with "modes=ID,ID,..." (every mode the output's
// CRTC took since the tool started, in order, from RandR's change events, so a switch and its
// undoing are both seen however quickly they follow each other). At the end of its input it puts
// the original mode back and exits.
//
// usage: vesk-randr-test-modes WxH [WxH ...]

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/display/tests/RandRTestModes.h"

namespace {

unsigned long currentMode(Display* display, RROutput output) {
  unsigned long mode = 0;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  if (resources == nullptr) return 0;
  if (XRROutputInfo* info = XRRGetOutputInfo(display, resources, output)) {
    if (info->crtc != 0) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
        mode = crtc->mode;
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(info);
  }
  XRRFreeScreenResources(resources);
  return mode;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<vesk::platform::display::RandRTestModes::Size> sizes;
  for (int i = 1; i < argc; ++i) {
    int width = 0, height = 0;
    if (std::sscanf(argv[i], "%dx%d", &width, &height) != 2 || width < 8 || height < 8) {
      std::fprintf(stderr, "usage: vesk-randr-test-modes WxH [WxH ...]\n");
      return 2;
    }
    sizes.push_back({width, height});
  }
  vesk::platform::display::RandRTestModes modes(sizes);
  if (!modes.ready()) {
    std::fprintf(stderr, "vesk-randr-test-modes: the X server takes no extra modes\n");
    return 1;
  }
  std::string list;
  for (const std::uint32_t mode : modes.modes()) list += (list.empty() ? "" : ",") + std::to_string(mode);
  std::printf("output=%u original=%u modes=%s\n", modes.output(), modes.originalMode(), list.c_str());
  std::fflush(stdout);
  Display* query = XOpenDisplay(nullptr);
  if (query == nullptr) return 1;
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(query, &eventBase, &errorBase)) return 1;
  XRRSelectInput(query, DefaultRootWindow(query), RRCrtcChangeNotifyMask);
  std::vector<unsigned long> history{currentMode(query, modes.output())};
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "history") {
      // The server queues the events on this connection while the tool waits for its input.
      XSync(query, False);
      while (XPending(query) > 0) {
        XEvent event;
        XNextEvent(query, &event);
        if (event.type != eventBase + RRNotify) continue;
        const auto* notify = reinterpret_cast<const XRRNotifyEvent*>(&event);
        if (notify->subtype != RRNotify_CrtcChange) continue;
        const auto* change = reinterpret_cast<const XRRCrtcChangeNotifyEvent*>(&event);
        if (change->mode != 0 && change->mode != history.back()) history.push_back(change->mode);
      }
      std::string text;
      for (const unsigned long mode : history) text += (text.empty() ? "" : ",") + std::to_string(mode);
      std::printf("modes=%s\n", text.c_str());
      std::fflush(stdout);
      continue;
    }
    if (line != "query") continue;
    const auto size = modes.screenSize();
    std::printf("mode=%lu size=%dx%d\n", currentMode(query, modes.output()), size ? size->width : 0,
                size ? size->height : 0);
    std::fflush(stdout);
  }
  XCloseDisplay(query);
  return 0;
}
