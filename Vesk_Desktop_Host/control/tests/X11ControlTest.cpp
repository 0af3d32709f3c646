#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include "Vesk_Desktop_Host/control/tests/ControlTestSupport.h"
#include "platform/events/XTestEventPoster.h"

// Last: Xlib's macros (None, Bool, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Drives a real X display through the whole control path: envelope bytes on fake channels, the
// receiver, the injector and the XTest poster, read back by an X client window of our own.

namespace vesk::host {
namespace {

struct ReceivedXEvent {
  int type;
  KeySym keysym;  // key events, unshifted, with the keymap as it stood at the event
  unsigned state;
  unsigned button;
  int x, y;
};

class X11Client {
 public:
  bool open() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    const int screen = DefaultScreen(display_);
    width = DisplayWidth(display_, screen);
    height = DisplayHeight(display_, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display_, screen);
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | ExposureMask |
                            StructureNotifyMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, 400, 300, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    const bool mapped = pump(3000, [](const XEvent& e) { return e.type == MapNotify; });
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    return mapped;
  }
  ~X11Client() {
    if (display_) XCloseDisplay(display_);
  }

  // Collects input events until `done` says enough or the time runs out.
  bool collect(int timeoutMs, const std::function<bool(const std::vector<ReceivedXEvent>&)>& done) {
    return pump(timeoutMs, [&](XEvent& e) {
      if (e.type == MappingNotify) {
        XRefreshKeyboardMapping(&e.xmapping);
        return false;
      }
      if (e.type == KeyPress || e.type == KeyRelease) {
        events.push_back({e.type, serverKeysym(static_cast<KeyCode>(e.xkey.keycode)), e.xkey.state, 0, e.xkey.x,
                          e.xkey.y});
      } else if (e.type == ButtonPress || e.type == ButtonRelease) {
        events.push_back({e.type, 0, e.xbutton.state, e.xbutton.button, e.xbutton.x, e.xbutton.y});
      } else {
        return false;
      }
      return done(events);
    });
  }

  // The key code's first keysym as the server holds it now. Xlib's own cache may be refreshed
  // late after a remap; the poster keeps its remapped codes for the length of the test, so the
  // server's current mapping is the one the event was typed with.
  KeySym serverKeysym(KeyCode code) {
    int perKeycode = 0;
    KeySym* syms = XGetKeyboardMapping(display_, code, 1, &perKeycode);
    const KeySym first = syms && perKeycode > 0 ? syms[0] : NoSymbol;
    if (syms) XFree(syms);
    return first;
  }

  std::vector<ReceivedXEvent> events;
  int width = 0;
  int height = 0;

 private:
  template <class Predicate>
  bool pump(int timeoutMs, Predicate&& predicate) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeoutMs)) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (predicate(e)) return true;
      }
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      poll(&p, 1, 20);
    }
    return false;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
};

std::size_t countOf(const std::vector<ReceivedXEvent>& events, int type) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.type == type ? 1 : 0;
  return n;
}

TEST(X11ControlTest, VerifyThatEnvelopesOnTheControlChannelsReachARealXWindow) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY";
  X11Client client;
  if (!client.open()) GTEST_SKIP() << "the X display cannot be opened";
  auto poster = platform::events::XTestEventPoster::open();
  if (!poster) GTEST_SKIP() << "no XTest: " << platform::events::eventPosterErrorName(poster.error());

  testing::ControlFixture f(50, poster->get());
  f.receiver->attach(f.fast, f.reliable, f.session,
                     media::DisplayGeometry{0, 0, static_cast<double>(client.width), static_cast<double>(client.height)},
                     1, 1);
  f.main.runUntilIdle();
  f.sendReliable(f.envelope(f.padCapabilities(), 1));

  // shift + a
  wire::VeskWire_KeyEvent shift;
  shift.set_hid_usage(225);
  shift.set_is_down(true);
  shift.set_modifier_bits(0x20000);
  f.sendReliable(f.envelope(shift, 2));
  wire::VeskWire_KeyEvent a;
  a.set_hid_usage(4);
  a.set_is_down(true);
  a.set_modifier_bits(0x20000);
  f.sendReliable(f.envelope(a, 3));
  shift.set_is_down(false);
  shift.set_modifier_bits(0);
  f.sendReliable(f.envelope(shift, 4));
  ASSERT_TRUE(client.collect(3000, [](const auto& events) { return countOf(events, KeyRelease) >= 2; }));
  const auto keys = client.events;
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(keys[0].type, KeyPress);
  EXPECT_EQ(keys[0].keysym, static_cast<KeySym>(0xffe1));  // Shift_L
  EXPECT_EQ(keys[1].type, KeyPress);
  EXPECT_EQ(keys[1].keysym, static_cast<KeySym>('a'));
  EXPECT_TRUE(keys[1].state & ShiftMask);
  EXPECT_EQ(keys[2].type, KeyRelease);
  EXPECT_EQ(keys[2].keysym, static_cast<KeySym>('a'));
  EXPECT_EQ(keys[3].keysym, static_cast<KeySym>(0xffe1));
  client.events.clear();

  // A click at the mapped point of the window.
  wire::VeskWire_PointerButton button;
  button.set_is_down(true);
  button.set_normalized_x(120.0 / client.width);
  button.set_normalized_y(80.0 / client.height);
  button.set_click_count(1);
  f.sendReliable(f.envelope(button, 5));
  button.set_is_down(false);
  f.sendReliable(f.envelope(button, 6));
  ASSERT_TRUE(client.collect(3000, [](const auto& events) { return countOf(events, ButtonRelease) >= 1; }));
  ASSERT_EQ(client.events.size(), 2u);
  EXPECT_EQ(client.events[0].type, ButtonPress);
  EXPECT_EQ(client.events[0].button, 1u);
  EXPECT_EQ(client.events[0].x, 120);
  EXPECT_EQ(client.events[0].y, 80);
  client.events.clear();

  // Committed text.
  wire::VeskWire_KeyEvent text;
  text.set_committed_text("日本");
  f.sendReliable(f.envelope(text, 7));
  ASSERT_TRUE(client.collect(3000, [](const auto& events) { return countOf(events, KeyRelease) >= 2; }));
  std::vector<KeySym> typed;
  for (const auto& e : client.events) {
    if (e.type == KeyPress) typed.push_back(e.keysym);
  }
  EXPECT_EQ(typed, (std::vector<KeySym>{0x010065e5, 0x0100672c}));  // 日, 本
  client.events.clear();

  // Scroll down by two wheel steps on the fast channel.
  wire::VeskWire_ScrollEvent scroll;
  scroll.set_delta_y(-24);
  f.sendFast(f.envelope(scroll, 8));
  ASSERT_TRUE(client.collect(3000, [](const auto& events) { return countOf(events, ButtonRelease) >= 2; }));
  ASSERT_EQ(countOf(client.events, ButtonPress), 2u);
  for (const auto& e : client.events) {
    if (e.type == ButtonPress || e.type == ButtonRelease) {
      EXPECT_EQ(e.button, 5u);
    }
  }
}

}  // namespace
}  // namespace vesk::host
