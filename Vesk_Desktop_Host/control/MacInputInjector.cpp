/*
 * Turns key, text, pointer, scroll and gesture requests into synthetic events for the EventPoster,
 * and remembers what is held so that it can be released later. keyboardMutex_ guards the held
 * keys, their layouts and their leases, and pointerMutex_ guards the button state. The two are
 * taken one after the other and not nested: pointer actions are planned under pointerMutex_, which
 * is let go before injectPointer reads the held keys for its modifier flags. A native hold ends by
 * its key-up, by a lease that runs out, which a repeating timer checks, or by releaseAllInputs.
 */
#include "Vesk_Desktop_Host/control/MacInputInjector.h"

#include <cmath>
#include <limits>

#include "Vesk_Desktop_Host/control/DockSwipeRecord.h"
#include "Vesk_Desktop_Host/control/SystemShortcutResolver.h"
#include "core/input/HIDUsages.h"
#include "core/input/JISKeyboardMap.h"
#include "core/input/KeyInjectionPlanners.h"
#include "core/input/KeyboardModifierProjection.h"

namespace vesk::host {

using input::HIDUsage;
using input::HIDUsageSet;
using input::PointerButton;
using input::PointerInjectionAction;
using input::RemoteKeyboardLayout;
namespace EventField = platform::events::EventField;
using platform::events::EventTap;
using platform::events::EventType;
using platform::events::SyntheticEvent;

namespace {

// The arrow keys have neighbouring virtual key codes: 123 left, 124 right, 125 down, 126 up.
bool isArrowKey(std::uint16_t virtualKey) { return virtualKey >= 123 && virtualKey <= 126; }

// Truncation toward zero into the signed 32-bit range; values beyond it saturate.
std::int32_t saturatingTruncate(double value) {
  // For example -2.7 gives -2 and 3e9 gives 2147483647. NaN must be kept out by the caller, since
  // it passes both comparisons and casting it is undefined; injectScroll checks for that first.
  const double t = std::trunc(value);
  if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(t);
}

SyntheticEvent keyboardEvent(std::uint16_t virtualKey, bool isDown, std::uint64_t flags, EventTap tap) {
  SyntheticEvent event;
  event.type = isDown ? EventType::keyDown : EventType::keyUp;
  event.tap = tap;
  event.virtualKey = virtualKey;
  event.flags = flags;
  // Starts as not repeating; postKey overwrites it when the key repeats.
  event.integerFields[EventField::keyboardAutorepeat] = 0;
  return event;
}

EventType mouseEventType(const PointerInjectionAction& action) {
  using Kind = PointerInjectionAction::Kind;
  switch (action.kind) {
    case Kind::button:
      switch (action.button) {
        case PointerButton::primary:
          return action.isDown ? EventType::leftMouseDown : EventType::leftMouseUp;
        case PointerButton::secondary:
          return action.isDown ? EventType::rightMouseDown : EventType::rightMouseUp;
        case PointerButton::middle:
          return action.isDown ? EventType::otherMouseDown : EventType::otherMouseUp;
      }
      break;
    case Kind::drag:
      switch (action.button) {
        case PointerButton::primary:
          return EventType::leftMouseDragged;
        case PointerButton::secondary:
          return EventType::rightMouseDragged;
        case PointerButton::middle:
          return EventType::otherMouseDragged;
      }
      break;
    case Kind::move:
      break;
  }
  // Moves end here, and so does a button or drag action whose button is none of the three.
  return EventType::mouseMoved;
}

}  // namespace

std::shared_ptr<MacInputInjector> MacInputInjector::create(platform::events::EventPoster& poster,
                                                           const runtime::Clock& uptime,
                                                           runtime::SerialQueue& holdExpiryQueue, Options options) {
  std::shared_ptr<MacInputInjector> injector(new MacInputInjector(poster, uptime, holdExpiryQueue, options));
  // The timer needs weak_from_this, which works only once a shared_ptr owns the object. That is
  // why it starts here and not in the constructor.
  injector->startHoldTimer();
  return injector;
}

MacInputInjector::MacInputInjector(platform::events::EventPoster& poster, const runtime::Clock& uptime,
                                   runtime::SerialQueue& holdExpiryQueue, Options options)
    : poster_(poster), uptime_(uptime), holdExpiryQueue_(holdExpiryQueue), options_(options) {}

MacInputInjector::~MacInputInjector() {
  if (holdTimer_ != 0) holdExpiryQueue_.cancel(holdTimer_);
}

void MacInputInjector::startHoldTimer() {
  // A strong pointer in the callback would keep the injector alive for as long as the timer runs,
  // and the destructor that cancels the timer would not be reached.
  std::weak_ptr<MacInputInjector> weak = weak_from_this();
  holdTimer_ = holdExpiryQueue_.postRepeating(kHoldExpiryInterval, std::chrono::microseconds(0), [weak] {
    if (auto self = weak.lock()) self->expireHolds();
  });
}

RemoteKeyboardLayout MacInputInjector::layoutOf(HIDUsage usage) const {
  const auto it = heldLayouts_.find(usage);
  // Keys pressed by postCommandShortcutLocked are held without a recorded layout. They fall back
  // to JIS, the layout that function posts them with.
  return it == heldLayouts_.end() ? RemoteKeyboardLayout::jis : it->second;
}

// Posts one key transition, with modifier flags computed from baseFlags, the held set passed in
// and the transition itself. False means either that the layout has no key code for the usage or
// that the poster refused. It changes no records, so each caller updates them according to the
// result.
bool MacInputInjector::postKey(HIDUsage usage, bool isDown, std::uint32_t baseFlags, RemoteKeyboardLayout layout,
                               bool autorepeat, const HIDUsageSet& held) {
  const auto virtualKey = input::virtualKeyCode(layout, usage);
  if (!virtualKey) return false;
  const std::uint32_t flags = input::KeyboardModifierProjection::eventFlags(baseFlags, held, {usage, isDown});
  SyntheticEvent event = keyboardEvent(*virtualKey, isDown, flags, EventTap::session);
  // Window systems that take keys by position get the key the layout makes of the usage.
  event.hidUsage = input::positionUsage(layout, usage);
  event.integerFields[EventField::keyboardAutorepeat] = autorepeat ? 1 : 0;
  event.integerFields[EventField::keyboardType] = input::keyboardType(layout);
  return poster_.post(event);
}

// Removes the key from all the keyboard records together, so none of them keeps a key the others
// have dropped. The caller holds keyboardMutex_.
void MacInputInjector::forgetHeldKey(HIDUsage usage) {
  heldKeyboardUsages_.erase(usage);
  nativeHoldUsages_.erase(usage);
  heldLayouts_.erase(usage);
  holdLease_.release(usage);
}

// Takes one of three ways. A holdState of 2 only renews the lease and posts nothing; a holdState
// of 1, or a key already held natively, posts a single transition under a lease; everything else
// goes through the planner, which may turn one message into several transitions.
void MacInputInjector::injectKey(std::uint32_t hidUsage, bool isDown, bool isRepeat, std::uint32_t modifierBits,
                                 RemoteKeyboardLayout layout, std::uint32_t holdState) {
  // Only the low 16 bits count: 0x00070004 becomes 0x0004.
  const auto usage = static_cast<HIDUsage>(hidUsage & 0xffff);
  std::lock_guard lock(keyboardMutex_);
  if (!input::RemoteKeyboardInputPolicy::shouldInject(usage)) return;
  const runtime::Micros now = uptime_.nowMicros();
  if (holdState == 2) {
    holdLease_.renew(usage, now);
    return;
  }
  // A held key keeps the layout it was pressed with. If the layout changed in between, the key-up
  // could otherwise name another key code and leave the first key down.
  if (const auto recorded = heldLayouts_.find(usage); recorded != heldLayouts_.end()) layout = recorded->second;

  // The second test sends the key-up of a native hold this way even when its message does not
  // carry holdState 1.
  if (holdState == 1 || nativeHoldUsages_.contains(usage)) {
    const bool alreadyNative = nativeHoldUsages_.contains(usage);
    if (isDown) {
      // The cap applies to new holds only, so repeats and key-ups of existing holds still pass
      // when it is reached.
      if (!alreadyNative && nativeHoldUsages_.size() >= kMaximumNativeHolds) return;
      // Drops a repeat for a key that is not held natively, and a second press of one that is.
      if (isRepeat ? !alreadyNative : alreadyNative) return;
    }
    // A failed post leaves the records alone. A key-up that did not go out therefore keeps the key
    // and its lease, and expireHolds or a later key-up can still lift it.
    if (!postKey(usage, isDown, modifierBits, layout, isRepeat, heldKeyboardUsages_)) return;
    if (isDown) {
      heldKeyboardUsages_.insert(usage);
      nativeHoldUsages_.insert(usage);
      heldLayouts_[usage] = layout;
      // Repeats come through here too, so each one posted starts the lease afresh.
      holdLease_.hold(usage, now);
    } else {
      forgetHeldKey(usage);
    }
    return;
  }

  // The transitions of one message take their flags from this copy, the state before the message,
  // and not from each other.
  const HIDUsageSet heldBefore = heldKeyboardUsages_;
  const bool isHeld = heldBefore.contains(usage);
  HIDUsageSet postedDown;  // pressed in the window system by this call and not released yet
  for (const auto& transition : input::RemoteKeyInjectionPlanner::transitions(usage, isDown, isRepeat, isHeld)) {
    if (!postKey(transition.hidUsage, transition.isDown, modifierBits, layout, false, heldBefore)) {
      // A tap whose key-up failed leaves its key down: recorded, release-all lifts it.
      for (const HIDUsage down : postedDown) {
        heldKeyboardUsages_.insert(down);
        heldLayouts_[down] = layout;
      }
      return;
    }
    if (transition.isDown) {
      postedDown.insert(transition.hidUsage);
    } else {
      postedDown.erase(transition.hidUsage);
    }
  }
  // A repeat leaves the held records as they were, whatever taps it posted.
  if (isRepeat) return;
  if (isDown) {
    heldKeyboardUsages_.insert(usage);
    heldLayouts_[usage] = layout;
  } else {
    heldKeyboardUsages_.erase(usage);
    heldLayouts_.erase(usage);
  }
}

// Sends the text on a key-down and a key-up with key code 0. The flags are 0, so modifiers held at
// the moment are not added to the text events.
void MacInputInjector::injectText(const std::u16string& text) {
  std::lock_guard lock(keyboardMutex_);
  for (const bool down : {true, false}) {
    SyntheticEvent event = keyboardEvent(0, down, 0, EventTap::session);
    event.text = text;
    poster_.post(event);
  }
}

// Called by the timer on holdExpiryQueue_, hence the lock. Lifts the keys whose lease ran out; one
// whose release does not post stays in heldKeyboardUsages_, so that releaseAllInputs tries it
// again.
void MacInputInjector::expireHolds() {
  std::lock_guard lock(keyboardMutex_);
  for (const HIDUsage usage : holdLease_.expire(uptime_.nowMicros())) {
    const RemoteKeyboardLayout layout = layoutOf(usage);
    if (postKey(usage, false, 0, layout, false, heldKeyboardUsages_)) heldKeyboardUsages_.erase(usage);
    nativeHoldUsages_.erase(usage);
    heldLayouts_.erase(usage);
  }
}

void MacInputInjector::releaseAllInputs() {
  // Text the session committed and the poster has not typed yet ends with the session, before
  // the held keys go up (their releases do not wait behind it).
  poster_.discardQueuedText();
  input::PointerInjectionActions buttonUps;
  {
    std::lock_guard lock(pointerMutex_);
    // Planned in a scope of its own, because injectPointer below takes keyboardMutex_ and should
    // not do so under this lock.
    buttonUps = pointerState_.releaseAll();
  }
  // The pointer's location is asked of the window system only when a button goes up there.
  if (!buttonUps.empty()) {
    const auto location = poster_.pointerLocation().value_or(platform::events::EventLocation{});
    // Buttons go up before the keys, so their events still carry the modifiers that are held.
    injectPointer(buttonUps, location.x, location.y);
  }

  std::lock_guard lock(keyboardMutex_);
  // Loops over a copy because the loop erases from the live set. Since the live set shrinks, the
  // release of a later key no longer carries a modifier that has already gone up.
  const HIDUsageSet held = heldKeyboardUsages_;
  HIDUsageSet stillDown;
  for (const HIDUsage usage : held) {
    if (postKey(usage, false, 0, layoutOf(usage), false, heldKeyboardUsages_)) {
      heldKeyboardUsages_.erase(usage);
    } else {
      stillDown.insert(usage);
    }
  }
  holdLease_.removeAll();
  // A key whose release did not post is still down in the window system: keep it, so that
  // the next release (or its own up message) tries again.
  for (auto it = nativeHoldUsages_.begin(); it != nativeHoldUsages_.end();) {
    it = stillDown.contains(*it) ? std::next(it) : nativeHoldUsages_.erase(it);
  }
  for (auto it = heldLayouts_.begin(); it != heldLayouts_.end();) {
    it = stillDown.contains(it->first) ? std::next(it) : heldLayouts_.erase(it);
  }
  heldKeyboardUsages_ = stillDown;
}

// Forgets the button state without posting anything. Lifting the buttons is left to
// releaseAllInputs.
void MacInputInjector::resetPointerState() {
  std::lock_guard lock(pointerMutex_);
  pointerState_.reset();
}

void MacInputInjector::postCommandShortcut(HIDUsage hidUsage) {
  std::lock_guard lock(keyboardMutex_);
  postCommandShortcutLocked(hidUsage);
}

void MacInputInjector::useControlForClipboardShortcuts() {
  // Locked because postCommandShortcutLocked reads the flag under the same mutex.
  std::lock_guard lock(keyboardMutex_);
  clipboardShortcutsUseControl_ = true;
}

// The caller holds keyboardMutex_, which is not taken again here. The planner gets both the left
// and the right key as the shortcut's modifier, and the left one as the key to press.
void MacInputInjector::postCommandShortcutLocked(HIDUsage hidUsage) {
  using namespace input::HIDUsages;
  const HIDUsageSet modifiers = clipboardShortcutsUseControl_ ? HIDUsageSet{leftControl, rightControl}
                                                              : HIDUsageSet{leftCommand, rightCommand};
  const HIDUsage pressed = clipboardShortcutsUseControl_ ? leftControl : leftCommand;
  const auto transitions =
      input::KeyboardChordInjectionPlanner::transitions(hidUsage, modifiers, pressed, heldKeyboardUsages_, false);
  for (const auto& transition : transitions) {
    const auto virtualKey = input::JISKeyboardMap::virtualKeyCode(transition.hidUsage);
    if (!virtualKey) continue;
    // Unlike injectKey, this uses the live set, which is updated after each posted transition.
    // Once the modifier's key-down is posted, the letter that follows carries its flag.
    const std::uint32_t flags = input::KeyboardModifierProjection::eventFlags(0, heldKeyboardUsages_, transition);
    SyntheticEvent event = keyboardEvent(*virtualKey, transition.isDown, flags, EventTap::session);
    // No position: a shortcut means its letter, wherever the layout puts it.
    event.integerFields[EventField::keyboardType] = input::keyboardType(RemoteKeyboardLayout::jis);
    // A refused transition is left out of the records and the loop goes on, so that later key-ups
    // still get their chance.
    if (!poster_.post(event)) continue;
    if (transition.isDown) {
      heldKeyboardUsages_.insert(transition.hidUsage);
    } else {
      heldKeyboardUsages_.erase(transition.hidUsage);
    }
  }
}

void MacInputInjector::injectPointerButton(std::uint64_t sequence, PointerButton button, bool isDown,
                                           std::uint32_t clickCount, double x, double y) {
  input::PointerInjectionActions actions;
  {
    std::lock_guard lock(pointerMutex_);
    actions = pointerState_.planButton(sequence, button, isDown, clickCount);
  }
  // Called outside the scope above, with pointerMutex_ already released.
  injectPointer(actions, x, y);
}

void MacInputInjector::injectPointerMotion(std::uint64_t sequence, std::optional<std::uint32_t> buttonMask, double x,
                                           double y) {
  input::PointerInjectionActions actions;
  {
    std::lock_guard lock(pointerMutex_);
    actions = pointerState_.planUpdate(sequence, buttonMask);
  }
  injectPointer(actions, x, y);
}

// Posts the planned actions at one location. The modifier flags are read once, so the events of
// one batch agree even if a key changes meanwhile, and keyboardMutex_ is free again before the
// first post.
void MacInputInjector::injectPointer(const input::PointerInjectionActions& actions, double x, double y) {
  if (actions.empty()) return;
  std::uint64_t flags = 0;
  {
    std::lock_guard lock(keyboardMutex_);
    flags = input::PointerModifierProjection::eventFlags(heldKeyboardUsages_);
  }
  for (const PointerInjectionAction& action : actions) {
    SyntheticEvent event;
    event.type = mouseEventType(action);
    event.tap = EventTap::hid;
    event.x = x;
    event.y = y;
    event.flags = flags;
    if (action.kind == PointerInjectionAction::Kind::button) {
      event.integerFields[EventField::mouseClickState] = action.clickCount;
    }
    poster_.post(event);
  }
}

void MacInputInjector::injectScroll(input::RemoteScrollPhase phase, bool isContinuous, double deltaX, double deltaY) {
  // One NaN or infinite delta drops the whole event, and saturatingTruncate depends on that.
  if (!std::isfinite(deltaX) || !std::isfinite(deltaY)) return;
  // The whole-number fields lose the fraction and the fixed-point fields keep it: a delta of 0.6
  // gives a wheel value of 0 but still 0.6 in the double field.
  const std::int32_t iy = saturatingTruncate(deltaY);
  const std::int32_t ix = saturatingTruncate(deltaX);
  SyntheticEvent event;
  event.type = EventType::scrollWheel;
  event.tap = EventTap::hid;
  event.wheel1 = iy;
  event.wheel2 = ix;
  event.doubleFields[EventField::scrollFixedPointDeltaAxis1] = deltaY;
  event.doubleFields[EventField::scrollFixedPointDeltaAxis2] = deltaX;
  event.integerFields[EventField::scrollPointDeltaAxis1] = iy;
  event.integerFields[EventField::scrollPointDeltaAxis2] = ix;
  event.integerFields[EventField::scrollIsContinuous] = isContinuous ? 1 : 0;
  // At most one of the two phases is set, because a scroll is either led by the fingers or running
  // on by momentum. The legacy phase leaves both at 0, and both fields are written in any case.
  std::int64_t scrollPhase = 0;
  std::int64_t momentumPhase = 0;
  switch (phase) {
    case input::RemoteScrollPhase::legacy:
      break;
    case input::RemoteScrollPhase::began:
      scrollPhase = 1;
      break;
    case input::RemoteScrollPhase::changed:
      scrollPhase = 2;
      break;
    case input::RemoteScrollPhase::ended:
      scrollPhase = 4;
      break;
    case input::RemoteScrollPhase::cancelled:
      scrollPhase = 8;
      break;
    case input::RemoteScrollPhase::momentumBegan:
      momentumPhase = 1;
      break;
    case input::RemoteScrollPhase::momentumChanged:
      momentumPhase = 2;
      break;
    case input::RemoteScrollPhase::momentumEnded:
      momentumPhase = 3;
      break;
  }
  event.integerFields[EventField::scrollPhase] = scrollPhase;
  event.integerFields[EventField::scrollMomentumPhase] = momentumPhase;
  poster_.post(event);
}

// Posts the given shortcut if there is one, and otherwise the gesture's default arrow key. Neither
// way touches the held keys, because each key goes down and up within the call.
void MacInputInjector::postSystemGesture(input::MacSystemGesture gesture,
                                         std::optional<input::MacSystemShortcut> shortcut) {
  std::lock_guard lock(keyboardMutex_);
  if (shortcut) {
    // Arrow keys get 0xA00000 on top of the shortcut's own bits. With modifier bits 0x40000 that
    // makes 0xA40000, the value the default arrow below is posted with.
    const std::uint64_t flags = shortcut->modifierBits | (isArrowKey(shortcut->virtualKey) ? 0xA00000u : 0u);
    for (const bool down : {true, false}) {
      // The window manager takes the shortcut; the focused window must see none of its modifiers.
      SyntheticEvent event = keyboardEvent(shortcut->virtualKey, down, flags, EventTap::hid);
      event.flagsAsStateOnly = true;
      poster_.post(event);
    }
    return;
  }
  const auto transitions = input::KeyboardSystemGestureInjectionPlanner::transitions(input::defaultArrowUsage(gesture));
  long posted = 0;
  for (const auto& transition : transitions) {
    const auto virtualKey = input::JISKeyboardMap::virtualKeyCode(transition.hidUsage);
    // Transitions of keys other than arrows are not posted, since the fixed flags below stand in
    // for the modifier. The expected count in the log is the planner's full number, skipped ones
    // included.
    if (!virtualKey || !isArrowKey(*virtualKey)) continue;
    SyntheticEvent event = keyboardEvent(*virtualKey, transition.isDown, 0xA40000, EventTap::hid);
    event.flagsAsStateOnly = true;
    if (poster_.post(event)) ++posted;
  }
  log_.info("system_gesture_posted posted=%{public}ld expected=%{public}ld", posted,
            static_cast<long>(transitions.size()));
}

// Refuses while any key is held, so that the shortcut is not mixed with keys that are already
// down. True means the events were built and handed to the poster, whose own results are not
// looked at.
bool MacInputInjector::postDesktopShortcut(std::uint16_t virtualKey, std::uint64_t modifierBits) {
  std::lock_guard lock(keyboardMutex_);
  if (!heldKeyboardUsages_.empty()) return false;
  auto events = desktopShortcutKeyEvents(virtualKey, modifierBits);
  if (!events) return false;
  for (auto& event : *events) {
    event.tap = EventTap::hid;
    poster_.post(event);
  }
  return true;
}

// The sign of steps gives the direction and its size the number of swipes, from 1 to 16. Zero, a
// held key, a location that is not finite or an unknown format version returns false before
// anything is posted.
bool MacInputInjector::postFastSwipe(int steps, double x, double y) {
  std::lock_guard lock(keyboardMutex_);
  if (!heldKeyboardUsages_.empty() || steps == 0 || steps > 16 || steps < -16) return false;
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  const auto gestureEvent = [&](std::int64_t type) {
    SyntheticEvent event;
    event.type = EventType::null;
    event.tap = EventTap::session;
    event.x = x;
    event.y = y;
    event.integerFields[EventField::gestureEventType] = type;
    return event;
  };
  std::vector<SyntheticEvent> events;
  // The range check above has already run, so the negation cannot overflow.
  const int count = steps < 0 ? -steps : steps;
  if (options_.gestureFormatVersion == 26) {
    // This format sends two events a step, phases 1 and 4, so 3 steps make 6 events. Progress has
    // the sign of steps.
    const double d = steps > 0 ? 1.0 : -1.0;
    for (int step = 0; step < count; ++step) {
      for (const std::int64_t phase : {1, 4}) {
        SyntheticEvent event = gestureEvent(30);
        event.integerFields[EventField::gestureHIDType] = 23;
        event.integerFields[EventField::gestureSwipeMotion] = 1;
        event.doubleFields[EventField::gestureSwipeProgress] = d;
        event.doubleFields[EventField::gestureSwipeVelocityY] = d * 9999;
        event.integerFields[EventField::gesturePhase] = phase;
        events.push_back(std::move(event));
      }
    }
  } else if (options_.gestureFormatVersion == 27) {
    // The sign is the reverse of the one for version 26: positive steps give -1.0 here.
    const double d = steps > 0 ? -1.0 : 1.0;
    for (int step = 0; step < count; ++step) {
      // Each phase adds a swipe event and a type 29 event after it, so 2 steps make 2 * 3 * 2 = 12
      // events. Their order in the vector is the order of posting.
      for (const std::uint32_t phase : {1u, 2u, 4u}) {
        SyntheticEvent event = gestureEvent(30);
        event.timestampMicros = uptime_.nowMicros();
        event.integerFields[EventField::gestureHIDType] = 23;
        event.integerFields[EventField::gestureSwipeMotion] = 1;
        event.integerFields[EventField::gesturePhase] = phase;
        event.doubleFields[EventField::gestureSwipeProgress] = d * 0.0001;
        event.doubleFields[EventField::gestureSwipeVelocityX] = 0.1;
        // Only phase 4 carries the large velocity, 9999 with the sign of d; the phases before it
        // have 0.
        event.doubleFields[EventField::gestureSwipeVelocityY] = phase == 4 ? d * 9999 : 0;
        // The record repeats the timestamp, phase and direction of its event, so they have to be
        // set from the same values. Its header is made from the record's size and goes in front of
        // it.
        const auto record = dockSwipeRecord(event.timestampMicros, phase, d);
        event.gestureRecord = dockSwipeRecordHeader(record.size());
        event.gestureRecord.insert(event.gestureRecord.end(), record.begin(), record.end());
        events.push_back(std::move(event));
        events.push_back(gestureEvent(29));
      }
    }
  } else {
    return false;
  }
  // Posting starts only once the whole list is built, and keyboardMutex_ is held throughout, so no
  // key event of this injector falls between the swipe events.
  for (const auto& event : events) poster_.post(event);
  return true;
}

// Returns a copy made under the lock, so the caller can read it freely while keys go on changing.
// The two getters below do the same for their state.
HIDUsageSet MacInputInjector::heldKeyboardUsages() const {
  std::lock_guard lock(keyboardMutex_);
  return heldKeyboardUsages_;
}

HIDUsageSet MacInputInjector::nativeHoldUsages() const {
  std::lock_guard lock(keyboardMutex_);
  return nativeHoldUsages_;
}

input::PointerInjectionState MacInputInjector::pointerState() const {
  std::lock_guard lock(pointerMutex_);
  return pointerState_;
}

}  // namespace vesk::host
