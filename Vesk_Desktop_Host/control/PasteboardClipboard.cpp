#include "Vesk_Desktop_Host/control/PasteboardClipboard.h"

#include <mutex>
#include <stop_token>

#include "core/runtime/Completion.h"
#include "core/runtime/ThreadAnnotations.h"

namespace vesk::host {

// One read of the pasteboard, shared by the read executor's job and whoever waits for it.
struct PasteboardClipboard::Read {
  std::mutex mutex;
  bool ended VESK_GUARDED_BY(mutex) = false;
  std::optional<std::string> text VESK_GUARDED_BY(mutex);
  // Called once, on the read executor, when the read ends.
  std::function<void()> wake VESK_GUARDED_BY(mutex);

  std::optional<std::string> take() {
    std::lock_guard lock(mutex);
    return std::move(text);
  }
};

std::shared_ptr<PasteboardClipboard::Read> PasteboardClipboard::startRead() {
  auto read = std::make_shared<Read>();
  platform::clipboard::Pasteboard* pasteboard = &pasteboard_;
  readExecutor_.post([pasteboard, read] {
    std::optional<std::string> text = pasteboard->readText();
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

runtime::Task<std::optional<std::string>> PasteboardClipboard::readText() {
  const std::shared_ptr<Read> read = startRead();
  runtime::Task<Wake> waiting = waitForReadOrTime(read, std::nullopt);
  const Wake woken = co_await waiting;
  if (woken != Wake::read) co_return std::nullopt;
  co_return read->take();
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
    if (!read && pasteboard_.changeCount() != baseline) read = startRead();
    // After the last wait only a read already under way is waited for, one period at most.
    if (check == kMaximumWaits && !read) break;
    const runtime::Micros nextCheckAt = keystrokeAt + static_cast<runtime::Micros>(check + 1) * period;
    for (;;) {
      runtime::Task<Wake> waiting = waitForReadOrTime(read, nextCheckAt);
      const Wake woken = co_await waiting;
      if (woken == Wake::cancelled || overtaken()) co_return ClipboardCapture::abandoned();
      if (woken == Wake::due) break;
      std::optional<std::string> text = read->take();
      read.reset();
      if (text && !text->empty()) {
        if (text->size() > limitBytes) co_return ClipboardCapture::tooLarge();
        co_return ClipboardCapture::success(std::move(*text));
      }
      // No text yet: the next check reads again if the count has moved.
    }
  }
  co_return ClipboardCapture::empty();
}

}  // namespace vesk::host
