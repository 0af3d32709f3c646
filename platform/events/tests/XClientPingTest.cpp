#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <optional>

#include "platform/events/XClientPing.h"
#include "platform/x11/tests/XvfbProcess.h"

// Xlib last: its macros (None, Status, ...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The ping round trip against clients that answer as the toolkits do, on a private server.

namespace vesk::platform::events {
namespace {

using namespace std::chrono_literals;

// The next event of `display` that `wanted` accepts, within 2 s.
template <class Wanted>
std::optional<XEvent> nextEvent(Display* display, Wanted&& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (wanted(event)) return event;
    }
    pollfd readable{ConnectionNumber(display), POLLIN, 0};
    poll(&readable, 1, 10);
  }
  return std::nullopt;
}

// Verify that a ping's answer is seen whichever event mask the client sends it back with: GTK
// sends it to the root window for its substructure listeners, Qt for its structure listeners
// (both also for the window manager's redirect).
TEST(XClientPingTest, VerifyThatAnswersAreSeenWithTheMasksToolkitsSendThemWith) {
  platform::x11::testing::XvfbProcess server;
  if (!server.started()) GTEST_SKIP() << "Xvfb is not available";
  Display* client = XOpenDisplay(server.name().c_str());
  Display* pinger = XOpenDisplay(server.name().c_str());
  ASSERT_NE(client, nullptr);
  ASSERT_NE(pinger, nullptr);
  const Window root = DefaultRootWindow(client);
  const Window window = XCreateSimpleWindow(client, root, 0, 0, 100, 100, 0, 0, 0);
  Atom ping = XInternAtom(client, "_NET_WM_PING", False);
  XSetWMProtocols(client, window, &ping, 1);
  XMapRaised(client, window);
  XSync(client, False);
  XClientPing pings;
  pings.adopt(pinger);
  XSync(pinger, False);

  struct Case {
    const char* toolkit;
    long mask;
  };
  for (const Case& c : {Case{"GTK", SubstructureNotifyMask | SubstructureRedirectMask},
                        Case{"Qt", StructureNotifyMask | SubstructureRedirectMask}}) {
    SCOPED_TRACE(c.toolkit);
    const std::uint32_t token = pings.send(pinger, window);
    XFlush(pinger);
    auto received = nextEvent(client, [](const XEvent& e) { return e.type == ClientMessage; });
    ASSERT_TRUE(received);
    XEvent reply = *received;
    reply.xclient.window = root;
    XSendEvent(client, root, False, c.mask, &reply);
    XFlush(client);
    const auto answered = nextEvent(pinger, [&](const XEvent& e) { return pings.answer(e) == token; });
    EXPECT_TRUE(answered) << "no answer seen";
  }
  XCloseDisplay(pinger);
  XCloseDisplay(client);
}

}  // namespace
}  // namespace vesk::platform::events
