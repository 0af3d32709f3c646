/*
 * Turns a start failure's reason into the texts of its window: fixed wording is copied, and the
 * reason is shortened first and escaped second.
 */
#include "Vesk_Desktop_Host/ui/HostStartFailureContent.h"

#include <algorithm>

#include "core/runtime/TerminalSafeText.h"
#include "core/runtime/UTF8.h"

namespace vesk::host::ui {

HostStartFailureContent HostStartFailureContent::make(std::string_view reason) {
  HostStartFailureContent content;
  content.windowTitle = kWindowTitle;
  content.title = kTitle;
  content.message = kMessage;
  content.closeTitle = kCloseTitle;
  // The reason names a path, which may hold anything a file name can.
  std::size_t kept = 0;
  // Steps by whole characters, counting at least one byte to keep moving. At 2047 kept bytes a
  // three-byte character would reach 2050, so the cut stays at 2047.
  while (kept < reason.size() && kept < kMaximumDetailBytes) {
    const std::size_t length = std::max<std::size_t>(1, runtime::utf8SequenceLength(reason, kept));
    if (kept + length > kMaximumDetailBytes) break;
    kept += length;
  }
  content.detail = runtime::terminalSafeText(reason.substr(0, kept));
  if (kept < reason.size()) content.detail += "\u2026";
  return content;
}

}  // namespace vesk::host::ui
