#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "core/input/desktop/MacSpacesParser.h"
#include "platform/threads/ThreadSerialQueue.h"
#include "core/runtime/tests/QueueStallMeter.h"
#include "platform/spaces/MemoryDesktopSpaces.h"
#include "platform/spaces/X11DesktopSpaces.h"
#include "platform/x11/tests/XvfbProcess.h"

// After gtest, whose names Xlib's macros (None, Status) would otherwise replace.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vesk::platform::spaces {
namespace {

using namespace std::chrono_literals;

bool haveDisplay() {
  const char* name = std::getenv("DISPLAY");
  return name != nullptr && *name != '\0';
}

// The window manager may still be working through a burst of keymap changes that an earlier test
// made (each one makes it grab its keys afresh), so its answer can take seconds.
template <class Predicate>
bool eventually(Predicate predicate) {
  for (int i = 0; i < 2000; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return predicate();
}

TEST(DesktopListTest, DescribesTheDesktopsAsOneSharedMonitorOfOrdinaryDesktops) {
  const auto topology = input::MacSpacesParser::topology(DesktopList{3, 1}.managedDisplaySpaces(), "7", true);
  ASSERT_TRUE(topology);
  EXPECT_EQ(topology->displayID, "7");
  EXPECT_EQ(topology->currentID, 2u);
  ASSERT_EQ(topology->spaces.size(), 3u);
  EXPECT_EQ(topology->spaces[0], (input::MacSpace{1, "デスクトップ1", false}));
  EXPECT_EQ(topology->spaces[2], (input::MacSpace{3, "デスクトップ3", false}));
  // The shared entry is only taken where the caller allows it.
  EXPECT_FALSE(input::MacSpacesParser::topology(DesktopList{3, 1}.managedDisplaySpaces(), "7", false));
  // A current desktop beyond the list, or more desktops than a display may have, give none.
  EXPECT_FALSE(input::MacSpacesParser::topology(DesktopList{3, 3}.managedDisplaySpaces(), "7", true));
  EXPECT_TRUE(input::MacSpacesParser::topology(DesktopList{64, 63}.managedDisplaySpaces(), "7", true));
  EXPECT_FALSE(input::MacSpacesParser::topology(DesktopList{500, 0}.managedDisplaySpaces(), "7", true));
}

TEST(MemoryDesktopSpacesTest, ObeysSelectionsOfKnownDesktopsAndReportsChanges) {
  MemoryDesktopSpaces spaces(DesktopList{4, 0});
  int changes = 0;
  spaces.watchChanges([&] { ++changes; });
  EXPECT_TRUE(spaces.selectSpace(3));
  EXPECT_EQ(spaces.activeSpace(), 3u);
  EXPECT_FALSE(spaces.selectSpace(5));
  EXPECT_FALSE(spaces.selectSpace(0));
  spaces.setObeySelections(false);
  EXPECT_TRUE(spaces.selectSpace(1));
  EXPECT_EQ(spaces.activeSpace(), 3u);
  EXPECT_EQ(changes, 1);
  spaces.setDesktops(std::nullopt);
  EXPECT_FALSE(spaces.copyManagedDisplaySpaces());
  EXPECT_EQ(spaces.activeSpace(), 0u);
  EXPECT_EQ(changes, 2);
}

TEST(X11DesktopSpacesTest, ReadsSwitchesAndWatchesTheWindowManagersDesktops) {
  if (!haveDisplay()) GTEST_SKIP() << "no X display";
  auto opened = X11DesktopSpaces::open();
  ASSERT_TRUE(opened.ok());
  X11DesktopSpaces& spaces = *opened.value();
  const auto before = spaces.desktops();
  if (!before) GTEST_SKIP() << "the window manager publishes no desktops";

  const auto monitors = spaces.copyManagedDisplaySpaces();
  ASSERT_TRUE(monitors);
  const auto topology = input::MacSpacesParser::topology(*monitors, "1", true);
  ASSERT_TRUE(topology);
  EXPECT_EQ(topology->spaces.size(), before->count);
  EXPECT_EQ(topology->currentID, spaces.activeSpace());

  std::atomic<int> changes{0};
  spaces.watchChanges([&] { ++changes; });
  const std::uint64_t target = before->count > 1 && before->current == 0 ? 2 : 1;
  ASSERT_TRUE(spaces.selectSpace(target));
  EXPECT_TRUE(eventually([&] { return spaces.activeSpace() == target; }));
  EXPECT_TRUE(eventually([&] { return changes.load() > 0; }));
  EXPECT_FALSE(spaces.selectSpace(before->count + 1));
  EXPECT_FALSE(spaces.selectSpace(0));

  spaces.watchChanges(nullptr);
  const int seen = changes.load();
  ASSERT_TRUE(spaces.selectSpace(DesktopList::spaceID(before->current)));
  EXPECT_TRUE(eventually([&] { return spaces.activeSpace() == DesktopList::spaceID(before->current); }));
  EXPECT_EQ(changes.load(), seen);
}

// Publishes desktops on the root window the way a window manager does.
void publishDesktops(const std::string& displayName, long count, long current) {
  Display* display = XOpenDisplay(displayName.c_str());
  ASSERT_NE(display, nullptr);
  for (const auto& [name, value] : {std::pair{"_NET_NUMBER_OF_DESKTOPS", count}, {"_NET_CURRENT_DESKTOP", current}}) {
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
  }
  XSync(display, False);
  XCloseDisplay(display);  // before any server goes away: this connection has Xlib's own handlers
}

TEST(X11DesktopSpacesTest, VerifyThatAServerLostUnderTheWatcherIsReportedOnceAndTheProcessGoesOn) {
  x11::testing::XvfbProcess server;
  if (!server.started()) GTEST_SKIP() << "Xvfb is not available";
  publishDesktops(server.name(), 4, 0);
  auto opened = X11DesktopSpaces::open(server.name());
  ASSERT_TRUE(opened.ok());
  X11DesktopSpaces& spaces = *opened.value();
  std::atomic<int> changes{0};
  spaces.watchChanges([&] { ++changes; });
  publishDesktops(server.name(), 4, 2);
  ASSERT_TRUE(eventually([&] { return changes.load() > 0; }));
  EXPECT_EQ(spaces.activeSpace(), 3u);

  // The watcher is waiting for events when the server dies.
  const int seen = changes.load();
  server.kill();
  EXPECT_TRUE(eventually([&] { return changes.load() == seen + 1; }));
  EXPECT_FALSE(spaces.copyManagedDisplaySpaces());
  EXPECT_EQ(spaces.activeSpace(), 0u);
  EXPECT_FALSE(spaces.selectSpace(1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(changes.load(), seen + 1);
  // Ending the watch (and the object) returns: the watcher has ended.
  spaces.watchChanges(nullptr);
}

TEST(X11DesktopSpacesTest, VerifyThatTheDesktopsOfARestartedServerAreReadAndSwitched) {
  // The X server is killed and a new one starts on the same display: the desktops are read from
  // the new server (within the reconnect spacing) and a switch reaches it.
  std::optional<x11::testing::XvfbProcess> server(std::in_place);
  if (!server->started()) GTEST_SKIP() << "Xvfb is not available";
  publishDesktops(server->name(), 4, 0);
  auto opened = X11DesktopSpaces::open(server->name());
  ASSERT_TRUE(opened.ok());
  X11DesktopSpaces& spaces = *opened.value();
  EXPECT_EQ(spaces.activeSpace(), 1u);
  const int number = server->number();
  server->kill();
  EXPECT_TRUE(eventually([&] { return !spaces.desktops(); }));
  server.emplace(number);
  ASSERT_TRUE(server->started());
  publishDesktops(server->name(), 3, 2);
  ASSERT_TRUE(eventually([&] {
    const auto list = spaces.desktops();
    return list && list->count == 3 && list->current == 2;
  }));
  EXPECT_EQ(spaces.activeSpace(), 3u);
  EXPECT_TRUE(spaces.selectSpace(1)) << "the switch request reaches the new server";
  EXPECT_FALSE(spaces.selectSpace(4));
}

// The test's own client as the window manager of `displayName`: it takes the root window's
// substructure redirection (as a window manager does) and reports the desktop that each
// _NET_CURRENT_DESKTOP request asks for.
class RequestListener {
 public:
  explicit RequestListener(const std::string& displayName) : display_(XOpenDisplay(displayName.c_str())) {
    if (display_ == nullptr) return;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureRedirectMask);
    XSync(display_, False);
  }
  ~RequestListener() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  // The desktop of the next request, waiting at most `limit`.
  std::optional<long> next(std::chrono::milliseconds limit) {
    const Atom current = XInternAtom(display_, "_NET_CURRENT_DESKTOP", False);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && event.xclient.message_type == current) return event.xclient.data.l[0];
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  Display* display() const { return display_; }

 private:
  Display* display_;
};

TEST(X11DesktopSpacesTest, VerifyThatARestartWhileIdleIsNoticedWhenItGoesAndTheFirstRequestAfterItIsAnswered) {
  // Nobody watches the desktops (no session): the server is killed and a new one starts on the
  // same display. The loss is noticed when the server goes, without any request; the new
  // server is reached by itself; the first request after that is answered from it.
  std::optional<x11::testing::XvfbProcess> server(std::in_place);
  if (!server->started()) GTEST_SKIP() << "Xvfb is not available";
  publishDesktops(server->name(), 4, 0);
  auto opened = X11DesktopSpaces::open(server->name());
  ASSERT_TRUE(opened.ok());
  X11DesktopSpaces& spaces = *opened.value();
  ASSERT_TRUE(spaces.connected());
  const int number = server->number();
  server->kill();
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return !spaces.connected(); })) << "the loss was not noticed";
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 1s) << "noticed when the server went";

  server.emplace(number);
  ASSERT_TRUE(server->started());
  publishDesktops(server->name(), 3, 2);
  RequestListener manager(server->name());
  ASSERT_NE(manager.display(), nullptr);
  // The watcher reaches the new server by itself (it tries once a second).
  ASSERT_TRUE(eventually([&] { return spaces.connected(); })) << "the new server was not reached";
  ASSERT_TRUE(eventually([&] {
    const auto list = spaces.desktops();
    return list && list->count == 3;
  }));
  EXPECT_EQ(spaces.activeSpace(), 3u);
  EXPECT_TRUE(spaces.selectSpace(1)) << "the first request after the restart";
  EXPECT_EQ(manager.next(5s), 0L) << "the request reached the new server's window manager";
}

// Verify that a frozen X server (SIGSTOP) and a server grabbed by another client (as a window
// manager does while it holds a grab) keep the main queue's longest stall far under the seconds
// the server does not answer (printed), while the main queue reads the desktops, asks for
// switches and replaces the change handler every 5 ms; the switches reach the server once it
// answers again.
TEST(X11DesktopSpacesTest, VerifyThatAFrozenOrGrabbedServerNeverStallsTheMainQueue) {
  for (const bool grab : {false, true}) {
    SCOPED_TRACE(grab ? "grabbed" : "frozen");
    x11::testing::XvfbProcess server;
    if (!server.started()) GTEST_SKIP() << "Xvfb is not available";
    publishDesktops(server.name(), 4, 0);
    auto opened = X11DesktopSpaces::open(server.name());
    ASSERT_TRUE(opened.ok());
    X11DesktopSpaces& spaces = *opened.value();
    RequestListener manager(server.name());
    ASSERT_NE(manager.display(), nullptr);
    Display* grabber = grab ? XOpenDisplay(server.name().c_str()) : nullptr;
    {
      platform::threads::ThreadSerialQueue main("main");
      std::atomic<int> calls{0};
      if (grab) {
        XGrabServer(grabber);
        XSync(grabber, False);
      } else {
        server.pause();
      }
      runtime::QueueStallMeter meter(main);
      const runtime::TimerId repeating = main.postRepeating(5ms, 0ms, [&] {
        (void)spaces.copyManagedDisplaySpaces();
        (void)spaces.activeSpace();
        (void)spaces.selectSpace(2);
        spaces.watchChanges([] {});
        calls.fetch_add(1);
      });
      std::this_thread::sleep_for(runtime::kOtherSideHeld);
      meter.stop();
      // The server answers again before anything waits for the main queue.
      if (grab) {
        XUngrabServer(grabber);
        XSync(grabber, False);
      } else {
        server.resume();
      }
      main.cancel(repeating);
      main.sync([&] { spaces.watchChanges(nullptr); });
      meter.print(grab ? "another client grabs the X server" : "the X server is frozen");
      EXPECT_LT(meter.longestStall(), runtime::kStallBound);
      EXPECT_GT(calls.load(), 50);
    }
    EXPECT_EQ(manager.next(5s), 1L) << "the switches went out once the server answered";
    if (grabber != nullptr) XCloseDisplay(grabber);
  }
}

TEST(X11DesktopSpacesTest, AMissingDisplayIsATypedError) {
  auto opened = X11DesktopSpaces::open(":4711");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), SpacesError::noDisplay);
}

}  // namespace
}  // namespace vesk::platform::spaces
