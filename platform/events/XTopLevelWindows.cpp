#include "platform/events/XTopLevelWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <deque>
#include <utility>

#include "platform/x11/X11ErrorTrap.h"

namespace vesk::platform::events {

namespace {

constexpr int kMaximumAncestors = 64;
// How far below a frame the client's own window is looked for (a window manager's frame holds
// it one or two levels down), and how many windows are looked at in all.
constexpr int kMaximumClientDepth = 3;
constexpr int kMaximumWindowsSearched = 64;
// Window types read at most (a window names a few, the most specific first).
constexpr long kMaximumWindowTypes = 16;

// The client window in `topLevel`: the first (breadth first) that carries WM_STATE, which a
// window manager puts on the clients it manages; `topLevel` itself when none does.
Window clientIn(Display* display, Window topLevel) {
  const Atom wmState = XInternAtom(display, "WM_STATE", True);
  if (wmState == None) return topLevel;
  std::deque<std::pair<Window, int>> pending{{topLevel, 0}};
  for (int searched = 0; !pending.empty() && searched < kMaximumWindowsSearched; ++searched) {
    const auto [window, depth] = pending.front();
    pending.pop_front();
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, wmState, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success) {
      if (data != nullptr) XFree(data);
      if (type != None) return window;
    }
    if (depth >= kMaximumClientDepth) continue;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) continue;
    for (unsigned i = 0; i < count; ++i) pending.emplace_back(children[i], depth + 1);
    if (children != nullptr) XFree(children);
  }
  return topLevel;
}

}  // namespace

unsigned long XTopLevelWindows::at(Display* display, int x, int y) {
  x11::X11ErrorTrap trap(display);
  const Window root = DefaultRootWindow(display);
  Window child = None;
  int childX = 0, childY = 0;
  if (!XTranslateCoordinates(display, root, root, x, y, &childX, &childY, &child) || child == None) return 0;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, child, &attributes) == 0) return 0;
  return clickTarget(display, child);
}

unsigned long XTopLevelWindows::clickTarget(Display* display, unsigned long topLevel) {
  if (topLevel == None) return 0;
  x11::X11ErrorTrap trap(display);
  // A menu or tooltip (override-redirect, which no window manager focuses) belongs to the window
  // that opened it: a click in it moves to no other window.
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, topLevel, &attributes) != 0 && attributes.override_redirect) return 0;
  return topLevel;
}

unsigned long XTopLevelWindows::of(Display* display, unsigned long window) {
  x11::X11ErrorTrap trap(display);
  const Window root = DefaultRootWindow(display);
  for (int depth = 0; depth < kMaximumAncestors; ++depth) {
    if (window == None || window == PointerRoot || window == root) return 0;
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &rootReturn, &parent, &children, &count) == 0) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root) return window;
    window = parent;
  }
  return 0;
}

XTopLevelWindows::FocusTaking XTopLevelWindows::focusTaking(Display* display, unsigned long topLevel) {
  if (topLevel == 0) return FocusTaking::never;
  x11::X11ErrorTrap trap(display);
  const Window client = clientIn(display, topLevel);
  // A dock keeps out of the focus whatever its hints say: window managers never give it one.
  if (const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", True); type != None) {
    const Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool isDock = false;
    if (XGetWindowProperty(display, client, type, 0, kMaximumWindowTypes, False, XA_ATOM, &actual, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
      if (actual == XA_ATOM && format == 32) {
        const auto* types = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < items; ++i) isDock = isDock || types[i] == dock;
      }
      XFree(data);
    }
    if (isDock) return FocusTaking::never;
  }
  bool input = true;
  if (XWMHints* hints = XGetWMHints(display, client); hints != nullptr) {
    if ((hints->flags & InputHint) != 0) input = hints->input != False;
    XFree(hints);
  }
  if (input) return FocusTaking::takes;
  const Atom takeFocus = XInternAtom(display, "WM_TAKE_FOCUS", False);
  Atom* protocols = nullptr;
  int count = 0;
  bool listed = false;
  if (XGetWMProtocols(display, client, &protocols, &count) != 0) {
    for (int i = 0; i < count; ++i) listed = listed || protocols[i] == takeFocus;
    XFree(protocols);
  }
  return listed ? FocusTaking::maybe : FocusTaking::never;
}

bool XTopLevelWindows::windowManagerRuns(Display* display) {
  x11::X11ErrorTrap trap(display);
  XWindowAttributes root{};
  if (XGetWindowAttributes(display, DefaultRootWindow(display), &root) == 0) return true;
  return (root.all_event_masks & SubstructureRedirectMask) != 0;
}

bool XTopLevelWindows::viewable(Display* display, unsigned long window) {
  if (window == 0) return false;
  x11::X11ErrorTrap trap(display);
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

unsigned long XTopLevelWindows::focused(Display* display) {
  Window focus = None;
  int revert = 0;
  {
    x11::X11ErrorTrap trap(display);
    XGetInputFocus(display, &focus, &revert);
  }
  return of(display, focus);
}

}  // namespace vesk::platform::events
