#pragma once

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/Logger.h"
#include "core/runtime/Result.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/events/EventPoster.h"
#include "platform/events/TextFocusBinding.h"
#include "platform/events/XAutoRepeatHolds.h"
#include "platform/events/XClientPing.h"
#include "platform/events/XKeyboardMap.h"
#include "platform/events/XSpareKeyType.h"
#include "platform/events/XSpareKeycodeRecord.h"
#include "platform/events/XSpareSlots.h"
#include "platform/threads/HandOverMutex.h"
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
// poster goes, which releases every key it still holds).
// The keymap: the poster keeps its own copy of the display's keyboard mapping, so that a key
// costs no round trip to the server. Before each key it reads what the server has sent without
// waiting, and a mapping change by another client (a new layout, an input method's switch) makes
// it load the mapping again, so the next key is looked up in the new layout.
//
// Committed text is characters, not positions: every character arrives as itself whatever the
// layout, Caps Lock or group, and whatever modifier keys this poster holds down (they are lifted
// for the text and pressed again after it, so a held Shift does not capitalise it and a held
// Control fires no shortcut), and whatever level-picking modifiers others hold down (the local
// keyboard's Shift, or what a host that died left down: see `XSpareKeyType`). A character the
// layout has goes out on its own key and level (Shift latched for that one key when its level
// needs it), while no such modifier is held. Any other goes out on a spare key code (one
// the layout leaves empty), on one of its levels: the spare codes are a pool of slots. With XKB a
// code takes the keymap's own key type that gives the most levels (up to eight) through modifiers
// clients read as nothing but a level or a lock (Shift, Caps Lock, Num Lock, the level-three
// shift, one bound to no key), latched for the key, in up to four keyboard groups, the group
// latched too: 32 slots a code, some 600 on a usual keymap; without XKB two (Shift) in one group.
// Only the keymap's own types: clients that look keys up through Xlib never learn of a key type
// added after they loaded the keymap. A code never carries one character on two of its levels
// (when a held modifier puts the level it is on out of reach, it goes on another code): GTK 3
// reads a level that repeats the first level's keysym as if no level were picked there, and takes
// another. So one character may stand on several codes at once: each character of a batch is
// typed on the slot the batch chose for it, and a text waits for a free slot only while none is
// left that the batch may give the character it stopped at (`XSpareSlots`). The first group of
// every code fills first: a later group raises the keyboard's group count (which layout
// switching cycles through) only while a long text needs it. Every slot a batch changes goes to the server in one request (one mapping
// change, whatever the number of codes), and a batch gives slots to every character of the rest
// of the text that it can, so that every X client (the window manager first) re-reads its keymap
// once per text, not once per character; a slot keeps its character until it is needed for
// another (the one the text needs again latest goes first), and the pool is emptied again (one
// request) once every slot is proven read and nothing was typed for a few seconds.
// Clients translate a key code into a character only when they handle its event, with the mapping
// they fetch after a mapping notice; so a slot that carried a character in a key event takes
// another only after PROOF that the client that got the event has handled it: its answer to a
// ping sent after that event (see XTestEventPosterTyping.cpp). While a text needs a slot that is
// not proven, it waits for the answer; when the client does not answer within a bound, the rest
// of that text is dropped (a log record, never the text) rather than read with a wrong mapping,
// and with it every text received before (a long text comes as several messages: the window gets
// an exact beginning of it, never a later part; so for each way a text is given up with the focus
// still in its window, a state the poster does not expect among them: nothing on the keyboard
// thread ends the host). A
// client that does not take part in the ping protocol cannot prove anything: what it took stays
// until its window is gone (a new window the server gives the same id is another window: what the
// closed one took comes free all the same), and such clients together take at most three quarters
// of the slots, so that the rest always serves clients that prove; what lies beyond that in a
// text is dropped.
// Each client that read a slot keeps its own place: one client's proof frees nothing another
// still has to read.
// The spare codes and what they carry are recorded on the server (`XSpareKeycodeRecord`): a
// poster that starts after one that was killed mid-text empties what that one left (its
// characters, its extra groups), and leaves alone the codes of one that is still alive. So are
// the keys this poster holds down (`XHeldKeyRecord`): the next one releases those a killed one
// left down and gives back their auto-repeat.
// A committed text is for the window that had the focus when it was received (`TextFocusBinding`):
// when the focus leaves that window, whatever moved it (a window that opens and takes it, the
// local mouse, another client), the rest of the text being typed and every text received before
// the move are dropped at once (a log record each, never the text); texts received after it go to
// the new focus. Each run of a text's keys goes out with the server grabbed, after a check that
// the focus is still where the last look found it, so no run reaches a window that took it since.
// A button press is how the user says where the next text goes. When it lands in another top-level
// window that takes the focus than the one a text is being typed into, the rest of that text and
// every text queued before the press are dropped at once, not once the window manager has moved
// the focus, which a loaded desktop's does seconds later; a click into a window that takes no
// focus (a dock, input refused) leaves the text alone. The keys and texts queued after a press
// wait until the focus has settled: in the clicked window, or moved anywhere else since the press
// (a dialog the click opened, the window beneath one it closed, a window a taskbar activated), at
// most `kClickFocusWait` (the session's end ends the wait); then the texts among them are for
// where the focus is. They do not wait where nothing will move the focus (the root window, a menu,
// a dock, a window that takes no input, no window manager), and wait at most
// `kUnsureClickFocusWait` for a window that takes the focus only when it wants to. Key releases,
// and keys with no click before them, never wait.
// Pointer: motion and buttons at the event's location, rounded to whole pixels of the root
// window. Scroll: the fixed-point deltas are summed and every whole wheel step is posted as a
// click of buttons 4/5 (vertical) or 6/7 (horizontal), at most 1,000 per axis and event (what
// lies beyond is dropped, not replayed later); a new gesture drops the fraction left over.
// Gesture events have no X counterpart and are refused.
//
// The connection: X errors are trapped (never Xlib's exit). When the server goes away every post
// fails (a key's as soon as the server has hung up on the socket); a second later the poster
// connects again to whatever server then answers on the display name, with nothing held.
//
// Keys and committed text are posted by a worker thread of the poster's own (the keyboard
// thread), in the order they were posted: `post` of a key or a text only queues it and returns at
// once, so the caller never waits on the X server (a stopped server included). Key events keep
// their place after the texts before them, so that a Return after a committed text is not typed
// before it; a key release does not wait behind a text (a modifier's, or one whose press is still
// queued, goes right after the last key queued; any other before everything queued), so lease
// expiry and the end of a session lift held keys at once. The queue is bounded: a text (or key)
// past the bound is refused (false, with a log record). `discardQueuedText` drops every queued text and stops the
// one being typed at its next character. The worker takes the connection's lock for one batch at
// a time, never across a wait for a client, and before each batch it hands the lock to a pointer
// event that waits for it, so pointer events never wait for a text (a lock released and taken
// again at once would stay with the worker: on a busy machine a click would wait for the whole
// text, and the keys sent after it would reach the window the text was for).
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
  void discardQueuedText() override;

  // Bounds of the keyboard queue: UTF-16 units of committed text, and items (texts and keys).
  static constexpr std::size_t kMaximumQueuedTextUnits = 4096;
  static constexpr std::size_t kMaximumQueuedItems = 1024;
  // How long the client that takes a text may go without answering any ping while the text waits
  // for its proof that it read a slot the text needs again.
  static constexpr std::chrono::seconds kProofWait{5};
  // How long keys after a click into another window wait for the window manager to give it the
  // focus. A loaded desktop's window manager was seen taking up to 5.7 s; past this the keys go
  // to whatever has the focus then.
  static constexpr std::chrono::seconds kClickFocusWait{6};
  // How long keys after a click into a window that may take the focus itself (it lists
  // WM_TAKE_FOCUS but says it takes no input: the window of an on-screen keyboard says so, and
  // ignores the offer) wait for the focus to move.
  static constexpr std::chrono::milliseconds kUnsureClickFocusWait{500};

  // For tests: called on the keyboard thread with the connection's lock held, for each run of a
  // text's keys: `beforeFocusCheck` after the look at the focus and before the server is grabbed,
  // `afterFocusCheck` with the server grabbed, once the check found the focus where the look did,
  // before the keys go out. Where another client moves the focus at those moments, the run's keys
  // must not follow it.
  struct RunSeams {
    std::function<void()> beforeFocusCheck;
    std::function<void()> afterFocusCheck;
  };
  void setRunSeamsForTesting(RunSeams seams);

 private:
  // Slots of a spare key code: the levels of each of its groups (see `XSpareSlots`).
  static constexpr int kSpareGroups = XSpareSlots::kMaximumGroups;
  static constexpr int kSpareLevels = XSpareSlots::kMaximumLevels;
  using SpareKey = XSpareSlots::SpareKey;
  using SlotReader = XSpareSlots::SlotReader;
  // What the worker carries out next.
  struct KeyboardWork {
    SyntheticEvent event;
    // A button press the pointer path posted (its count, from 1), not a key: where the user said
    // the next text goes. What was queued before it was meant before the click.
    std::uint64_t click = 0;
    // A text: its number among the texts received (see `TextFocusBinding`).
    std::uint64_t receipt = 0;
    // A click: the requests (on the connection of generation `askedOn`) whose answers name the
    // focus and the top-level window at its point as they were when the press reached the server.
    std::uint32_t focusAsked = 0;
    std::uint32_t pointAsked = 0;
    std::uint64_t askedOn = 0;
  };
  // Where a click landed and what the keys after it wait for. `window`: the top-level window at
  // its point (0: the root window, a menu); `focusAtPress`: the top-level window that had the
  // focus when the press reached the server. `wait`: how long keys after it may wait for the focus
  // to settle (zero: it will not move); `movesFocus`: whether the focus surely goes to `window`.
  struct ClickedTopLevel {
    std::uint64_t click = 0;
    unsigned long window = 0;
    unsigned long focusAtPress = 0;
    std::chrono::milliseconds wait{0};
    bool movesFocus = false;
  };

  XTestEventPoster(std::unique_ptr<x11::X11Connection> connection, std::string displayName, Options options);

  // Sets up a new connection's state: spare codes, nothing held.
  void adopt(std::shared_ptr<x11::X11Connection> connection) VESK_REQUIRES(mutex_);
  // A live connection, reconnecting after a lost server at most once a second; false without.
  bool connected() VESK_REQUIRES(mutex_);
  void releaseHeld() VESK_REQUIRES(mutex_);
  // Handles what the server sent without waiting: a keyboard mapping another client changed
  // reloads `keymap_`; a ping answer proves the slots its client took.
  void followMappingChanges() VESK_REQUIRES(mutex_);
  // Gives the spare codes in `changed` their `levels` in one request (with XKB; one request per
  // code without), keeping `keymap_` right.
  void applySpareLevels(const std::vector<SpareKey*>& changed) VESK_REQUIRES(mutex_);

  bool postKey(const SyntheticEvent& event) VESK_REQUIRES(mutex_);
  // Whether the connection's socket is open and the server has not hung up on it. No lock, no
  // read, no wait.
  bool connectionAlive() const;
  // The X modifier mask of the modifier flags `flags` on the display's modifier mapping.
  unsigned modifierMask(std::uint64_t flags) VESK_REQUIRES(mutex_);
  // The keyboard thread: carries out queued keys and texts until the poster goes.
  void runKeyboardQueue();
  // After something on the keyboard thread threw: lets the server go if a run held it grabbed.
  void recoverFromFault();
  // Posts the key releases that wait (they never wait behind a text).
  void postWaitingReleases();
  void postQueuedKey(const SyntheticEvent& event);
  // Types `text`, received as text number `receipt`, which was taken from the queue when the
  // discard count stood at `generation`.
  void typeText(const std::u16string& text, std::uint64_t receipt, std::uint64_t generation);
  // Types keysyms from `next` on, giving slots to up to one batch of characters the layout lacks;
  // returns where it stopped (at a character no free slot is left for). Types nothing, and sets
  // `focusChanged`, when the focus is no longer where the last look found it (`lookedFocus_`).
  std::size_t typeRun(const std::vector<std::uint32_t>& keysyms, std::size_t next, const XClientPing::Client& owner,
                      bool& focusChanged) VESK_REQUIRES(mutex_);
  // The focus window, as the server has it now (a round trip).
  unsigned long rawFocus() VESK_REQUIRES(mutex_);
  // Whether the text that began at `generation` was discarded since.
  bool discarded(std::uint64_t generation) const;
  // Asks every client that took unproven slots for its ping answer and waits (without the lock)
  // until a slot the batch may give `keysym` is proven, the modifiers or group the server holds
  // change (a released key may let the text go on without one), the focus leaves `owner`, the
  // text is discarded or the bound passes.
  enum class ProofOutcome {
    proven, focusMoved, clickedElsewhere, noAnswer, noProtocol, noSpareKeycodes, discarded, serverGone
  };
  ProofOutcome awaitProof(const XClientPing::Client& owner, unsigned long ownerTopLevel, std::uint32_t keysym,
                          std::uint64_t textGeneration);
  // Whether the batch may give `keysym` a slot for `owner` now (`XSpareSlots::freeFor`).
  bool slotFreeFor(const XClientPing::Client& owner, std::uint32_t keysym) const VESK_REQUIRES(mutex_);
  // The modifiers and group the server holds, as one value (0 without XKB; a round trip).
  std::uint64_t keyboardState() VESK_REQUIRES(mutex_);
  // Before a pointer event goes out: when it is a button press, asks the server (without waiting)
  // for the focus and the window at its point as the press finds them. Asked after it, a client
  // that answers the press at once (a window that closes, a dialog) may have changed both.
  void askWhereClickGoes(const SyntheticEvent& event) VESK_REQUIRES(mutex_);
  // After a pointer event went out: when it is a button press, queues its mark behind everything
  // queued, with what `askWhereClickGoes` asked.
  void queueClick(const SyntheticEvent& event) VESK_REQUIRES(mutex_);
  // Where a queued click landed (keyboard thread; asks the server once per click).
  ClickedTopLevel resolveClick(const KeyboardWork& click);
  // Whether the user clicked, after what is being typed, into another top-level window than
  // `typingTopLevel`: then the texts queued before that click are dropped (logged) and true.
  bool clickedElsewhere(unsigned long typingTopLevel);
  // A click taken off the queue: keys after it wait for the focus to settle.
  void followClick(const KeyboardWork& click);
  // Waits (without the connection's lock) until the focus has settled after the last click (see
  // `clickedFocusSettled`), the bound passes, or the session ends or drops its text; then binds
  // the texts received since the click to where the focus is.
  void awaitClickedFocus();
  // Whether the focus has settled after `clicked`: in its window, moved anywhere else since the
  // press, or on a live window while the clicked one is gone.
  bool clickedFocusSettled(const ClickedTopLevel& clicked) VESK_REQUIRES(mutex_);
  // Looks at the focus for the texts bound to it (`focusBinding_`): when it has left their window,
  // the texts received while that window had it are dropped at once (logged) and true.
  bool focusMovedOn() VESK_REQUIRES(mutex_);
  // Drops the queued texts numbered up to `receipt` that no click stands before (logged with
  // `reason`); what the texts after a click are for, the click decides.
  void dropTextsReceivedThrough(std::uint64_t receipt, const char* reason);
  // Pings every client that took unproven slots and has no ping of ours waiting (slots of an
  // unknown reader: `focusWindow`, 0 for none); frees the slots of windows that are gone. True
  // while unproven slots wait for an answer.
  bool askForProof(unsigned long focusWindow) VESK_REQUIRES(mutex_);
  // Pings `window` unless a ping of ours to it is still unanswered.
  void pingOnce(unsigned long window) VESK_REQUIRES(mutex_);
  // Pings `window`: its answer proves the slots it took until now.
  void sendPing(unsigned long window) VESK_REQUIRES(mutex_);
  // With every slot proven and nothing queued: takes every keysym off the spare codes at once.
  void emptyProvenSlots() VESK_REQUIRES(mutex_);
  bool postMouse(const SyntheticEvent& event) VESK_REQUIRES(mutex_);
  bool postScroll(const SyntheticEvent& event) VESK_REQUIRES(mutex_);
  void moveTo(double x, double y) VESK_REQUIRES(mutex_);
  void clickButton(unsigned button, int count) VESK_REQUIRES(mutex_);
  // The key code of a key event: its position when it names one, else its keysym's.
  std::optional<std::uint8_t> keycodeOf(const SyntheticEvent& event) VESK_REQUIRES(mutex_);
  // A key code that types `keysym` unshifted, giving a free spare code to it when the keymap has none.
  std::optional<std::uint8_t> keycodeFor(std::uint32_t keysym) VESK_REQUIRES(mutex_);
  // Keeps the spare codes in line with the keymap: codes with no keysym, or only ours.
  void findSpareKeycodes() VESK_REQUIRES(mutex_);
  // Empties the spare codes a poster that is gone left carrying characters (see `spareRecord_`).
  void takeBackLeftSpareCodes() VESK_REQUIRES(mutex_);
  // Releases the keys a poster that is gone left down and gives back the auto-repeat it turned
  // off (see XHeldKeyRecord.h). Two round trips when there are any.
  void giveBackLeftKeys() VESK_REQUIRES(mutex_);
  // Records every spare code and what it carries on the server. No round trip.
  void recordSpareCodes() VESK_REQUIRES(mutex_);
  // Chooses the key type of the spare codes (see `levelType_`). Two round trips.
  void findLevelType() VESK_REQUIRES(mutex_);

  // The connection's lock: the keyboard thread hands it over between its batches.
  threads::HandOverMutex mutex_;
  std::shared_ptr<x11::X11Connection> connection_ VESK_GUARDED_BY(mutex_);
  // Counts connections adopted: a text character that waited unlocked checks it is still current.
  std::uint64_t connectionGeneration_ VESK_GUARDED_BY(mutex_) = 0;
  // The live connection's socket, -1 without one: `post` of a key looks at it (without the lock
  // and without reading) to answer false once the server has gone.
  std::atomic<int> connectionFd_{-1};
  _XDisplay* display_ VESK_GUARDED_BY(mutex_) = nullptr;  // connection_'s, or null
  const std::string displayName_;
  const Options options_;
  // Opens the display again after a lost server, at most once a second.
  x11::X11Reconnect<> reconnect_ VESK_GUARDED_BY(mutex_);
  std::optional<XAutoRepeatHolds> repeats_ VESK_GUARDED_BY(mutex_);  // with a connection
  XKeyboardMap keymap_ VESK_GUARDED_BY(mutex_);
  // The key type of the spare codes, the modifiers it reads, and each level a slot of a group
  // stands for: (the type's level, the modifiers that pick it). TWO_LEVEL without a better one.
  int levelType_ VESK_GUARDED_BY(mutex_) = 1;
  unsigned levelTypeMask_ VESK_GUARDED_BY(mutex_) = 1u;  // Shift
  std::vector<std::pair<int, unsigned>> slotLevels_ VESK_GUARDED_BY(mutex_){{0, 0u}, {1, 1u}};
  // That type as clients read it, and the modifiers that may be latched for a level.
  XSpareKeyType levelKeyType_ VESK_GUARDED_BY(mutex_);
  unsigned levelMods_ VESK_GUARDED_BY(mutex_) = 1u;
  int xkbEventBase_ VESK_GUARDED_BY(mutex_) = -1;  // -1 without XKB: core notices tell of changes
  int xkbCoreKeyboard_ VESK_GUARDED_BY(mutex_) = -1;  // the core keyboard's XKB device id, -1 unknown
  // Mapping notices still to come for this poster's own changes, by (first key code, count):
  // those need no reload.
  std::map<std::pair<int, int>, int> ownMappingNotices_ VESK_GUARDED_BY(mutex_);
  std::optional<std::pair<int, int>> lastOwnChange_ VESK_GUARDED_BY(mutex_);  // its range
  // The spare codes and their slots: levels per group (`slotLevels_`) and groups (4 with XKB, else
  // 1), what each slot carries and who has still to read it.
  XSpareSlots slots_ VESK_GUARDED_BY(mutex_);
  // The spare codes as recorded on the server, for the poster that comes after this one.
  XSpareKeycodeRecord spareRecord_ VESK_GUARDED_BY(mutex_);
  XSpareKeycodeRecord::Codes lastRecorded_ VESK_GUARDED_BY(mutex_);  // what the codes carry as last recorded
  XClientPing ping_ VESK_GUARDED_BY(mutex_);
  // Pings sent and not answered yet: token -> (window, the use count when it was sent).
  std::map<std::uint32_t, std::pair<unsigned long, std::uint64_t>> pendingPings_ VESK_GUARDED_BY(mutex_);
  std::uint64_t useCounter_ VESK_GUARDED_BY(mutex_) = 0;
  // The requests `askWhereClickGoes` sent for the press about to go out (focus, point), unread.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> clickAsked_ VESK_GUARDED_BY(mutex_);
  std::uint64_t pingAnswers_ VESK_GUARDED_BY(mutex_) = 0;  // answers to our pings, counted
  // Modifier keys this poster holds down (from modifier key events): key code -> flag.
  std::map<std::uint8_t, std::uint64_t> heldModifierKeys_ VESK_GUARDED_BY(mutex_);
  std::uint64_t heldModifierFlags_ VESK_GUARDED_BY(mutex_) = 0;
  double scrollRemainderY_ VESK_GUARDED_BY(mutex_) = 0;
  double scrollRemainderX_ VESK_GUARDED_BY(mutex_) = 0;

  mutable std::mutex queueMutex_;
  std::condition_variable queueWake_;
  // Texts, and the key events posted behind them, in order.
  std::deque<KeyboardWork> queue_ VESK_GUARDED_BY(queueMutex_);
  // Key releases, which go before anything queued.
  std::deque<KeyboardWork> releases_ VESK_GUARDED_BY(queueMutex_);
  std::size_t queuedTextUnits_ VESK_GUARDED_BY(queueMutex_) = 0;
  bool stopping_ VESK_GUARDED_BY(queueMutex_) = false;
  // A key was refused for want of a connection: the keyboard thread tries to connect again.
  bool reconnectWanted_ VESK_GUARDED_BY(queueMutex_) = false;
  std::uint64_t clicks_ VESK_GUARDED_BY(queueMutex_) = 0;
  // Clicks in `queue_`: the keyboard thread looks for them only when there are any.
  std::atomic<int> clicksQueued_{0};
  // Texts received so far: the next one's number is one more.
  std::atomic<std::uint64_t> textsReceived_{0};
  // The keyboard thread's own: the last click it resolved, the click whose focus the next key
  // waits for (from when it was taken off the queue), and the window texts are bound to.
  std::optional<ClickedTopLevel> resolvedClick_;
  std::optional<std::pair<ClickedTopLevel, std::chrono::steady_clock::time_point>> awaitedFocus_;
  TextFocusBinding focusBinding_;
  unsigned long lookedFocus_ = 0;  // the focus window the last look at the focus found
  // The keyboard state the last run read (`keyboardState`), which decides what its keys reach.
  std::uint64_t runKeyboardState_ VESK_GUARDED_BY(mutex_) = 0;
  // Set by a run that stopped at a character the batch gave no slot carrying it (never expected):
  // what went wrong, for the record of the text it drops.
  const char* runFault_ VESK_GUARDED_BY(mutex_) = nullptr;
  RunSeams runSeams_ VESK_GUARDED_BY(mutex_);
  // Advances with every `discardQueuedText`: a text being typed stops when it changed.
  std::atomic<std::uint64_t> textGeneration_{0};
  runtime::Logger log_{"Input"};
  std::thread keyboardThread_;  // last: started once everything above exists
};

}  // namespace vesk::platform::events
