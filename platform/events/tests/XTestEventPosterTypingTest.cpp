#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

#include "core/runtime/Logger.h"
#include "platform/events/XTestEventPoster.h"
#include "platform/x11/tests/XvfbProcess.h"
#include "platform/events/tests/XTypingTestClients.h"

// Xlib last: its macros (None, Status, ...) clash with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// Typing as a user sees it: what an ordinary X client reads from the key events the poster makes,
// on a private server, for committed text and for keys typed by position under several layouts.

namespace vesk::platform::events {
namespace {

using namespace std::chrono_literals;
using x11::testing::XvfbProcess;
using namespace typing;

constexpr std::uint64_t kShiftFlag = 0x20000;

// Counts the changes of the core keyboard's mapping, as the server reports them to a client that
// asks (XKB notices of the core keyboard, whatever the number of codes a change covers).
class MappingChangeCounter {
 public:
  explicit MappingChangeCounter(const std::string& name) {
    display_ = XOpenDisplay(name.c_str());
    if (display_ == nullptr) return;
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display_, &opcode, &eventBase_, &error, &major, &minor)) return;
    XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbMapNotify, XkbKeySymsMask, XkbKeySymsMask);
    if (XkbDeviceInfoPtr core = XkbGetDeviceInfo(display_, 0, XkbUseCoreKbd, 0, 0); core != nullptr) {
      core_ = core->device_spec;
      XkbFreeDeviceInfo(core, XkbXI_AllDeviceFeaturesMask, True);
    }
    XSync(display_, False);
  }
  ~MappingChangeCounter() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  // Changes reported since the last call.
  int take() {
    if (display_ == nullptr) return -1;
    XSync(display_, False);
    int changes = 0;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != eventBase_) continue;
      const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
      if (xkb.any.xkb_type == XkbMapNotify && static_cast<int>(xkb.any.device) == core_) ++changes;
    }
    return changes;
  }

 private:
  Display* display_ = nullptr;
  int eventBase_ = -1;
  int core_ = -1;
};

// More distinct characters than the spare codes' slots hold (up to 32 on each of some 20 codes),
// so that slots must be given new characters within one text.
constexpr int kMoreThanTheSlots = 1200;

// A text of far more distinct characters than there are slots, in several scripts, with an emoji,
// a combining mark and characters every layout has (digits, space).
std::u32string longText() {
  std::u32string text =
      U"今日は良い天気ですね。明日も晴れるでしょう。東京駅で会いましょう！"
      U"カタカナとひらがな、ΑΒΓαβγ、Привет мир, Grüße aus Köln: àéîõü ÀÉÎÕÜ ß ¿¡ €£¥ 😀 e\u0301 ";
  for (char32_t c = 0x4E00; c < 0x4E00 + kMoreThanTheSlots; ++c) text.push_back(c);
  text += U" 0123456789 end";
  return text;
}

std::string utf8(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// A poster in a process of its own (the type-text tool), started on `display` with `text` and
// killed by its process id.
class PosterProcess {
 public:
  PosterProcess(const std::string& display, const std::u32string& text, const std::vector<std::uint16_t>& held = {}) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string tool = VESK_TYPE_TEXT_TOOL;
    const std::string encoded = utf8(text);
    std::vector<std::string> usages;
    for (const std::uint16_t usage : held) usages.push_back(std::to_string(usage));
    std::vector<char*> argv = {const_cast<char*>(tool.c_str()), const_cast<char*>(display.c_str()),
                               const_cast<char*>(encoded.c_str())};
    for (std::string& usage : usages) argv.push_back(usage.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    output_ = out[0];
  }
  ~PosterProcess() {
    kill();
    if (output_ >= 0) close(output_);
  }
  // Whether the poster took the text, within `limit`.
  bool posted(std::chrono::milliseconds limit) {
    pollfd readable{output_, POLLIN, 0};
    char buffer[16] = {};
    return pid_ > 0 && poll(&readable, 1, static_cast<int>(limit.count())) == 1 &&
           read(output_, buffer, sizeof buffer - 1) > 0 && std::string(buffer).starts_with("posted");
  }
  // SIGKILL, as a crash ends a process: nothing is cleaned up.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

// The core keyboard's mapping (every keysym of every code) and its number of groups.
struct KeymapSnapshot {
  std::vector<KeySym> keysyms;
  int groups = 0;
  friend bool operator==(const KeymapSnapshot&, const KeymapSnapshot&) = default;
};

KeymapSnapshot keymapOf(const std::string& name) {
  KeymapSnapshot snapshot;
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return snapshot;
  int min = 0, max = 0, levels = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &levels);
  if (map != nullptr) {
    snapshot.keysyms.assign(map, map + (max - min + 1) * levels);
    XFree(map);
  }
  if (XkbDescPtr xkb = XkbGetKeyboard(display, XkbControlsMask, XkbUseCoreKbd); xkb != nullptr) {
    if (XkbGetControls(display, XkbGroupsWrapMask, xkb) == Success && xkb->ctrls != nullptr) {
      snapshot.groups = xkb->ctrls->num_groups;
    }
    XkbFreeKeyboard(xkb, 0, True);
  }
  XCloseDisplay(display);
  return snapshot;
}

std::size_t distinct(const std::u32string& text) { return std::set<char32_t>(text.begin(), text.end()).size(); }

class XTestEventPosterTypingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.emplace();
    if (!server_->started()) GTEST_SKIP() << "Xvfb is not available";
  }
  void open(std::chrono::microseconds perKey,
            std::optional<std::chrono::milliseconds> pingDelay = std::chrono::milliseconds(0)) {
    client_.emplace(server_->name(), perKey, pingDelay);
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
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask | Mod2Mask, lockedMods);
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group));
    XSync(display, False);
    XCloseDisplay(display);
  }

  // Codes the server's layout leaves empty (the poster's spare codes, at most 64).
  int spareCodes() {
    Display* display = XOpenDisplay(server_->name().c_str());
    if (display == nullptr) return 0;
    int min = 0, max = 0, levels = 0;
    XDisplayKeycodes(display, &min, &max);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &levels);
    int unused = 0;
    for (int code = 0; code <= max - min; ++code) {
      bool any = false;
      for (int level = 0; level < levels; ++level) any = any || map[code * levels + level] != NoSymbol;
      unused += any ? 0 : 1;
    }
    XFree(map);
    XCloseDisplay(display);
    return std::min(unused, 64);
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
  ASSERT_GE(distinct(text), static_cast<std::size_t>(kMoreThanTheSlots));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    client_->clear();
    ASSERT_TRUE(poster_->post(committed(text)));
    const std::u32string read = client_->awaitText(text.size(), 20s);
    EXPECT_TRUE(read == text) << "the client read " << shown(read);
  }
}

// Verify that Caps Lock, Num Lock and the layout group the user has locked change nothing in
// committed text, on keys of the layout and on every level and group of the spare codes; and
// that a new keymap, which takes what the spare codes carried, loses no character of the next
// text (each case loads its layout anew, and types the text the last case left on the codes).
TEST_F(XTestEventPosterTypingTest, VerifyThatLocksAndLayoutsLeaveCommittedTextAsItIs) {
  open(0ms);
  const std::u32string text = U"abc XYZ éÉ ñÑ жЖ 1! " + ideographs(0x4E00, 250) + U" end";
  struct Case {
    const char* layout;
    unsigned locks;
    int group;
  };
  for (const Case& c : {Case{"us", LockMask, 0}, Case{"us", Mod2Mask, 0}, Case{"us,de", LockMask | Mod2Mask, 1},
                        Case{"de,us", 0, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.layout << " locks " << c.locks << " group " << c.group);
    ASSERT_TRUE(setLayout(std::string("-layout ") + c.layout));
    lockedState(c.locks, c.group);
    client_->clear();
    ASSERT_TRUE(poster_->post(committed(text)));
    const std::u32string read = client_->awaitText(text.size(), 10s);
    EXPECT_TRUE(read == text) << "the client read " << shown(read);
  }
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

// Verify that a text of hundreds of distinct characters the layout lacks changes the keyboard
// mapping once, not once per character (each change makes every X client, the window manager
// first, read its keymap again): every slot it needs, on every spare code, in one request. The
// same text again changes nothing; a text of more characters than the slots hold, once per batch.
TEST_F(XTestEventPosterTypingTest, VerifyThatATextChangesTheKeyboardMappingOncePerBatch) {
  open(0ms);
  ASSERT_GT(spareCodes(), 4);
  MappingChangeCounter changes(server_->name());
  ASSERT_EQ(changes.take(), 0);
  const std::u32string text = ideographs(0x4E00, 250) + U" 東京 ΑΒΓ abc";
  // The server reports an XKB change of the core keyboard twice (once as made, once as its
  // devices take it over).
  for (const int expected : {2, 0}) {
    ASSERT_TRUE(poster_->post(committed(text)));
    const std::u32string read = client_->awaitText(text.size(), 20s);
    EXPECT_TRUE(read == text) << "the client read " << shown(read);
    client_->clear();
    EXPECT_EQ(changes.take(), expected);
  }
  const std::u32string longer = ideographs(0x6000, kMoreThanTheSlots);
  ASSERT_TRUE(poster_->post(committed(longer)));
  const std::u32string read = client_->awaitText(longer.size(), 20s);
  EXPECT_TRUE(read == longer) << "the client read " << shown(read);
  // A batch of new characters each time the slots of the last are proven read: a few, not one a
  // character.
  const int changed = changes.take();
  EXPECT_GE(changed, 2 * 2);
  EXPECT_LE(changed, 2 * 8);
}

// Verify that a client that works through a long queue of keys, for longer than the proof's bound
// (a loaded machine), but answers its pings as it goes, gets the whole of a text that needs the
// slots again: it is not taken for a client that does not answer. The queue is long both with
// keys that need no slot (the layout's own) and with the slots' worth of keys.
TEST_F(XTestEventPosterTypingTest, VerifyThatABusyClientThatKeepsAnsweringGetsItsWholeText) {
  auto sink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped(sink);
  open(12ms);  // 600 keys take it some 7 s
  std::u32string text;
  for (int i = 0; i < 600; ++i) text.push_back(U'a' + static_cast<char32_t>(i % 26));
  text += ideographs(0x4E00, 700);
  ASSERT_TRUE(poster_->post(committed(text)));
  const std::u32string read = client_->awaitText(text.size(), 45s);
  EXPECT_TRUE(read == text) << "the client read " << read.size() << " of " << text.size();
  for (const std::string& line : sink->texts("Input")) EXPECT_FALSE(line.starts_with("committed_text_dropped")) << line;
}

// Verify that a client that takes no part in the ping protocol (xterm), which can never prove it
// has read a slot, gets a whole text of 300 distinct characters in many scripts (as many as the
// slots hold) under US, Japanese and German layouts, with no modifier in the keys' state that a
// client reads as more than a level (Control, Alt, Super).
TEST_F(XTestEventPosterTypingTest, VerifyThatAClientWithoutPingGetsAWholeTextTheSlotsHold) {
  open(0ms, std::nullopt);
  std::u32string text =
      U"今日は良い天気ですね。明日も晴れるでしょう。東京駅で会いましょう！カタカナとひらがなを混ぜて書きます。"
      U"𠮷野家で牛丼を食べた。 안녕하세요, 한국어 입력도 확인합니다. 가나다라마바사아자차카타파하. "
      U"Καλημέρα κόσμε, ΑΒΓΔΕΖΗΘ αβγδεζηθ ξψω. Привет, мир! Съешь же ещё этих мягких французских булок. "
      U"مرحبا بالعالم، هذا نص عربي. Grüße aus Köln: àéîõü ÀÉÎÕÜ çÇ ñÑ ß œŒ æÆ øØ åÅ ¿¡ €£¥ čšž łńś ő ű. "
      U"\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 \U0001F1EF\U0001F1F5 😀 e\u0301 ";
  text += ideographs(0x4E00, 100);
  text += U" 0123456789 end.";
  ASSERT_GE(distinct(text), 300u);
  for (const char* layout : {"-layout us", "-model jp106 -layout jp", "-layout de"}) {
    SCOPED_TRACE(layout);
    ASSERT_TRUE(setLayout(layout));
    client_->clear();
    ASSERT_TRUE(poster_->post(committed(text)));
    const std::u32string read = client_->awaitText(text.size(), 20s);
    EXPECT_TRUE(read == text) << "the client read " << read.size() << " of " << text.size() << ": " << shown(read);
    for (const auto& event : client_->keyEvents()) {
      EXPECT_EQ(event.state & (ControlMask | Mod1Mask | Mod4Mask), 0u) << XKeysymToString(event.keysym);
    }
  }
}

// Verify that a window without the ping protocol (xterm) that has used up what it may take of the
// slots leaves the rest to windows that prove what they read: it gets an exact beginning of its
// texts, and a window that answers pings then gets the whole of a long text, those characters
// included, exactly.
TEST_F(XTestEventPosterTypingTest, VerifyThatAWindowWithoutPingLeavesSlotsToWindowsThatProve) {
  auto sink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped(sink);
  open(0ms, std::nullopt);
  // Two texts, together more distinct characters than all the slots.
  const std::u32string first = ideographs(0x4E00, 400);
  const std::u32string second = ideographs(0x4E00 + 400, 400);
  ASSERT_TRUE(poster_->post(committed(first)));
  ASSERT_TRUE(poster_->post(committed(second)));
  const std::u32string read = client_->awaitText(first.size() + second.size(), 5s);
  const std::u32string both = first + second;
  EXPECT_GT(read.size(), first.size());
  EXPECT_LT(read.size(), both.size());
  EXPECT_TRUE(read == both.substr(0, std::min(read.size(), first.size())) +
                          (read.size() > first.size() ? second.substr(0, read.size() - first.size()) : U""))
      << "the window without ping read " << shown(read);
  ReadingClient proving(server_->name(), 0ms);  // the user clicks a GTK window
  ASSERT_TRUE(proving.ok());
  std::u32string text = U"東京で";
  text += ideographs(0x4E00 + 200, 400);  // half of them on slots the first window still holds
  text += ideographs(0x6000, 400);
  ASSERT_TRUE(poster_->post(committed(text)));
  const std::u32string got = proving.awaitText(text.size(), 20s);
  EXPECT_TRUE(got == text) << "the window that proves read " << got.size() << " of " << text.size();
  std::size_t dropped = 0;
  for (const std::string& line : sink->texts("Input")) {
    if (line.starts_with("committed_text_dropped reason=client_without_proof")) ++dropped;
  }
  EXPECT_GE(dropped, 1u);
}

// Verify that what a window without the ping protocol (xterm) took of the slots belongs to that
// window's life, not to its id: a window that used its share closes, and a new one, to which the
// server gives the same id (X servers hand a closed client's ids to the next client that
// connects), gets a whole text of 200 new characters; three times over. The closed window sat in
// a frame, as a window manager puts it, so its end was not told on the root window.
TEST_F(XTestEventPosterTypingTest, VerifyThatANewWindowWithAClosedOnesIdGetsItsOwnShareOfTheSlots) {
  auto sink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped(sink);
  open(0ms, std::nullopt);
  const auto dropsWithoutProof = [&] {
    std::size_t count = 0;
    for (const std::string& line : sink->texts("Input")) {
      count += line.starts_with("committed_text_dropped reason=client_without_proof") ? 1 : 0;
    }
    return count;
  };
  // A connection of the test's own, opened after the window's and the poster's: it frames the
  // window and hears of its end, and leaves the window's client slot the lowest free one.
  const std::unique_ptr<Display, decltype(&XCloseDisplay)> connection(XOpenDisplay(server_->name().c_str()),
                                                                     &XCloseDisplay);
  ASSERT_NE(connection, nullptr);
  Display* frames = connection.get();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    // The window uses up its share: it gets a beginning of a text of more distinct characters
    // than that, and the rest is dropped.
    const std::size_t drops = dropsWithoutProof();
    client_->clear();
    const std::u32string filling = ideographs(0x4E00 + static_cast<char32_t>(round) * 1000, 900);
    ASSERT_TRUE(poster_->post(committed(filling)));
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;
         dropsWithoutProof() == drops && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(dropsWithoutProof(), drops) << "the window did not use up its share";
    // What it was given is read to its end: nothing new for half a second.
    std::size_t size = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(500ms);
      const std::size_t now = client_->text().size();
      if (now > 0 && now == size) break;
      size = now;
    }
    const std::u32string read = client_->text();
    ASSERT_TRUE(filling.starts_with(read)) << "the window read " << shown(read);
    // Into a frame, then closed: its end is told to the frame's listeners only.
    const Window id = client_->window();
    const Window frame = XCreateSimpleWindow(frames, DefaultRootWindow(frames), 0, 0, 320, 220, 0, 0, 0);
    XSelectInput(frames, id, StructureNotifyMask);
    XReparentWindow(frames, id, frame, 0, 0);
    XSync(frames, False);
    client_.reset();
    XEvent event;
    bool gone = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         !gone && std::chrono::steady_clock::now() < deadline;) {
      gone = XCheckTypedWindowEvent(frames, id, DestroyNotify, &event);
      if (!gone) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(gone) << "the window did not close";
    XDestroyWindow(frames, frame);
    XSync(frames, False);
    client_.emplace(server_->name(), 0ms, std::nullopt);
    ASSERT_TRUE(client_->ok());
    ASSERT_EQ(client_->window(), id) << "the server gave the new window another id";
    const std::u32string text = ideographs(0x9000 + static_cast<char32_t>(round) * 200, 200);
    ASSERT_TRUE(poster_->post(committed(text)));
    const std::u32string got = client_->awaitText(text.size(), 20s);
    EXPECT_TRUE(got == text) << "the new window read " << got.size() << " of " << text.size();
  }
}

// Fills every key code the layout leaves empty with a character of its own, so that the poster
// finds no spare code.
void fillEmptyKeycodes(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  ASSERT_NE(display, nullptr);
  int min = 0, max = 0, levels = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &levels);
  ASSERT_NE(map, nullptr);
  KeySym next = 0x1002500;  // box drawing: no layout of the tests has them
  for (int code = min; code <= max; ++code) {
    bool empty = true;
    for (int level = 0; level < levels; ++level) empty = empty && map[(code - min) * levels + level] == NoSymbol;
    if (!empty) continue;
    KeySym keysym = next++;
    XChangeKeyboardMapping(display, code, 1, &keysym, 1);
  }
  XFree(map);
  XSync(display, False);
  XCloseDisplay(display);
}

int countRecords(runtime::TestLogSink& sink, const std::string& start) {
  int count = 0;
  for (const std::string& line : sink.texts("Input")) count += line.starts_with(start) ? 1 : 0;
  return count;
}

// Verify that a window the poster gives up in the middle of a long text (several messages) gets
// an exact beginning of it and never a later part: once the rest of the message being typed is
// dropped, every message received before is dropped too, each with its record, although the next
// ones begin with characters the layout has, which would go out at once. A text received after
// that is typed as any other. The window gives up by not answering (stopped, past the bound), by
// taking no part in the ping protocol past its share of the slots, or for want of spare codes.
TEST_F(XTestEventPosterTypingTest, VerifyThatAWindowGivenUpMidTextGetsAnExactBeginningOfIt) {
  const struct {
    const char* name;
    const char* reason;
    bool stopped;     // it reads nothing and answers no ping until the drop
    bool pings;       // it takes part in the ping protocol
    bool noSpares;    // the layout leaves no key code empty
  } cases[] = {
      {"a window that stops answering", "client_not_answering", true, true, false},
      {"a window without the ping protocol past its share", "client_without_proof", false, false, false},
      {"a layout without spare key codes", "no_spare_keycodes", false, true, true},
  };
  // Messages of different lengths (so that a record says which one it is), each beginning with
  // characters of the layout, together more distinct characters than the slots hold.
  constexpr int kMessages = 5;
  std::vector<std::u32string> messages;
  std::u32string whole;
  for (int i = 0; i < kMessages; ++i) {
    messages.push_back(U"ab " + ideographs(0x4E00 + static_cast<char32_t>(300 * i), 240 + i));
    whole += messages.back();
  }
  ASSERT_GE(static_cast<int>(distinct(whole)), kMoreThanTheSlots);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    poster_.reset();
    client_.reset();
    server_.emplace();
    ASSERT_TRUE(server_->started());
    if (c.noSpares) fillEmptyKeycodes(server_->name());
    auto sink = std::make_shared<runtime::TestLogSink>();
    runtime::ScopedLogSink scoped(sink);
    open(0ms, c.pings ? std::optional(0ms) : std::nullopt);
    if (c.stopped) client_->freeze(true);
    for (const auto& message : messages) ASSERT_TRUE(poster_->post(committed(message)));
    const std::string record = std::string("committed_text_dropped reason=") + c.reason + " typed=";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (countRecords(*sink, record) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    // The first record is the message that was being typed: its length says which one.
    std::size_t typed = 0, dropped = 0;
    for (const std::string& line : sink->texts("Input")) {
      if (line.starts_with(record)) {
        ASSERT_EQ(std::sscanf(line.c_str() + record.size(), "%zu dropped=%zu", &typed, &dropped), 2) << line;
        break;
      }
    }
    const auto cut = std::find_if(messages.begin(), messages.end(),
                                  [&](const std::u32string& m) { return m.size() == typed + dropped; });
    ASSERT_NE(cut, messages.end()) << "no message was cut";
    std::size_t beginning = typed;
    for (auto m = messages.begin(); m != cut; ++m) beginning += m->size();
    // Every message after it is dropped as a whole, at once.
    int later = 0;
    for (auto m = cut + 1; m != messages.end(); ++m) {
      const std::string asWhole = record + "0 dropped=" + std::to_string(m->size());
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (countRecords(*sink, asWhole) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_EQ(countRecords(*sink, asWhole), 1) << "no record of message " << (m - messages.begin());
      ++later;
    }
    EXPECT_EQ(countRecords(*sink, record), 1 + later);
    // A text received after the window was given up is typed.
    ASSERT_TRUE(poster_->post(committed(U"ok")));
    if (c.stopped) client_->freeze(false);
    const std::u32string read = client_->awaitText(beginning + 2, 20s);
    EXPECT_TRUE(read == whole.substr(0, beginning) + U"ok")
        << "the window read " << read.size() << " characters, " << beginning << " of the text expected, then ok: "
        << shown(read.substr(read.size() > 40 ? read.size() - 40 : 0));
  }
}

// Verify that one window's proof frees no slot another window still has to read: a stopped
// window's text shares its characters with the next window's long text, and once it reads again
// it reads its own text exactly.
TEST_F(XTestEventPosterTypingTest, VerifyThatOneWindowsProofFreesNoSlotAnotherStillHasToRead) {
  open(0ms);
  const std::u32string first = ideographs(0x4E00, 300);
  client_->freeze(true);
  ASSERT_TRUE(poster_->post(committed(first)));
  std::this_thread::sleep_for(1000ms);
  ReadingClient next(server_->name(), 0ms);  // the user clicks another window
  ASSERT_TRUE(next.ok());
  std::u32string text = first;
  text += ideographs(0x6000, 900);
  ASSERT_TRUE(poster_->post(committed(text)));
  const std::u32string got = next.awaitText(text.size(), 20s);
  EXPECT_TRUE(got == text) << "the next window read " << got.size() << " of " << text.size();
  client_->freeze(false);
  const std::u32string read = client_->awaitText(first.size(), 5s);
  EXPECT_TRUE(read == first) << "the stopped window read " << shown(read);
}

// Verify that a poster that was killed in the middle of a long text (its spare codes carrying
// characters in four groups) leaves nothing behind for the next one: a new poster on the same
// display types a Japanese text exactly, the keyboard has its own number of groups again, and
// once the new poster goes the keymap is what it was before either.
TEST_F(XTestEventPosterTypingTest, VerifyThatAPosterTakesBackWhatAKilledPosterLeft) {
  const KeymapSnapshot original = keymapOf(server_->name());
  ASSERT_FALSE(original.keysyms.empty());
  client_.emplace(server_->name(), 2ms);
  ASSERT_TRUE(client_->ok());
  {
    PosterProcess killed(server_->name(), ideographs(0x4E00, kMoreThanTheSlots));
    ASSERT_TRUE(killed.posted(10s));
    client_->awaitText(100, 10s);
    killed.kill();
  }
  // What the killed poster typed is read to its end (its last characters with whatever mapping):
  // nothing new for a whole second, on a loaded machine too.
  for (std::size_t size = 0; size != client_->text().size();) {
    size = client_->text().size();
    std::this_thread::sleep_for(1s);
  }
  const KeymapSnapshot left = keymapOf(server_->name());
  ASSERT_NE(left.keysyms, original.keysyms) << "the killed poster left nothing to take back";
  ASSERT_GT(left.groups, original.groups);
  client_->clear();
  auto poster = XTestEventPoster::open(server_->name());
  ASSERT_TRUE(poster);
  poster_ = std::move(poster).value();
  const std::u32string text = U"今日は良い天気ですね。東京駅で会いましょう！一丁七万丈三上下不与丐丑且丕世。";
  ASSERT_TRUE(poster_->post(committed(text)));
  const std::u32string read = client_->awaitText(text.size(), 10s);
  EXPECT_TRUE(read == text) << "the client read " << read.size() << " of " << text.size() << ": " << shown(read);
  EXPECT_EQ(keymapOf(server_->name()).groups, original.groups);
  poster_.reset();
  EXPECT_TRUE(keymapOf(server_->name()) == original) << "the keymap is not what it was";
}

// Verify that a poster that starts while another one is alive on the display takes none of its
// spare codes, neither back nor for its own text: the live poster's characters stay where they
// are and it goes on typing exactly.
TEST_F(XTestEventPosterTypingTest, VerifyThatAPosterLeavesALivePostersSpareCodesAlone) {
  auto sink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped(sink);
  open(0ms);
  const std::u32string text = ideographs(0x4E00, 300);
  ASSERT_TRUE(poster_->post(committed(text)));
  ASSERT_TRUE(client_->awaitText(text.size(), 10s) == text);
  const KeymapSnapshot before = keymapOf(server_->name());
  auto second = XTestEventPoster::open(server_->name());
  ASSERT_TRUE(second);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(keymapOf(server_->name()) == before) << "the second poster changed the live one's codes";
  client_->clear();
  ASSERT_TRUE(second.value()->post(committed(U"東京" + ideographs(0x7000, 20))));
  std::this_thread::sleep_for(1s);
  client_->clear();
  ASSERT_TRUE(poster_->post(committed(text)));
  const std::u32string read = client_->awaitText(text.size(), 10s);
  EXPECT_TRUE(read == text) << "the live poster's client read " << shown(read);
  bool recorded = false;
  for (const std::string& line : sink->texts("Input")) {
    if (line.starts_with("committed_text_dropped reason=no_spare_keycodes")) recorded = true;
  }
  EXPECT_TRUE(recorded);
}

// Verify that a Shift or Control held on the tablet changes nothing in committed text: the text
// arrives as sent, with neither modifier in effect for any of its keys (no capitals, no symbols
// for digits, no shortcut of the window), and the modifier is down again after it.
TEST_F(XTestEventPosterTypingTest, VerifyThatAHeldModifierLeavesCommittedTextAsItIs) {
  open(0ms);
  struct Case {
    std::uint16_t usage;
    std::uint64_t flag;
    unsigned mask;
  };
  for (const Case& c : {Case{225, 0x20000, ShiftMask}, Case{224, 0x40000, ControlMask}}) {
    SCOPED_TRACE(c.usage);
    client_->clear();
    const std::u32string text = U"abc 123 xyz é ж";
    ASSERT_TRUE(poster_->post(keyAt(c.usage, true, c.flag)));
    ASSERT_TRUE(poster_->post(committed(text)));
    ASSERT_TRUE(poster_->post(keyAt(4, true, c.flag)));  // the user's own chord after the text
    ASSERT_TRUE(poster_->post(keyAt(4, false, c.flag)));
    ASSERT_TRUE(poster_->post(keyAt(c.usage, false)));
    const std::u32string read = client_->awaitText(text.size() + 1, 5s);
    ASSERT_GE(read.size(), text.size());
    EXPECT_TRUE(read.substr(0, text.size()) == text) << "the client read " << shown(read);
    const auto events = client_->keyEvents();
    int textKeys = 0;
    bool chordModified = false;
    for (const auto& event : events) {
      if (!event.press || IsModifierKey(event.keysym)) continue;
      if (textKeys++ < static_cast<int>(text.size())) {
        // Shift may be latched for a character on a key's second level; Control never is.
        const bool shifted = event.keysym != event.unshifted;
        EXPECT_EQ(event.state & (shifted ? ControlMask : (ShiftMask | ControlMask)), 0u)
            << "key " << textKeys << " of the text: " << XKeysymToString(event.keysym);
      } else {
        chordModified = (event.state & c.mask) != 0;
      }
    }
    EXPECT_TRUE(chordModified) << "the modifier was not held again after the text";
  }
}

// Another client that holds keys down through XTest (a local keyboard, or a host that died with
// them down), on its own connection; what it holds goes up when it goes.
class KeyHolder {
 public:
  explicit KeyHolder(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~KeyHolder() {
    if (display_ == nullptr) return;
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    XSync(display_, False);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  // Presses the key of `keysym` and keeps it down; its code, 0 when the layout has none.
  KeyCode hold(const char* keysym) {
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym));
    if (code == 0) return 0;
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XSync(display_, False);
    held_.push_back(code);
    return code;
  }

 private:
  Display* display_ = nullptr;
  std::vector<KeyCode> held_;
};

// The server's keyboard as every client sees it: which codes are down, the modifiers it holds and
// its group.
struct KeyboardState {
  std::set<int> down;
  unsigned baseMods = 0;
  unsigned lockedMods = 0;
  int lockedGroup = 0;
  std::vector<bool> autoRepeat;  // by key code
};

KeyboardState keyboardStateOf(const std::string& name) {
  KeyboardState state;
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return state;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  for (int code = 0; code < 256; ++code) {
    if (((keys[code / 8] >> (code % 8)) & 1) != 0) state.down.insert(code);
  }
  XkbStateRec xkb{};
  XkbGetState(display, XkbUseCoreKbd, &xkb);
  state.baseMods = xkb.base_mods;
  state.lockedMods = xkb.locked_mods;
  state.lockedGroup = xkb.locked_group;
  XKeyboardState control{};
  XGetKeyboardControl(display, &control);
  for (int code = 0; code < 256; ++code) state.autoRepeat.push_back(((control.auto_repeats[code / 8] >> (code % 8)) & 1) != 0);
  XCloseDisplay(display);
  return state;
}

// Verify that committed text arrives exactly whatever another client holds on the server: a
// Japanese text with some Latin and Cyrillic, with Shift held down by another client (the local
// keyboard, or a host that died with it down), Caps Lock on or its key held, the level-three
// shift held, a second layout group locked, and some of these together. What the other client
// holds is left as it was.
TEST_F(XTestEventPosterTypingTest, VerifyThatWhatAnotherClientHoldsLeavesCommittedTextAsItIs) {
  open(0ms);
  const std::u32string text =
      U"日本語の入力を確認します。" + ideographs(0x4E00, 20) + U" abc XYZ éÉ жЖ 12!";
  struct Case {
    const char* layout;
    std::vector<const char*> held;  // keysyms whose keys the other client holds down
    unsigned locks;
    int group;
  };
  const std::vector<Case> cases = {
      {"us", {"Shift_L"}, 0, 0},
      {"us", {}, LockMask, 0},
      {"us", {"Caps_Lock"}, 0, 0},
      {"us", {"Shift_L"}, LockMask, 0},
      {"us", {"Shift_L"}, Mod2Mask, 0},
      {"us", {"ISO_Level3_Shift"}, 0, 0},
      {"us", {"Shift_L", "ISO_Level3_Shift"}, 0, 0},
      {"us,de", {}, 0, 1},
      {"us,de", {"Shift_L"}, 0, 1},
      {"us,de", {"Shift_R"}, LockMask, 1},
  };
  for (const Case& c : cases) {
    std::string held;
    for (const char* keysym : c.held) held += std::string(keysym) + " ";
    SCOPED_TRACE(::testing::Message() << c.layout << ", held " << held << "locks " << c.locks << " group " << c.group);
    ASSERT_TRUE(setLayout(std::string("-layout ") + c.layout));
    lockedState(c.locks, c.group);
    KeyHolder other(server_->name());
    ASSERT_TRUE(other.ok());
    for (const char* keysym : c.held) ASSERT_NE(other.hold(keysym), 0) << keysym;
    const KeyboardState before = keyboardStateOf(server_->name());
    ASSERT_NE(before.baseMods | before.lockedMods | static_cast<unsigned>(before.lockedGroup), 0u);
    client_->clear();
    ASSERT_TRUE(poster_->post(committed(text)));
    const std::u32string read = client_->awaitText(text.size(), 10s);
    EXPECT_TRUE(read == text) << "the client read " << read.size() << " of " << text.size() << ": " << shown(read);
    const KeyboardState after = keyboardStateOf(server_->name());
    EXPECT_EQ(after.down, before.down);
    EXPECT_EQ(after.baseMods, before.baseMods);
    EXPECT_EQ(after.lockedMods, before.lockedMods);
    EXPECT_EQ(after.lockedGroup, before.lockedGroup);
  }
}

// Verify that what another client holds changes nothing in committed text in a window that took
// text from this poster before, on the layout it had then: the spare codes still carry the last
// text's characters on the levels nothing held gave them, and the client reads them with the
// keymap it has followed since. The same text, into the same window, with nothing held, Shift,
// Caps Lock, both, the level-three shift and Shift with it, twice over, each case right after the
// one before and again once the codes were emptied.
TEST_F(XTestEventPosterTypingTest, VerifyThatWhatAnotherClientHoldsLeavesTextAsItIsInAWindowThatTookTextBefore) {
  open(0ms);
  const std::u32string text =
      U"日本語の入力を確認します。" + ideographs(0x4E00, 20) + U" abc XYZ éÉ жЖ 0123456789!";
  struct Case {
    std::vector<const char*> held;  // keysyms whose keys the other client holds down
    unsigned locks;
  };
  const std::vector<Case> cases = {
      {{}, 0},
      {{"Shift_L"}, 0},
      {{}, LockMask},
      {{"Shift_L"}, LockMask},
      {{"ISO_Level3_Shift"}, 0},
      {{"Shift_L", "ISO_Level3_Shift"}, 0},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      std::string held;
      for (const char* keysym : c.held) held += std::string(keysym) + " ";
      SCOPED_TRACE(::testing::Message() << "round " << round << ", held " << held << "locks " << c.locks);
      lockedState(c.locks, 0);
      KeyHolder other(server_->name());
      ASSERT_TRUE(other.ok());
      for (const char* keysym : c.held) ASSERT_NE(other.hold(keysym), 0) << keysym;
      client_->clear();
      ASSERT_TRUE(poster_->post(committed(text)));
      const std::u32string read = client_->awaitText(text.size(), 10s);
      EXPECT_TRUE(read == text) << "the client read " << read.size() << " of " << text.size() << ": " << shown(read);
    }
    // The codes are emptied once every slot is proven and nothing was typed for a while: the
    // next round gives them their characters anew.
    const auto carriesText = [&] {
      const KeymapSnapshot keymap = keymapOf(server_->name());
      return std::find(keymap.keysyms.begin(), keymap.keysyms.end(), 0x1004E00) != keymap.keysyms.end();
    };
    if (round > 0) break;
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         carriesText() && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(carriesText()) << "the spare codes were not emptied";
  }
  lockedState(0, 0);
}

// Verify that a text that waits for a free slot while another client holds a key that picks a
// level (Shift, the level-three shift) goes on once that key goes up, though the window has proven
// nothing meanwhile: the key's release gives back the levels it put out of reach and the layout's
// own keys, and the rest of the text arrives exactly, nothing dropped. The window reads every key
// but holds back its ping answers, so that only the release can end the wait within its bound.
TEST_F(XTestEventPosterTypingTest, VerifyThatATextWaitingWhileAKeyIsHeldGoesOnOnceItIsReleased) {
  auto sink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped(sink);
  open(0ms);
  char32_t first = 0x4E00;
  for (const char* key : {"Shift_L", "ISO_Level3_Shift"}) {
    SCOPED_TRACE(key);
    // More distinct characters than the slots hold: under the held key the levels it leaves in
    // reach run out, and the text waits.
    const std::u32string text = ideographs(first, kMoreThanTheSlots) + U" done";
    first += kMoreThanTheSlots;
    client_->clear();
    client_->holdPingAnswers(true);
    std::optional<KeyHolder> other(server_->name());
    ASSERT_TRUE(other->ok());
    ASSERT_NE(other->hold(key), 0);
    ASSERT_TRUE(poster_->post(committed(text)));
    // The text waits once the client has read some of it and reads nothing more for a second
    // (the text would be dropped 5 s into the wait).
    std::size_t waitedAt = 0;
    auto still = std::chrono::steady_clock::now();
    for (const auto deadline = still + 20s; std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(20ms);
      const std::size_t read = client_->text().size();
      if (read != waitedAt || read == 0) {
        waitedAt = read;
        still = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - still >= 1s) {
        break;
      }
    }
    ASSERT_GT(waitedAt, 0u) << "the client read nothing";
    ASSERT_LT(waitedAt, text.size()) << "the text never waited";
    // The key stays down past 3 s into the wait (the text is dropped 5 s in): a wait that a timer
    // ends instead of the release would go on well after the release, or while the key is down.
    for (const auto held = still + 3250ms; std::chrono::steady_clock::now() < held;) {
      std::this_thread::sleep_for(10ms);
      ASSERT_EQ(client_->text().size(), waitedAt) << "the text went on while the key was still held";
    }
    other.reset();  // the key goes up
    const auto released = std::chrono::steady_clock::now();
    // Only the release can let it go on, and at once: the client still proves nothing.
    while (client_->text().size() == waitedAt && std::chrono::steady_clock::now() < released + 10s) {
      std::this_thread::sleep_for(10ms);
    }
    const auto wentOn = std::chrono::steady_clock::now() - released;
    ASSERT_GT(client_->text().size(), waitedAt) << "the text did not go on once the key was released";
    EXPECT_LT(wentOn, 1500ms) << "the text went on "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(wentOn).count()
                              << " ms after the release: the release did not end its wait";
    client_->holdPingAnswers(false);
    const std::u32string read = client_->awaitText(text.size(), 20s);
    EXPECT_TRUE(read == text) << "the client read " << read.size() << " of " << text.size() << ", waited at "
                              << waitedAt << ": " << shown(read.substr(read.size() > 40 ? read.size() - 40 : 0));
    EXPECT_FALSE(logged(*sink, "committed_text_dropped"));
  }
}

// Verify that a poster killed while the tablet held Shift and a letter down leaves nothing of
// that behind: the next poster releases both, gives back the letter's auto-repeat (Shift's stays
// as the user had it), leaves alone a Shift the local user holds, and types its own Japanese text
// exactly; and that a poster that goes in order releases what it holds too.
TEST_F(XTestEventPosterTypingTest, VerifyThatAPosterReleasesWhatAKilledPosterLeftDown) {
  auto sink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped(sink);
  client_.emplace(server_->name(), 0ms);
  ASSERT_TRUE(client_->ok());
  Display* display = XOpenDisplay(server_->name().c_str());
  ASSERT_NE(display, nullptr);
  const int shift = XKeysymToKeycode(display, XK_Shift_L);
  const int letter = XKeysymToKeycode(display, XK_a);
  XCloseDisplay(display);
  const KeyboardState original = keyboardStateOf(server_->name());
  ASSERT_TRUE(original.down.empty());
  ASSERT_TRUE(original.autoRepeat[static_cast<std::size_t>(letter)]);
  const auto downs = [&](const KeyboardState& state, int code) { return state.down.contains(code); };
  {
    PosterProcess killed(server_->name(), U"東京", {225, 4});  // left Shift, then A, held
    ASSERT_TRUE(killed.posted(10s));
    ASSERT_TRUE(client_->awaitText(2, 10s).ends_with(U"東京"));
    KeyboardState held;
    for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      held = keyboardStateOf(server_->name());
      if (downs(held, shift) && downs(held, letter)) break;
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(downs(held, shift) && downs(held, letter)) << "the poster to be killed holds nothing";
    ASSERT_FALSE(held.autoRepeat[static_cast<std::size_t>(letter)]);
    killed.kill();
  }
  const KeyboardState left = keyboardStateOf(server_->name());
  ASSERT_TRUE(downs(left, shift) && downs(left, letter)) << "the killed poster left nothing down";
  KeyHolder user(server_->name());  // the local user holds the other Shift
  ASSERT_TRUE(user.ok());
  const int userShift = user.hold("Shift_R");
  ASSERT_NE(userShift, 0);

  auto poster = XTestEventPoster::open(server_->name());
  ASSERT_TRUE(poster);
  poster_ = std::move(poster).value();
  const KeyboardState after = keyboardStateOf(server_->name());
  EXPECT_EQ(after.down, std::set<int>{userShift}) << "the keys the killed poster held are still down";
  EXPECT_EQ(after.autoRepeat, original.autoRepeat) << "the auto-repeat it turned off is not back";
  client_->clear();
  const std::u32string text = U"日本語の入力を確認します。" + ideographs(0x4E00, 20);
  ASSERT_TRUE(poster_->post(committed(text)));
  const std::u32string read = client_->awaitText(text.size(), 10s);
  EXPECT_TRUE(read == text) << "the client read " << read.size() << " of " << text.size() << ": " << shown(read);
  std::vector<std::string> records;
  for (const std::string& line : sink->texts("Input")) {
    if (line.starts_with("keys_left_down_released") || line.starts_with("auto_repeat_given_back")) records.push_back(line);
  }
  EXPECT_EQ(records, (std::vector<std::string>{"keys_left_down_released count=2", "auto_repeat_given_back count=1"}));

  // A poster that goes in order, holding keys: they go up, their auto-repeat comes back.
  ASSERT_TRUE(poster_->post(keyAt(225, true, kShiftFlag)));
  ASSERT_TRUE(poster_->post(keyAt(4, true, kShiftFlag)));
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline && !downs(keyboardStateOf(server_->name()), letter);) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(downs(keyboardStateOf(server_->name()), letter));
  poster_.reset();
  const KeyboardState gone = keyboardStateOf(server_->name());
  EXPECT_EQ(gone.down, std::set<int>{userShift});
  EXPECT_EQ(gone.autoRepeat, original.autoRepeat);
}

// Verify that a key posted after a text arrives after it, and that a release of a held key does
// not wait behind a text that takes long (lease expiry, the session's end): it arrives while the
// text is still being typed.
TEST_F(XTestEventPosterTypingTest, VerifyThatKeysKeepTheirOrderAfterTextAndReleasesDoNotWaitForIt) {
  open(0ms, 300ms);  // a busy client: each proof takes 300 ms
  const std::u32string text = ideographs(0x5000, kMoreThanTheSlots);
  ASSERT_TRUE(poster_->post(keyAt(4, true)));  // held natively: 'a' stays down
  ASSERT_TRUE(poster_->post(committed(text)));
  ASSERT_TRUE(poster_->post(keyAt(40, true)));  // Return, after the text
  ASSERT_TRUE(poster_->post(keyAt(40, false)));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(poster_->post(keyAt(4, false)));  // its lease ran out
  const std::u32string read = client_->awaitText(1 + text.size() + 1, 20s);
  EXPECT_TRUE(read == U"a" + text + U"\n") << "the client read " << shown(read);
  const auto events = client_->keyEvents();
  std::size_t releaseOfA = events.size(), lastTextKey = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!events[i].press && events[i].keysym == XK_a) releaseOfA = std::min(releaseOfA, i);
    if (events[i].press && events[i].keysym != XK_a && events[i].keysym != XK_Return) lastTextKey = i;
  }
  EXPECT_LT(releaseOfA, lastTextKey) << "the release of a held key waited for the whole text";
}

// Verify that the session's end drops its queued texts and the one being typed at once, and that
// keys posted after it go out at once instead of after the texts.
TEST_F(XTestEventPosterTypingTest, VerifyThatDiscardingDropsQueuedTextAtOnceAndKeysFollowWithoutWaiting) {
  open(0ms, 300ms);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(poster_->post(committed(ideographs(0x4E00 + 1024 * i, 1024))));
  std::this_thread::sleep_for(700ms);
  poster_->discardQueuedText();
  ASSERT_TRUE(poster_->post(keyAt(40, true)));
  ASSERT_TRUE(poster_->post(keyAt(40, false)));
  std::this_thread::sleep_for(400ms);
  const std::u32string atEnd = client_->text();
  ASSERT_FALSE(atEnd.empty());
  EXPECT_EQ(atEnd.back(), U'\n') << "the key waited behind the dropped text";
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(client_->text().size(), atEnd.size()) << "text went on after the session ended";
  EXPECT_LT(atEnd.size(), 3u * 1024u);
}

// Verify that the keyboard queue is bounded: texts past the bound are refused, with a record that
// carries counts and no text.
TEST_F(XTestEventPosterTypingTest, VerifyThatTextsPastTheQueuesBoundAreRefused) {
  auto sink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped(sink);
  open(0ms, 500ms);
  int accepted = 0, refused = 0;
  for (int i = 0; i < 24; ++i) {
    const std::u32string text = ideographs(0x6000 + 256 * i, 256);
    (poster_->post(committed(text)) ? accepted : refused) += 1;
  }
  poster_->discardQueuedText();
  EXPECT_LE(accepted, static_cast<int>(XTestEventPoster::kMaximumQueuedTextUnits / 256) + 1);
  EXPECT_GT(refused, 0);
  bool recorded = false;
  for (const std::string& line : sink->texts("Input")) {
    if (line.starts_with("keyboard_queue_full refused=text units=256")) recorded = true;
  }
  EXPECT_TRUE(recorded);
}

// Verify that a text whose client stops reading is never typed into the window that takes the
// focus meanwhile: the rest of it is dropped (logged without the text), the new window gets only
// what is typed for it, and the stopped client, once it reads again, gets a correct beginning of
// its text, not characters of slots given to others.
TEST_F(XTestEventPosterTypingTest, VerifyThatAStoppedClientsTextGoesToNoOtherWindow) {
  auto sink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped(sink);
  open(0ms);
  const std::u32string text = ideographs(0x4E00, kMoreThanTheSlots);
  client_->freeze(true);
  ASSERT_TRUE(poster_->post(committed(text)));
  std::this_thread::sleep_for(1500ms);
  ReadingClient next(server_->name(), 0ms);  // the user clicks another window
  ASSERT_TRUE(next.ok());
  std::this_thread::sleep_for(1000ms);
  ASSERT_TRUE(poster_->post(committed(U"ok")));
  EXPECT_TRUE(next.awaitText(2, 5s) == U"ok") << "the other window read " << shown(next.text());
  client_->freeze(false);
  std::this_thread::sleep_for(1000ms);
  const std::u32string read = client_->text();
  EXPECT_GT(read.size(), 0u);
  EXPECT_LT(read.size(), text.size());
  EXPECT_TRUE(read == text.substr(0, read.size())) << "the stopped client read " << shown(read);
  bool recorded = false;
  for (const std::string& line : sink->texts("Input")) {
    if (line.starts_with("committed_text_dropped reason=focus_moved")) recorded = true;
  }
  EXPECT_TRUE(recorded);
}

// Verify that a click into another window while a long text is typed drops the rest of that text
// and the text queued before the click at once, with the focus still where it was (the window
// manager has not moved it yet): the first window gets a correct beginning and nothing after it.
TEST_F(XTestEventPosterTypingTest, VerifyThatAClickIntoAnotherWindowDropsTheRestOfTheTextAtOnce) {
  auto sink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped(sink);
  open(1ms, 300ms);  // a busy client: the text takes seconds
  StandInWindowManager manager(server_->name());
  ASSERT_TRUE(manager.ok());
  ReadingClient other(server_->name(), 0ms, 0ms, {.x = 400, .focused = false, .inputHint = std::nullopt, .overrideRedirect = false});
  ASSERT_TRUE(other.ok());
  const std::u32string text = ideographs(0x4E00, kMoreThanTheSlots);
  ASSERT_TRUE(poster_->post(committed(text)));
  ASSERT_TRUE(poster_->post(committed(ideographs(0x7000, 100))));  // queued before the click
  std::this_thread::sleep_for(500ms);
  ASSERT_LT(client_->text().size(), text.size()) << "the text was typed before the click";
  click(*poster_, 450, 50);
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(logged(*sink, "committed_text_dropped reason=click_moved_on typed="))
      << "the text went on after the click";
  EXPECT_TRUE(logged(*sink, "committed_text_dropped reason=click_moved_on typed=0 dropped=100"));
  const std::u32string read = client_->awaitText(text.size() + 100, 4s);
  EXPECT_LT(read.size(), text.size());
  EXPECT_TRUE(read == text.substr(0, read.size()))
      << "the first window read " << read.size() << " characters, not a beginning of its text";
  EXPECT_TRUE(other.text().empty());
}

// Verify that keys and text after a click into a window that takes the focus wait until the
// window manager has given it the focus (late, as on a loaded desktop), and that they go out at
// once after a click into a window that takes no input, a menu or onto the root window.
TEST_F(XTestEventPosterTypingTest, VerifyThatKeysAfterAClickWaitForTheClickedWindowsFocus) {
  const struct {
    const char* name;
    std::optional<bool> inputHint;
    bool overrideRedirect;
    double x;
    bool waits;
  } cases[] = {
      {"a window without hints", std::nullopt, false, 450, true},
      {"a window that takes input", true, false, 450, true},
      {"a window that takes no input", false, false, 450, false},
      {"a menu", std::nullopt, true, 450, false},
      {"the root window", std::nullopt, false, 1000, false},
  };
  open(0ms);
  StandInWindowManager manager(server_->name());
  ASSERT_TRUE(manager.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadingClient other(server_->name(), 0ms, 0ms, {.x = 400, .focused = false, .inputHint = c.inputHint, .overrideRedirect = c.overrideRedirect});
    ASSERT_TRUE(other.ok());
    client_->clear();
    click(*poster_, c.x, 50);
    std::thread manager = focusLater(server_->name(), other.window(), 1500ms);
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(poster_->post(keyAt(4, true)));
    ASSERT_TRUE(poster_->post(keyAt(4, false)));
    ASSERT_TRUE(poster_->post(committed(U"ok")));
    ReadingClient& reader = c.waits ? other : *client_;
    const std::u32string read = reader.awaitText(3, 5s);
    const auto took = std::chrono::steady_clock::now() - clicked;
    manager.join();
    EXPECT_TRUE(read == U"aok") << "read " << shown(read);
    if (c.waits) {
      EXPECT_TRUE(client_->text().empty()) << "the window left by the click read " << shown(client_->text());
      EXPECT_GE(took, 1400ms);
    } else {
      EXPECT_LT(took, 1400ms) << "keys waited for a focus that no click asked for";
    }
    // Back to the first window for the next case.
    std::thread back = focusLater(server_->name(), client_->window(), 0ms);
    back.join();
  }
}

// Verify that the session's end ends a wait for a clicked window's focus at once: dropping the
// queued text lets the keys after it go, and the poster goes without waiting.
TEST_F(XTestEventPosterTypingTest, VerifyThatTheSessionsEndEndsTheWaitForAClickedWindowsFocus) {
  open(0ms);
  StandInWindowManager manager(server_->name());  // which never gives the focus on a click
  ASSERT_TRUE(manager.ok());
  ReadingClient other(server_->name(), 0ms, 0ms, {.x = 400, .focused = false, .inputHint = std::nullopt, .overrideRedirect = false});
  ASSERT_TRUE(other.ok());
  click(*poster_, 450, 50);
  ASSERT_TRUE(poster_->post(committed(U"ok")));
  std::this_thread::sleep_for(200ms);
  poster_->discardQueuedText();
  ASSERT_TRUE(poster_->post(keyAt(4, true)));
  ASSERT_TRUE(poster_->post(keyAt(4, false)));
  EXPECT_TRUE(client_->awaitText(1, 1s) == U"a") << "the key waited for the focus after the session's end";
  click(*poster_, 450, 50);
  ASSERT_TRUE(poster_->post(keyAt(4, true)));
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(millisOf([&] { poster_.reset(); }), 1000.0) << "the poster waited for the focus as it went";
  EXPECT_TRUE(other.text().empty());
}

// Verify that posting keys and texts never waits on a stopped X server: every post returns within
// 50 ms while the server is stopped, and everything posted arrives after it goes on.
TEST_F(XTestEventPosterTypingTest, VerifyThatPostingKeysWaitsForNoStoppedServer) {
  open(0ms);
  // A key held and released before: its release asks the server for the key's repeat setting.
  ASSERT_TRUE(poster_->post(keyAt(5, true)));
  ASSERT_TRUE(poster_->post(keyAt(5, false)));
  ASSERT_TRUE(client_->awaitText(1, 5s) == U"b");
  client_->clear();
  server_->pause();
  // Goes on in any case: a post that waits for the server must fail the test, not hang it.
  std::thread thaw([&] {
    std::this_thread::sleep_for(4s);
    server_->resume();
  });
  double longest = 0;
  for (int i = 0; i < 20; ++i) {
    longest = std::max(longest, millisOf([&] { EXPECT_TRUE(poster_->post(keyAt(4, true))); }));
    longest = std::max(longest, millisOf([&] { EXPECT_TRUE(poster_->post(keyAt(4, false))); }));
    std::this_thread::sleep_for(50ms);  // the keyboard thread meanwhile waits on the server
  }
  longest = std::max(longest, millisOf([&] { EXPECT_TRUE(poster_->post(committed(U"é!"))); }));
  std::this_thread::sleep_for(1s);
  server_->resume();
  thaw.join();
  EXPECT_LT(longest, 50.0) << "the longest post while the server was stopped, ms";
  const std::u32string read = client_->awaitText(22, 10s);
  EXPECT_TRUE(read == std::u32string(20, U'a') + U"é!") << "the client read " << shown(read);
}

}  // namespace
}  // namespace vesk::platform::events
