#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/runtime/Logger.h"
#include "platform/events/XTestEventPoster.h"
#include "platform/events/tests/XTypingTestClients.h"
#include "platform/x11/tests/XvfbProcess.h"

// Xlib last: its macros (None, Status, ...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

// Where committed text and keys go when the focus moves: by a window that opens, another
// client's click, or the host's own click, on a private server with a stand-in window manager.

namespace vesk::platform::events {
namespace {

using namespace std::chrono_literals;
using namespace typing;
using x11::testing::XvfbProcess;

// A text of `messages` messages of 256 units each, as the tablet sends a long text: distinct
// characters no layout has, more than the spare codes' slots hold, so that the text takes seconds
// at a busy client.
std::vector<std::u32string> longTextInMessages(int messages) {
  std::vector<std::u32string> parts;
  for (int i = 0; i < messages; ++i) parts.push_back(ideographs(0x4E00 + static_cast<char32_t>(256 * i), 256));
  return parts;
}

// Waits until `sink` holds a record that starts with `start`, at most `limit`.
bool awaitLogged(runtime::TestLogSink& sink, std::string_view start, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (logged(sink, start)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return logged(sink, start);
}

int countLogged(runtime::TestLogSink& sink, std::string_view start) {
  int count = 0;
  for (const std::string& line : sink.texts("Input")) count += line.starts_with(start) ? 1 : 0;
  return count;
}

// Another X client's click at a point of the root window (the local mouse, another tool), and the
// focus its window manager gives after it; none of it goes through the poster.
void anotherClientsClick(const std::string& display, int x, int y, Window focused) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return;
  XTestFakeMotionEvent(connection, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(connection, 1, True, CurrentTime);
  XTestFakeButtonEvent(connection, 1, False, CurrentTime);
  XSetInputFocus(connection, focused, RevertToParent, CurrentTime);
  XSync(connection, False);
  XCloseDisplay(connection);
}

class XTestEventPosterFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.emplace();
    if (!server_->started()) GTEST_SKIP() << "Xvfb is not available";
    // The poster first: its connection keeps an X error of the clients below from ending the test.
    auto poster = XTestEventPoster::open(server_->name());
    ASSERT_TRUE(poster);
    poster_ = std::move(poster).value();
  }
  void TearDown() override { poster_.reset(); }

  std::optional<XvfbProcess> server_;
  std::unique_ptr<XTestEventPoster> poster_;
};

// Waits until `done` or `limit` passed.
void awaitFlag(const std::atomic<bool>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

// Verify that a window that takes the focus in the middle of a long text (several messages) gets
// nothing of it, whatever moved the focus and at whichever moment of a run of keys: the rest of
// the message being typed and every message received before the move are dropped at once
// (logged), the first window has an exact beginning of the text, and a text received after the
// move goes to the new window. The move comes at the two moments a run leaves open: after the look
// at the focus, before the run's check (only the check sees it), and after the check, before the
// keys (only the grabbed server keeps it from coming first; the move waits up to a bound for a
// server that is not grabbed to carry it out).
TEST_F(XTestEventPosterFocusTest, VerifyThatAWindowThatTakesTheFocusMidTextGetsNothingOfTheTextsBeforeIt) {
  enum class Moment { beforeTheCheck, afterTheCheck };
  const struct {
    const char* name;
    bool opens;  // the new window opens and takes the focus; else another client clicks it
    Moment moment;
  } cases[] = {
      {"a new window opens and takes the focus before the check", true, Moment::beforeTheCheck},
      {"a new window opens and takes the focus after the check", true, Moment::afterTheCheck},
      {"another client clicks another window before the check", false, Moment::beforeTheCheck},
      {"another client clicks another window after the check", false, Moment::afterTheCheck},
  };
  // The run whose focus moves: the second of the text, so that the first window has a beginning.
  constexpr int kMovedRun = 2;
  constexpr int kMessages = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<runtime::TestLogSink>();
    runtime::ScopedLogSink scoped(sink);
    StandInWindowManager manager(server_->name());
    ASSERT_TRUE(manager.ok());
    ReadingClient first(server_->name(), 0ms);
    ASSERT_TRUE(first.ok());
    std::optional<ReadingClient> other;
    if (!c.opens) {
      other.emplace(server_->name(), 0ms, 0ms, Placement{.x = 400, .focused = false});
      ASSERT_TRUE(other->ok());
    }
    // The move runs on a thread of its own: with the server grabbed it can only wait.
    std::atomic<bool> allPosted{false};
    std::atomic<bool> moveDone{false};
    std::atomic<int> runs{0};
    std::thread mover;
    const auto move = [&] {
      if (c.opens) {
        other.emplace(server_->name(), 0ms, 0ms, Placement{.x = 400, .focused = true});
      } else {
        anotherClientsClick(server_->name(), 450, 50, other->window());
      }
      moveDone = true;
    };
    const auto at = [&](Moment moment) {
      const int run = moment == Moment::beforeTheCheck ? ++runs : runs.load();
      // Every message is queued before the focus moves: each is dropped as received before it.
      if (run == 1 && moment == Moment::beforeTheCheck) awaitFlag(allPosted, 10s);
      if (run == kMovedRun && moment == c.moment && !mover.joinable()) {
        mover = std::thread(move);
        // Without the grab the move is carried out at once; with it, not before the run's keys.
        awaitFlag(moveDone, moment == Moment::beforeTheCheck ? 10s : 2s);
      }
      // The text keeps going until the moved focus is seen, whatever the load.
      if (run > kMovedRun && moment == Moment::beforeTheCheck) awaitFlag(moveDone, 10s);
    };
    poster_->setRunSeamsForTesting({.beforeFocusCheck = [&] { at(Moment::beforeTheCheck); },
                                    .afterFocusCheck = [&] { at(Moment::afterTheCheck); }});
    const std::vector<std::u32string> messages = longTextInMessages(kMessages);
    std::u32string whole;
    for (const auto& message : messages) {
      whole += message;
      ASSERT_TRUE(poster_->post(committed(message)));
    }
    allPosted = true;
    ASSERT_TRUE(awaitLogged(*sink, "committed_text_dropped reason=focus_moved typed=", 20s));
    poster_->setRunSeamsForTesting({});
    if (mover.joinable()) mover.join();
    ASSERT_TRUE(moveDone);
    ASSERT_TRUE(other && other->ok());
    // The messages queued behind went with it, each as a whole.
    EXPECT_EQ(countLogged(*sink, "committed_text_dropped reason=focus_moved typed=0 dropped=256"), kMessages - 1);
    ASSERT_TRUE(poster_->post(committed(U"ok")));
    const std::u32string read = other->awaitText(2, 10s);
    EXPECT_TRUE(read == U"ok") << "the new window read " << read.size() << " characters: "
                               << shown(read.substr(0, 8)) << "...";
    const std::u32string kept = first.awaitText(whole.size(), 1s);
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), messages[0].size());
    EXPECT_TRUE(kept == whole.substr(0, kept.size())) << "the first window read " << kept.size()
                                                      << " characters, not a beginning of its text";
  }
}

// Verify that keys after a click wait only until the focus has settled, not for the clicked window
// to get a focus it never gets: a dialog the click opened and the window a taskbar activated get
// the next key within a second; after a click that closed its window, into a window that takes
// the focus only when it wants to (and does not), into a dock, or on a desktop without a window
// manager, the focus stays and the key goes to the window that has it within a second. (A click
// into the window that has the focus never waits: should it close that window, the key races it.)
TEST_F(XTestEventPosterFocusTest, VerifyThatKeysAfterAClickWaitOnlyUntilTheFocusSettles) {
  enum class Reader { dialog, first, beneath, activated };
  const struct {
    const char* name;
    bool windowManager;
    Placement clicked;
    Reader reader;  // where the key after the click must arrive
  } cases[] = {
      {"a click that opens a dialog", true,
       Placement{.x = 400, .focused = false, .onPress = Placement::OnPress::opensDialog}, Reader::dialog},
      {"a click that closes its window", true,
       Placement{.x = 400, .focused = false, .onPress = Placement::OnPress::closesWindow}, Reader::first},
      {"a taskbar's activation", true,
       Placement{.x = 400, .focused = false, .onPress = Placement::OnPress::activates}, Reader::activated},
      {"a window that takes the focus only when it wants", true,
       Placement{.x = 400, .focused = false, .inputHint = false, .listsTakeFocus = true}, Reader::first},
      {"a dock", true, Placement{.x = 400, .focused = false, .dock = true}, Reader::first},
      {"no window manager", false, Placement{.x = 400, .focused = false}, Reader::first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<StandInWindowManager> manager;
    if (c.windowManager) {
      manager.emplace(server_->name());
      ASSERT_TRUE(manager->ok());
    }
    // Beneath the clicked window, and never given the focus: a window manager that gave it none
    // after the click is not waited for.
    ReadingClient beneath(server_->name(), 0ms, 0ms, Placement{.x = 400, .focused = false});
    ASSERT_TRUE(beneath.ok());
    ReadingClient first(server_->name(), 0ms, 0ms, Placement{.x = 0, .focused = true});
    ASSERT_TRUE(first.ok());
    ReadingClient activated(server_->name(), 0ms, 0ms, Placement{.x = 800, .focused = false});
    ASSERT_TRUE(activated.ok());
    Placement placement = c.clicked;
    placement.activates = activated.window();
    ReadingClient clicked(server_->name(), 0ms, 0ms, placement);
    ASSERT_TRUE(clicked.ok());
    const auto start = std::chrono::steady_clock::now();
    click(*poster_, 450, 50);
    ASSERT_TRUE(poster_->post(keyAt(4, true)));
    ASSERT_TRUE(poster_->post(keyAt(4, false)));
    ASSERT_TRUE(poster_->post(committed(U"ok")));
    const auto arrived = [&] {
      switch (c.reader) {
        case Reader::dialog:
          return clicked.dialogText();
        case Reader::first:
          return first.text();
        case Reader::beneath:
          return beneath.text();
        case Reader::activated:
          return activated.text();
      }
      return std::u32string();
    };
    while (arrived().size() < 3 && std::chrono::steady_clock::now() - start < 8s) std::this_thread::sleep_for(5ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(arrived() == U"aok") << "read " << shown(arrived());
    EXPECT_LT(took, 1s) << "the key waited "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    if (c.reader != Reader::first) {
      EXPECT_TRUE(first.text().empty()) << "the first window read " << shown(first.text());
    }
    EXPECT_TRUE(beneath.text().empty()) << "the window beneath read " << shown(beneath.text());
  }
}

// Verify that a click into a window that takes no focus (a dock, a window that refuses input)
// while a long text is typed leaves that text alone: the focus stays, and the window that has it
// gets the whole text.
TEST_F(XTestEventPosterFocusTest, VerifyThatAClickIntoAWindowThatTakesNoFocusLeavesTheTextAlone) {
  const struct {
    const char* name;
    Placement clicked;
  } cases[] = {
      {"a dock", Placement{.x = 400, .focused = false, .dock = true}},
      {"a window that takes no input", Placement{.x = 400, .focused = false, .inputHint = false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<runtime::TestLogSink>();
    runtime::ScopedLogSink scoped(sink);
    StandInWindowManager manager(server_->name());
    ASSERT_TRUE(manager.ok());
    ReadingClient first(server_->name(), 1ms, 100ms);  // a busy client: the text takes seconds
    ASSERT_TRUE(first.ok());
    ReadingClient clicked(server_->name(), 0ms, 0ms, c.clicked);
    ASSERT_TRUE(clicked.ok());
    const std::u32string text = ideographs(0x4E00, 1200);
    ASSERT_TRUE(poster_->post(committed(text.substr(0, 256))));
    ASSERT_TRUE(poster_->post(committed(text.substr(256))));  // longer than a message: one piece here
    std::this_thread::sleep_for(300ms);
    ASSERT_LT(first.text().size(), text.size()) << "the text was typed before the click";
    click(*poster_, 450, 50);
    const std::u32string read = first.awaitText(text.size(), 30s);
    EXPECT_TRUE(read == text) << "the window read " << read.size() << " of " << text.size() << " characters";
    EXPECT_FALSE(logged(*sink, "committed_text_dropped"));
    EXPECT_TRUE(clicked.text().empty());
  }
}

}  // namespace
}  // namespace vesk::platform::events
