// The keyboard thread's side of the focus: committed texts go only to the window that had it when
// they were received (XTestEventPoster.h and TextFocusBinding.h say why).

#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

#include "core/runtime/UTF8.h"
#include "platform/events/XTestEventPoster.h"

namespace vesk::platform::events {

bool XTestEventPoster::focusMovedOn() {
  // Counted before the look: every text counted was received before the focus it finds.
  const std::uint64_t received = textsReceived_.load();
  lookedFocus_ = rawFocus();
  const unsigned long focus = ping_.focusedClient(display_).value_or(XClientPing::Client{}).window;
  const std::optional<std::uint64_t> through = focusBinding_.look(focus, received);
  if (!through) return false;
  dropTextsReceivedThrough(*through, "focus_moved");
  return true;
}

unsigned long XTestEventPoster::rawFocus() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus;
}

void XTestEventPoster::dropTextsReceivedThrough(std::uint64_t receipt, const char* reason) {
  std::vector<std::size_t> dropped;
  {
    std::lock_guard lock(queueMutex_);
    for (auto it = queue_.begin(); it != queue_.end() && it->click == 0;) {
      if (it->event.text.empty() || it->receipt > receipt) {
        ++it;
        continue;
      }
      dropped.push_back(runtime::codePointsOfUTF16(it->event.text).size());
      queuedTextUnits_ -= std::min(queuedTextUnits_, it->event.text.size());
      it = queue_.erase(it);
    }
  }
  // Counts only: typed text is not for the log.
  for (const std::size_t count : dropped) {
    log_.error("committed_text_dropped reason=%{public}s typed=0 dropped=%{public}zu", reason, count);
  }
}

}  // namespace vesk::platform::events
