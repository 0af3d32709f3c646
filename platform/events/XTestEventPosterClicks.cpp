// The keyboard thread's side of a click: the text it drops and the focus the next key waits for
// (XTestEventPoster.h says why).

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/runtime/UTF8.h"
#include "platform/events/XTestEventPoster.h"
#include "platform/events/XTopLevelWindows.h"

namespace vesk::platform::events {

namespace {

// How often keys after a click look whether the focus has settled.
constexpr std::chrono::milliseconds kClickedFocusCheckInterval(20);

bool isPress(const SyntheticEvent& event) {
  return event.type == EventType::leftMouseDown || event.type == EventType::rightMouseDown ||
         event.type == EventType::otherMouseDown;
}

}  // namespace

void XTestEventPoster::askWhereClickGoes(const SyntheticEvent& event) {
  if (!isPress(event)) return;
  // On the XCB side of the connection, so nothing here waits for the answers (the keyboard thread
  // reads them); Xlib's queued requests go out first, and the press after these.
  xcb_connection_t* xcb = XGetXCBConnection(display_);
  if (clickAsked_) {
    xcb_discard_reply(xcb, clickAsked_->first);
    xcb_discard_reply(xcb, clickAsked_->second);
  }
  const auto coordinate = [](double value) {
    return static_cast<std::int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
  };
  const xcb_window_t root = DefaultRootWindow(display_);
  const std::uint32_t focusAsked = xcb_get_input_focus(xcb).sequence;
  const std::uint32_t pointAsked =
      xcb_translate_coordinates(xcb, root, root, coordinate(event.x), coordinate(event.y)).sequence;
  clickAsked_.emplace(focusAsked, pointAsked);
}

void XTestEventPoster::queueClick(const SyntheticEvent& event) {
  if (!isPress(event) || !clickAsked_) return;
  const auto [focusAsked, pointAsked] = *clickAsked_;
  clickAsked_.reset();
  KeyboardWork click{event, 0, 0, focusAsked, pointAsked, connectionGeneration_};
  // Answers no one will read: XCB would keep them for good.
  bool unread = true;
  std::pair<std::uint32_t, std::uint32_t> unreadAsked{focusAsked, pointAsked};
  {
    std::lock_guard lock(queueMutex_);
    click.click = ++clicks_;
    if (!queue_.empty() && queue_.back().click != 0) {
      // Clicks with nothing between them: the last one says where the next key goes.
      KeyboardWork& last = queue_.back();
      unread = last.askedOn == connectionGeneration_;
      unreadAsked = {last.focusAsked, last.pointAsked};
      last = click;
    } else if (queue_.size() + releases_.size() < kMaximumQueuedItems) {
      queue_.push_back(click);
      ++clicksQueued_;
      unread = false;
    }
  }
  if (unread) {
    xcb_discard_reply(XGetXCBConnection(display_), unreadAsked.first);
    xcb_discard_reply(XGetXCBConnection(display_), unreadAsked.second);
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
    // The focus and the window at the point as the press found them: by now the click may have
    // opened a dialog or closed the window it landed in.
    std::optional<unsigned long> focus;
    std::optional<unsigned long> pressed;
    if (click.askedOn == connectionGeneration_) {
      xcb_connection_t* xcb = XGetXCBConnection(display_);
      xcb_generic_error_t* error = nullptr;
      if (auto* reply = xcb_get_input_focus_reply(xcb, xcb_get_input_focus_cookie_t{click.focusAsked}, &error)) {
        focus = reply->focus;
        std::free(reply);
      }
      std::free(error);
      error = nullptr;
      if (auto* reply = xcb_translate_coordinates_reply(xcb, xcb_translate_coordinates_cookie_t{click.pointAsked},
                                                        &error)) {
        pressed = reply->child;
        std::free(reply);
      }
      std::free(error);
    }
    resolved.focusAtPress = focus ? XTopLevelWindows::of(display_, *focus) : XTopLevelWindows::focused(display_);
    const auto coordinate = [](double value) { return static_cast<int>(std::lround(std::clamp(value, -1e6, 1e6))); };
    resolved.window = pressed ? XTopLevelWindows::clickTarget(display_, *pressed)
                              : XTopLevelWindows::at(display_, coordinate(click.event.x), coordinate(click.event.y));
    // The focus stays where it is after a click into the root window or a menu, into a window
    // that takes no focus (a dock, a panel, input refused), and on a desktop without a window
    // manager (nothing gives it on a click). A window that may take the focus itself gets a short
    // wait; one the click closed, the window manager's time to give the focus to another should
    // it have had it; any other, the window manager's time to give it the focus.
    if (resolved.window != 0 && XTopLevelWindows::windowManagerRuns(display_)) {
      if (!XTopLevelWindows::viewable(display_, resolved.window)) {
        resolved.wait = kClickFocusWait;
      } else if (const auto taking = XTopLevelWindows::focusTaking(display_, resolved.window);
                 taking != XTopLevelWindows::FocusTaking::never) {
        resolved.movesFocus = taking == XTopLevelWindows::FocusTaking::takes;
        resolved.wait = resolved.movesFocus ? std::chrono::milliseconds(kClickFocusWait) : kUnsureClickFocusWait;
      }
    }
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
  // A click that does not surely move the focus leaves the text alone: should the focus move all
  // the same, the text's binding to its window drops it then.
  if (!clicked.movesFocus || clicked.window == typingTopLevel) return false;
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
  awaitedFocus_.emplace(resolveClick(click), std::chrono::steady_clock::now());
}

bool XTestEventPoster::clickedFocusSettled(const ClickedTopLevel& clicked) {
  const unsigned long focus = XTopLevelWindows::focused(display_);
  if (focus == 0) return false;  // between two windows, or on one that is gone
  // In the clicked window, or moved anywhere else since the press: a dialog the click opened, the
  // window beneath one it closed, a window a taskbar activated.
  if (focus == clicked.window || focus != clicked.focusAtPress) return true;
  // The clicked window is gone (the click closed it): the focus will not go there.
  return !XTopLevelWindows::viewable(display_, clicked.window);
}

void XTestEventPoster::awaitClickedFocus() {
  if (!awaitedFocus_) return;
  const auto [clicked, since] = *awaitedFocus_;
  awaitedFocus_.reset();
  const std::uint64_t generation = textGeneration_.load();
  const auto deadline = since + clicked.wait;
  while (clicked.wait.count() > 0) {
    postWaitingReleases();
    {
      mutex_.handOverToWaiters();
      std::lock_guard lock(mutex_);
      if (!connected() || clickedFocusSettled(clicked)) break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      if (clicked.movesFocus) {
        log_.info("clicked_window_not_focused waited_ms=%{public}lld",
                  static_cast<long long>(clicked.wait.count()));
      }
      break;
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
  // The texts received since the click are for where the focus is now.
  mutex_.handOverToWaiters();
  std::lock_guard lock(mutex_);
  if (!connected()) return;
  const std::uint64_t received = textsReceived_.load();
  focusBinding_.rebind(ping_.focusedClient(display_).value_or(XClientPing::Client{}).window, received);
}

}  // namespace vesk::platform::events
