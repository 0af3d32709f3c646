// Copying the computer's selection: the copy keystroke, then 25 ms polls of the pasteboard, on
// virtual time.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Vesk_Desktop_Host/control/PasteboardClipboard.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/clipboard/MemoryPasteboard.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;

class PasteboardClipboardTest : public testing::Test {
 protected:
  PasteboardClipboardTest()
      : clipboard_(pasteboard_, executor_, executor_, [this] { keystrokeAt_ = executor_.nowMicros(); }) {
    pasteboard_.setByAnotherApplication("older content");
  }

  // Starts a capture; its answer and the time it came land in the fixture.
  void capture(std::size_t limit = 65'536) { capture(clipboard_, limit); }
  void capture(PasteboardClipboard& clipboard, std::size_t limit = 65'536) {
    task_ = [](PasteboardClipboardTest* self, PasteboardClipboard& clipboard,
               std::size_t limit) -> runtime::Task<void> {
      runtime::Task<ClipboardCapture> capturing = clipboard.captureSelection(limit, [self] { return self->current_; });
      ClipboardCapture result = co_await capturing;
      self->result_ = std::move(result);
      self->answeredAt_ = self->executor_.nowMicros();
    }(this, clipboard, limit);
    task_.start(executor_);
    executor_.runUntilIdle();
  }
  // The other application's copy lands `after` the keystroke.
  void copiedAfter(std::chrono::milliseconds after, std::optional<std::string> text) {
    executor_.postAfter(after, [this, text] { pasteboard_.setByAnotherApplication(text); });
  }
  // The clipboard's text as a direct read gets it.
  std::optional<std::string> read(PasteboardClipboard& clipboard) {
    const std::optional<ClipboardCapture> out = readUpTo(clipboard, 65'536);
    if (!out || out->kind != ClipboardCapture::Kind::success) return std::nullopt;
    return out->text;
  }
  std::optional<ClipboardCapture> readUpTo(PasteboardClipboard& clipboard, std::size_t limit) {
    std::optional<ClipboardCapture> out;
    auto reading = [](PasteboardClipboard& clipboard, std::size_t limit,
                      std::optional<ClipboardCapture>& out) -> runtime::Task<void> {
      runtime::Task<ClipboardCapture> inner = clipboard.readText(limit);
      out = co_await inner;
    }(clipboard, limit, out);
    reading.start(executor_);
    executor_.runUntilIdle();
    EXPECT_TRUE(out);
    return out;
  }
  // Writes `text` and runs the executor until the write answers.
  std::optional<bool> write(PasteboardClipboard& clipboard, std::string text) {
    std::optional<bool> out;
    auto writing = [](PasteboardClipboard& clipboard, std::string text,
                      std::optional<bool>& out) -> runtime::Task<void> {
      runtime::Task<bool> inner = clipboard.replaceText(std::move(text));
      out = co_await inner;
    }(clipboard, std::move(text), out);
    writing.start(executor_);
    executor_.runUntilIdle();
    return out;
  }
  std::chrono::milliseconds answerDelay() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(answeredAt_ - keystrokeAt_));
  }

  runtime::ManualExecutor executor_;
  platform::clipboard::MemoryPasteboard pasteboard_;
  PasteboardClipboard clipboard_;
  bool current_ = true;
  runtime::Task<void> task_;
  std::optional<ClipboardCapture> result_;
  runtime::Micros keystrokeAt_ = 0;
  runtime::Micros answeredAt_ = 0;
};

TEST_F(PasteboardClipboardTest, VerifyThatTheCopyIsFoundAtTheFirstPollAfterIt) {
  capture();
  copiedAfter(60ms, "hello");
  executor_.runAll();
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->kind, ClipboardCapture::Kind::success);
  EXPECT_EQ(result_->text, "hello");
  EXPECT_EQ(answerDelay(), 75ms) << "the fourth check";
}

TEST_F(PasteboardClipboardTest, VerifyThatAChangeToEmptyIsWaitedPast) {
  capture();
  copiedAfter(10ms, "");
  copiedAfter(30ms, std::nullopt);
  copiedAfter(110ms, "later text");
  executor_.runAll();
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->text, "later text");
  EXPECT_EQ(answerDelay(), 125ms);
}

TEST_F(PasteboardClipboardTest, VerifyThatTheLimitIsInclusive) {
  for (const auto& [size, kind] : {std::pair{std::size_t{65'536}, ClipboardCapture::Kind::success},
                                   std::pair{std::size_t{65'537}, ClipboardCapture::Kind::tooLarge}}) {
    SCOPED_TRACE(size);
    result_.reset();
    capture();
    copiedAfter(5ms, std::string(size, 'x'));
    executor_.runAll();
    ASSERT_TRUE(result_);
    EXPECT_EQ(result_->kind, kind);
    EXPECT_EQ(result_->text.size(), kind == ClipboardCapture::Kind::success ? size : 0);
  }
}

TEST_F(PasteboardClipboardTest, VerifyThatNoChangeIn40WaitsIsEmptyAndNeverTheOldContent) {
  capture();
  executor_.runAll();
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->kind, ClipboardCapture::Kind::empty);
  EXPECT_TRUE(result_->text.empty());
  EXPECT_EQ(answerDelay(), 1000ms);
  EXPECT_EQ(pasteboard_.readCount(), 0) << "an unchanged count is not even read";
}

TEST_F(PasteboardClipboardTest, VerifyThatAResetOrACancelAbandonsTheCapture) {
  capture();
  executor_.advance(50ms);
  current_ = false;  // the receiver was reset for the next session
  copiedAfter(5ms, "too late");
  executor_.runAll();
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->kind, ClipboardCapture::Kind::abandoned);
  EXPECT_EQ(answerDelay(), 75ms) << "at the next check";

  current_ = true;
  result_.reset();
  auto cancelled = clipboard_.captureSelection(65'536, [] { return true; });
  std::optional<ClipboardCapture> outcome;
  auto waiter = [](runtime::Task<ClipboardCapture>& inner, std::optional<ClipboardCapture>& out) -> runtime::Task<void> {
    out = co_await inner;
  }(cancelled, outcome);
  waiter.start(executor_);
  executor_.runUntilIdle();
  waiter.cancel();
  executor_.runAll();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, ClipboardCapture::Kind::abandoned);
}

TEST_F(PasteboardClipboardTest, VerifyThatWritesReplaceAndAFailedWriteKeepsTheOldText) {
  EXPECT_EQ(write(clipboard_, "from the tablet"), std::optional<bool>(true));
  EXPECT_EQ(read(clipboard_), std::optional<std::string>("from the tablet"));
  pasteboard_.failWrites(platform::clipboard::PasteboardError::refused);
  EXPECT_EQ(write(clipboard_, "lost"), std::optional<bool>(false));
  EXPECT_EQ(read(clipboard_), std::optional<std::string>("from the tablet"));
}

TEST_F(PasteboardClipboardTest, VerifyThatAWriteTheQueueNeverRunsFailsAtItsBudgetAndNeverLandsLater) {
  // The writes go to a queue that does not run them in time, as behind a display server that
  // does not answer: the main thread never writes, the write fails at its budget, and once the
  // queue runs, the write given up is not carried out.
  runtime::ManualExecutor stuckQueue;
  PasteboardClipboard clipboard(pasteboard_, executor_, stuckQueue, [] {});
  std::optional<bool> out;
  runtime::Micros answeredAt = 0;
  auto writing = [](PasteboardClipboard& clipboard, std::optional<bool>& out, runtime::Micros& answeredAt,
                    runtime::Executor& clock) -> runtime::Task<void> {
    runtime::Task<bool> inner = clipboard.replaceText("from the tablet");
    out = co_await inner;
    answeredAt = clock.nowMicros();
  }(clipboard, out, answeredAt, executor_);
  const runtime::Micros askedAt = executor_.nowMicros();
  writing.start(executor_);
  executor_.runUntilIdle();
  EXPECT_FALSE(out) << "no answer before the budget";
  executor_.runAll();
  ASSERT_TRUE(out);
  EXPECT_FALSE(*out);
  EXPECT_EQ(std::chrono::microseconds(answeredAt - askedAt), PasteboardClipboard::kWriteBudget);
  stuckQueue.runAll();
  EXPECT_EQ(read(clipboard_), std::optional<std::string>("older content"));
}

TEST_F(PasteboardClipboardTest, VerifyThatADirectReadPastTheLimitIsTooLargeAndWithinItTheText) {
  pasteboard_.setByAnotherApplication("twelve bytes");
  EXPECT_EQ(readUpTo(clipboard_, 11)->kind, ClipboardCapture::Kind::tooLarge);
  EXPECT_EQ(read(clipboard_), std::optional<std::string>("twelve bytes"));
  pasteboard_.setByAnotherApplication(std::nullopt);
  EXPECT_EQ(readUpTo(clipboard_, 11)->kind, ClipboardCapture::Kind::empty);
}

TEST_F(PasteboardClipboardTest, VerifyThatAnOwnerThatNeverAnswersIsNeverWaitedForOnTheMainThread) {
  // The reads go to an executor that never runs them, as with an owner that never answers: the
  // main thread never reads, and the copy still ends one period after its last check.
  runtime::ManualExecutor stuckReads;
  PasteboardClipboard clipboard(pasteboard_, executor_, stuckReads, [this] { keystrokeAt_ = executor_.nowMicros(); });
  capture(clipboard);
  copiedAfter(60ms, "never read");
  copiedAfter(500ms, "nor this");
  executor_.runAll();
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->kind, ClipboardCapture::Kind::empty);
  EXPECT_EQ(answerDelay(), 1025ms);
  EXPECT_EQ(pasteboard_.readCount(), 0) << "no read on the main thread";
  // One read was started and is still waited for by no one; it ends harmlessly later.
  stuckReads.runAll();
  EXPECT_EQ(pasteboard_.readCount(), 1);

  // A read that ends between two checks answers at once, not at the next check.
  result_.reset();
  capture(clipboard);
  copiedAfter(10ms, "late owner");
  executor_.advance(140ms);
  stuckReads.runAll();
  executor_.runUntilIdle();
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->text, "late owner");
  EXPECT_EQ(answerDelay(), 140ms);
}

}  // namespace
}  // namespace vesk::host
