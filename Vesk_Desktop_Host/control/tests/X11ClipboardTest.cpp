// The clipboard's round trip on a real X display: a text window of our own that copies its
// selection on Control+C and pastes on Control+V, driven through the injector's XTest poster.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "Vesk_Desktop_Host/control/MacInputInjector.h"
#include "Vesk_Desktop_Host/control/PasteboardClipboard.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/SerialQueue.h"
#include "platform/clipboard/X11Pasteboard.h"
#include "platform/events/XTestEventPoster.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

#include "platform/clipboard/tests/RawSelectionOwner.h"
#include "platform/threads/ThreadSerialQueue.h"
#include <X11/keysym.h>

namespace vesk::host {
namespace {

using namespace std::chrono_literals;

// How long the test waits for what the window, the server and the readers do: milliseconds on a
// quiet machine, far less than this on one whose every core is busy; only a fault uses it up.
constexpr auto kPatience = 20s;

// The display's clipboard with waits of `kPatience` for the server and the selection's owner: the
// tests here are of what goes through it, not of how long a stopped server is waited for.
platform::clipboard::X11Pasteboard::Options patient() {
  platform::clipboard::X11Pasteboard::Options options;
  options.readTimeout = kPatience;
  options.writeTimeout = kPatience;
  return options;
}

// A focused window standing in for a text editor: Control+C puts its selection on the
// clipboard, Control+V takes the clipboard's text in.
class TextWindow {
 public:
  bool open(std::string selection) {
    selection_ = std::move(selection);
    auto pasteboard = platform::clipboard::X11Pasteboard::open(patient());
    display_ = XOpenDisplay(nullptr);
    if (!pasteboard || display_ == nullptr) return false;
    pasteboard_ = std::move(pasteboard).value();
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, 300, 200, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    XEvent event;
    do {
      XNextEvent(display_, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { pump(); });
    return true;
  }
  ~TextWindow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  std::future<std::string> nextPaste() {
    std::lock_guard lock(mutex_);
    pasted_ = std::promise<std::string>();
    return pasted_.get_future();
  }

 private:
  void pump() {
    while (!stop_) {
      if (XPending(display_) == 0) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
      if (event.type != KeyPress || (event.xkey.state & ControlMask) == 0) continue;
      const KeySym key = XLookupKeysym(&event.xkey, 0);
      if (key == XK_c) (void)pasteboard_->writeText(selection_);
      if (key == XK_v) {
        std::lock_guard lock(mutex_);
        const auto pasted = pasteboard_->readText(1 << 20);
        pasted_.set_value(pasted.kind == platform::clipboard::PasteboardText::Kind::text ? pasted.text : "<nothing>");
      }
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  std::unique_ptr<platform::clipboard::X11Pasteboard> pasteboard_;
  std::string selection_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::promise<std::string> pasted_;
};

// The main thread is on virtual time, moved on by this test only once what the copy's next check
// would look at has happened (the window's copy reached the clipboard) or nothing more can come:
// the copy's one-second budget is its own rule, tested with an owner that never answers below;
// here it is the round trip through the display that is proven, however slowly a busy machine
// runs the window, the server and the readers.
TEST(X11ClipboardTest, VerifyThatTheCopyShortcutReturnsTheSelectionAndThePasteShortcutTakesTheText) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') GTEST_SKIP() << "no X display";
  TextWindow window;
  ASSERT_TRUE(window.open("選択した text"));
  auto poster = platform::events::XTestEventPoster::open();
  auto pasteboard = platform::clipboard::X11Pasteboard::open(patient());
  ASSERT_TRUE(poster && pasteboard);
  auto holdQueue = platform::threads::makeSerialQueue("test.key-hold");
  runtime::ManualExecutor main;
  auto injector = MacInputInjector::create(**poster, runtime::UptimeClock::shared(), *holdQueue);
  injector->useControlForClipboardShortcuts();
  auto reads = platform::threads::makeSerialQueue("test.clipboard-read");
  PasteboardClipboard clipboard(**pasteboard, main, *reads, [injector] { injector->postCommandShortcut(6); });
  // Runs what the main thread has until `done`, or until `kPatience` has passed in real time.
  const auto runUntil = [&main](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (main.runUntilIdle() == 0) std::this_thread::sleep_for(2ms);
    }
    return done();
  };

  std::optional<ClipboardCapture> captured;
  auto task = [](PasteboardClipboard& clipboard, std::optional<ClipboardCapture>& out) -> runtime::Task<void> {
    runtime::Task<ClipboardCapture> capturing = clipboard.captureSelection(65'536, [] { return true; });
    out = co_await capturing;
  }(clipboard, captured);
  const std::uint64_t before = (*pasteboard)->changeCount();
  task.start(main);
  main.runUntilIdle();  // the copy keystroke is posted
  // The copy's next check finds the window's copy on the clipboard and reads it.
  const bool copied = runUntil([&] { return (*pasteboard)->changeCount() != before; });
  EXPECT_TRUE(copied) << "the window's copy never reached the clipboard";
  main.advance(PasteboardClipboard::kPollPeriod);
  if (!runUntil([&] { return captured.has_value(); })) main.runAll(std::chrono::seconds(5));
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(captured->kind, ClipboardCapture::Kind::success);
  EXPECT_EQ(captured->text, "選択した text");

  // The tablet's text goes onto the clipboard and the paste shortcut brings it into the window.
  auto pasted = window.nextPaste();
  std::optional<bool> wrote;
  auto writing = [](PasteboardClipboard& clipboard, std::optional<bool>& out) -> runtime::Task<void> {
    runtime::Task<bool> inner = clipboard.replaceText("from the tablet");
    const bool written = co_await inner;
    out = written;
  }(clipboard, wrote);
  writing.start(main);
  if (!runUntil([&] { return wrote.has_value(); })) main.runAll(std::chrono::seconds(5));
  ASSERT_TRUE(wrote.has_value());
  ASSERT_TRUE(*wrote);
  injector->postCommandShortcut(25);
  ASSERT_EQ(pasted.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(pasted.get(), "from the tablet");
  task = {};
  writing = {};
  main.runUntilIdle();
}

TEST(X11ClipboardTest, VerifyThatAnOwnerThatNeverAnswersEndsTheCopyInItsBudgetWithoutStallingTheMainQueue) {
  // The copy keystroke makes an application the clipboard's owner that never answers a request:
  // the copy ends empty about one second after the keystroke, and work posted to the main queue
  // meanwhile (input, signaling) runs at once instead of waiting for the owner.
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') GTEST_SKIP() << "no X display";
  platform::clipboard::testing::RawSelectionOwner silent({}, true);
  auto pasteboard = platform::clipboard::X11Pasteboard::open({});
  ASSERT_TRUE(silent.ready() && pasteboard);
  auto main = platform::threads::makeSerialQueue("test.main");
  auto reads = platform::threads::makeSerialQueue("test.clipboard-read");
  PasteboardClipboard clipboard(**pasteboard, *main, *reads, [&silent] { silent.take(); });

  std::promise<ClipboardCapture> captured;
  auto task = [](PasteboardClipboard& clipboard, std::promise<ClipboardCapture>& out) -> runtime::Task<void> {
    runtime::Task<ClipboardCapture> capturing = clipboard.captureSelection(65'536, [] { return true; });
    out.set_value(co_await capturing);
  }(clipboard, captured);
  const auto started = std::chrono::steady_clock::now();
  main->post([&] { task.start(*main); });
  auto result = captured.get_future();
  // Probes of the main queue every 20 ms while the copy runs: how long each waited to run.
  std::chrono::steady_clock::duration longestWait{};
  while (result.wait_for(20ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() - started < 5s) {
    const auto posted = std::chrono::steady_clock::now();
    std::promise<std::chrono::steady_clock::duration> ran;
    main->post([&ran, posted] { ran.set_value(std::chrono::steady_clock::now() - posted); });
    longestWait = std::max(longestWait, ran.get_future().get());
  }
  ASSERT_EQ(result.wait_for(0s), std::future_status::ready) << "the copy did not end within 5 s";
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.get().kind, ClipboardCapture::Kind::empty);
  EXPECT_GE(silent.requests(), 1) << "the owner was asked";
  EXPECT_LT(took, 1400ms) << "40 waits of 25 ms and one more for a read in flight";
  EXPECT_LT(longestWait, 100ms) << "the main queue waited for the clipboard's owner";
  main->sync([&] { task = {}; });
}

}  // namespace
}  // namespace vesk::host
