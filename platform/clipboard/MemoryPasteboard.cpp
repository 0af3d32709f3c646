/*
 * Names pasteboard errors and keeps an in-memory clipboard whose methods each hold one mutex
 * throughout, so text and change count move together.
 */
#include "platform/clipboard/MemoryPasteboard.h"

namespace vesk::platform::clipboard {

std::string_view pasteboardErrorName(PasteboardError error) {
  switch (error) {
    case PasteboardError::unavailable:
      return "unavailable";
    case PasteboardError::refused:
      return "refused";
  }
  return "unknown";
}

std::uint64_t MemoryPasteboard::changeCount() {
  std::lock_guard lock(mutex_);
  return changeCount_;
}

// Counts the read first, so empty and oversized ones count too. The limit is inclusive: "hello"
// passes with 5 and is oversized with 4.
PasteboardText MemoryPasteboard::readText(std::size_t limitBytes) {
  std::lock_guard lock(mutex_);
  ++reads_;
  if (!text_) return PasteboardText::nothing();
  if (text_->size() > limitBytes) return PasteboardText::oversized();
  return PasteboardText::of(*text_);
}

// An injected failure returns before text or count is touched, and stays set for later writes.
runtime::Result<void, PasteboardError> MemoryPasteboard::writeText(std::string text) {
  std::lock_guard lock(mutex_);
  if (failure_) return runtime::fail(*failure_);
  text_ = std::move(text);
  ++changeCount_;
  return {};
}

// Bypasses the injected failure and counts a change even for none or identical text.
void MemoryPasteboard::setByAnotherApplication(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
  ++changeCount_;
}

void MemoryPasteboard::failWrites(std::optional<PasteboardError> error) {
  std::lock_guard lock(mutex_);
  failure_ = error;
}

int MemoryPasteboard::readCount() {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace vesk::platform::clipboard
