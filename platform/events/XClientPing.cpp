#include "platform/events/XClientPing.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <random>

#include "platform/x11/X11ErrorTrap.h"

namespace vesk::platform::events {

namespace {

constexpr int kMaximumAncestors = 16;

}  // namespace

void XClientPing::adopt(Display* display) {
  // Window managers ping too, counting from 1 or sending timestamps: tokens that start at a
  // random place are not mistaken for theirs (nor theirs for ours).
  lastToken_ = static_cast<std::uint32_t>(std::random_device()());
  root_ = DefaultRootWindow(display);
  wmProtocols_ = XInternAtom(display, "WM_PROTOCOLS", False);
  netWmPing_ = XInternAtom(display, "_NET_WM_PING", False);
  // Answers go to the root window: GTK sends them to whoever listens to its substructure, Qt to
  // whoever listens to its structure (each also to the window manager). Both are heard.
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, root_, &attributes) != 0) {
    XSelectInput(display, root_, attributes.your_event_mask | SubstructureNotifyMask | StructureNotifyMask);
  }
}

std::optional<XClientPing::Client> XClientPing::focusedClient(Display* display) const {
  x11::X11ErrorTrap trap(display);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None || focus == PointerRoot) {
    // Keys go to the window under the pointer: its top-level's client.
    Window rootReturn = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, root_, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask) || child == None) {
      return std::nullopt;
    }
    focus = child;
  }
  Window window = focus;
  for (int depth = 0; depth < kMaximumAncestors && window != None && window != root_; ++depth) {
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(display, window, &protocols, &count) != 0) {
      bool pings = false;
      for (int i = 0; i < count; ++i) pings = pings || protocols[i] == netWmPing_;
      XFree(protocols);
      if (pings) return Client{window, true};
      if (count > 0) return Client{window, false};  // the client's top-level, without the ping
    }
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned childCount = 0;
    if (XQueryTree(display, window, &rootReturn, &parent, &children, &childCount) == 0) return Client{focus, false};
    if (children != nullptr) XFree(children);
    window = parent;
  }
  return Client{focus, false};
}

bool XClientPing::exists(Display* display, unsigned long window) {
  x11::X11ErrorTrap trap(display);
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0;
}

std::uint32_t XClientPing::send(Display* display, unsigned long window) {
  // Tokens stand where a window manager puts a timestamp; the client sends them back unchanged.
  const std::uint32_t token = ++lastToken_ == 0 ? ++lastToken_ : lastToken_;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = wmProtocols_;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(netWmPing_);
  event.xclient.data.l[1] = static_cast<long>(token);
  event.xclient.data.l[2] = static_cast<long>(window);
  x11::X11ErrorTrap trap(display);
  XSendEvent(display, window, False, NoEventMask, &event);
  return token;
}

std::optional<std::uint32_t> XClientPing::answer(const XEvent& event) const {
  if (event.type != ClientMessage || event.xclient.window != root_ || event.xclient.message_type != wmProtocols_ ||
      event.xclient.format != 32 || static_cast<unsigned long>(event.xclient.data.l[0]) != netWmPing_) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(event.xclient.data.l[1]);
}

}  // namespace vesk::platform::events
