#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Vesk_Desktop_Host/control/PasteboardClipboard.h"
#include "core/runtime/tests/QueueStallMeter.h"
#include "platform/clipboard/X11Pasteboard.h"
#include "platform/threads/ThreadSerialQueue.h"
#include "platform/x11/tests/XvfbProcess.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using platform::clipboard::PasteboardText;
using platform::clipboard::X11Pasteboard;

// The clipboard's text as another application reads it, once the server has had `settle` to
// pass on what changed.
std::optional<std::string> textAsReadBy(X11Pasteboard& reader, std::chrono::milliseconds settle = 300ms) {
  std::this_thread::sleep_for(settle);
  const PasteboardText text = reader.readText(65'536);
  if (text.kind != PasteboardText::Kind::text) return std::nullopt;
  return text.text;
}

// The tablet's write, started on `main` as the control receiver starts it; the answer and how
// long it took.
struct Write {
  std::promise<bool> answer;
  std::chrono::steady_clock::time_point startedAt;
  runtime::Task<void> task;

  void start(PasteboardClipboard& clipboard, runtime::SerialQueue& main, std::string text) {
    task = [](PasteboardClipboard& clipboard, std::string text, std::promise<bool>& out) -> runtime::Task<void> {
      runtime::Task<bool> inner = clipboard.replaceText(std::move(text));
      const bool written = co_await inner;
      out.set_value(written);
    }(clipboard, std::move(text), answer);
    startedAt = std::chrono::steady_clock::now();
    main.post([this, &main] { task.start(main); });
  }
};

// Verify that the tablet's write to the clipboard while a private X server is frozen (SIGSTOP)
// for seconds never stalls the main queue (longest stall printed, far under the freeze), is
// answered as a failure at its budget while the server is still frozen, is not carried out once
// the server answers again (the other application's text stays), and that a write after SIGCONT
// takes the clipboard.
TEST(ClipboardWriteFrozenServerTest, AWriteWhileTheServerIsFrozenFailsInItsBudgetAndNeverLandsLater) {
  platform::x11::testing::XvfbProcess server;
  if (!server.started()) GTEST_SKIP() << "Xvfb is not available";
  X11Pasteboard::Options options;
  options.displayName = server.name();
  auto other = X11Pasteboard::open(options);
  // The host's pasteboard waits for the server longer than the write's budget, and gives up while
  // the server is still frozen: a write carried out on the main queue would hold it that long.
  options.writeTimeout = 2000ms;
  static_assert(PasteboardClipboard::kWriteBudget < 2000ms && 2000ms + runtime::kStallBound <= runtime::kOtherSideHeld);
  auto ours = X11Pasteboard::open(options);
  ASSERT_TRUE(ours && other);
  ASSERT_TRUE((*other)->writeText("the user's own copy"));
  {
    platform::threads::ThreadSerialQueue main("main");
    platform::threads::ThreadSerialQueue pasteboardQueue("clipboard");
    PasteboardClipboard clipboard(**ours, main, pasteboardQueue, {});

    server.pause();
    runtime::QueueStallMeter meter(main);
    Write frozen;
    frozen.start(clipboard, main, "from the tablet");
    std::future<bool> answer = frozen.answer.get_future();
    // The server stays frozen past the budget: the answer comes from the budget, not the server
    // (within what a loaded machine adds to it).
    const bool answered = answer.wait_for(PasteboardClipboard::kWriteBudget + runtime::kStallBound) ==
                          std::future_status::ready;
    const auto answeredAfter = std::chrono::steady_clock::now() - frozen.startedAt;
    std::this_thread::sleep_until(frozen.startedAt + runtime::kOtherSideHeld);  // and frozen well past it
    meter.stop();
    server.resume();
    meter.print("the X server is frozen while the tablet writes the clipboard");
    std::printf("the write was answered after %.1f ms\n",
                std::chrono::duration<double, std::milli>(answeredAfter).count());
    ASSERT_TRUE(answered) << "the tablet's write is answered at its budget while the server is still frozen";
    EXPECT_FALSE(answer.get());
    EXPECT_LT(meter.longestStall(), runtime::kStallBound);

    // The server answers again: the write given up never takes the clipboard.
    EXPECT_EQ(textAsReadBy(**other), std::optional<std::string>("the user's own copy"));

    Write thawed;
    thawed.start(clipboard, main, "after the thaw");
    std::future<bool> again = thawed.answer.get_future();
    ASSERT_EQ(again.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(again.get());
    EXPECT_EQ(textAsReadBy(**other), std::optional<std::string>("after the thaw"));
    main.sync([&] {
      frozen.task = {};
      thawed.task = {};
    });
  }
}

}  // namespace
}  // namespace vesk::host
