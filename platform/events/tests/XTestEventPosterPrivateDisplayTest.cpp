#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/events/XAutoRepeatHolds.h"
#include "platform/events/XTestEventPoster.h"
#include "platform/x11/tests/XvfbProcess.h"

// Xlib last: its macros (None, Status, ...) clash with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace vesk::platform::events {
namespace {

using namespace std::chrono_literals;
using x11::testing::XvfbProcess;

constexpr std::uint16_t kVirtualKeyA = 0;
constexpr std::uint16_t kVirtualKeyQ = 12;
// A key a US keymap lacks: typed on a spare code, remapped for it.
constexpr std::uint16_t kVirtualKeySection = 10;
constexpr std::uint64_t kShiftFlag = 0x20000;

SyntheticEvent key(EventType type, std::uint16_t virtualKey) {
  SyntheticEvent event;
  event.type = type;
  event.virtualKey = virtualKey;
  return event;
}

SyntheticEvent scroll(double deltaY) {
  SyntheticEvent event;
  event.type = EventType::scrollWheel;
  event.doubleFields[EventField::scrollFixedPointDeltaAxis1] = deltaY;
  return event;
}

// A focused window on a private server that counts what reaches it.
class XTestEventPosterPrivateDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.emplace();
    if (!server_->started()) GTEST_SKIP() << "Xvfb is not available";
    observer_ = XOpenDisplay(server_->name().c_str());
    ASSERT_NE(observer_, nullptr);
    const int screen = DefaultScreen(observer_);
    window_ = XCreateSimpleWindow(observer_, RootWindow(observer_, screen), 0, 0, 400, 300, 0, 0, 0);
    XSelectInput(observer_, window_, KeyPressMask | KeyReleaseMask | ButtonPressMask);
    XMapRaised(observer_, window_);
    XSync(observer_, False);
    XSetInputFocus(observer_, window_, RevertToParent, CurrentTime);
    XSync(observer_, False);
    auto poster = XTestEventPoster::open(server_->name());
    ASSERT_TRUE(poster);
    poster_ = std::move(poster).value();
  }
  void TearDown() override {
    poster_.reset();
    if (observer_ != nullptr) XCloseDisplay(observer_);
  }

  // Events of `type` that reached the window, after the server has had time to deliver them.
  int count(int type, unsigned detail = 0) {
    std::this_thread::sleep_for(100ms);
    // A round trip on the poster's own connection: the server has carried out everything it sent
    // (a loaded server may not have within the pause), so the observer's sync reads all it caused.
    (void)poster_->pointerLocation();
    XSync(observer_, False);
    int counted = 0;
    while (XPending(observer_) > 0) {
      XEvent event;
      XNextEvent(observer_, &event);
      if (event.type != type) continue;
      if (type == ButtonPress && event.xbutton.button != detail) continue;
      if ((type == KeyPress || type == KeyRelease) && event.xkey.keycode != detail) continue;
      ++counted;
    }
    return counted;
  }
  // The poster works on a thread of its own: a key it was given has been carried out once the
  // window has its release. Waits (at most 10 s) for `releases` releases of `keycode`, adding the
  // presses seen meanwhile to `presses`.
  bool awaitReleases(unsigned keycode, int releases, int& presses) {
    for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(10ms);
      (void)poster_->pointerLocation();
      XSync(observer_, False);
      while (XPending(observer_) > 0) {
        XEvent event;
        XNextEvent(observer_, &event);
        if ((event.type != KeyPress && event.type != KeyRelease) || event.xkey.keycode != keycode) continue;
        if (event.type == KeyPress) {
          ++presses;
        } else {
          --releases;
        }
      }
      if (releases <= 0) return true;
    }
    return false;
  }
  // Waits (at most 10 s) for the server's repeat of `keycode` to go off, as the poster's hold of it
  // switches it; false when it never does.
  bool awaitRepeatOff(unsigned keycode) {
    for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      if (!autoRepeatOn(keycode)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  void setAutoRepeat(unsigned keycode, bool on) {
    XKeyboardControl control{};
    control.key = static_cast<int>(keycode);
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    XChangeKeyboardControl(observer_, KBKey | KBAutoRepeatMode, &control);
    XSync(observer_, False);
  }
  bool autoRepeatOn(unsigned keycode) {
    XKeyboardState state{};
    XGetKeyboardControl(observer_, &state);
    return ((state.auto_repeats[keycode / 8] >> (keycode % 8)) & 1) != 0;
  }

  std::optional<XvfbProcess> server_;
  Display* observer_ = nullptr;
  Window window_ = 0;
  std::unique_ptr<XTestEventPoster> poster_;
};

TEST_F(XTestEventPosterPrivateDisplayTest, VerifyThatAHeldKeyTypesExactlyTheSendersRepeatsAndTheUsersAutoRepeatComesBack) {
  const unsigned code = XKeysymToKeycode(observer_, XStringToKeysym("a"));
  ASSERT_NE(code, 0U);
  XKeyboardState state{};
  XGetKeyboardControl(observer_, &state);
  ASSERT_EQ(state.global_auto_repeat, AutoRepeatModeOn);
  ASSERT_TRUE(autoRepeatOn(code));

  // Held for 1.5 s; the sender repeats after 0.5 s, every 0.1 s, as a tablet does.
  ASSERT_TRUE(poster_->post(key(EventType::keyDown, kVirtualKeyA)));
  std::this_thread::sleep_for(500ms);
  int repeats = 0;
  for (; repeats < 10; ++repeats) {
    ASSERT_TRUE(poster_->post(key(EventType::keyDown, kVirtualKeyA)));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(autoRepeatOn(code)) << "the server repeats a key the poster holds";
  ASSERT_TRUE(poster_->post(key(EventType::keyUp, kVirtualKeyA)));

  EXPECT_EQ(count(KeyPress, code), 1 + repeats);
  EXPECT_TRUE(autoRepeatOn(code));
  // The user's global setting was never touched.
  XGetKeyboardControl(observer_, &state);
  EXPECT_EQ(state.global_auto_repeat, AutoRepeatModeOn);
}

TEST_F(XTestEventPosterPrivateDisplayTest, VerifyThatAKeyTheUserSetNotToRepeatStaysSoAndThePosterLeavingRestoresHeldKeys) {
  const unsigned code = XKeysymToKeycode(observer_, XStringToKeysym("a"));
  XKeyboardControl control{};
  control.key = static_cast<int>(code);
  control.auto_repeat_mode = AutoRepeatModeOff;
  XChangeKeyboardControl(observer_, KBKey | KBAutoRepeatMode, &control);
  XSync(observer_, False);
  ASSERT_TRUE(poster_->post(key(EventType::keyDown, kVirtualKeyA)));
  ASSERT_TRUE(poster_->post(key(EventType::keyUp, kVirtualKeyA)));
  int presses = 0;
  ASSERT_TRUE(awaitReleases(code, 1, presses)) << "the key's release never reached the window";
  EXPECT_FALSE(autoRepeatOn(code));

  control.auto_repeat_mode = AutoRepeatModeOn;
  XChangeKeyboardControl(observer_, KBKey | KBAutoRepeatMode, &control);
  XSync(observer_, False);
  ASSERT_TRUE(poster_->post(key(EventType::keyDown, kVirtualKeyA)));
  EXPECT_TRUE(awaitRepeatOff(code)) << "the server repeats a key the poster holds";
  poster_.reset();  // the session's end, with the key still down
  XSync(observer_, False);
  EXPECT_TRUE(autoRepeatOn(code));
}

// Verify that a user who switches a key's repeat on just as the poster presses the key keeps it
// on: the poster's question of the user's setting and its switching the repeat off reach the
// server with nothing of another client's between them, so the user's change lands after the
// hold's, and the release, which gives back what the question found, leaves it on. Here the change
// comes just after the hold returns, before anything more of the poster's goes out (as when its
// thread is preempted there).
TEST_F(XTestEventPosterPrivateDisplayTest, VerifyThatARepeatTheUserSwitchesOnAtAPressStaysOn) {
  const unsigned code = XKeysymToKeycode(observer_, XStringToKeysym("a"));
  ASSERT_NE(code, 0U);
  Display* poster = XOpenDisplay(server_->name().c_str());
  ASSERT_NE(poster, nullptr);
  setAutoRepeat(code, false);
  {
    XAutoRepeatHolds holds(poster);
    holds.hold(static_cast<std::uint8_t>(code));
    setAutoRepeat(code, true);  // the user's change, carried out by the server at once
    XSync(poster, False);
    holds.release(static_cast<std::uint8_t>(code));
    XSync(poster, False);
  }
  EXPECT_TRUE(autoRepeatOn(code)) << "the repeat the user switched on at the press is off";
  XCloseDisplay(poster);
}

TEST_F(XTestEventPosterPrivateDisplayTest, VerifyThatEveryReleaseGivesBackTheAutoRepeatTheUserHasAtItsPress) {
  const unsigned code = XKeysymToKeycode(observer_, XStringToKeysym("a"));
  ASSERT_NE(code, 0U);
  // The user switches the key's repeat between presses (as `xset r` does, unannounced); the
  // release either follows the press at once or comes once the key has been held a while.
  int presses = 0;
  for (const bool userOn : {false, true, false, true}) {
    for (const bool heldAWhile : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "user's repeat " << (userOn ? "on" : "off")
                                        << (heldAWhile ? ", held a while" : ", tapped"));
      setAutoRepeat(code, userOn);
      ASSERT_TRUE(poster_->post(key(EventType::keyDown, kVirtualKeyA)));
      if (heldAWhile) {
        EXPECT_TRUE(awaitRepeatOff(code)) << "the server repeats a key the poster holds";
      }
      ASSERT_TRUE(poster_->post(key(EventType::keyUp, kVirtualKeyA)));
      ASSERT_TRUE(awaitReleases(code, 1, presses)) << "the key's release never reached the window";
      EXPECT_EQ(autoRepeatOn(code), userOn);
    }
  }
  EXPECT_EQ(presses, 8);
}

TEST_F(XTestEventPosterPrivateDisplayTest, VerifyThatAKeyDownWaitsForNoAnswerFromTheServer) {
  // In use: the server has switched its core keyboard to the poster's device (it tells of that
  // once), and a text has remapped spare codes, whose notices the next key reads.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(poster_->post(key(EventType::keyDown, kVirtualKeyA)));
    ASSERT_TRUE(poster_->post(key(EventType::keyUp, kVirtualKeyA)));
    std::this_thread::sleep_for(100ms);
  }
  SyntheticEvent typed;
  typed.type = EventType::keyDown;
  typed.text = u"\u4e00\u4e01\u4e02";
  ASSERT_TRUE(poster_->post(typed));
  std::this_thread::sleep_for(200ms);

  // Frozen, the server answers nothing: a key-down that waited for an answer would not return.
  server_->pause();
  std::atomic<int> returned{0};
  std::thread sender([&] {
    for (const auto& [virtualKey, flags] : {std::pair<std::uint16_t, std::uint64_t>{kVirtualKeyA, 0},
                                            {kVirtualKeyQ, kShiftFlag},
                                            {kVirtualKeySection, 0}}) {
      SyntheticEvent down = key(EventType::keyDown, virtualKey);
      down.flags = flags;
      if (poster_->post(down)) ++returned;
    }
  });
  for (int i = 0; i < 200 && returned < 3; ++i) std::this_thread::sleep_for(10ms);
  const int returnedWhileFrozen = returned;
  server_->resume();
  sender.join();
  EXPECT_EQ(returnedWhileFrozen, 3);
  for (const std::uint16_t virtualKey : {kVirtualKeyA, kVirtualKeyQ, kVirtualKeySection}) {
    ASSERT_TRUE(poster_->post(key(EventType::keyUp, virtualKey)));
  }
  EXPECT_EQ(count(KeyPress, XKeysymToKeycode(observer_, XStringToKeysym("a"))), 3);
}

TEST_F(XTestEventPosterPrivateDisplayTest, VerifyThatKeysFollowAKeyboardMappingAnotherClientChanged) {
  const KeyCode codeA = XKeysymToKeycode(observer_, XStringToKeysym("a"));
  const KeyCode codeQ = XKeysymToKeycode(observer_, XStringToKeysym("q"));
  ASSERT_NE(codeA, 0);
  ASSERT_NE(codeQ, 0);
  // Typed on already: the server's one notice of switching its core keyboard to the poster's
  // device has been read, and cannot stand in for the notice of the change below.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(poster_->post(key(EventType::keyDown, kVirtualKeyA)));
    ASSERT_TRUE(poster_->post(key(EventType::keyUp, kVirtualKeyA)));
    EXPECT_EQ(count(KeyPress, codeA), 1);
  }

  // Another layout, set by another client: the letters a and q trade places.
  KeySym rowOfA[2] = {XStringToKeysym("q"), XStringToKeysym("Q")};
  KeySym rowOfQ[2] = {XStringToKeysym("a"), XStringToKeysym("A")};
  XChangeKeyboardMapping(observer_, codeA, 2, rowOfA, 1);
  XChangeKeyboardMapping(observer_, codeQ, 2, rowOfQ, 1);
  XSync(observer_, False);
  const struct {
    std::uint16_t virtualKey;
    KeyCode expected;
  } cases[] = {{kVirtualKeyA, codeQ}, {kVirtualKeyQ, codeA}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "virtual key " << c.virtualKey);
    ASSERT_TRUE(poster_->post(key(EventType::keyDown, c.virtualKey)));
    ASSERT_TRUE(poster_->post(key(EventType::keyUp, c.virtualKey)));
    EXPECT_EQ(count(KeyPress, c.expected), 1);
  }
}

// Verify that a key whose flags are its state only reaches a window manager's grab of the
// shortcut with those modifiers, while the focused window receives no key event at all (no lone
// Control or Alt), nothing stays latched and no key stays down; the same key without that mark
// still presses its modifiers around it, as ordinary keys need.
TEST_F(XTestEventPosterPrivateDisplayTest, VerifyThatAShortcutForTheWindowManagerReachesOnlyItsGrab) {
  constexpr std::uint16_t kVirtualKeyRightArrow = 124;
  constexpr std::uint64_t kControlOptionFlags = 0x40000 | 0x80000;
  const KeyCode right = XKeysymToKeycode(observer_, XStringToKeysym("Right"));
  const KeyCode control = XKeysymToKeycode(observer_, XStringToKeysym("Control_L"));
  const KeyCode alt = XKeysymToKeycode(observer_, XStringToKeysym("Alt_L"));
  ASSERT_NE(right, 0);
  // The window manager's binding: Control+Alt+Right on the root window.
  const Window root = DefaultRootWindow(observer_);
  XGrabKey(observer_, right, ControlMask | Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
  XSync(observer_, False);
  const auto events = [&] {
    std::this_thread::sleep_for(100ms);
    XSync(observer_, False);
    std::vector<XKeyEvent> seen;
    while (XPending(observer_) > 0) {
      XEvent event;
      XNextEvent(observer_, &event);
      if (event.type == KeyPress || event.type == KeyRelease) seen.push_back(event.xkey);
    }
    return seen;
  };
  SyntheticEvent down = key(EventType::keyDown, kVirtualKeyRightArrow);
  SyntheticEvent up = key(EventType::keyUp, kVirtualKeyRightArrow);
  down.flags = up.flags = kControlOptionFlags;
  down.flagsAsStateOnly = up.flagsAsStateOnly = true;
  ASSERT_TRUE(poster_->post(down));
  ASSERT_TRUE(poster_->post(up));
  const std::vector<XKeyEvent> seen = events();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].type, KeyPress);
  EXPECT_EQ(seen[0].keycode, right);
  EXPECT_EQ(seen[0].state & (ControlMask | Mod1Mask), static_cast<unsigned>(ControlMask | Mod1Mask));
  for (const XKeyEvent& event : seen) {
    EXPECT_EQ(event.window, root) << "keycode " << event.keycode << " reached the focused window";
  }
  XkbStateRec state{};
  XkbGetState(observer_, XkbUseCoreKbd, &state);
  EXPECT_EQ(state.latched_mods, 0);
  EXPECT_EQ(state.mods, 0);
  char keys[32] = {};
  XQueryKeymap(observer_, keys);
  EXPECT_TRUE(std::all_of(std::begin(keys), std::end(keys), [](char bits) { return bits == 0; })) << "a key stays down";

  // An ordinary key with the same flags: its modifiers are real presses around it.
  down.flagsAsStateOnly = up.flagsAsStateOnly = false;
  ASSERT_TRUE(poster_->post(down));
  ASSERT_TRUE(poster_->post(up));
  const std::vector<XKeyEvent> ordinary = events();
  EXPECT_TRUE(std::any_of(ordinary.begin(), ordinary.end(), [&](const XKeyEvent& event) {
    return event.type == KeyPress && event.window == window_ && (event.keycode == control || event.keycode == alt);
  }));
}

TEST_F(XTestEventPosterPrivateDisplayTest, VerifyThatASpareCodeAnotherClientTookIsLeftToIt) {
  // The presses of one key, by code.
  const auto pressedCode = [this] {
    std::this_thread::sleep_for(100ms);
    XSync(observer_, False);
    std::optional<unsigned> code;
    while (XPending(observer_) > 0) {
      XEvent event;
      XNextEvent(observer_, &event);
      if (event.type == KeyPress) code = event.xkey.keycode;
    }
    return code;
  };
  ASSERT_TRUE(poster_->post(key(EventType::keyDown, kVirtualKeySection)));
  ASSERT_TRUE(poster_->post(key(EventType::keyUp, kVirtualKeySection)));
  const std::optional<unsigned> spare = pressedCode();
  ASSERT_TRUE(spare.has_value());

  // Another client's layout gives that code a key of its own.
  KeySym taken[1] = {XStringToKeysym("F20")};
  XChangeKeyboardMapping(observer_, static_cast<int>(*spare), 1, taken, 1);
  XSync(observer_, False);
  ASSERT_TRUE(poster_->post(key(EventType::keyDown, kVirtualKeySection)));
  ASSERT_TRUE(poster_->post(key(EventType::keyUp, kVirtualKeySection)));
  const std::optional<unsigned> again = pressedCode();
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *spare);
  int perKeycode = 0;
  KeySym* row = XGetKeyboardMapping(observer_, static_cast<KeyCode>(*spare), 1, &perKeycode);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row[0], XStringToKeysym("F20"));
  XFree(row);
}

TEST_F(XTestEventPosterPrivateDisplayTest, VerifyThatWheelStepsBeyondTheClampAreDroppedNotReplayed) {
  SyntheticEvent move;
  move.type = EventType::mouseMoved;
  move.x = 50;
  move.y = 50;
  ASSERT_TRUE(poster_->post(move));
  // 12 points a step: far beyond 1,000 steps, and a delta whose division by the step leaves a
  // rounding error of over 10,000 steps when what lies beyond the clamp is kept.
  ASSERT_TRUE(poster_->post(scroll(1.0368237931547715e21)));
  EXPECT_EQ(count(ButtonPress, 4), 1000);
  ASSERT_TRUE(poster_->post(scroll(1.0)));  // less than a step
  EXPECT_EQ(count(ButtonPress, 4), 0);
  ASSERT_TRUE(poster_->post(scroll(1e308)));
  ASSERT_TRUE(poster_->post(scroll(1e308)));
  EXPECT_EQ(count(ButtonPress, 4), 2000);
  ASSERT_TRUE(poster_->post(scroll(-24.0)));
  EXPECT_EQ(count(ButtonPress, 5), 2);
}

TEST_F(XTestEventPosterPrivateDisplayTest, VerifyThatPointerEventsNeverWaitForALongTextRun) {
  // 256 distinct CJK characters: far more than the spare codes, so most need a remap and many a
  // settle wait.
  std::u16string text;
  for (char16_t c = 0x4e00; c < 0x4e00 + 256; ++c) text.push_back(c);
  SyntheticEvent typed;
  typed.type = EventType::keyDown;
  typed.text = text;
  const auto started = std::chrono::steady_clock::now();
  // Text and pointer come from different threads, as the control path's do.
  std::thread typer([&] { EXPECT_TRUE(poster_->post(typed)); });
  std::this_thread::sleep_for(5ms);
  std::vector<double> millis;
  for (int i = 0; i < 100; ++i) {
    SyntheticEvent move;
    move.type = EventType::mouseMoved;
    move.x = 10 + i;
    move.y = 20;
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(poster_->post(move));
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
    std::this_thread::sleep_for(2ms);
  }
  typer.join();
  std::sort(millis.begin(), millis.end());
  // Each move waits at most for one character's work, never for the run.
  EXPECT_LT(millis.back(), 25.0) << "the slowest pointer post during the text run; p99 " << millis[98];
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  const auto location = poster_->pointerLocation();
  ASSERT_TRUE(location);
  EXPECT_EQ(location->x, 109);
}

// Puts every thread of this process on one CPU (the X server keeps its own), and back on the CPUs
// it had when it goes: a busy machine, where a thread that is woken waits for a CPU while the one
// that woke it runs on.
class OneCpu {
 public:
  OneCpu() {
    if (sched_getaffinity(0, sizeof(before_), &before_) != 0) return;
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &before_)) ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pinned_ = applyToEveryThread(one);
  }
  ~OneCpu() { applyToEveryThread(before_); }
  OneCpu(const OneCpu&) = delete;
  OneCpu& operator=(const OneCpu&) = delete;
  bool pinned() const { return pinned_; }

 private:
  static bool applyToEveryThread(const cpu_set_t& set) {
    bool applied = true;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      const pid_t tid = static_cast<pid_t>(std::stoi(task.path().filename().string()));
      applied = sched_setaffinity(tid, sizeof(set), &set) == 0 && applied;
    }
    return applied;
  }
  cpu_set_t before_{};
  bool pinned_ = false;
};

TEST_F(XTestEventPosterPrivateDisplayTest, VerifyThatAClickOnABusyMachineGoesOutWhileALongTextIsTyped) {
  // A long text of keys the layout has: many runs, no mapping change, no wait for a client. The
  // click comes from a thread that rarely gets the CPU while the keyboard thread wants it (on the
  // same CPU, at the lowest priority), as the pointer path's thread on a machine with every core
  // busy.
  const OneCpu oneCpu;
  ASSERT_TRUE(oneCpu.pinned());
  constexpr int kPieces = 16;
  constexpr int kPieceLength = 250;
  for (int piece = 0; piece < kPieces; ++piece) {
    SyntheticEvent typed;
    typed.type = EventType::keyDown;
    for (int i = 0; i < kPieceLength; ++i) typed.text.push_back(static_cast<char16_t>(u'a' + i % 26));
    ASSERT_TRUE(poster_->post(typed));
  }
  // The click once the text is being typed.
  const auto typing = [&] {
    XEvent event;
    return XCheckTypedWindowEvent(observer_, window_, KeyPress, &event) == True;
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!typing() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  std::thread clicker([&] {
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);  // this thread only
    SyntheticEvent click;
    click.x = 50;
    click.y = 50;
    click.type = EventType::leftMouseDown;
    EXPECT_TRUE(poster_->post(click));
    click.type = EventType::leftMouseUp;
    EXPECT_TRUE(poster_->post(click));
  });
  clicker.join();
  // The keys that reached the window after the press: the rest of the text. Had the click waited
  // for the lock to come free by chance, few would (the scheduler lets the click's thread in now
  // and then, so not always none); handed the lock, it goes out within a few batches, or a few
  // hand-over bounds when other processes keep this CPU busy too.
  int keysAfterClick = -1;
  int keys = 1;  // the one that showed the text had begun
  const auto readUntil = std::chrono::steady_clock::now() + 20s;
  while (keys < kPieces * kPieceLength && std::chrono::steady_clock::now() < readUntil) {
    if (XPending(observer_) == 0) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    XEvent event;
    XNextEvent(observer_, &event);
    if (event.type == ButtonPress && keysAfterClick < 0) keysAfterClick = 0;
    if (event.type != KeyPress) continue;
    ++keys;
    if (keysAfterClick >= 0) ++keysAfterClick;
  }
  ASSERT_GE(keysAfterClick, 0) << "no click reached the window";
  EXPECT_GT(keysAfterClick, kPieces * kPieceLength / 4)
      << "the click went out after " << keys - keysAfterClick << " keys of the text";
}

TEST_F(XTestEventPosterPrivateDisplayTest, VerifyThatALostServerFailsPostsAndANewServerIsReachedAgain) {
  const int number = server_->number();
  XCloseDisplay(observer_);
  observer_ = nullptr;
  server_->kill();
  EXPECT_FALSE(poster_->post(key(EventType::keyDown, kVirtualKeyA)));
  EXPECT_FALSE(poster_->post(key(EventType::keyUp, kVirtualKeyA)));
  EXPECT_FALSE(poster_->pointerLocation());

  server_.emplace(number);
  ASSERT_TRUE(server_->started());
  std::this_thread::sleep_for(1100ms);  // reconnection is tried at most once a second
  SyntheticEvent move;
  move.type = EventType::mouseMoved;
  move.x = 33;
  move.y = 44;
  EXPECT_TRUE(poster_->post(move));
  const auto location = poster_->pointerLocation();
  ASSERT_TRUE(location);
  EXPECT_EQ(location->x, 33);
}

}  // namespace
}  // namespace vesk::platform::events
