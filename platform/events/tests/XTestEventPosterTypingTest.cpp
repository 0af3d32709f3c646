#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/events/XTestEventPoster.h"
#include "platform/x11/tests/XvfbProcess.h"

// Xlib last: its macros (None, Status, ...) clash with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Typing as a user sees it: what an ordinary X client reads from the key events the poster makes,
// on a private server, for committed text and for keys typed by position under several layouts.

namespace vesk::platform::events {
namespace {

using namespace std::chrono_literals;
using x11::testing::XvfbProcess;

constexpr std::uint64_t kShiftFlag = 0x20000;

// An X client of its own (own connection, own thread) with the input focus, which reads keys as
// Xlib clients do (XLookupString, the mapping refreshed on each notice), answers the window
// manager's ping, and can be made slow: a loaded machine.
class ReadingClient {
 public:
  ReadingClient(const std::string& display, std::chrono::microseconds perKey) : perKey_(perKey) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) return;
    const Window root = DefaultRootWindow(display_);
    window_ = XCreateSimpleWindow(display_, root, 0, 0, 300, 200, 0, 0, 0);
    Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
    XSetWMProtocols(display_, window_, &ping, 1);
    XSelectInput(display_, window_, KeyPressMask);
    XMapRaised(display_, window_);
    XSync(display_, False);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~ReadingClient() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // The characters read so far (keysyms as code points; Return as a line feed).
  std::u32string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  std::vector<KeySym> keysyms() {
    std::lock_guard lock(mutex_);
    return keysyms_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
    keysyms_.clear();
  }
  // Waits until `count` characters arrived or `limit` passed.
  std::u32string awaitText(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && text().size() < count) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);  // anything beyond would show as extra characters
    return text();
  }

 private:
  void run() {
    const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
    while (!stopping_) {
      if (XPending(display_) == 0) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
      } else if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                 static_cast<Atom>(event.xclient.data.l[0]) == ping) {
        event.xclient.window = DefaultRootWindow(display_);
        XSendEvent(display_, event.xclient.window, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
        XFlush(display_);
      } else if (event.type == KeyPress) {
        std::this_thread::sleep_for(perKey_);
        char buffer[16];
        KeySym keysym = NoSymbol;
        XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
        std::lock_guard lock(mutex_);
        keysyms_.push_back(keysym);
        if (keysym == XK_Return) {
          text_.push_back(U'\n');
        } else if (keysym >= 0x20 && keysym < 0x100) {
          text_.push_back(static_cast<char32_t>(keysym));
        } else if ((keysym & 0xff000000) == 0x01000000) {
          text_.push_back(static_cast<char32_t>(keysym & 0x00ffffff));
        } else if (!IsModifierKey(keysym)) {
          text_.push_back(U'?');
        }
      }
    }
  }

  const std::chrono::microseconds perKey_;
  Display* display_ = nullptr;
  Window window_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::u32string text_;
  std::vector<KeySym> keysyms_;
  std::thread thread_;
};

std::u16string utf16(const std::u32string& text) {
  std::u16string out;
  for (const char32_t c : text) {
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

SyntheticEvent committed(const std::u32string& text) {
  SyntheticEvent event;
  event.type = EventType::keyDown;
  event.text = utf16(text);
  return event;
}

// A text of far more distinct characters than there are spare codes, in several scripts, with
// an emoji, a combining mark and characters every layout has (digits, space).
std::u32string longText() {
  std::u32string text =
      U"今日は良い天気ですね。明日も晴れるでしょう。東京駅で会いましょう！"
      U"カタカナとひらがな、ΑΒΓαβγ、Привет мир, Grüße aus Köln: àéîõü ÀÉÎÕÜ ß ¿¡ €£¥ 😀 e\u0301 ";
  for (char32_t c = 0x4E00; c < 0x4E00 + 160; ++c) text.push_back(c);
  text += U" 0123456789 end";
  return text;
}

// For failure messages: the code points in hex.
std::string shown(const std::u32string& text) {
  std::string out;
  char buffer[16];
  for (const char32_t c : text) {
    std::snprintf(buffer, sizeof buffer, c < 0x80 && c >= 0x20 ? "%c" : "<%X>", static_cast<unsigned>(c));
    out += buffer;
  }
  return out;
}

std::size_t distinct(const std::u32string& text) { return std::set<char32_t>(text.begin(), text.end()).size(); }

class XTestEventPosterTypingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.emplace();
    if (!server_->started()) GTEST_SKIP() << "Xvfb is not available";
  }
  void open(std::chrono::microseconds perKey) {
    client_.emplace(server_->name(), perKey);
    ASSERT_TRUE(client_->ok());
    auto poster = XTestEventPoster::open(server_->name());
    ASSERT_TRUE(poster);
    poster_ = std::move(poster).value();
  }
  void TearDown() override {
    poster_.reset();
    client_.reset();
  }
  // Runs setxkbmap against the private server only.
  bool setLayout(const std::string& arguments) {
    const std::string command = "setxkbmap -display " + server_->name() + " " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }
  void lockedState(unsigned lockedMods, int group) {
    Display* display = XOpenDisplay(server_->name().c_str());
    ASSERT_NE(display, nullptr);
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, lockedMods);
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group));
    XSync(display, False);
    XCloseDisplay(display);
  }

  std::optional<XvfbProcess> server_;
  std::optional<ReadingClient> client_;
  std::unique_ptr<XTestEventPoster> poster_;
};

// Verify that a long committed text reaches a slow client exactly and in order, twice: a spare
// code takes a new character only once the client has shown it read the old one.
TEST_F(XTestEventPosterTypingTest, VerifyThatALongTextArrivesExactlyAtASlowClient) {
  open(2ms);
  const std::u32string text = longText();
  ASSERT_GE(distinct(text), 200u);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    client_->clear();
    ASSERT_TRUE(poster_->post(committed(text)));
    const std::u32string read = client_->awaitText(text.size(), 20s);
    EXPECT_TRUE(read == text) << "the client read " << shown(read);
  }
}

// Verify that Caps Lock changes nothing in committed text, on keys of the layout and spare codes.
TEST_F(XTestEventPosterTypingTest, VerifyThatCapsLockLeavesCommittedTextAsItIs) {
  open(0ms);
  lockedState(LockMask, 0);
  const std::u32string text = U"abc XYZ éÉ ñÑ жЖ 1!";
  ASSERT_TRUE(poster_->post(committed(text)));
  const std::u32string read = client_->awaitText(text.size(), 5s);
  EXPECT_TRUE(read == text) << "the client read " << shown(read);
}

// Verify that a key goes out at its position and the computer's layout decides the character,
// with the modifiers the message carries and Caps Lock as a local keyboard has them: a US-labelled
// tablet typing a Z y 2 @ / ? ; : ' " = + - _ under several layouts.
TEST_F(XTestEventPosterTypingTest, VerifyThatKeysTypeWhatTheComputersLayoutHasAtTheirPosition) {
  open(0ms);
  struct Key {
    std::uint16_t usage;
    bool shift;
  };
  const Key keys[] = {{4, false},  {29, true},  {28, false}, {31, false}, {31, true},
                      {56, false}, {56, true},  {51, false}, {51, true},  {52, false},
                      {52, true},  {46, false}, {46, true},  {45, false}, {45, true}};
  struct Case {
    const char* layout;  // setxkbmap's arguments
    int group;           // locked group
    bool capsLock;
    std::vector<const char*> expected;  // keysym names
  };
  const std::vector<Case> cases = {
      {"-layout us", 0, false,
       {"a", "Z", "y", "2", "at", "slash", "question", "semicolon", "colon", "apostrophe", "quotedbl", "equal", "plus",
        "minus", "underscore"}},
      {"-layout us", 0, true,
       {"A", "z", "Y", "2", "at", "slash", "question", "semicolon", "colon", "apostrophe", "quotedbl", "equal", "plus",
        "minus", "underscore"}},
      {"-model jp106 -layout jp", 0, false,
       {"a", "Z", "y", "2", "quotedbl", "slash", "question", "semicolon", "plus", "colon", "asterisk", "asciicircum",
        "asciitilde", "minus", "equal"}},
      {"-layout de", 0, false,
       {"a", "Y", "z", "2", "quotedbl", "minus", "underscore", "odiaeresis", "Odiaeresis", "adiaeresis", "Adiaeresis",
        "dead_acute", "dead_grave", "ssharp", "question"}},
      {"-layout de", 0, true,
       {"A", "y", "Z", "2", "quotedbl", "minus", "underscore", "Odiaeresis", "odiaeresis", "Adiaeresis", "adiaeresis",
        "dead_acute", "dead_grave", "U1E9E", "question"}},
      {"-layout fr", 0, false,
       {"q", "W", "y", "eacute", "2", "exclam", "section", "m", "M", "ugrave", "percent", "equal", "plus", "parenright",
        "degree"}},
      {"-layout us,de", 1, false,
       {"a", "Y", "z", "2", "quotedbl", "minus", "underscore", "odiaeresis", "Odiaeresis", "adiaeresis", "Adiaeresis",
        "dead_acute", "dead_grave", "ssharp", "question"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.layout << (c.group != 0 ? ", group 2" : "")
                                      << (c.capsLock ? ", Caps Lock" : ""));
    ASSERT_TRUE(setLayout(c.layout));
    lockedState(c.capsLock ? LockMask : 0, c.group);
    std::this_thread::sleep_for(100ms);
    client_->clear();
    for (const Key& key : keys) {
      // As the tablet sends a shifted key: Shift pressed, the key with the shift flag, Shift up.
      SyntheticEvent shiftDown;
      shiftDown.type = EventType::keyDown;
      shiftDown.hidUsage = 225;
      shiftDown.flags = kShiftFlag;
      SyntheticEvent shiftUp = shiftDown;
      shiftUp.type = EventType::keyUp;
      shiftUp.flags = 0;
      SyntheticEvent down;
      down.type = EventType::keyDown;
      down.hidUsage = key.usage;
      down.flags = key.shift ? kShiftFlag : 0;
      SyntheticEvent up = down;
      up.type = EventType::keyUp;
      if (key.shift) {
        ASSERT_TRUE(poster_->post(shiftDown));
      }
      ASSERT_TRUE(poster_->post(down));
      ASSERT_TRUE(poster_->post(up));
      if (key.shift) {
        ASSERT_TRUE(poster_->post(shiftUp));
      }
    }
    std::vector<std::string> read;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < deadline) {
      read.clear();
      for (const KeySym keysym : client_->keysyms()) {
        if (IsModifierKey(keysym)) continue;
        const char* name = XKeysymToString(keysym);
        read.emplace_back(name != nullptr ? name : "?");
      }
      if (read.size() >= c.expected.size()) break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(read, std::vector<std::string>(c.expected.begin(), c.expected.end()));
  }
}

}  // namespace
}  // namespace vesk::platform::events
