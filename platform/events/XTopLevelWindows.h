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
  // The top-level window that holds `window` (itself when it is one); 0 for the root window,
  // None, PointerRoot or a window that is gone.
  static unsigned long of(_XDisplay* display, unsigned long window);
  // Whether the client in `topLevel` can take the keyboard focus: its WM_HINTS say it takes input
  // (or say nothing of it, as window managers read it) or it lists WM_TAKE_FOCUS.
  static bool takesFocus(_XDisplay* display, unsigned long topLevel);
  // The top-level window that holds the keyboard focus now (0: none, or the pointer's root).
  static unsigned long focused(_XDisplay* display);
};

}  // namespace vesk::platform::events
