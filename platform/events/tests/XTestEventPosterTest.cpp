#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "platform/events/XTestEventPoster.h"

// Xlib last: its macros (None, Status, ...) clash with names in the headers above.
#include <X11/Xlib.h>

// Under a real X display (Xvfb in CI); skips itself when there is none.

namespace vesk::platform::events {
namespace {

// The section sign: a Mac key whose keysym a US keymap lacks, so it is typed on a spare code.
constexpr std::uint16_t kSectionKey = 10;

SyntheticEvent key(EventType type, std::uint16_t virtualKey) {
  SyntheticEvent event;
  event.type = type;
  event.virtualKey = virtualKey;
  return event;
}

SyntheticEvent text(std::u16string characters) {
  SyntheticEvent event;
  event.type = EventType::keyDown;
  event.text = std::move(characters);
  return event;
}

// The key codes the server holds down, seen from a connection of our own.
std::vector<int> pressedKeycodes(Display* display) {
  XSync(display, False);
  char keys[32] = {};
  XQueryKeymap(display, keys);
  std::vector<int> pressed;
  for (int code = 0; code < 256; ++code) {
    if ((keys[code / 8] >> (code % 8)) & 1) pressed.push_back(code);
  }
  return pressed;
}

// The poster's requests travel on its own connection; the server may still be working through
// a long text (each remap notifies every client, and a run of spare codes is reused only after
// the focused client has caught up) when this connection asks. Polls until the server shows
// `expected` or five seconds have passed, and returns what it shows last.
std::vector<int> settledPressedKeycodes(Display* display, const std::vector<int>& expected) {
  std::vector<int> pressed = pressedKeycodes(display);
  for (int i = 0; i < 500 && pressed != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pressed = pressedKeycodes(display);
  }
  return pressed;
}

// Polls until the server shows `count` keys held or a second has passed.
std::vector<int> settledPressedCount(Display* display, std::size_t count) {
  std::vector<int> pressed = pressedKeycodes(display);
  for (int i = 0; i < 100 && pressed.size() != count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pressed = pressedKeycodes(display);
  }
  return pressed;
}

TEST(XTestEventPosterTest, VerifyThatTextNeverTakesTheSpareCodeOfAHeldKey) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY";
  Display* observer = XOpenDisplay(nullptr);
  if (observer == nullptr) GTEST_SKIP() << "the X display cannot be opened";
  auto poster = XTestEventPoster::open();
  if (!poster) {
    XCloseDisplay(observer);
    GTEST_SKIP() << "no XTest: " << eventPosterErrorName(poster.error());
  }
  ASSERT_TRUE(pressedKeycodes(observer).empty());

  ASSERT_TRUE((*poster)->post(key(EventType::keyDown, kSectionKey)));
  const std::vector<int> held = settledPressedCount(observer, 1);
  ASSERT_EQ(held.size(), 1u);
  // More distinct characters than there are spare codes: every free code is taken in turn, but
  // the held one keeps its key until the key is released.
  std::u16string many;
  for (char16_t c = u'\u4E00'; c < u'\u4E50'; ++c) many.push_back(c);
  EXPECT_TRUE((*poster)->post(text(many)));
  EXPECT_EQ(settledPressedKeycodes(observer, held), held);
  ASSERT_TRUE((*poster)->post(key(EventType::keyUp, kSectionKey)));
  EXPECT_TRUE(settledPressedKeycodes(observer, {}).empty());

  poster->reset();
  EXPECT_TRUE(pressedKeycodes(observer).empty());
  XCloseDisplay(observer);
}

}  // namespace
}  // namespace vesk::platform::events
