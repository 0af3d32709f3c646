#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/input/KeyboardTransition.h"

namespace vesk::input {

// The tablet side's queue of copy, cut and paste shortcuts given while operating the Mac. One
// operation is handed out at a time and the rest wait in arrival order, at most 16 outstanding.
// It tracks which state of the tablet's clipboard the Mac's clipboard holds, so that pasting
// content the Mac already has becomes a plain native paste key and only new tablet content is
// sent across as text.
//
// A revision is the caller's number for one state of the tablet's clipboard (for instance its
// change counter). `macSourceRevision` is the revision the Mac's clipboard holds once every
// admitted operation has run; `confirmedMacSourceRevision` counts only operations handed out
// (and, for a paste, succeeded).
//
// A plain value owned by one caller; it performs no input or output: the caller carries out
// each operation `beginNext` hands out and reports the outcome with `completeActive`.
class ClipboardShortcutQueue {
 public:
  // The result becomes the tablet's clipboard content, attributed for now to `padRevision`.
  struct Copy {
    std::int64_t padRevision = 0;
    friend bool operator==(const Copy&, const Copy&) = default;
  };
  // A shortcut key the caller presses on the Mac (6 C, 27 X, 25 V).
  struct NativeKey {
    HIDUsage usage = 0;
    friend bool operator==(const NativeKey&, const NativeKey&) = default;
  };
  // The tablet's clipboard text, to be placed on the Mac's clipboard and pasted there.
  struct PasteIPad {
    std::string text;
    friend bool operator==(const PasteIPad&, const PasteIPad&) = default;
  };
  using Operation = std::variant<Copy, NativeKey, PasteIPad>;

  enum class Admission { accepted, full, empty, tooLarge };

  static constexpr std::size_t kMaximumOutstanding = 16;
  static constexpr std::size_t kMaximumPasteBytes = 65'536;

  static constexpr HIDUsage kCopyUsage = 6;
  static constexpr HIDUsage kCutUsage = 27;
  static constexpr HIDUsage kPasteUsage = 25;

  using TextProvider = std::function<std::string()>;

  ClipboardShortcutQueue() = default;

  Admission enqueueCopy(std::int64_t padRevision);
  // Copy (6) and cut (27) replace the Mac's clipboard and so take `padRevision` as its source.
  Admission enqueueNativeKey(HIDUsage usage, std::int64_t padRevision);
  // When the Mac already holds `padRevision`, queues a native paste key without calling
  // `textProvider`; otherwise calls it once and queues its text (UTF-8, 1 to 65,536 bytes).
  Admission enqueuePaste(std::int64_t padRevision, const TextProvider& textProvider);

  std::optional<Operation> activeOperation() const;
  // Waiting operations plus the active one.
  std::size_t pendingCount() const { return waiting_.size() + (activeEntry_ ? 1 : 0); }

  // Hands out the oldest waiting operation; none while one is active or nothing waits.
  std::optional<Operation> beginNext();
  bool isActiveCopy(std::int64_t padRevision) const;
  // The active copy's result has become the tablet's clipboard at `newRevision`: every
  // reference to `oldRevision` outside the active entry moves to it.
  void rebaseActiveCopy(std::int64_t oldRevision, std::int64_t newRevision);
  // A failure drops every waiting operation and falls back to the confirmed revision.
  void completeActive(bool succeeded);
  // The caller knows that the Mac's clipboard holds tablet revision `revision`.
  void markSynchronized(std::int64_t revision);
  // A failed completion, also valid when nothing is active.
  void cancelAll();
  void reset();

  std::optional<std::int64_t> macSourceRevision() const { return macSourceRevision_; }
  std::optional<std::int64_t> confirmedMacSourceRevision() const { return confirmedMacSourceRevision_; }

 private:
  struct Entry {
    Operation operation;
    // The revision the Mac's clipboard holds once this operation has run; present only for
    // operations that change the Mac's clipboard.
    std::optional<std::int64_t> sourceRevision;
  };

  bool isFull() const;
  void dropAfterFailure();

  std::deque<Entry> waiting_;
  std::optional<Entry> activeEntry_;
  std::optional<std::int64_t> macSourceRevision_;
  std::optional<std::int64_t> confirmedMacSourceRevision_;
};

}  // namespace vesk::input
