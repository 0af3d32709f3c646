#pragma once

struct _XDisplay;

namespace vesk::platform::events {

// The top-level windows of a display (the root window's children: a window manager's frames, or
// the clients' own windows without one), as the keyboard thread needs them to follow a click.
//
// Thread: the connection's owner serialises every call (the poster's lock). Every call asks the
// server (round trips) under an X error trap: windows come and go.
class XTopLevelWindows {
 public:
  // The top-level window at a point of the root window; 0 for the root window itself and for an
  // override-redirect window (a menu, a tooltip).
  static unsigned long at(_XDisplay* display, int x, int y);
  // What a click into the top-level window `topLevel` lands in: `topLevel`, or 0 for an
  // override-redirect window. A window that is gone stays itself.
  static unsigned long clickTarget(_XDisplay* display, unsigned long topLevel);
  // The top-level window that holds `window` (itself when it is one); 0 for the root window,
  // None, PointerRoot or a window that is gone.
  static unsigned long of(_XDisplay* display, unsigned long window);
  // Whether the client in `topLevel` takes the keyboard focus when clicked: `takes` when its
  // WM_HINTS say it takes input (or say nothing of it, as window managers read it); `maybe` when
  // they say it takes none but it lists WM_TAKE_FOCUS (it may take the focus itself when offered,
  // or ignore the offer); `never` for a dock (a panel, a taskbar) and for a window that takes no
  // input and lists no WM_TAKE_FOCUS.
  enum class FocusTaking { takes, maybe, never };
  static FocusTaking focusTaking(_XDisplay* display, unsigned long topLevel);
  // Whether a window manager runs: some client redirects the root window's children (which every
  // window manager does, and nothing else). One round trip.
  static bool windowManagerRuns(_XDisplay* display);
  // Whether `window` exists and is shown.
  static bool viewable(_XDisplay* display, unsigned long window);
  // The top-level window that holds the keyboard focus now (0: none, or the pointer's root).
  static unsigned long focused(_XDisplay* display);
};

}  // namespace vesk::platform::events
