#pragma once

#include <mutex>

#include "core/runtime/ThreadAnnotations.h"
#include "platform/clipboard/Pasteboard.h"

namespace vesk::platform::clipboard {

// The clipboard's stand-in: text in memory, a change count that grows with every write (the
// host's or another application's), an injectable write failure and a read count.
class MemoryPasteboard final : public Pasteboard {
 public:
  std::uint64_t changeCount() override;
  PasteboardText readText(std::size_t limitBytes) override;
  runtime::Result<void, PasteboardError> writeText(std::string text) override;

  // Another application takes the clipboard; none leaves it without text.
  void setByAnotherApplication(std::optional<std::string> text);
  // The next writes fail with `error` (none: they succeed again).
  void failWrites(std::optional<PasteboardError> error);
  int readCount();

 private:
  std::mutex mutex_;
  std::uint64_t changeCount_ VESK_GUARDED_BY(mutex_) = 0;
  std::optional<std::string> text_ VESK_GUARDED_BY(mutex_);
  std::optional<PasteboardError> failure_ VESK_GUARDED_BY(mutex_);
  int reads_ VESK_GUARDED_BY(mutex_) = 0;
};

}  // namespace vesk::platform::clipboard
