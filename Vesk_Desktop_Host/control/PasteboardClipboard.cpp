#include "Vesk_Desktop_Host/control/PasteboardClipboard.h"

#include <stop_token>

#include "core/runtime/Sleep.h"

namespace vesk::host {

runtime::Task<ClipboardCapture> PasteboardClipboard::captureSelection(std::size_t limitBytes,
                                                                      std::function<bool()> isCurrent) {
  const std::stop_token stop = co_await runtime::currentStopToken();
  const auto overtaken = [&] { return stop.stop_requested() || (isCurrent && !isCurrent()); };
  if (overtaken()) co_return ClipboardCapture::abandoned();
  const std::uint64_t baseline = pasteboard_.changeCount();
  if (postCopyKeystroke_) postCopyKeystroke_();
  if (overtaken()) co_return ClipboardCapture::abandoned();
  for (int waits = 0;; ++waits) {
    if (pasteboard_.changeCount() != baseline) {
      std::optional<std::string> text = pasteboard_.readText();
      if (text && !text->empty()) {
        if (text->size() > limitBytes) co_return ClipboardCapture::tooLarge();
        co_return ClipboardCapture::success(std::move(*text));
      }
    }
    if (waits == kMaximumWaits) co_return ClipboardCapture::empty();
    const runtime::SleepOutcome slept =
        co_await runtime::sleepFor(executor_, std::chrono::duration_cast<std::chrono::microseconds>(kPollPeriod));
    if (slept == runtime::SleepOutcome::cancelled || overtaken()) co_return ClipboardCapture::abandoned();
  }
}

}  // namespace vesk::host
