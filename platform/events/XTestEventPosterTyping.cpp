// Committed text: the worker thread that types it, run by run, and the proof that lets a spare
// key code take a new character (XTestEventPoster.h says why).

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

#include "core/runtime/UTF8.h"
#include "platform/events/MacVirtualKeyKeysyms.h"
#include "platform/events/XTestEventPoster.h"

namespace vesk::platform::events {

namespace {

// Characters typed under one hold of the connection's lock.
constexpr std::size_t kMaximumRun = 64;
// How long the client that takes the keys may take to answer a ping.
constexpr std::chrono::seconds kPingWait(2);
// Without a ping answer: the pause after the server's round trip before spare codes are reused.
constexpr std::chrono::milliseconds kUnprovenPause(300);

}  // namespace

void XTestEventPoster::typeQueuedText() {
  for (;;) {
    SyntheticEvent item;
    {
      std::unique_lock lock(textMutex_);
      textBusy_ = false;
      textWake_.wait(lock, [this] { return textStopping_ || !textQueue_.empty(); });
      if (textStopping_) return;
      item = std::move(textQueue_.front());
      textQueue_.pop_front();
      textBusy_ = true;
    }
    if (!item.text.empty()) {
      typeText(item.text);
      continue;
    }
    std::lock_guard lock(mutex_);
    if (!connected()) continue;
    postKey(item);
    XFlush(display_);
  }
}

void XTestEventPoster::typeText(const std::u16string& text) {
  std::vector<std::uint32_t> keysyms;
  for (const char32_t codePoint : runtime::codePointsOfUTF16(text)) {
    if (const auto keysym = MacVirtualKeyKeysyms::keysymForCodePoint(static_cast<std::uint32_t>(codePoint))) {
      keysyms.push_back(*keysym);
    }
  }
  std::size_t next = 0;
  while (next < keysyms.size()) {
    {
      std::lock_guard lock(textMutex_);
      if (textStopping_) return;
    }
    std::size_t reached = next;
    {
      std::lock_guard lock(mutex_);
      if (!connected()) return;  // the rest of the text went with the server
      reached = typeRun(keysyms, next);
      XFlush(display_);
    }
    if (reached == next) {
      // Every free spare code carries a character a client may not have read yet.
      if (!awaitClientCaughtUp()) return;
    }
    next = reached;
  }
}

XTestEventPoster::SpareKey* XTestEventPoster::spareFor(std::uint32_t keysym) {
  for (SpareKey& spare : spares_) {
    if (spare.keysym == keysym || (spare.upper != 0 && spare.upper == keysym)) return &spare;
  }
  SpareKey* free = nullptr;
  for (SpareKey& spare : spares_) {
    if (spare.held || spare.unproven) continue;
    if (free == nullptr || spare.lastUse < free->lastUse) free = &spare;
  }
  if (free != nullptr) assign(*free, keysym);
  return free;
}

std::size_t XTestEventPoster::typeRun(const std::vector<std::uint32_t>& keysyms, std::size_t next) {
  followMappingChanges();
  // The level a key gives depends on Caps Lock and the locked group, which only keys change:
  // read once per run (ours queue behind the text).
  XkbStateRec state{};
  if (xkbEventBase_ >= 0) XkbGetState(display_, XkbUseCoreKbd, &state);
  const bool capsLock = (state.locked_mods & LockMask) != 0;
  const int group = state.group;
  const auto isSpare = [this](std::uint8_t code) {
    return std::any_of(spares_.begin(), spares_.end(), [code](const SpareKey& s) { return s.keycode == code; });
  };
  const std::size_t end = std::min(keysyms.size(), next + kMaximumRun);
  for (; next < end; ++next) {
    const std::uint32_t keysym = keysyms[next];
    std::uint8_t code = 0;
    bool shift = false;
    bool liftCapsLock = false;
    if (const auto key = keymap_.typingKey(keysym, group, capsLock, isSpare)) {
      code = key->keycode;
      shift = key->shift;
    } else {
      SpareKey* spare = spareFor(keysym);
      if (spare == nullptr) break;
      spare->lastUse = ++useCounter_;
      spare->unproven = true;
      code = spare->keycode;
      shift = spare->upper != 0 && spare->upper == keysym;
      // The server makes a letter key of a spare code only for the letters it knows the case of
      // (not those of Unicode keysyms), and clients capitalise what they read from any other key
      // while Caps Lock is on: the lock is lifted for this one key instead.
      liftCapsLock = capsLock && spare->upper != 0;
    }
    // Shift for this one key only: latched, so that no Shift key event reaches the client, and
    // taken back if the key did not use it up.
    const bool xkb = xkbEventBase_ >= 0;
    if (liftCapsLock && xkb) XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
    if (shift && xkb) XkbLatchModifiers(display_, XkbUseCoreKbd, ShiftMask, ShiftMask);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    if (shift && xkb) XkbLatchModifiers(display_, XkbUseCoreKbd, ShiftMask, 0);
    if (liftCapsLock && xkb) XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
  }
  return next;
}

// Why a ping answer proves enough: the server queues events to a client in the order it makes
// them, and a client handles its queue in order. Clients translate a key code into a character
// while they handle its event, with the mapping they fetch after a mapping notice (GTK and Qt
// when they handle the notice or the next key; Xlib's own lookup may fetch as soon as it has
// read the notice off the connection, even before earlier keys are handled). Once the client
// has answered a ping sent after our last key event, it has handled every key event before it,
// so a spare code may take a new character: no event of its old one is left to be read with it.
// A client that does not take part in the ping protocol offers no such proof: the server's round
// trip proves only that the events were sent, and the pause after it is a margin, not a proof.
bool XTestEventPoster::awaitClientCaughtUp() {
  std::optional<std::uint32_t> token;
  int fd = -1;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (!connected()) return false;
    generation = connectionGeneration_;
    if (const auto window = ping_.focusedClientWindow(display_)) token = ping_.send(display_, *window);
    XFlush(display_);
    fd = ConnectionNumber(display_);
  }
  const auto deadline = std::chrono::steady_clock::now() + (token ? kPingWait : kUnprovenPause);
  bool answered = false;
  while (!answered) {
    {
      std::lock_guard lock(textMutex_);
      if (textStopping_) return false;
    }
    {
      std::lock_guard lock(mutex_);
      if (generation != connectionGeneration_ || !connected()) return false;
      if (!token) XSync(display_, False);
      followMappingChanges();
      answered = token && lastPingAnswer_ == token;
    }
    if (answered || std::chrono::steady_clock::now() >= deadline) break;
    // Wait for the server to send something (another thread may read it first: a short wait).
    pollfd readable{fd, POLLIN, 0};
    poll(&readable, 1, 5);
  }
  std::lock_guard lock(mutex_);
  if (generation != connectionGeneration_ || !connected()) return false;
  for (SpareKey& spare : spares_) spare.unproven = false;
  return true;
}

}  // namespace vesk::platform::events
