// The keyboard thread: keys and committed text in their order, the slots of the spare key codes
// and the proof that lets a slot take a new character (XTestEventPoster.h says why).

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/runtime/UTF8.h"
#include "platform/events/MacVirtualKeyKeysyms.h"
#include "platform/events/XTestEventPoster.h"
#include "platform/events/XTopLevelWindows.h"
#include "platform/x11/X11ErrorTrap.h"

namespace vesk::platform::events {

namespace {

// Characters typed under one hold of the connection's lock, so that pointer events wait for a
// short run at most (the slots of the whole text are given at its first run: the next runs find
// their characters carried already, and change no mapping).
constexpr std::size_t kMaximumRun = 32;
// Pings waiting for their answer, at most.
constexpr std::size_t kMaximumPendingPings = 256;
// How often a text that waits for a client's proof looks whether the focus has left it.
constexpr std::chrono::milliseconds kFocusCheckInterval(20);
// While slots wait for their proof with nothing queued: how often the answers are read, and for
// how long (the slots keep their characters after that until a later text asks again).
constexpr std::chrono::milliseconds kIdleProofPoll(50);
constexpr int kMaximumIdleProofPolls = 600;
// How long the spare codes keep their characters after the last key or text.
constexpr std::chrono::seconds kSlotsKeptWhileIdle(5);

// Whether a text dropped for `reason` leaves its window with the focus but without the rest of
// the text: it answered no ping in time, it can prove nothing more, nothing can carry the
// characters, or the poster met a state it does not expect. (Not when the focus moved, the user
// clicked elsewhere, the session dropped its text or the server went: those drop the texts
// before them themselves, or all of them.)
bool givesWindowUp(std::string_view reason) {
  return reason == "client_not_answering" || reason == "client_without_proof" || reason == "no_spare_keycodes" ||
         reason == "unexpected_state";
}

}  // namespace

void XTestEventPoster::discardQueuedText() {
  std::size_t texts = 0;
  std::size_t units = 0;
  {
    std::lock_guard lock(queueMutex_);
    std::erase_if(queue_, [&](const KeyboardWork& work) {
      if (work.event.text.empty()) return false;
      ++texts;
      units += work.event.text.size();
      return true;
    });
    queuedTextUnits_ = 0;
    ++textGeneration_;  // under the lock: a text taken from the queue before sees it changed
  }
  queueWake_.notify_all();
  // Counts only: typed text is not for the log.
  if (texts > 0) log_.info("committed_text_discarded texts=%{public}zu units=%{public}zu", texts, units);
}

void XTestEventPoster::setRunSeamsForTesting(RunSeams seams) {
  std::lock_guard lock(mutex_);
  runSeams_ = std::move(seams);
}

bool XTestEventPoster::discarded(std::uint64_t generation) const { return textGeneration_.load() != generation; }

void XTestEventPoster::runKeyboardQueue() {
  using Clock = std::chrono::steady_clock;
  bool needSettle = false;  // something was carried out since the slots were last settled
  int idlePolls = 0;        // polls for proof since the queue went empty
  Clock::time_point lastWork = Clock::now();
  Clock::time_point wakeAt = Clock::time_point::max();  // settle again then, with nothing queued
  for (;;) {
    std::optional<KeyboardWork> work;
    std::uint64_t generation = 0;
    {
      std::unique_lock lock(queueMutex_);
      const auto ready = [this] { return stopping_ || reconnectWanted_ || !releases_.empty() || !queue_.empty(); };
      if (!needSettle) {
        if (wakeAt != Clock::time_point::max()) {
          queueWake_.wait_until(lock, wakeAt, ready);
        } else {
          queueWake_.wait(lock, ready);
        }
      }
      if (stopping_) return;
      reconnectWanted_ = false;  // the settling below connects again when it can
      if (!releases_.empty()) {
        work = std::move(releases_.front());
        releases_.pop_front();
      } else if (!queue_.empty()) {
        work = std::move(queue_.front());
        queue_.pop_front();
        queuedTextUnits_ -= std::min(queuedTextUnits_, work->event.text.size());
      }
      generation = textGeneration_.load();
    }
    if (work && work->click != 0) {
      --clicksQueued_;
      followClick(*work);
      continue;
    }
    if (work) {
      // Keys after a click wait for its window to get the focus; releases never wait.
      const bool release = work->event.type == EventType::keyUp && work->event.text.empty();
      if (!release) awaitClickedFocus();
      if (!work->event.text.empty()) {
        typeText(work->event.text, work->receipt, generation);
      } else {
        postQueuedKey(work->event);
      }
      needSettle = true;
      idlePolls = 0;
      lastWork = Clock::now();
      continue;
    }
    // Idle: read the answers that prove slots (waking now and then while some are missing), and
    // once every slot is proven and nothing was typed for a while, take the characters off the
    // spare codes in one request. Not at once: the next text (often the next few characters of
    // the same sentence) reuses what the codes carry without a mapping change.
    needSettle = false;
    wakeAt = Clock::time_point::max();
    mutex_.handOverToWaiters();
    std::lock_guard lock(mutex_);
    if (!connected()) continue;
    followMappingChanges();
    const auto focus = ping_.focusedClient(display_);
    if (askForProof(focus && focus->pings ? focus->window : 0) && idlePolls < kMaximumIdleProofPolls) {
      ++idlePolls;
      wakeAt = Clock::now() + kIdleProofPoll;
    } else if (Clock::now() - lastWork >= kSlotsKeptWhileIdle) {
      emptyProvenSlots();
    } else {
      wakeAt = lastWork + kSlotsKeptWhileIdle;
    }
    XFlush(display_);
  }
}

void XTestEventPoster::recoverFromFault() {
  mutex_.handOverToWaiters();
  std::lock_guard lock(mutex_);
  if (display_ == nullptr) return;
  x11::X11ErrorTrap trap(display_);
  XUngrabServer(display_);
  XFlush(display_);
}

void XTestEventPoster::postQueuedKey(const SyntheticEvent& event) {
  mutex_.handOverToWaiters();
  std::lock_guard lock(mutex_);
  if (!connected()) return;
  postKey(event);
  XFlush(display_);
}

void XTestEventPoster::postWaitingReleases() {
  for (;;) {
    KeyboardWork work;
    {
      std::lock_guard lock(queueMutex_);
      if (releases_.empty()) return;
      work = std::move(releases_.front());
      releases_.pop_front();
    }
    postQueuedKey(work.event);
  }
}

void XTestEventPoster::typeText(const std::u16string& text, std::uint64_t receipt, std::uint64_t generation) {
  std::vector<std::uint32_t> keysyms;
  for (const char32_t codePoint : runtime::codePointsOfUTF16(text)) {
    if (const auto keysym = MacVirtualKeyKeysyms::keysymForCodePoint(static_cast<std::uint32_t>(codePoint))) {
      keysyms.push_back(*keysym);
    }
  }
  if (keysyms.empty() || discarded(generation)) return;
  XClientPing::Client owner;
  unsigned long ownerTopLevel = 0;
  std::uint64_t connection = 0;
  {
    mutex_.handOverToWaiters();
    std::lock_guard lock(mutex_);
    if (!connected()) return;
    connection = connectionGeneration_;
    const std::uint64_t received = textsReceived_.load();
    lookedFocus_ = rawFocus();
    owner = ping_.focusedClient(display_).value_or(XClientPing::Client{});
    // The focus left the window of the texts before this one: those received while it had it,
    // this one among them, go nowhere else.
    if (const auto through = focusBinding_.look(owner.window, received); through) {
      dropTextsReceivedThrough(*through, "focus_moved");
      if (receipt <= *through) {
        log_.error("committed_text_dropped reason=focus_moved typed=0 dropped=%{public}zu", keysyms.size());
        return;
      }
    }
    ownerTopLevel = XTopLevelWindows::of(display_, owner.window);
    // Text carries no modifiers: the modifier keys this poster holds go up for it (a held Shift
    // would capitalise it, a held Control would fire the window's shortcuts) and down after it.
    x11::X11ErrorTrap trap(display_);
    for (const auto& [code, flag] : heldModifierKeys_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
  }
  std::size_t next = 0;
  const char* dropReason = nullptr;
  // What went wrong when the poster met a state it does not expect: the rest of the text goes
  // (with a record naming it), and the next text is typed as any other.
  std::string fault;
  try {
    while (next < keysyms.size()) {
      postWaitingReleases();
      if (discarded(generation)) {
        dropReason = "discarded";
        break;
      }
      if (clickedElsewhere(ownerTopLevel)) {
        dropReason = "click_moved_on";
        break;
      }
      std::size_t reached = next;
      bool focusChanged = false;
      {
        mutex_.handOverToWaiters();
        std::lock_guard lock(mutex_);
        if (!connected() || connection != connectionGeneration_) {
          dropReason = "server_gone";
          break;
        }
        // The keys go to whoever has the focus now: when that is another client than the one the
        // text began in, the rest of the text is not for it, nor any text received before.
        if (focusMovedOn()) {
          dropReason = "focus_moved";
          break;
        }
      }
      {
        mutex_.handOverToWaiters();
        std::lock_guard lock(mutex_);
        if (!connected() || connection != connectionGeneration_) {
          dropReason = "server_gone";
          break;
        }
        reached = typeRun(keysyms, next, owner, focusChanged);
        if (runFault_ != nullptr) fault = std::exchange(runFault_, nullptr);
        // The proof of every run is asked for at once: a busy client answers each as it gets
        // through that run, so slots come free bit by bit while it works through a long queue of
        // keys, not all at once when the last one is answered (which may be past the bound).
        if (reached > next && owner.pings && owner.window != 0) sendPing(owner.window);
        XFlush(display_);
      }
      if (!fault.empty()) {
        next = reached;
        dropReason = "unexpected_state";
        break;
      }
      if (focusChanged) continue;  // the next look says where it went
      if (reached == next) {
        // Every slot carries a character a client may not have read yet.
        const ProofOutcome outcome = awaitProof(owner, ownerTopLevel, keysyms[next], generation);
        if (outcome != ProofOutcome::proven) {
          switch (outcome) {
            case ProofOutcome::focusMoved:
              dropReason = "focus_moved";
              break;
            case ProofOutcome::clickedElsewhere:
              dropReason = "click_moved_on";
              break;
            case ProofOutcome::noAnswer:
              dropReason = "client_not_answering";
              break;
            case ProofOutcome::noProtocol:
              dropReason = "client_without_proof";
              break;
            case ProofOutcome::noSpareKeycodes:
              dropReason = "no_spare_keycodes";
              break;
            case ProofOutcome::discarded:
              dropReason = "discarded";
              break;
            default:
              dropReason = "server_gone";
              break;
          }
          break;
        }
      }
      next = reached;
    }
  } catch (const std::exception& e) {
    fault = e.what();
    dropReason = "unexpected_state";
  } catch (...) {
    fault = "unknown";
    dropReason = "unexpected_state";
  }
  if (!fault.empty()) {
    recoverFromFault();
    // Counts only, and what went wrong: typed text is not for the log.
    log_.error("committed_text_dropped reason=%{public}s typed=%{public}zu dropped=%{public}zu fault=%{public}s",
               dropReason, next, keysyms.size() - next, fault.c_str());
  } else if (dropReason != nullptr && std::string_view(dropReason) != "discarded") {
    // Counts only: typed text is not for the log.
    log_.error("committed_text_dropped reason=%{public}s typed=%{public}zu dropped=%{public}zu", dropReason, next,
               keysyms.size() - next);
  }
  if (dropReason != nullptr && givesWindowUp(dropReason)) {
    // The window keeps the focus but gets no more of this text. A long text comes as several
    // messages: the next one typed here would follow the cut with a later part of the same text,
    // leaving a hole. So every text received before the window was given up goes too, as when the
    // focus leaves it; texts received from now on are typed as any other.
    dropTextsReceivedThrough(textsReceived_.load(), dropReason);
  }
  mutex_.handOverToWaiters();
  std::lock_guard lock(mutex_);
  if (!connected() || connection != connectionGeneration_) return;
  // The modifier keys still held (a release that came meanwhile took its key off the list).
  x11::X11ErrorTrap trap(display_);
  for (const auto& [code, flag] : heldModifierKeys_) XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XFlush(display_);
}

std::size_t XTestEventPoster::typeRun(const std::vector<std::uint32_t>& keysyms, std::size_t next,
                                      const XClientPing::Client& owner, bool& focusChanged) {
  followMappingChanges();
  // The level a key gives depends on Caps Lock and the group, which only keys change: read once
  // per run (ours queue behind the text).
  XkbStateRec state{};
  if (xkbEventBase_ >= 0) XkbGetState(display_, XkbUseCoreKbd, &state);
  runKeyboardState_ = static_cast<std::uint64_t>(state.base_mods) | static_cast<std::uint64_t>(state.locked_mods) << 8 |
                      static_cast<std::uint64_t>(state.group) << 16;
  const unsigned locked = state.locked_mods;
  const bool capsLock = (locked & LockMask) != 0;
  const int group = state.group;
  // Modifiers held down on the server (by the local keyboard, another client, or a host that died
  // with them down: this poster lifts its own for text) stay in effect whatever the poster
  // latches. A spare level is used only where the key still gives it with them (a held Shift:
  // Caps Lock latched with it, say), and the layout's own keys not at all while one that picks a
  // level is held: which of their levels it picks depends on each key's type.
  const unsigned held = state.base_mods;
  std::vector<std::optional<XSpareKeyType::Reach>> reach(static_cast<std::size_t>(slots_.levels));
  slots_.reachable = 0;
  for (int level = 0; level < slots_.levels; ++level) {
    const auto& [typeLevel, mods] = slotLevels_[static_cast<std::size_t>(level)];
    reach[static_cast<std::size_t>(level)] =
        xkbEventBase_ < 0 ? XSpareKeyType::Reach{} : levelKeyType_.reach(typeLevel, mods, held, locked, levelMods_);
    if (reach[static_cast<std::size_t>(level)]) slots_.reachable |= 1u << level;
  }
  const auto reachable = [&](int slot) { return ((slots_.reachable >> (slot % slots_.levels)) & 1) != 0; };
  const bool layoutKeysUsable = (held & levelMods_) == 0;
  // Another live poster's spare codes are not the layout's either: what they carry may change.
  const auto isSpare = [this](std::uint8_t code) {
    return spareRecord_.othersCodes().contains(code) || slots_.isCode(code);
  };
  // How the layout types each keysym, looked up once per keysym.
  std::unordered_map<std::uint32_t, std::optional<XKeyboardMap::TypingKey>> layoutKeys;
  const auto layoutKey = [&](std::uint32_t keysym) -> const std::optional<XKeyboardMap::TypingKey>& {
    auto found = layoutKeys.find(keysym);
    if (found == layoutKeys.end()) {
      auto key = layoutKeysUsable ? keymap_.typingKey(keysym, group, capsLock, isSpare) : std::nullopt;
      found = layoutKeys.emplace(keysym, key).first;
    }
    return found->second;
  };
  // A spare code's key type reads every locked modifier it knows (and clients capitalise what
  // they read from it under Caps Lock): a level that does not include one has it lifted for its
  // key. Levels that need nothing lifted first (with Num Lock on: those that include it).
  const auto lifted = [&](int level) {
    const auto& way = reach[static_cast<std::size_t>(level)];
    return way ? way->lift : 0u;
  };
  std::vector<int> levelOrder;
  for (int level = 0; level < slots_.levels; ++level) {
    if (reachable(level)) levelOrder.push_back(level);
  }
  std::stable_sort(levelOrder.begin(), levelOrder.end(),
                   [&](int a, int b) { return std::popcount(lifted(a)) < std::popcount(lifted(b)); });
  // A window without the ping protocol keeps every slot it types on: it takes no more than its
  // share.
  const bool silent = !owner.pings && owner.window != 0;
  const XSpareSlots::Batch batch = slots_.plan(
      keysyms, next, [&](std::uint32_t keysym) { return layoutKey(keysym).has_value(); }, levelOrder, silent);
  const std::size_t assigned = batch.assigned;
  applySpareLevels(batch.changed);
  // The keys go to the focus, which any client may move between a look and the keys: with the
  // server grabbed, the focus the run checks is the one its keys reach.
  if (runSeams_.beforeFocusCheck) runSeams_.beforeFocusCheck();
  XGrabServer(display_);
  if (rawFocus() != lookedFocus_) {
    XUngrabServer(display_);
    focusChanged = true;
    return next;
  }
  if (runSeams_.afterFocusCheck) runSeams_.afterFocusCheck();
  const bool xkb = xkbEventBase_ >= 0;
  const std::size_t end = std::min(assigned, next + kMaximumRun);
  for (std::size_t index = next; index < end; ++index) {
    const std::uint32_t keysym = keysyms[index];
    std::uint8_t keycode = 0;
    unsigned want = 0;  // the modifiers the key's level needs
    unsigned lift = 0;  // locked modifiers it must not see
    std::optional<int> groupLatch;  // how far the group is moved for this key
    if (const auto& key = layoutKey(keysym)) {
      keycode = key->keycode;
      want = key->shift ? ShiftMask : 0u;
    } else {
      const auto [spare, slot] = batch.slotOf(index);
      if (spare == nullptr || spare->levels[slot] != keysym || !slots_.reachableSlot(slot)) {
        // Typed, it would be read as another character (or none): the run ends before it.
        runFault_ = "character_without_slot";
        XUngrabServer(display_);
        return index;
      }
      keycode = spare->keycode;
      const int level = slot % slots_.levels;
      const int keyGroup = slot / slots_.levels;
      want = reach[static_cast<std::size_t>(level)]->latch;
      lift = lifted(level);
      // The keyboard's group, wrapped into the code's own groups, picks the group of the code.
      if (spare->groups > 1 && group % spare->groups != keyGroup) groupLatch = keyGroup - group;
      spare->lastUse[slot] = ++useCounter_;
      spare->read(slot, owner.window, owner.pings, useCounter_);
    }
    const unsigned latch = want & ~locked;
    if (!xkb) {
      XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
      XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
      continue;
    }
    // The level's modifiers and the group for this one key only: latched (the modifiers before
    // the group: latching modifiers drops a group latch), so that no modifier key event reaches
    // the client, and taken back if the key did not use them up; the locks it must not see,
    // lifted around it.
    if (lift != 0) XkbLockModifiers(display_, XkbUseCoreKbd, lift, 0);
    if (latch != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, latch, latch);
    if (groupLatch) XkbLatchGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(*groupLatch));
    XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
    if (latch != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, latch, 0);
    if (groupLatch) XkbLatchGroup(display_, XkbUseCoreKbd, 0);
    if (lift != 0) XkbLockModifiers(display_, XkbUseCoreKbd, lift, lift);
    XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
  }
  XUngrabServer(display_);
  return end;
}

bool XTestEventPoster::slotFreeFor(const XClientPing::Client& owner, std::uint32_t keysym) const {
  return slots_.freeFor(keysym, !owner.pings && owner.window != 0);
}

std::uint64_t XTestEventPoster::keyboardState() {
  if (xkbEventBase_ < 0) return 0;
  XkbStateRec state{};
  XkbGetState(display_, XkbUseCoreKbd, &state);
  return static_cast<std::uint64_t>(state.base_mods) | static_cast<std::uint64_t>(state.locked_mods) << 8 |
         static_cast<std::uint64_t>(state.group) << 16;
}

bool XTestEventPoster::askForProof(unsigned long focusWindow) {
  std::set<unsigned long> asking;
  std::set<unsigned long> silent;  // windows that take no part in the ping protocol
  bool anyUnproven = false;
  for (const SpareKey& spare : slots_.codes) {
    for (const auto& readers : spare.readers) {
      for (const SlotReader& reader : readers) {
        anyUnproven = true;
        const unsigned long window = reader.window != 0 ? reader.window : focusWindow;
        if (window == 0) continue;
        (reader.silent() ? silent : asking).insert(window);
      }
    }
  }
  // A window that is gone reads no key any more: its slots are free. One look per window.
  for (const unsigned long window : silent) {
    if (!XClientPing::exists(display_, window)) slots_.forget(window);
  }
  bool pending = false;
  for (const unsigned long window : asking) {
    pingOnce(window);
    pending = true;
  }
  return anyUnproven && pending;
}

void XTestEventPoster::pingOnce(unsigned long window) {
  const bool sent = std::any_of(pendingPings_.begin(), pendingPings_.end(),
                                [&](const auto& ping) { return ping.second.first == window; });
  if (!sent) sendPing(window);
}

void XTestEventPoster::sendPing(unsigned long window) {
  // A client that never answers leaves its pings behind: the oldest goes (a later ping proves
  // everything it would have).
  if (pendingPings_.size() >= kMaximumPendingPings) {
    pendingPings_.erase(std::min_element(pendingPings_.begin(), pendingPings_.end(), [](const auto& a, const auto& b) {
      return a.second.second < b.second.second;
    }));
  }
  pendingPings_[ping_.send(display_, window)] = {window, useCounter_};
}

// Why a ping answer proves enough: the server queues events to a client in the order it makes
// them, and a client handles its queue in order. Clients translate a key code into a character
// while they handle its event, with the mapping they fetch after a mapping notice (GTK and Qt
// when they handle the notice or the next key; Xlib's own lookup may fetch as soon as it has
// read the notice off the connection, even before earlier keys are handled). Once the client
// has answered a ping sent after our last key event, it has handled every key event before it,
// so a slot may take a new character: no event of its old one is left to be read with it.
// A client that does not take part in the ping protocol offers no such proof (the server's round
// trip proves only that the events were sent, and a pause is a margin): its slots are never given
// another character while its window exists, and so such windows take no more than their share.
XTestEventPoster::ProofOutcome XTestEventPoster::awaitProof(const XClientPing::Client& owner,
                                                            unsigned long ownerTopLevel, std::uint32_t keysym,
                                                            std::uint64_t textGeneration) {
  int fd = -1;
  std::uint64_t connection = 0;
  {
    mutex_.handOverToWaiters();
    std::lock_guard lock(mutex_);
    if (!connected()) return ProofOutcome::serverGone;
    connection = connectionGeneration_;
    if (slots_.codes.empty()) return ProofOutcome::noSpareKeycodes;
    const bool asked = askForProof(owner.pings ? owner.window : 0);
    XFlush(display_);
    if (slotFreeFor(owner, keysym)) return ProofOutcome::proven;
    // A window without the ping protocol that holds its share waits for nothing: what it holds
    // is never freed while it exists.
    if (!asked || (!owner.pings && owner.window != 0 && slots_.silentlyHeldSlots() >= slots_.silentSlotLimit())) {
      return ProofOutcome::noProtocol;
    }
    fd = ConnectionNumber(display_);
  }
  // The bound runs from the client's last answer: one that answers the pings of every run while
  // it works through a long queue of keys (a loaded machine) is alive, even when what it has read
  // so far frees no slot yet.
  auto start = std::chrono::steady_clock::now();
  auto lastFocusCheck = start;
  std::uint64_t answers = 0;
  {
    std::lock_guard lock(mutex_);
    answers = pingAnswers_;
  }
  for (;;) {
    postWaitingReleases();
    if (discarded(textGeneration)) return ProofOutcome::discarded;
    if (clickedElsewhere(ownerTopLevel)) return ProofOutcome::clickedElsewhere;
    const auto now = std::chrono::steady_clock::now();
    {
      mutex_.handOverToWaiters();
      std::lock_guard lock(mutex_);
      if (connection != connectionGeneration_ || !connected()) return ProofOutcome::serverGone;
      followMappingChanges();
      if (slotFreeFor(owner, keysym)) return ProofOutcome::proven;
      if (pingAnswers_ != answers) {
        answers = pingAnswers_;
        start = now;
      }
      askForProof(owner.pings ? owner.window : 0);  // a ping for the slots used since the last one
      XFlush(display_);
      if (now - lastFocusCheck >= kFocusCheckInterval) {
        lastFocusCheck = now;
        if (focusMovedOn()) return ProofOutcome::focusMoved;
        // A key another client held went up (or one went down): what the spare codes' levels and
        // the layout's keys reach changed, and the next run may type the character without a
        // new slot (or tell what it waits for now).
        if (keyboardState() != runKeyboardState_) return ProofOutcome::proven;
      }
    }
    if (now - start >= kProofWait) return ProofOutcome::noAnswer;
    // Wait for the server to send something (another thread may read it first: a short wait).
    pollfd readable{fd, POLLIN, 0};
    poll(&readable, 1, 5);
  }
}

void XTestEventPoster::emptyProvenSlots() {
  std::vector<SpareKey*> carrying;
  for (SpareKey& spare : slots_.codes) {
    if (spare.held || spare.anyUnproven()) return;
    if (!spare.empty()) carrying.push_back(&spare);
  }
  for (SpareKey* spare : carrying) std::fill(std::begin(spare->levels), std::end(spare->levels), 0u);
  applySpareLevels(carrying);
}

}  // namespace vesk::platform::events
