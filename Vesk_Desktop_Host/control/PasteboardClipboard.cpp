#include "Vesk_Desktop_Host/control/PasteboardClipboard.h"

#include <atomic>
#include <mutex>
#include <stop_token>

#include "core/runtime/Completion.h"
#include "core/runtime/ThreadAnnotations.h"

namespace vesk::host {

// One read of the pasteboard, shared by the read executor's job and whoever waits for it.
struct PasteboardClipboard::Read {
  std::mutex mutex;
  bool ended VESK_GUARDED_BY(mutex) = false;
  platform::clipboard::PasteboardText text VESK_GUARDED_BY(mutex);
  // Called once, on the read executor, when the read ends.
  std::function<void()> wake VESK_GUARDED_BY(mutex);

  platform::clipboard::PasteboardText take() {
    std::lock_guard lock(mutex);
    return std::move(text);
  }
};

std::shared_ptr<PasteboardClipboard::Read> PasteboardClipboard::startRead(std::size_t limitBytes) {
  auto read = std::make_shared<Read>();
  platform::clipboard::Pasteboard* pasteboard = &pasteboard_;
  readExecutor_.post([pasteboard, read, limitBytes] {
    platform::clipboard::PasteboardText text = pasteboard->readText(limitBytes);
    std::function<void()> wake;
    {
      std::lock_guard lock(read->mutex);
      read->text = std::move(text);
      read->ended = true;
      wake = std::move(read->wake);
      read->wake = nullptr;
    }
    if (wake) wake();
  });
  return read;
}

// Every co_await in this file waits on a named task or awaiter: temporaries inside a co_await
// expression are destroyed twice by the compiler we build with.
runtime::Task<PasteboardClipboard::Wake> PasteboardClipboard::waitForReadOrTime(
    std::shared_ptr<Read> read, std::optional<runtime::Micros> dueMicros) {
  runtime::Executor* executor = &executor_;
  runtime::TimerId timer = 0;
  std::function<void(runtime::Completion<Wake>)> starter = [&](runtime::Completion<Wake> done) {
    if (read) {
      std::lock_guard lock(read->mutex);
      if (read->ended) {
        done(Wake::read);
        return;
      }
      read->wake = [done] { done(Wake::read); };
    }
    if (!dueMicros) return;
    const runtime::Micros now = executor->nowMicros();
    const runtime::Micros delay = *dueMicros > now ? *dueMicros - now : 0;
    timer = executor->postAfter(std::chrono::microseconds(static_cast<std::int64_t>(delay)),
                                [done] { done(Wake::due); });
  };
  auto awaiter = runtime::awaitCompletion<Wake>(std::move(starter));
  const std::optional<Wake> woken = co_await awaiter;
  if (timer != 0) executor_.cancel(timer);
  if (read) {
    std::lock_guard lock(read->mutex);
    read->wake = nullptr;
  }
  co_return woken.value_or(Wake::cancelled);
}

runtime::Task<ClipboardCapture> PasteboardClipboard::readText(std::size_t limitBytes) {
  const std::shared_ptr<Read> read = startRead(limitBytes);
  runtime::Task<Wake> waiting = waitForReadOrTime(read, std::nullopt);
  const Wake woken = co_await waiting;
  if (woken != Wake::read) co_return ClipboardCapture::empty();
  platform::clipboard::PasteboardText text = read->take();
  if (text.kind == platform::clipboard::PasteboardText::Kind::tooLarge) co_return ClipboardCapture::tooLarge();
  if (text.kind == platform::clipboard::PasteboardText::Kind::none || text.text.empty()) {
    co_return ClipboardCapture::empty();
  }
  co_return ClipboardCapture::success(std::move(text.text));
}

runtime::Task<bool> PasteboardClipboard::replaceText(std::string text) {
  // Not started when the budget ran out: never started. Shared by the job and the waiter.
  auto started = std::make_shared<std::atomic<int>>(0);  // 0 waiting, 1 started, 2 given up
  runtime::TimerId guard = 0;
  std::function<void(runtime::Completion<bool>)> starter = [&](runtime::Completion<bool> done) {
    platform::clipboard::Pasteboard* pasteboard = &pasteboard_;
    readExecutor_.post([pasteboard, started, done, owned = std::move(text)]() mutable {
      int waiting = 0;
      if (!started->compare_exchange_strong(waiting, 1)) return;
      done(pasteboard->writeText(std::move(owned)).ok());
    });
    guard = executor_.postAfter(kWriteBudget, [started, done] {
      int waiting = 0;
      // A write already under way has its verdict within the pasteboard's own bound.
      if (started->compare_exchange_strong(waiting, 2)) done(false);
    });
  };
  auto awaiter = runtime::awaitCompletion<bool>(std::move(starter));
  const std::optional<bool> written = co_await awaiter;
  executor_.cancel(guard);
  co_return written.value_or(false);
}

runtime::Task<ClipboardCapture> PasteboardClipboard::captureSelection(std::size_t limitBytes,
                                                                      std::function<bool()> isCurrent) {
  const std::stop_token stop = co_await runtime::currentStopToken();
  const auto overtaken = [&] { return stop.stop_requested() || (isCurrent && !isCurrent()); };
  if (overtaken()) co_return ClipboardCapture::abandoned();
  const std::uint64_t baseline = pasteboard_.changeCount();
  if (postCopyKeystroke_) postCopyKeystroke_();
  if (overtaken()) co_return ClipboardCapture::abandoned();
  const runtime::Micros keystrokeAt = executor_.nowMicros();
  const auto period = static_cast<runtime::Micros>(std::chrono::microseconds(kPollPeriod).count());
  std::shared_ptr<Read> read;
  for (int check = 0; check <= kMaximumWaits; ++check) {
    if (!read && pasteboard_.changeCount() != baseline) read = startRead(limitBytes);
    // After the last wait only a read already under way is waited for, one period at most.
    if (check == kMaximumWaits && !read) break;
    const runtime::Micros nextCheckAt = keystrokeAt + static_cast<runtime::Micros>(check + 1) * period;
    for (;;) {
      runtime::Task<Wake> waiting = waitForReadOrTime(read, nextCheckAt);
      const Wake woken = co_await waiting;
      if (woken == Wake::cancelled || overtaken()) co_return ClipboardCapture::abandoned();
      if (woken == Wake::due) break;
      platform::clipboard::PasteboardText text = read->take();
      read.reset();
      // The pasteboard takes in no more than the limit and says when the text is longer.
      if (text.kind == platform::clipboard::PasteboardText::Kind::tooLarge) co_return ClipboardCapture::tooLarge();
      if (text.kind == platform::clipboard::PasteboardText::Kind::text && !text.text.empty()) {
        co_return ClipboardCapture::success(std::move(text.text));
      }
      // No text yet: the next check reads again if the count has moved.
    }
  }
  co_return ClipboardCapture::empty();
}

}  // namespace vesk::host
