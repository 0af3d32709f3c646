#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Vesk_Desktop_Host/control/MacInputInjector.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/ManualSerialQueue.h"
#include "platform/events/XTestEventPoster.h"
#include "platform/x11/tests/XvfbProcess.h"

// Last: Xlib's macros (None, Bool, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The tablet's keys through the injector and the XTest poster into a private X server whose
// layout setxkbmap changes: each key types what the computer's layout has at the key's position,
// whatever layout the tablet's keyboard has.

namespace vesk::host {
namespace {

using input::RemoteKeyboardLayout;
using namespace std::chrono_literals;

// An X client of its own with the input focus: the first keysym of each pressed key's code, as
// the server maps it now.
class PressReader {
 public:
  explicit PressReader(const std::string& name) {
    display_ = XOpenDisplay(name.c_str());
    if (display_ == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
    focus();
  }
  ~PressReader() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  void focus() {
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  // The names of the keysyms pressed until `marker` was read `markers` times or 3 s passed; the
  // markers themselves are left out.
  std::vector<std::string> readUntil(const std::string& marker, std::size_t markers) {
    std::vector<std::string> read;
    std::size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (seen < markers && std::chrono::steady_clock::now() < deadline) {
      if (XPending(display_) == 0) {
        pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
        poll(&descriptor, 1, 20);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != KeyPress) continue;
      int perKeycode = 0;
      KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(event.xkey.keycode), 1, &perKeycode);
      const KeySym keysym = syms != nullptr && perKeycode > 0 ? syms[0] : NoSymbol;
      if (syms != nullptr) XFree(syms);
      const char* name = XKeysymToString(keysym);
      const std::string shown = name != nullptr ? name : "NoSymbol";
      if (shown == marker) {
        ++seen;
      } else {
        read.push_back(shown);
      }
    }
    return read;
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

// Verify that the non-US hash key (usage 50) types what the computer's layout has at its position
// under us, de, fr and jp106 from jis, ansi and iso tablets: the Yen key on jis, the key beside
// Return (backslash's position) on ansi and iso. Backslash (49) and the Yen key (137) type the
// same as the position they share, and a key the layout leaves empty types nothing.
TEST(KeyPositionLayoutsTest, VerifyThatTheKeyBesideReturnTypesWhatTheComputersLayoutHasThere) {
  platform::x11::testing::XvfbProcess server;
  if (!server.started()) GTEST_SKIP() << "Xvfb is not available";
  PressReader reader(server.name());
  ASSERT_TRUE(reader.ok());
  auto opened = platform::events::XTestEventPoster::open(server.name());
  ASSERT_TRUE(opened);
  std::unique_ptr<platform::events::XTestEventPoster> poster = std::move(opened).value();
  runtime::ManualExecutor executor{0};
  runtime::ManualSerialQueue holdQueue{executor, "dev.vesk.key-hold-expiry"};
  auto injector = MacInputInjector::create(*poster, executor.clock(), holdQueue, {0});

  struct Case {
    const char* layout;  // setxkbmap's arguments
    const char* marker;  // what usage 4 (A) types there, sent after each key
    std::vector<std::string> jis, ansi, iso;  // usage 50, then 49, then 137
  };
  const std::vector<Case> cases = {
      {"-layout us", "a", {"backslash"}, {"backslash", "backslash"}, {"backslash", "backslash"}},
      {"-layout de", "a", {"numbersign"}, {"numbersign", "numbersign"}, {"numbersign", "numbersign"}},
      {"-layout fr", "q", {"asterisk"}, {"asterisk", "asterisk"}, {"asterisk", "asterisk"}},
      {"-model jp106 -layout jp",
       "a",
       {"backslash", "bracketright", "backslash"},
       {"bracketright", "bracketright", "backslash"},
       {"bracketright", "bracketright", "backslash"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    const std::string command = "setxkbmap -display " + server.name() + " " + c.layout + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::this_thread::sleep_for(100ms);
    reader.focus();
    for (const RemoteKeyboardLayout tablet : input::kAllRemoteKeyboardLayouts) {
      SCOPED_TRACE(input::displayName(tablet));
      for (const std::uint32_t usage : {50u, 49u, 137u, 4u}) {
        injector->injectKey(usage, true, false, 0, tablet, 0);
        injector->injectKey(usage, false, false, 0, tablet, 0);
        if (usage != 4) {
          injector->injectKey(4, true, false, 0, tablet, 0);
          injector->injectKey(4, false, false, 0, tablet, 0);
        }
      }
      const std::vector<std::string>& expected =
          tablet == RemoteKeyboardLayout::jis ? c.jis : (tablet == RemoteKeyboardLayout::ansi ? c.ansi : c.iso);
      EXPECT_EQ(reader.readUntil(c.marker, 4), expected);
    }
  }
}

}  // namespace
}  // namespace vesk::host
