#pragma once

#include <chrono>
#include <functional>

#include "Vesk_Desktop_Host/control/ControlIntegrations.h"
#include "core/runtime/Executor.h"
#include "platform/clipboard/Pasteboard.h"

namespace vesk::host {

// The computer's clipboard for the control receiver, over the desktop's pasteboard.
//
// Copying the selection posts the copy keystroke and then checks the pasteboard right away and
// after each of up to 40 waits of 25 ms: the first check that finds the change count moved and
// non-empty text on the pasteboard answers (tooLarge past the limit). Text that was there before
// the keystroke is never returned, and a change to no text or empty text is waited past. A
// capture that is no longer current (the receiver was reset) or whose task is cancelled is
// abandoned at its next check. Overlapping captures each keep their own baseline.
//
// Thread: main thread; the waits run on `executor`'s clock.
class PasteboardClipboard final : public HostClipboard {
 public:
  static constexpr std::chrono::milliseconds kPollPeriod{25};
  static constexpr int kMaximumWaits = 40;

  // `pasteboard` and `executor` are borrowed and outlive this object; `postCopyKeystroke` posts
  // the desktop's copy shortcut under the injector's keyboard lock.
  PasteboardClipboard(platform::clipboard::Pasteboard& pasteboard, runtime::Executor& executor,
                      std::function<void()> postCopyKeystroke)
      : pasteboard_(pasteboard), executor_(executor), postCopyKeystroke_(std::move(postCopyKeystroke)) {}

  std::optional<std::string> readText() override { return pasteboard_.readText(); }
  bool replaceText(const std::string& text) override { return pasteboard_.writeText(text).ok(); }
  runtime::Task<ClipboardCapture> captureSelection(std::size_t limitBytes, std::function<bool()> isCurrent) override;

 private:
  platform::clipboard::Pasteboard& pasteboard_;
  runtime::Executor& executor_;
  std::function<void()> postCopyKeystroke_;
};

}  // namespace vesk::host
