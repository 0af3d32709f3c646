#include "platform/events/XTestEventPoster.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <thread>

#include "platform/threads/ThreadName.h"
#include "core/input/JISKeyboardMap.h"
#include "platform/events/MacVirtualKeyKeysyms.h"
#include "platform/events/XKeycodeUsages.h"
#include "platform/x11/X11ErrorTrap.h"

namespace vesk::platform::events {

namespace {

constexpr std::size_t kMaximumSpareKeycodes = 64;
// Wheel clicks one scroll event may post per axis.
constexpr double kMaximumWheelSteps = 1000;

using input::kCommandFlag;
using input::kControlFlag;
using input::kOptionFlag;
using input::kShiftFlag;

struct ModifierKey {
  std::uint64_t flag;
  KeySym keysym;  // the left-hand key, pressed when an event's flags ask for the modifier
};
constexpr ModifierKey kModifierKeys[] = {
    {kShiftFlag, 0xffe1}, {kControlFlag, 0xffe3}, {kOptionFlag, 0xffe9}, {kCommandFlag, 0xffeb}};

// The flag a modifier key holds down, or 0 for every other key: by position when the event names
// one, else by virtual key.
std::uint64_t modifierFlagOf(const SyntheticEvent& event) {
  if (event.hidUsage != 0) return input::modifierFlag(event.hidUsage).value_or(0);
  switch (event.virtualKey) {
    case 56:
    case 60:
      return kShiftFlag;
    case 59:
    case 62:
      return kControlFlag;
    case 58:
    case 61:
      return kOptionFlag;
    case 55:
    case 54:
      return kCommandFlag;
    default:
      return 0;
  }
}

}  // namespace

const char* eventPosterErrorName(EventPosterError error) {
  switch (error) {
    case EventPosterError::noDisplay:
      return "noDisplay";
    case EventPosterError::noXTest:
      return "noXTest";
  }
  return "unknown";
}

namespace {

runtime::Result<std::unique_ptr<x11::X11Connection>, EventPosterError> openInputConnection(const std::string& name) {
  auto opened = x11::X11Connection::open(name.empty() ? std::nullopt : std::optional<std::string>(name), "input");
  if (!opened) return runtime::fail(EventPosterError::noDisplay);
  std::unique_ptr<x11::X11Connection> connection = std::move(opened).value();
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection->display(), &eventBase, &errorBase, &major, &minor)) {
    return runtime::fail(connection->isLost() ? EventPosterError::noDisplay : EventPosterError::noXTest);
  }
  // XTest events must not be held back by another client's grab of the server.
  XTestGrabControl(connection->display(), True);
  return connection;
}

}  // namespace

runtime::Result<std::unique_ptr<XTestEventPoster>, EventPosterError> XTestEventPoster::open(
    const std::string& displayName, Options options) {
  auto connection = openInputConnection(displayName);
  if (!connection) return runtime::fail(connection.error());
  return std::unique_ptr<XTestEventPoster>(
      new XTestEventPoster(std::move(connection).value(), displayName, options));
}

XTestEventPoster::XTestEventPoster(std::unique_ptr<x11::X11Connection> connection, std::string displayName,
                                   Options options)
    : displayName_(std::move(displayName)),
      options_(options),
      reconnect_(std::move(connection), [name = displayName_]() -> std::shared_ptr<x11::X11Connection> {
        auto opened = openInputConnection(name);
        if (!opened) return nullptr;
        return std::move(opened).value();
      }) {
  {
    std::lock_guard lock(mutex_);
    adopt(reconnect_.current());
  }
  keyboardThread_ = std::thread([this] {
    platform::threads::nameCurrentThread("vesk-typing");
    // Nothing here ends the host: what was being carried out when something threw is dropped
    // (logged; a text is dropped by its own record first where it can be), and the queue goes on.
    for (;;) {
      try {
        runKeyboardQueue();
        return;
      } catch (const std::exception& e) {
        log_.error("keyboard_work_dropped reason=unexpected_state fault=%{public}s", e.what());
      } catch (...) {
        log_.error("keyboard_work_dropped reason=unexpected_state fault=unknown");
      }
      recoverFromFault();
    }
  });
}

void XTestEventPoster::adopt(std::shared_ptr<x11::X11Connection> connection) {
  connection_ = std::move(connection);
  display_ = connection_->display();
  ++connectionGeneration_;
  connectionFd_ = ConnectionNumber(display_);
  slots_.codes.clear();
  // What this poster holds down is recorded on the server for the poster after it.
  repeats_.emplace(display_, [this](const XHeldKeyRecord::Keys& keys) { spareRecord_.writeHeldKeys(display_, keys); });
  ownMappingNotices_.clear();
  lastOwnChange_.reset();
  pendingPings_.clear();
  clickAsked_.reset();
  heldModifierKeys_.clear();
  heldModifierFlags_ = 0;
  scrollRemainderX_ = scrollRemainderY_ = 0;
  // An XKB client hears of mapping changes only when it asks (Xlib asks by itself only once it
  // looks a key up through XKB, which this poster never does). The server tells of a change once
  // for each keyboard device; the core keyboard's notices are the ones that count.
  xkbEventBase_ = xkbCoreKeyboard_ = -1;
  int opcode = 0, eventBase = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (XkbQueryExtension(display_, &opcode, &eventBase, &errorBase, &major, &minor)) {
    xkbEventBase_ = eventBase;
    // The modifier mapping too: it decides which modifiers may pick a spare code's level.
    XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbMapNotify, XkbKeySymsMask | XkbModifierMapMask,
                          XkbKeySymsMask | XkbModifierMapMask);
    XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbNewKeyboardNotify, XkbNKN_KeycodesMask, XkbNKN_KeycodesMask);
    if (XkbDeviceInfoPtr core = XkbGetDeviceInfo(display_, 0, XkbUseCoreKbd, 0, 0); core != nullptr) {
      if (core->device_spec != XkbUseCoreKbd) xkbCoreKeyboard_ = core->device_spec;
      XkbFreeDeviceInfo(core, XkbXI_AllDeviceFeaturesMask, True);
    }
  }
  ping_.adopt(display_);
  keymap_.load(display_);
  lastRecorded_.clear();
  takeBackLeftSpareCodes();
  findSpareKeycodes();
  findLevelType();
  recordSpareCodes();
  XFlush(display_);
}

void XTestEventPoster::findLevelType() {
  // Without a key type of more levels: the two of TWO_LEVEL (the second under Shift), one group.
  levelType_ = XkbTwoLevelIndex;
  levelTypeMask_ = ShiftMask;
  slotLevels_ = {{0, 0u}, {1, static_cast<unsigned>(ShiftMask)}};
  levelKeyType_ = XSpareKeyType(ShiftMask, 2, {{ShiftMask, 1, false}});
  levelMods_ = ShiftMask;
  slots_.levels = 2;
  slots_.groups = 1;
  if (xkbEventBase_ < 0) return;
  slots_.groups = kSpareGroups;
  // The modifiers a level may be latched with: Shift, Caps Lock and those clients give no
  // meaning of their own, never Control or Alt, nor one bound to a key that makes it Alt, Meta,
  // Super or Hyper (or Control) for clients: those fire shortcuts.
  constexpr std::uint32_t kMeaningKeysyms[] = {
      0xffe3, 0xffe4,  // Control_L, Control_R
      0xffe7, 0xffe8,  // Meta_L, Meta_R
      0xffe9, 0xffea,  // Alt_L, Alt_R
      0xffeb, 0xffec,  // Super_L, Super_R
      0xffed, 0xffee,  // Hyper_L, Hyper_R
  };
  unsigned levelMods = ShiftMask;
  if (XModifierKeymap* map = XGetModifierMapping(display_); map != nullptr) {
    for (const int index : {LockMapIndex, Mod2MapIndex, Mod3MapIndex, Mod4MapIndex, Mod5MapIndex}) {
      bool levelOnly = true;
      for (int key = 0; key < map->max_keypermod && levelOnly; ++key) {
        const KeyCode code = map->modifiermap[index * map->max_keypermod + key];
        levelOnly = code == 0 || !std::any_of(std::begin(kMeaningKeysyms), std::end(kMeaningKeysyms),
                                              [&](std::uint32_t keysym) { return keymap_.carries(code, keysym); });
      }
      if (levelOnly) levelMods |= 1u << index;
    }
    XFreeModifiermap(map);
  }
  levelMods_ = levelMods;
  XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask, XkbUseCoreKbd);
  if (xkb == nullptr) return;
  // The keymap's own type that gives the most levels with those modifiers alone (a key type
  // added now would reach no client that looks keys up through Xlib: it never fetches types
  // again). A level counts when some combination of them picks it as clients pick one (the first
  // active entry whose modifiers match) and no modifier is kept for the client to read; each by
  // its combination of fewest modifiers (Caps Lock last, as the typing side lifts it otherwise).
  const auto cost = [](unsigned mods) { return std::pair{(mods & LockMask) != 0, std::popcount(mods)}; };
  for (int index = 0; index < xkb->map->num_types; ++index) {
    const XkbKeyTypeRec& type = xkb->map->types[index];
    if ((type.mods.mask & ~levelMods) != 0 || type.num_levels > kSpareLevels) continue;
    std::vector<std::optional<unsigned>> levels(type.num_levels);
    for (unsigned mods = 0; mods <= type.mods.mask; ++mods) {
      if ((mods & ~type.mods.mask) != 0) continue;
      int level = 0;
      bool kept = false;
      for (int entry = 0; entry < type.map_count; ++entry) {
        const XkbKTMapEntryRec& map = type.map[entry];
        if (!map.active || map.mods.mask != mods) continue;
        level = map.level;
        kept = type.preserve != nullptr && type.preserve[entry].mask != 0;
        break;
      }
      if (kept || level >= type.num_levels) continue;
      auto& best = levels[static_cast<std::size_t>(level)];
      if (!best || cost(mods) < cost(*best)) best = mods;
    }
    std::vector<std::pair<int, unsigned>> reachable;
    for (int level = 0; level < type.num_levels; ++level) {
      if (levels[static_cast<std::size_t>(level)]) reachable.emplace_back(level, *levels[static_cast<std::size_t>(level)]);
    }
    // The first level is the one no modifier picks.
    if (reachable.empty() || reachable.front() != std::pair{0, 0u}) continue;
    if (reachable.size() <= slotLevels_.size()) continue;
    levelType_ = index;
    levelTypeMask_ = type.mods.mask;
    slotLevels_ = std::move(reachable);
    slots_.levels = static_cast<int>(slotLevels_.size());
    // xkbcommon takes an entry as active when it names no modifier at all or its real ones are
    // not none, whatever virtual ones it names that are bound to nothing.
    std::vector<XSpareKeyType::Entry> entries, libraryEntries;
    for (int entry = 0; entry < type.map_count; ++entry) {
      const XkbKTMapEntryRec& map = type.map[entry];
      const XSpareKeyType::Entry read{map.mods.mask, map.level,
                                      type.preserve != nullptr && type.preserve[entry].mask != 0};
      if (map.active) entries.push_back(read);
      if ((map.mods.real_mods == 0 && map.mods.vmods == 0) || map.mods.mask != 0) libraryEntries.push_back(read);
    }
    levelKeyType_ = XSpareKeyType(type.mods.mask, type.num_levels, std::move(entries), std::move(libraryEntries));
  }
  XkbFreeKeyboard(xkb, 0, True);
}

bool XTestEventPoster::connected() {
  if (connection_ && !connection_->isLost()) return true;
  // The server that held our keys and mappings is gone, and with it everything they changed.
  repeats_.reset();
  display_ = nullptr;
  connection_.reset();
  connectionFd_ = -1;
  std::shared_ptr<x11::X11Connection> live = reconnect_.live();
  if (!live) return false;
  adopt(std::move(live));
  return true;
}

XTestEventPoster::~XTestEventPoster() {
  {
    std::lock_guard lock(queueMutex_);
    stopping_ = true;
    queue_.clear();
    releases_.clear();
    queuedTextUnits_ = 0;
  }
  ++textGeneration_;
  queueWake_.notify_all();
  keyboardThread_.join();
  std::lock_guard lock(mutex_);
  if (connection_ && !connection_->isLost()) releaseHeld();
}

void XTestEventPoster::releaseHeld() {
  x11::X11ErrorTrap trap(display_);
  // Each modifier key by the code it went down on (a right-hand one included).
  for (const auto& [code, flag] : heldModifierKeys_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
  heldModifierKeys_.clear();
  heldModifierFlags_ = 0;
  std::vector<SpareKey*> carrying;
  for (SpareKey& spare : slots_.codes) {
    if (spare.held) XTestFakeKeyEvent(display_, spare.keycode, False, CurrentTime);
    spare.held = false;
    if (spare.empty()) continue;
    std::fill(std::begin(spare.levels), std::end(spare.levels), 0u);
    carrying.push_back(&spare);
  }
  applySpareLevels(carrying);
  // Any other key still down (a key held by its sender), then the user's auto-repeat of each.
  for (const XHeldKeyRecord::Key& key : repeats_->held()) XTestFakeKeyEvent(display_, key.keycode, False, CurrentTime);
  repeats_->releaseAll();
  // Nothing is left for a later poster to take back.
  spareRecord_.remove(display_);
  XSync(display_, False);
}

void XTestEventPoster::findSpareKeycodes() {
  // A code another client's layout gave keysyms of its own is that layout's now: remapped, it
  // would lose the user's key, and kept with our keysym it would type the layout's. One still
  // held keeps its place until its release has gone out on it.
  std::erase_if(slots_.codes, [this](const SpareKey& spare) {
    return !spare.held && !keymap_.carriesOnly(spare.keycode, spare.levels);
  });
  // A new keymap (another layout) leaves the spare codes empty: what they carried is gone, and
  // with it what a client could still misread (any key event of theirs it has not read yet, it
  // reads with the new keymap now, whatever the codes take next).
  for (SpareKey& spare : slots_.codes) {
    if (!spare.held && !keymap_.carriesAny(spare.keycode)) {
      std::fill(std::begin(spare.levels), std::end(spare.levels), 0u);
      for (auto& readers : spare.readers) readers.clear();
      spare.groups = 0;
    }
  }
  // From the top of the range down: low codes are where real keyboards put their keys.
  for (const std::uint8_t code : keymap_.unusedKeycodes()) {
    if (slots_.codes.size() == kMaximumSpareKeycodes) break;
    // Another live poster's: it may give them characters at any time.
    if (spareRecord_.othersCodes().contains(code)) continue;
    const bool known = slots_.isCode(code);
    if (known) continue;
    SpareKey spare;
    spare.keycode = code;
    slots_.codes.push_back(std::move(spare));
  }
}

void XTestEventPoster::applySpareLevels(const std::vector<SpareKey*>& changed) {
  if (changed.empty()) return;
  for (const SpareKey* spare : changed) keymap_.set(spare->keycode, std::span<const std::uint32_t>(spare->levels, 2));
  XkbDescPtr xkb = nullptr;
  if (xkbEventBase_ >= 0) {
    // One request for every code of the batch: XKB takes a range of codes, so the codes between
    // ours go back with what they carry. The server is grabbed from reading the map to writing it
    // back, so no other client's change in that range is lost.
    XGrabServer(display_);
    xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  }
  // Resizing a key looks at its actions: the server part must exist (the spare codes have none).
  if (xkb != nullptr && xkb->server == nullptr && XkbAllocServerMap(xkb, XkbKeyActionsMask, 0) != Success) {
    XkbFreeKeyboard(xkb, 0, True);
    xkb = nullptr;
  }
  if (xkb != nullptr) {
    XkbMapChangesRec changes{};
    bool ok = true;
    for (SpareKey* spare : changed) {
      // Groups up to the last that carries a character (none: the code is empty again), each on
      // the level type, whatever the characters are (the typing side lifts the locks the type
      // reads, and Caps Lock, so no client capitalises what it reads).
      int groups = 0;
      for (int slot = 0; slot < slots_.groups * slots_.levels; ++slot) {
        if (spare->levels[slot] != 0) groups = std::max(groups, slot / slots_.levels + 1);
      }
      const int type = levelType_ < xkb->map->num_types ? levelType_ : XkbTwoLevelIndex;
      int types[XkbNumKbdGroups] = {type, type, type, type};
      if (XkbChangeTypesOfKey(xkb, spare->keycode, groups, XkbAllGroupsMask, types, &changes) != Success) {
        ok = false;
        break;
      }
      spare->groups = groups;
      if (groups == 0) continue;
      KeySym* syms = XkbKeySymsPtr(xkb, spare->keycode);
      const int width = XkbKeyGroupsWidth(xkb, spare->keycode);
      for (int group = 0; group < groups; ++group) {
        for (int level = 0; level < slots_.levels; ++level) {
          const int typeLevel = slotLevels_[static_cast<std::size_t>(level)].first;
          if (typeLevel < width) syms[group * width + typeLevel] = spare->levels[group * slots_.levels + level];
        }
      }
    }
    int first = 256, last = -1;
    for (const SpareKey* spare : changed) {
      first = std::min(first, static_cast<int>(spare->keycode));
      last = std::max(last, static_cast<int>(spare->keycode));
    }
    changes.changed |= XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(first);
    changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
    if (ok) {
      // The record first, in the same stream: a poster killed right after leaves no code behind
      // that its record does not name.
      recordSpareCodes();
      XkbChangeMap(display_, xkb, &changes);
      ++ownMappingNotices_[{first, last - first + 1}];
    }
    XkbFreeKeyboard(xkb, 0, True);
    XUngrabServer(display_);
    if (ok) return;
  } else if (xkbEventBase_ >= 0) {
    XUngrabServer(display_);
  }
  // The core protocol takes one request per code (its slots: two levels of one group).
  recordSpareCodes();
  for (SpareKey* spare : changed) {
    spare->groups = spare->empty() ? 0 : 1;
    KeySym syms[2] = {spare->levels[0], spare->levels[1]};
    XChangeKeyboardMapping(display_, spare->keycode, 2, syms, 1);
    ++ownMappingNotices_[{spare->keycode, 1}];
  }
}

void XTestEventPoster::followMappingChanges() {
  bool changedByOthers = false;
  // A change of one key code's keysyms: ours unless no change of ours is left to match it. The
  // server reports changes in the order it made them, ours among them, so taking another
  // client's change of a spare code for our own is harmless: whichever of the two came last,
  // its notice finds no change of ours left to match and reloads.
  const auto noteChange = [&](int firstKeycode, int count) {
    const auto own = ownMappingNotices_.find({firstKeycode, count});
    if (own != ownMappingNotices_.end()) {
      if (--own->second == 0) ownMappingNotices_.erase(own);
      lastOwnChange_ = {firstKeycode, count};
      return;
    }
    // The server may report one XKB change of the core keyboard twice (as made, and as its
    // devices take it over): a repeat of our last change's range right after it is ours too.
    if (lastOwnChange_ == std::pair{firstKeycode, count}) return;
    changedByOthers = true;
  };
  while (!connection_->isLost() && XEventsQueued(display_, QueuedAfterReading) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    // No XRefreshKeyboardMapping: nothing here looks a key up through Xlib's copy of the
    // mapping, and with XKB that refresh is a round trip for every notice, our own included.
    if (const auto answer = ping_.answer(event)) {
      if (const auto sent = pendingPings_.find(*answer); sent != pendingPings_.end()) {
        const auto [window, order] = sent->second;
        pendingPings_.erase(sent);
        slots_.prove(window, order);
        ++pingAnswers_;
      }
    } else if (event.type == CreateNotify) {
      // What a window took belongs to its life, not to its id: the server gives a closed
      // client's ids to the next client that connects, so a new window may carry the id of one
      // that held slots, and looks alive where that one is asked after. Every top-level window
      // is made on the root window, whose substructure this connection hears: a window made with
      // an id says that the one that had it is gone. Heard in order, before the look at the focus
      // that finds the new window, so before any key of its own.
      slots_.forget(event.xcreatewindow.window);
    } else if (event.type == MappingNotify) {
      // With XKB the same change also comes as an XKB notice, handled below.
      if (xkbEventBase_ < 0 && event.xmapping.request == MappingKeyboard) {
        noteChange(event.xmapping.first_keycode, event.xmapping.count);
      }
      if (xkbEventBase_ < 0 && event.xmapping.request == MappingModifier) changedByOthers = true;
    } else if (xkbEventBase_ >= 0 && event.type == xkbEventBase_) {
      const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
      if (xkbCoreKeyboard_ >= 0 && xkb.any.device != static_cast<unsigned>(xkbCoreKeyboard_)) continue;
      if (xkb.any.xkb_type == XkbNewKeyboardNotify) {
        changedByOthers = true;
      } else if (xkb.any.xkb_type == XkbMapNotify) {
        // This poster never changes the modifier mapping.
        if ((xkb.map.changed & XkbModifierMapMask) != 0) changedByOthers = true;
        if ((xkb.map.changed & XkbKeySymsMask) != 0) noteChange(xkb.map.first_key_sym, xkb.map.num_key_syms);
      }
    }
  }
  if (changedByOthers) lastOwnChange_.reset();
  if (changedByOthers && keymap_.load(display_)) {
    findSpareKeycodes();
    recordSpareCodes();
    const auto levels = slotLevels_;
    findLevelType();
    if (slotLevels_ != levels) {
      // A slot stands for another group and level now: what the codes carry goes.
      std::vector<SpareKey*> carrying;
      for (SpareKey& spare : slots_.codes) {
        if (spare.held || spare.empty()) continue;
        std::fill(std::begin(spare.levels), std::end(spare.levels), 0u);
        carrying.push_back(&spare);
      }
      applySpareLevels(carrying);
    }
  }
}

std::optional<std::uint8_t> XTestEventPoster::keycodeFor(std::uint32_t keysym) {
  for (SpareKey& spare : slots_.codes) {
    if (spare.levels[0] == keysym) return spare.keycode;
  }
  if (const auto code = keymap_.unshiftedKeycode(keysym)) return code;
  // A code that is held down keeps its keysyms: remapped, its release would go to another code
  // and leave it pressed (and repeating the new character) in the server. One whose last key
  // event a client may not have handled yet keeps them too: the client would read the new one.
  SpareKey* victim = nullptr;
  for (SpareKey& spare : slots_.codes) {
    if (spare.held || spare.anyUnproven()) continue;
    if (victim == nullptr || spare.newestUse() < victim->newestUse()) victim = &spare;
  }
  if (victim == nullptr) return keymap_.keycode(keysym);
  std::fill(std::begin(victim->levels), std::end(victim->levels), 0u);
  victim->levels[0] = keysym;
  applySpareLevels({victim});
  return victim->keycode;
}

std::optional<std::uint8_t> XTestEventPoster::keycodeOf(const SyntheticEvent& event) {
  if (event.hidUsage != 0) {
    // The key at that position, whatever the layout makes of it; a position the layout leaves
    // empty (a spare code, ours or not) types nothing, as on a local keyboard.
    const auto code = XKeycodeUsages::xKeycode(event.hidUsage);
    if (!code || !keymap_.carriesAny(*code)) return std::nullopt;
    const bool spare = slots_.isCode(*code);
    if (spare) return std::nullopt;
    return code;
  }
  const auto keysym = MacVirtualKeyKeysyms::keysym(event.virtualKey);
  if (!keysym) return std::nullopt;
  const auto code = keycodeFor(*keysym);
  if (!code) return std::nullopt;
  for (SpareKey& spare : slots_.codes) {
    if (spare.keycode != *code) continue;
    // Whoever reads it: the next proof of any client counts for it.
    spare.lastUse[0] = ++useCounter_;
    spare.read(0, 0, true, useCounter_);
  }
  return code;
}

bool XTestEventPoster::connectionAlive() const {
  const int fd = connectionFd_.load();
  if (fd < 0) return false;
  pollfd socket{fd, POLLIN, 0};
  if (poll(&socket, 1, 0) < 0) return true;  // interrupted: no news
  return (socket.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

bool XTestEventPoster::post(const SyntheticEvent& event) {
  const bool isKey = event.type == EventType::keyDown || event.type == EventType::keyUp;
  if (isKey) {
    // A text is typed with its key-down; its key-up has nothing left to do.
    if (!event.text.empty() && event.type == EventType::keyUp) return true;
    if (!connectionAlive()) {
      {
        std::lock_guard lock(queueMutex_);
        reconnectWanted_ = true;
      }
      queueWake_.notify_all();
      return false;
    }
    {
      std::lock_guard lock(queueMutex_);
      const std::size_t units = event.text.size();
      if (queue_.size() + releases_.size() >= kMaximumQueuedItems ||
          (units > 0 && queuedTextUnits_ + units > kMaximumQueuedTextUnits)) {
        // Counts only: typed text is not for the log.
        log_.error("keyboard_queue_full refused=%{public}s units=%{public}zu queued_items=%{public}zu "
                   "queued_units=%{public}zu",
                   units > 0 ? "text" : "key", units, queue_.size() + releases_.size(), queuedTextUnits_);
        return false;
      }
      if (units == 0 && event.type == EventType::keyUp) {
        // A release does not wait behind a text, but keeps its order with the keys that need
        // it: a modifier's release, or one whose own press is still queued, goes right after the
        // last key queued (those keys were meant with it held); any other before everything.
        const auto lastKey = std::find_if(queue_.rbegin(), queue_.rend(),
                                          [](const KeyboardWork& work) { return work.click == 0 && work.event.text.empty(); });
        const bool pressQueued = std::any_of(queue_.begin(), queue_.end(), [&](const KeyboardWork& work) {
          return work.event.text.empty() && work.event.type == EventType::keyDown &&
                 work.event.hidUsage == event.hidUsage && work.event.virtualKey == event.virtualKey;
        });
        if ((pressQueued || modifierFlagOf(event) != 0) && lastKey != queue_.rend()) {
          queue_.insert(lastKey.base(), KeyboardWork{event});
        } else {
          releases_.push_back(KeyboardWork{event});
        }
      } else {
        queue_.push_back(KeyboardWork{event, 0, units > 0 ? ++textsReceived_ : 0});
        queuedTextUnits_ += units;
      }
    }
    queueWake_.notify_all();
    return true;
  }
  std::lock_guard lock(mutex_);
  if (!connected()) return false;
  askWhereClickGoes(event);
  bool posted = false;
  switch (event.type) {
    case EventType::keyDown:
    case EventType::keyUp:
      posted = postKey(event);
      break;
    case EventType::leftMouseDown:
    case EventType::leftMouseUp:
    case EventType::rightMouseDown:
    case EventType::rightMouseUp:
    case EventType::otherMouseDown:
    case EventType::otherMouseUp:
    case EventType::mouseMoved:
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged:
      posted = postMouse(event);
      break;
    case EventType::scrollWheel:
      posted = postScroll(event);
      break;
    case EventType::null:
      posted = false;
      break;
  }
  XFlush(display_);
  if (posted) queueClick(event);
  return posted && !connection_->isLost();
}

unsigned XTestEventPoster::modifierMask(std::uint64_t flags) {
  unsigned mask = 0;
  if ((flags & kShiftFlag) != 0) mask |= ShiftMask;
  if ((flags & kControlFlag) != 0) mask |= ControlMask;
  if ((flags & (kOptionFlag | kCommandFlag)) == 0) return mask;
  // Alt and Super sit on whichever of Mod1 to Mod5 the keymap gives their keys.
  XModifierKeymap* modifiers = XGetModifierMapping(display_);
  if (modifiers == nullptr) return mask;
  for (const auto& modifier : kModifierKeys) {
    if ((flags & modifier.flag) == 0 || modifier.flag == kShiftFlag || modifier.flag == kControlFlag) continue;
    const auto code = keymap_.keycode(static_cast<std::uint32_t>(modifier.keysym));
    if (!code) continue;
    for (int index = 0; index < 8 * modifiers->max_keypermod; ++index) {
      if (modifiers->modifiermap[index] == *code) mask |= 1u << (index / modifiers->max_keypermod);
    }
  }
  XFreeModifiermap(modifiers);
  return mask;
}

bool XTestEventPoster::postKey(const SyntheticEvent& event) {
  followMappingChanges();
  const auto code = keycodeOf(event);
  if (!code) return false;
  const bool isDown = event.type == EventType::keyDown;
  for (SpareKey& spare : slots_.codes) {
    if (spare.keycode == *code) spare.held = isDown;
  }
  // Off before the press reaches the server, back on after the release. With a key's
  // auto-repeat off the server also drops a second press of the key while it is down, so the
  // sender's repeat of a held key goes out as X's own repeats do: a release and a press.
  const bool repeatOfHeld = isDown && repeats_->holds(*code);
  if (isDown) repeats_->hold(*code);
  if (repeatOfHeld) XTestFakeKeyEvent(display_, *code, False, CurrentTime);
  if (const std::uint64_t flag = modifierFlagOf(event); flag != 0) {
    XTestFakeKeyEvent(display_, *code, isDown ? True : False, CurrentTime);
    if (isDown) {
      heldModifierKeys_[*code] = flag;
    } else {
      heldModifierKeys_.erase(*code);
    }
    heldModifierFlags_ = 0;
    for (const auto& [heldCode, heldFlag] : heldModifierKeys_) heldModifierFlags_ |= heldFlag;
    if (!isDown) repeats_->release(*code);
    return true;
  }
  if (event.flagsAsStateOnly && xkbEventBase_ >= 0) {
    // The missing modifiers are latched for this one key: the server gives the press their
    // state (a window manager's grab of the shortcut matches it) and no modifier key event
    // reaches any window. A latch the key did not use up is taken back at once, so the user's
    // next key is not modified by it.
    const unsigned latched = isDown ? modifierMask(event.flags & ~heldModifierFlags_) : 0;
    if (latched != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, latched, latched);
    XTestFakeKeyEvent(display_, *code, isDown ? True : False, CurrentTime);
    if (latched != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, latched, 0);
    if (!isDown) repeats_->release(*code);
    return true;
  }
  // X takes modifiers from the keys held down, not from the event: press the missing ones.
  std::vector<KeyCode> pressed;
  for (const auto& modifier : kModifierKeys) {
    if ((event.flags & modifier.flag) == 0 || (heldModifierFlags_ & modifier.flag) != 0) continue;
    if (const auto modifierCode = keymap_.keycode(static_cast<std::uint32_t>(modifier.keysym))) {
      XTestFakeKeyEvent(display_, *modifierCode, True, CurrentTime);
      pressed.push_back(*modifierCode);
    }
  }
  XTestFakeKeyEvent(display_, *code, isDown ? True : False, CurrentTime);
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
  if (!isDown) repeats_->release(*code);
  return true;
}

void XTestEventPoster::moveTo(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  const int px = static_cast<int>(std::lround(std::clamp(x, -1e6, 1e6)));
  const int py = static_cast<int>(std::lround(std::clamp(y, -1e6, 1e6)));
  XTestFakeMotionEvent(display_, -1, px, py, CurrentTime);
}

bool XTestEventPoster::postMouse(const SyntheticEvent& event) {
  moveTo(event.x, event.y);
  unsigned button = 0;
  bool isDown = false;
  switch (event.type) {
    case EventType::leftMouseDown:
      button = 1, isDown = true;
      break;
    case EventType::leftMouseUp:
      button = 1;
      break;
    case EventType::rightMouseDown:
      button = 3, isDown = true;
      break;
    case EventType::rightMouseUp:
      button = 3;
      break;
    case EventType::otherMouseDown:
      button = 2, isDown = true;
      break;
    case EventType::otherMouseUp:
      button = 2;
      break;
    default:
      return true;  // motion and drags: the move above is all X needs
  }
  XTestFakeButtonEvent(display_, button, isDown ? True : False, CurrentTime);
  return true;
}

void XTestEventPoster::clickButton(unsigned button, int count) {
  for (int i = 0; i < count; ++i) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
  }
}

bool XTestEventPoster::postScroll(const SyntheticEvent& event) {
  const double step = options_.pointsPerWheelStep > 0 ? options_.pointsPerWheelStep : 1.0;
  if (event.integerField(EventField::scrollPhase) == 1) {
    scrollRemainderY_ = 0;
    scrollRemainderX_ = 0;
  }
  const auto deltaOf = [&](int fixedField, std::int32_t wheel) {
    const auto it = event.doubleFields.find(fixedField);
    const double value = it != event.doubleFields.end() ? it->second : static_cast<double>(wheel);
    return std::isfinite(value) ? value : 0.0;
  };
  scrollRemainderY_ += deltaOf(EventField::scrollFixedPointDeltaAxis1, event.wheel1);
  scrollRemainderX_ += deltaOf(EventField::scrollFixedPointDeltaAxis2, event.wheel2);
  const auto takeSteps = [step](double& remainder) {
    if (!std::isfinite(remainder)) remainder = 0;  // two huge deltas overflow the sum
    const double steps = std::trunc(remainder / step);
    if (std::abs(steps) > kMaximumWheelSteps) {
      // What lies beyond the clamp is dropped: kept, it would replay on every later event (and
      // for huge deltas the subtraction below leaves a rounding error of many steps).
      remainder = 0;
      return steps > 0 ? static_cast<int>(kMaximumWheelSteps) : -static_cast<int>(kMaximumWheelSteps);
    }
    remainder -= steps * step;
    return static_cast<int>(steps);
  };
  const int stepsY = takeSteps(scrollRemainderY_);
  const int stepsX = takeSteps(scrollRemainderX_);
  // A positive delta scrolls towards the top (wheel up, button 4) or the left (button 6).
  if (stepsY > 0) clickButton(4, stepsY);
  if (stepsY < 0) clickButton(5, -stepsY);
  if (stepsX > 0) clickButton(6, stepsX);
  if (stepsX < 0) clickButton(7, -stepsX);
  return true;
}

std::optional<EventLocation> XTestEventPoster::pointerLocation() {
  std::lock_guard lock(mutex_);
  if (!connected()) return std::nullopt;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &windowX, &windowY,
                     &mask)) {
    return std::nullopt;
  }
  return EventLocation{static_cast<double>(rootX), static_cast<double>(rootY)};
}

}  // namespace vesk::platform::events
