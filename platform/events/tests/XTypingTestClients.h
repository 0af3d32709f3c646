#pragma once

// X clients the typing and focus tests share: a reading client with its own connection and
// thread, a stand-in window manager, and small helpers to build events and read results.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/runtime/Logger.h"
#include "platform/events/EventPoster.h"

// Xlib last: its macros (None, Status, ...) clash with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vesk::platform::events::typing {

using namespace std::chrono_literals;

// Where a reading client's window is, whether it takes the focus when it opens, and what its
// WM_HINTS say of input (nothing: none set).
struct Placement {
  int x = 0;
  bool focused = true;
  std::optional<bool> inputHint = std::nullopt;
  bool overrideRedirect = false;  // a menu or tooltip
  bool dock = false;               // _NET_WM_WINDOW_TYPE_DOCK (a panel, a taskbar)
  bool listsTakeFocus = false;     // WM_TAKE_FOCUS among its protocols (and ignored when offered)
  // What a button press in the window does (the client's answer, from its own connection).
  enum class OnPress { nothing, opensDialog, closesWindow, activates } onPress = OnPress::nothing;
  Window activates = 0;  // `activates`: the window it asks the window manager to activate
};

// An X client of its own (own connection, own thread) with the input focus, which reads keys as
// Xlib clients do (XLookupString, the mapping refreshed on each notice), answers the window
// manager's ping, and can be made slow: a loaded machine.
class ReadingClient {
 public:
  // What the client read, in order.
  struct KeyEvent {
    bool press = true;
    KeySym keysym = NoSymbol;
    unsigned state = 0;
    KeySym unshifted = NoSymbol;  // what the key gives on its first level
  };

  // `pingDelay`: how long the client takes to answer a ping (a busy client); none: the client
  // does not take part in the ping protocol (as xterm).
  ReadingClient(const std::string& display, std::chrono::microseconds perKey,
                std::optional<std::chrono::milliseconds> pingDelay = std::chrono::milliseconds(0),
                Placement placement = Placement{})
      : perKey_(perKey), pingDelay_(pingDelay.value_or(std::chrono::milliseconds(0))) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) return;
    const Window root = DefaultRootWindow(display_);
    window_ = XCreateSimpleWindow(display_, root, placement.x, 0, 300, 200, 0, 0, 0);
    if (placement.overrideRedirect) {
      XSetWindowAttributes attributes{};
      attributes.override_redirect = True;
      XChangeWindowAttributes(display_, window_, CWOverrideRedirect, &attributes);
    }
    if (placement.inputHint) {
      XWMHints hints{};
      hints.flags = InputHint;
      hints.input = *placement.inputHint ? True : False;
      XSetWMHints(display_, window_, &hints);
    }
    std::vector<Atom> protocols;
    if (pingDelay) protocols.push_back(XInternAtom(display_, "_NET_WM_PING", False));
    if (placement.listsTakeFocus) protocols.push_back(XInternAtom(display_, "WM_TAKE_FOCUS", False));
    if (!protocols.empty()) XSetWMProtocols(display_, window_, protocols.data(), static_cast<int>(protocols.size()));
    if (placement.dock) {
      const Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
      const Atom dock = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DOCK", False);
      XChangeProperty(display_, window_, type, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&dock), 1);
    }
    onPress_ = placement.onPress;
    activates_ = placement.activates;
    XSelectInput(display_, window_,
                 KeyPressMask | KeyReleaseMask | StructureNotifyMask |
                     (onPress_ != Placement::OnPress::nothing ? ButtonPressMask : 0));
    // Xlib loads its XKB copy of the keymap at the first lookup and then follows its notices; a
    // load that races a mapping change (the change's notice came before Xlib asked for notices)
    // would leave it behind for good, which no toolkit that loads at start suffers from.
    (void)XkbKeycodeToKeysym(display_, 38, 0, 0);
    XMapRaised(display_, window_);
    // A window manager maps it when it gets to it: the focus only goes to a window once shown.
    awaitMapped(window_);
    if (placement.focused) XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~ReadingClient() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Window window() const { return window_; }
  // What the dialog the window opened on a press read (see `Placement::OnPress`).
  std::u32string dialogText() {
    std::lock_guard lock(mutex_);
    return dialogText_;
  }

  // The characters read so far (keysyms as code points; Return as a line feed).
  std::u32string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  std::vector<KeySym> keysyms() {
    std::lock_guard lock(mutex_);
    return keysyms_;
  }
  std::vector<KeyEvent> keyEvents() {
    std::lock_guard lock(mutex_);
    return keyEvents_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
    keysyms_.clear();
    keyEvents_.clear();
  }
  // A stopped client: reads nothing (its queue fills in the server) until thawed.
  void freeze(bool frozen) { frozen_ = frozen; }
  // A client that reads its keys but answers no ping until let go (then every ping it got, as
  // its delay says): it proves nothing meanwhile.
  void holdPingAnswers(bool held) { pingAnswersHeld_ = held; }
  // Waits until `count` characters arrived or `limit` passed.
  std::u32string awaitText(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && text().size() < count) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);  // anything beyond would show as extra characters
    return text();
  }

 private:
  void run() {
    const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
    std::vector<std::pair<std::chrono::steady_clock::time_point, XEvent>> pings;
    while (!stopping_) {
      const auto now = std::chrono::steady_clock::now();
      while (!frozen_ && !pingAnswersHeld_ && !pings.empty() && pings.front().first <= now) {
        XEvent answer = pings.front().second;
        pings.erase(pings.begin());
        answer.xclient.window = DefaultRootWindow(display_);
        XSendEvent(display_, answer.xclient.window, False, SubstructureNotifyMask | SubstructureRedirectMask, &answer);
        XFlush(display_);
      }
      if (frozen_ || XPending(display_) == 0) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
      } else if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                 static_cast<Atom>(event.xclient.data.l[0]) == ping) {
        pings.emplace_back(std::chrono::steady_clock::now() + pingDelay_, event);
      } else if (event.type == KeyRelease) {
        const KeySym keysym = XLookupKeysym(&event.xkey, 0);
        std::lock_guard lock(mutex_);
        keyEvents_.push_back(KeyEvent{false, keysym, event.xkey.state});
      } else if (event.type == ButtonPress) {
        answerPress();
      } else if (event.type == KeyPress && dialog_ != 0 && event.xkey.window == dialog_) {
        char buffer[16];
        KeySym keysym = NoSymbol;
        XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
        std::lock_guard lock(mutex_);
        if (keysym >= 0x20 && keysym < 0x100) dialogText_.push_back(static_cast<char32_t>(keysym));
      } else if (event.type == KeyPress) {
        std::this_thread::sleep_for(perKey_);
        char buffer[16];
        KeySym keysym = NoSymbol;
        XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
        std::lock_guard lock(mutex_);
        keysyms_.push_back(keysym);
        keyEvents_.push_back(KeyEvent{true, keysym, event.xkey.state, XLookupKeysym(&event.xkey, 0)});
        if (keysym == XK_Return) {
          text_.push_back(U'\n');
        } else if (keysym >= 0x20 && keysym < 0x100) {
          text_.push_back(static_cast<char32_t>(keysym));
        } else if ((keysym & 0xff000000) == 0x01000000) {
          text_.push_back(static_cast<char32_t>(keysym & 0x00ffffff));
        } else if (!IsModifierKey(keysym)) {
          text_.push_back(U'?');
        }
      }
    }
  }

  // Waits (bounded) until the server tells that `window` is shown.
  void awaitMapped(Window window) {
    XSync(display_, False);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    XEvent event;
    while (std::chrono::steady_clock::now() < deadline) {
      if (XCheckTypedWindowEvent(display_, window, MapNotify, &event)) return;
      std::this_thread::sleep_for(1ms);
    }
  }
  // A press in the window, answered as the placement says: as an application, or a taskbar.
  void answerPress() {
    switch (onPress_) {
      case Placement::OnPress::opensDialog: {
        dialog_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 300, 200, 100, 0, 0, 0);
        XSelectInput(display_, dialog_, KeyPressMask | StructureNotifyMask);
        XMapRaised(display_, dialog_);
        awaitMapped(dialog_);
        XSetInputFocus(display_, dialog_, RevertToParent, CurrentTime);
        break;
      }
      case Placement::OnPress::closesWindow:
        XDestroyWindow(display_, window_);
        break;
      case Placement::OnPress::activates: {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = activates_;
        message.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        message.xclient.format = 32;
        message.xclient.data.l[0] = 2;  // a pager's or taskbar's request
        XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &message);
        break;
      }
      case Placement::OnPress::nothing:
        break;
    }
    XFlush(display_);
  }

  Placement::OnPress onPress_ = Placement::OnPress::nothing;
  Window activates_ = 0;
  Window dialog_ = 0;
  std::u32string dialogText_;
  const std::chrono::microseconds perKey_;
  const std::chrono::milliseconds pingDelay_;
  std::atomic<bool> frozen_{false};
  std::atomic<bool> pingAnswersHeld_{false};
  std::vector<KeyEvent> keyEvents_;
  Display* display_ = nullptr;
  Window window_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::u32string text_;
  std::vector<KeySym> keysyms_;
  std::thread thread_;
};

inline std::u16string utf16(const std::u32string& text) {
  std::u16string out;
  for (const char32_t c : text) {
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

inline SyntheticEvent committed(const std::u32string& text) {
  SyntheticEvent event;
  event.type = EventType::keyDown;
  event.text = utf16(text);
  return event;
}

// For failure messages: the code points in hex.
inline std::string shown(const std::u32string& text) {
  std::string out;
  char buffer[16];
  for (const char32_t c : text) {
    std::snprintf(buffer, sizeof buffer, c < 0x80 && c >= 0x20 ? "%c" : "<%X>", static_cast<unsigned>(c));
    out += buffer;
  }
  return out;
}

// `count` distinct characters no layout has, from `first` on (CJK ideographs).
inline std::u32string ideographs(char32_t first, int count) {
  std::u32string text;
  for (int i = 0; i < count; ++i) text.push_back(first + static_cast<char32_t>(i));
  return text;
}

inline SyntheticEvent keyAt(std::uint16_t usage, bool down, std::uint64_t flags = 0) {
  SyntheticEvent event;
  event.type = down ? EventType::keyDown : EventType::keyUp;
  event.hidUsage = usage;
  event.flags = flags;
  return event;
}

// How long `action` kept its caller, in milliseconds.
template <class F>
inline double millisOf(F&& action) {
  const auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline SyntheticEvent button(EventType type, double x, double y) {
  SyntheticEvent event;
  event.type = type;
  event.x = x;
  event.y = y;
  return event;
}

// A click at a point of the root window, as the pointer path posts it.
inline void click(EventPoster& poster, double x, double y) {
  ASSERT_TRUE(poster.post(button(EventType::leftMouseDown, x, y)));
  ASSERT_TRUE(poster.post(button(EventType::leftMouseUp, x, y)));
}

// A window manager that moves the focus late (a loaded desktop's): gives `window` the focus after
// `delay`, from a connection of its own.
inline std::thread focusLater(const std::string& display, Window window, std::chrono::milliseconds delay) {
  return std::thread([display, window, delay] {
    std::this_thread::sleep_for(delay);
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return;
    XSetInputFocus(connection, window, RevertToParent, CurrentTime);
    XSync(connection, False);
    XCloseDisplay(connection);
  });
}

inline bool logged(runtime::TestLogSink& sink, std::string_view start) {
  for (const std::string& line : sink.texts("Input")) {
    if (line.starts_with(start)) return true;
  }
  return false;
}

// A window manager as far as the focus goes, on a connection and thread of its own: it redirects
// the root window's children (which tells every client that one runs), shows what asks to be
// shown, activates what a taskbar asks for (_NET_ACTIVE_WINDOW), and gives the focus to the window
// shown last when the focused one goes. It gives no focus on a click: tests say when (late, as a
// loaded desktop's does).
class StandInWindowManager {
 public:
  explicit StandInWindowManager(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) return;
    // Only one client may redirect: the one before may not have been let go of yet.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    XWindowAttributes root{};
    do {
      XSelectInput(display_, DefaultRootWindow(display_), SubstructureRedirectMask | SubstructureNotifyMask);
      XSync(display_, False);
      if (XGetWindowAttributes(display_, DefaultRootWindow(display_), &root) != 0 &&
          (root.your_event_mask & SubstructureRedirectMask) != 0) {
        break;
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    if ((root.your_event_mask & SubstructureRedirectMask) == 0) {
      XCloseDisplay(display_);
      display_ = nullptr;
      return;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~StandInWindowManager() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

 private:
  void run() {
    const Atom activate = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    while (!stopping_) {
      if (XPending(display_) == 0) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MapRequest) {
        // On top, as a new window comes up.
        XMapRaised(display_, event.xmaprequest.window);
        shown_.push_back(event.xmaprequest.window);
      } else if (event.type == ConfigureRequest) {
        const XConfigureRequestEvent& asked = event.xconfigurerequest;
        XWindowChanges changes{asked.x, asked.y, asked.width, asked.height, asked.border_width, asked.above,
                               asked.detail};
        XConfigureWindow(display_, asked.window, static_cast<unsigned>(asked.value_mask), &changes);
      } else if (event.type == ClientMessage && event.xclient.message_type == activate) {
        XSetInputFocus(display_, event.xclient.window, RevertToParent, CurrentTime);
      } else if (event.type == UnmapNotify || event.type == DestroyNotify) {
        const Window gone = event.type == UnmapNotify ? event.xunmap.window : event.xdestroywindow.window;
        std::erase(shown_, gone);
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        const bool lost = focus == None || focus == PointerRoot || focus == DefaultRootWindow(display_) || focus == gone;
        if (lost && !shown_.empty()) XSetInputFocus(display_, shown_.back(), RevertToParent, CurrentTime);
      }
      XSync(display_, False);
    }
  }

  Display* display_ = nullptr;
  std::vector<Window> shown_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vesk::platform::events::typing
