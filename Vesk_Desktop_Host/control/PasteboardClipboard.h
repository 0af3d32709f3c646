#pragma once

#include <chrono>
#include <functional>
#include <memory>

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
// The pasteboard's text is read on `readExecutor`, never on the main thread: reading asks the
// clipboard's owner, another application that may answer slowly or never. A check that finds
// the count moved starts one read and waits for it only until the next check is due; the read
// goes on meanwhile, and a new one starts only once it has ended. So the whole copy answers
// within its 40 waits (plus one, for a read still running at the last check) whatever the owner
// does, and the main thread goes on with input and signaling all along.
//
// Writing the tablet's text runs on `readExecutor` too, never on the main thread: the display
// server may not answer (it is stopped, or busy). The main thread waits for no answer: the write
// suspends for at most `kWriteBudget` and is then a failure; a write that has not started by
// then never starts, and one that started has the pasteboard's own bound, within which it either
// takes the clipboard or leaves it as it was, so a write answered as failed does not land later.
//
// Thread: main thread; the waits run on `executor`'s clock.
class PasteboardClipboard final : public HostClipboard {
 public:
  static constexpr std::chrono::milliseconds kPollPeriod{25};
  static constexpr int kMaximumWaits = 40;
  // How long a write may take from the request to the pasteboard's verdict, waits behind a read
  // still running included.
  static constexpr std::chrono::milliseconds kWriteBudget{1500};

  // `pasteboard`, `executor` and `readExecutor` are borrowed and outlive this object, and
  // `readExecutor` runs no job of this object after its own end (a serial queue that is
  // destroyed first); it is where the pasteboard is read and written. `postCopyKeystroke` posts the desktop's copy shortcut under the
  // injector's keyboard lock.
  PasteboardClipboard(platform::clipboard::Pasteboard& pasteboard, runtime::Executor& executor,
                      runtime::Executor& readExecutor, std::function<void()> postCopyKeystroke)
      : pasteboard_(pasteboard),
        executor_(executor),
        readExecutor_(readExecutor),
        postCopyKeystroke_(std::move(postCopyKeystroke)) {}

  runtime::Task<ClipboardCapture> readText(std::size_t limitBytes) override;
  runtime::Task<bool> replaceText(std::string text) override;
  runtime::Task<ClipboardCapture> captureSelection(std::size_t limitBytes, std::function<bool()> isCurrent) override;

 private:
  struct Read;
  enum class Wake { read, due, cancelled };

  // Starts one read of the pasteboard, of at most `limitBytes`, on the read executor.
  std::shared_ptr<Read> startRead(std::size_t limitBytes);
  // Waits until `read` (when there is one) has ended or `dueMicros` (when given) has come on the
  // executor's clock, whichever is first.
  runtime::Task<Wake> waitForReadOrTime(std::shared_ptr<Read> read, std::optional<runtime::Micros> dueMicros);

  platform::clipboard::Pasteboard& pasteboard_;
  runtime::Executor& executor_;
  runtime::Executor& readExecutor_;
  std::function<void()> postCopyKeystroke_;
};

}  // namespace vesk::host
