#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/Result.h"

namespace vesk::platform::clipboard {

// Why the clipboard could not be written.
enum class PasteboardError {
  unavailable,  // no display server or no way to own its clipboard
  refused,      // the server did not hand this process the clipboard; its content is unchanged
};

std::string_view pasteboardErrorName(PasteboardError error);

// What one read of the clipboard found.
struct PasteboardText {
  enum class Kind {
    text,      // `text` holds the clipboard's text, within the limit of the read
    none,      // no text: nothing on the clipboard, no text target, or an owner that did not answer
    tooLarge,  // text longer than the limit of the read
  };
  Kind kind = Kind::none;
  std::string text;  // `text` only

  static PasteboardText of(std::string text) { return {Kind::text, std::move(text)}; }
  static PasteboardText nothing() { return {Kind::none, {}}; }
  static PasteboardText oversized() { return {Kind::tooLarge, {}}; }
  friend bool operator==(const PasteboardText&, const PasteboardText&) = default;
};

// The desktop's clipboard as text. The content is never logged: it may be a password.
// Every method may be called from any thread; `readText` may wait a bounded time for the owner.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // Grows by at least one each time the clipboard gets a new owner or content (ours included).
  virtual std::uint64_t changeCount() = 0;
  // The clipboard's text when it holds at most `limitBytes` UTF-8 bytes of it; `tooLarge` past
  // that, without taking in more than the limit.
  virtual PasteboardText readText(std::size_t limitBytes) = 0;
  // Takes the clipboard with `text`. The old content stays until the new one is in place: a
  // failed write leaves the clipboard as it was.
  virtual runtime::Result<void, PasteboardError> writeText(std::string text) = 0;
};

}  // namespace vesk::platform::clipboard
