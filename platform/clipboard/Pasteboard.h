#pragma once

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

// The desktop's clipboard as text. The content is never logged: it may be a password.
// Every method may be called from any thread; `readText` may wait a bounded time for the owner.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // Grows by at least one each time the clipboard gets a new owner or content (ours included).
  virtual std::uint64_t changeCount() = 0;
  // The clipboard's text; none when it holds no text or its owner does not answer in time.
  virtual std::optional<std::string> readText() = 0;
  // Takes the clipboard with `text`. The old content stays until the new one is in place: a
  // failed write leaves the clipboard as it was.
  virtual runtime::Result<void, PasteboardError> writeText(std::string text) = 0;
};

}  // namespace vesk::platform::clipboard
