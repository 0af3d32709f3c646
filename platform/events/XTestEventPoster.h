#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/Result.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/events/EventPoster.h"
#include "platform/events/XAutoRepeatHolds.h"
#include "platform/events/XClientPing.h"
#include "platform/events/XKeyboardMap.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Reconnect.h"

struct _XDisplay;

namespace vesk::platform::events {

enum class EventPosterError {
  noDisplay,  // the X display cannot be opened
  noXTest,    // the display has no XTest extension
};

const char* eventPosterErrorName(EventPosterError error);

// Posts synthetic input into an X display through XTest.
//
// Keys: an event that names its key by HID usage is posted on the X key code of that key's
// position (the evdev numbering: Linux input code + 8), so that the display's own layout and
// modifier state decide the character, as a local keyboard of that layout would (Caps Lock,
// Shift and the locked group included); a position the layout gives no keysym types nothing. An
// event that names its key only by Mac virtual key (a shortcut bound to a keysym) is turned into
// the keysym of its US-layout meaning, then into a key code of the display's keymap. The
// modifiers an event's flags ask for (shift, control, option as Alt, command as Super) that this
// poster does not hold down already are pressed around the key, or, for an event whose flags are
// its state only, latched for that key press through XKB (no modifier key event at all).
// While this poster holds a key down, the server's auto-repeat is off for that key, so that only
// the sender's own repeats (further key-downs, posted as X's own repeats are: a release and a
// press) type again; the user's setting for the key comes back with the key-up (and when the
// poster goes).
// The keymap: the poster keeps its own copy of the display's keyboard mapping, so that a key
// costs no round trip to the server. Before each key it reads what the server has sent without
// waiting, and a mapping change by another client (a new layout, an input method's switch) makes
// it load the mapping again, so the next key is looked up in the new layout.
//
// Committed text is characters, not positions: every character arrives as itself whatever the
// layout, Caps Lock or group. A character the layout has goes out on its own key and level
// (Shift latched for that one key when its level needs it). Any other goes out on a spare key
// code (one the layout leaves empty) that this poster gives the character (with its capital, so
// that Caps Lock is a level like on a letter key). Clients translate a key code into a character
// only when they handle its event, with the mapping they fetch after a mapping notice, so a spare
// code that already carried a character in an event is given another one only after the client
// that takes the keys (the focus's) has answered a ping sent after that event: its answer proves
// it has handled every earlier event. Texts are typed in runs over the free spare codes, one
// ping between runs. A client that does not take part in the ping protocol gets the server's
// round trip and a pause instead, which proves less (see XTestEventPosterTyping.cpp); a ping left
// unanswered for two seconds (a hung client) counts as answered, so that typing never stalls.
// Pointer: motion and buttons at the event's location, rounded to whole pixels of the root
// window. Scroll: the fixed-point deltas are summed and every whole wheel step is posted as a
// click of buttons 4/5 (vertical) or 6/7 (horizontal), at most 1,000 per axis and event (what
// lies beyond is dropped, not replayed later); a new gesture drops the fraction left over.
// Gesture events have no X counterpart and are refused.
//
// The connection: X errors are trapped (never Xlib's exit). When the server goes away every post
// fails; the next post after a second connects again to whatever server then answers on the
// display name, with nothing held.
//
// Committed text is typed by a worker thread of the poster's own, in the order it was posted:
// `post` of a text returns at once (true when the display is connected), and the worker takes the
// connection's lock for one run at a time, never across a wait for a client, so that pointer
// events never wait for a text. Key events never block on it either, but keep their place after
// it: a key posted while a text is queued or being typed joins the worker's queue (and `post`
// answers true at once), so that a Return after a committed text is not typed before it.
// Pointer events are not held back: a click posted during a text run lands at once.
//
// Thread-safe: one lock serialises every use of the display connection.
class XTestEventPoster final : public EventPoster {
 public:
  struct Options {
    // Points of scroll delta that make one wheel step.
    double pointsPerWheelStep = 12.0;
  };

  // Opens `displayName` (the DISPLAY variable when empty).
  static runtime::Result<std::unique_ptr<XTestEventPoster>, EventPosterError> open(const std::string& displayName,
                                                                                   Options options);
  static runtime::Result<std::unique_ptr<XTestEventPoster>, EventPosterError> open(const std::string& displayName = {}) {
    return open(displayName, Options{});
  }
  ~XTestEventPoster() override;
  XTestEventPoster(const XTestEventPoster&) = delete;
  XTestEventPoster& operator=(const XTestEventPoster&) = delete;

  bool post(const SyntheticEvent& event) override;
  std::optional<EventLocation> pointerLocation() override;

 private:
  struct SpareKey {
    std::uint8_t keycode = 0;
    std::uint32_t keysym = 0;  // 0 when unmapped; the first level
    std::uint32_t upper = 0;   // the second level: the capital of a letter, else 0
    std::uint64_t lastUse = 0;
    // A key event went out on it with its present keysyms and no client has been shown since
    // to have handled it: it keeps them until one has.
    bool unproven = false;
    bool held = false;  // a key press went out on it and its release has not yet
  };

  XTestEventPoster(std::unique_ptr<x11::X11Connection> connection, std::string displayName, Options options);

  // Sets up a new connection's state: spare codes, nothing held.
  void adopt(std::shared_ptr<x11::X11Connection> connection) VESK_REQUIRES(mutex_);
  // A live connection, reconnecting after a lost server at most once a second; false without.
  bool connected() VESK_REQUIRES(mutex_);
  void releaseHeld() VESK_REQUIRES(mutex_);
  // Handles what the server sent without waiting: a keyboard mapping another client changed
  // reloads `keymap_`; a ping answer is kept in `lastPingAnswer_`.
  void followMappingChanges() VESK_REQUIRES(mutex_);
  // Gives a spare code `keysym` (with its capital on the second level when it is a letter;
  // NoSymbol: none), keeping `keymap_` right.
  void assign(SpareKey& spare, std::uint32_t keysym) VESK_REQUIRES(mutex_);

  bool postKey(const SyntheticEvent& event) VESK_REQUIRES(mutex_);
  // The X modifier mask of the modifier flags `flags` on the display's modifier mapping.
  unsigned modifierMask(std::uint64_t flags) VESK_REQUIRES(mutex_);
  // The text worker: types queued texts until the poster goes.
  void typeQueuedText();
  void typeText(const std::u16string& text);
  // Types keysyms from `next` on while the layout or a spare code that needs no remap of an
  // unproven code has them; returns where it stopped.
  std::size_t typeRun(const std::vector<std::uint32_t>& keysyms, std::size_t next) VESK_REQUIRES(mutex_);
  // Waits (without the lock) until the client that takes the keys has handled every key event
  // sent so far, then marks the spare codes proven. False when the poster stops or the server
  // goes.
  bool awaitClientCaughtUp();
  // The spare code that types `keysym` with its current keysyms, giving a free one to it when
  // none has it; none when every free code carries unproven keysyms.
  SpareKey* spareFor(std::uint32_t keysym) VESK_REQUIRES(mutex_);
  bool postMouse(const SyntheticEvent& event) VESK_REQUIRES(mutex_);
  bool postScroll(const SyntheticEvent& event) VESK_REQUIRES(mutex_);
  void moveTo(double x, double y) VESK_REQUIRES(mutex_);
  void clickButton(unsigned button, int count) VESK_REQUIRES(mutex_);
  // The key code of a key event: its position when it names one, else its keysym's.
  std::optional<std::uint8_t> keycodeOf(const SyntheticEvent& event) VESK_REQUIRES(mutex_);
  // A key code that types `keysym` unshifted, remapping a spare code when the keymap has none.
  std::optional<std::uint8_t> keycodeFor(std::uint32_t keysym, bool allowRemap) VESK_REQUIRES(mutex_);
  std::optional<std::uint8_t> remap(std::uint32_t keysym) VESK_REQUIRES(mutex_);
  // Keeps the spare codes in line with the keymap: codes with no keysym, or only ours.
  void findSpareKeycodes() VESK_REQUIRES(mutex_);

  std::mutex mutex_;
  std::shared_ptr<x11::X11Connection> connection_ VESK_GUARDED_BY(mutex_);
  // Counts connections adopted: a text character that waited unlocked checks it is still current.
  std::uint64_t connectionGeneration_ VESK_GUARDED_BY(mutex_) = 0;
  _XDisplay* display_ VESK_GUARDED_BY(mutex_) = nullptr;  // connection_'s, or null
  const std::string displayName_;
  const Options options_;
  // Opens the display again after a lost server, at most once a second.
  x11::X11Reconnect<> reconnect_ VESK_GUARDED_BY(mutex_);
  std::optional<XAutoRepeatHolds> repeats_ VESK_GUARDED_BY(mutex_);  // with a connection
  XKeyboardMap keymap_ VESK_GUARDED_BY(mutex_);
  int xkbEventBase_ VESK_GUARDED_BY(mutex_) = -1;  // -1 without XKB: core notices tell of changes
  int xkbCoreKeyboard_ VESK_GUARDED_BY(mutex_) = -1;  // the core keyboard's XKB device id, -1 unknown
  // Mapping notices still to come for this poster's own changes, by key code: those need no reload.
  std::map<std::uint8_t, int> ownMappingNotices_ VESK_GUARDED_BY(mutex_);
  std::vector<SpareKey> spares_ VESK_GUARDED_BY(mutex_);
  XClientPing ping_ VESK_GUARDED_BY(mutex_);
  // Ping answers read so far (the last one's token).
  std::optional<std::uint32_t> lastPingAnswer_ VESK_GUARDED_BY(mutex_);
  std::uint64_t useCounter_ VESK_GUARDED_BY(mutex_) = 0;
  // Modifier flags whose keys this poster holds down (from modifier key events).
  std::uint64_t heldModifierFlags_ VESK_GUARDED_BY(mutex_) = 0;
  double scrollRemainderY_ VESK_GUARDED_BY(mutex_) = 0;
  double scrollRemainderX_ VESK_GUARDED_BY(mutex_) = 0;

  std::mutex textMutex_;
  std::condition_variable textWake_;
  // Texts, and the key events posted behind them.
  std::deque<SyntheticEvent> textQueue_ VESK_GUARDED_BY(textMutex_);
  bool textBusy_ VESK_GUARDED_BY(textMutex_) = false;  // the worker is carrying out one item
  bool textStopping_ VESK_GUARDED_BY(textMutex_) = false;
  std::thread textThread_;  // last: started once everything above exists
};

}  // namespace vesk::platform::events
