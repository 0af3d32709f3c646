// The keyboard thread's side of a click: the text it drops and the focus the next key waits for
// (XTestEventPoster.h says why).

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include "core/runtime/UTF8.h"
#include "platform/events/XTestEventPoster.h"
#include "platform/events/XTopLevelWindows.h"

namespace vesk::platform::events {

namespace {

// How often keys after a click look whether the focus has reached the clicked window.
constexpr std::chrono::milliseconds kClickedFocusCheckInterval(20);

}  // namespace

void XTestEventPoster::queueClick(const SyntheticEvent& event) {
  {
    std::lock_guard lock(queueMutex_);
    ++clicks_;
    if (!queue_.empty() && queue_.back().click != 0) {
      // Clicks with nothing between them: the last one says where the next key goes.
      queue_.back() = KeyboardWork{event, clicks_};
    } else if (queue_.size() + releases_.size() < kMaximumQueuedItems) {
      queue_.push_back(KeyboardWork{event, clicks_});
      ++clicksQueued_;
    }
  }
  queueWake_.notify_all();
}

XTestEventPoster::ClickedTopLevel XTestEventPoster::resolveClick(const KeyboardWork& click) {
  if (resolvedClick_ && resolvedClick_->click == click.click) return *resolvedClick_;
  ClickedTopLevel resolved{click.click};
  {
    mutex_.handOverToWaiters();
    std::lock_guard lock(mutex_);
    if (!connected()) return resolved;
    const auto coordinate = [](double value) { return static_cast<int>(std::lround(std::clamp(value, -1e6, 1e6))); };
    resolved.window = XTopLevelWindows::at(display_, coordinate(click.event.x), coordinate(click.event.y));
    resolved.takesFocus = XTopLevelWindows::takesFocus(display_, resolved.window);
  }
  resolvedClick_ = resolved;
  return resolved;
}

bool XTestEventPoster::clickedElsewhere(unsigned long typingTopLevel) {
  // Unknown: keys go to the window under the pointer, which the click itself decides.
  if (typingTopLevel == 0 || clicksQueued_.load() == 0) return false;
  std::optional<KeyboardWork> click;
  {
    std::lock_guard lock(queueMutex_);
    const auto first = std::find_if(queue_.begin(), queue_.end(), [](const KeyboardWork& work) { return work.click != 0; });
    if (first == queue_.end()) return false;
    click = *first;
  }
  const ClickedTopLevel clicked = resolveClick(*click);
  if (clicked.window == 0 || clicked.window == typingTopLevel) return false;
  // The texts queued before that click were meant for the window the user has just left.
  std::vector<std::size_t> droppedTexts;
  {
    std::lock_guard lock(queueMutex_);
    for (auto it = queue_.begin(); it != queue_.end() && it->click != click->click;) {
      if (it->event.text.empty()) {
        ++it;
        continue;
      }
      droppedTexts.push_back(runtime::codePointsOfUTF16(it->event.text).size());
      queuedTextUnits_ -= std::min(queuedTextUnits_, it->event.text.size());
      it = queue_.erase(it);
    }
  }
  // Counts only: typed text is not for the log.
  for (const std::size_t count : droppedTexts) {
    log_.error("committed_text_dropped reason=click_moved_on typed=0 dropped=%{public}zu", count);
  }
  return true;
}

void XTestEventPoster::followClick(const KeyboardWork& click) {
  const ClickedTopLevel clicked = resolveClick(click);
  awaitedFocus_.reset();
  if (clicked.window != 0 && clicked.takesFocus) {
    awaitedFocus_.emplace(clicked.window, std::chrono::steady_clock::now() + kClickFocusWait);
  }
}

void XTestEventPoster::awaitClickedFocus() {
  if (!awaitedFocus_) return;
  const auto [window, deadline] = *awaitedFocus_;
  awaitedFocus_.reset();
  const std::uint64_t generation = textGeneration_.load();
  for (;;) {
    postWaitingReleases();
    {
      mutex_.handOverToWaiters();
      std::lock_guard lock(mutex_);
      if (!connected() || XTopLevelWindows::focused(display_) == window) return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      log_.info("clicked_window_not_focused waited_ms=%{public}lld",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(kClickFocusWait).count()));
      return;
    }
    std::unique_lock lock(queueMutex_);
    // The session's end (or its dropped text) ends the wait at once; a release is posted at once.
    if (queueWake_.wait_for(lock, kClickedFocusCheckInterval, [&] {
          return stopping_ || textGeneration_.load() != generation || !releases_.empty();
        }) &&
        (stopping_ || textGeneration_.load() != generation)) {
      return;
    }
  }
}

}  // namespace vesk::platform::events
