// vesk-text-target: a small X client with one text field, standing in for the application a
// remote user operates. Everything typed into it is kept in a file, so that a test can check that
// typed text arrived in an X client; clicks on it can be recorded as well.
//
//   vesk-text-target --out PATH [--clicks PATH] [--keys PATH] [--x PX] [--y PX] [--width PX]
//                    [--height PX] [--silent-copy yes]
//
// --out is rewritten (through a temporary file and a rename, so a reader never sees half of it)
// after every change with all the text typed so far: Return starts a new line, BackSpace removes
// the last character. --clicks gets one line per button press, "<button> <x> <y>" in window
// pixels. --keys gets one line per key event the window receives, "press <keysym>" or
// "release <keysym>" (modifier keys too), so a test can tell that no key reached it. The window is an ordinary managed window that asks for the input focus, and takes it
// again when clicked. Nothing typed is interpreted: it is only shown and stored. Ends on SIGINT
// or SIGTERM. As an editor with the whole text selected would, Control+C puts all of the text on
// the clipboard and Control+V appends the clipboard's text. With --silent-copy yes, Control+C only
// takes the clipboard and never answers anyone who asks for its content: an application that
// hangs while it owns the clipboard.

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clipboard/X11Pasteboard.h"
#include "tools/text-target/XftTextDrawing.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

// With a problem: the problem and the usage on standard error, status 2; without (--help): the
// usage on standard output, status 0.
int usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "vesk-text-target: %s\n", problem);
  std::fprintf(problem != nullptr ? stderr : stdout,
               "usage: vesk-text-target --out PATH [--clicks PATH] [--keys PATH] [--x PX] [--y PX] [--width PX]\n"
               "                        [--height PX] [--silent-copy yes]\n");
  return problem != nullptr ? 2 : 0;
}

bool parseInt(const char* text, long low, long high, int& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

bool writeWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) return false;
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Removes the last UTF-8 character (a lead byte and its continuation bytes).
void eraseLastCharacter(std::string& text) {
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((byte & 0xC0) != 0x80) break;
  }
}

// The key's symbol as a toolkit reads it: from Xlib's own copy of the keyboard description, at
// the level the event's state selects (Shift, the level-three modifier, the group). The copy
// follows the server's mapping notices in the order they arrive among the key events, and the
// client answers the window manager's ping only after it has handled the keys before it: that is
// the order a sender of text relies on before it gives a key code another character.
KeySym currentKeysym(Display* display, const XKeyEvent& key) {
  KeySym keysym = NoSymbol;
  unsigned int consumed = 0;
  if (!XkbLookupKeySym(display, static_cast<KeyCode>(key.keycode), key.state, &consumed, &keysym)) return NoSymbol;
  return keysym;
}

// The character a keysym types: Latin-1 keysyms are their own code points, Unicode keysyms
// carry theirs plus 0x01000000. Other keysyms (function keys, modifiers) type nothing.
std::optional<std::uint32_t> codePointOf(KeySym keysym) {
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return static_cast<std::uint32_t>(keysym);
  if (keysym >= 0x01000100 && keysym <= 0x0110FFFF) {
    const auto codePoint = static_cast<std::uint32_t>(keysym - 0x01000000);
    if (codePoint < 0xD800 || codePoint > 0xDFFF) return codePoint;
  }
  return std::nullopt;
}

void appendUTF8(std::string& text, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    text += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    text += static_cast<char>(0xC0 | (codePoint >> 6));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    text += static_cast<char>(0xE0 | (codePoint >> 12));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (codePoint >> 18));
    text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string outPath;
  std::string clicksPath;
  std::string keysPath;
  int x = 200;
  int y = 200;
  int width = 640;
  int height = 160;
  bool silentCopy = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return usage(nullptr);
    if (i + 1 >= argc) return usage("every option takes a value");
    const char* value = argv[++i];
    if (argument == "--out") {
      outPath = value;
    } else if (argument == "--clicks") {
      clicksPath = value;
    } else if (argument == "--keys") {
      keysPath = value;
    } else if (argument == "--x") {
      if (!parseInt(value, 0, 16384, x)) return usage("--x must be 0..16384");
    } else if (argument == "--y") {
      if (!parseInt(value, 0, 16384, y)) return usage("--y must be 0..16384");
    } else if (argument == "--width") {
      if (!parseInt(value, 100, 16384, width)) return usage("--width must be 100..16384");
    } else if (argument == "--height") {
      if (!parseInt(value, 40, 16384, height)) return usage("--height must be 40..16384");
    } else if (argument == "--silent-copy") {
      if (std::string_view(value) != "yes") return usage("--silent-copy takes yes");
      silentCopy = true;
    } else {
      return usage("unknown option");
    }
  }
  if (outPath.empty()) return usage("--out is required");
  std::string typed;
  if (!writeWhole(outPath, typed)) {
    std::fprintf(stderr, "vesk-text-target: cannot write %s: %s\n", outPath.c_str(), std::strerror(errno));
    return 1;
  }
  std::FILE* clicks = nullptr;
  if (!clicksPath.empty()) {
    clicks = std::fopen(clicksPath.c_str(), "w");
    if (clicks == nullptr) {
      std::fprintf(stderr, "vesk-text-target: cannot write %s: %s\n", clicksPath.c_str(), std::strerror(errno));
      return 1;
    }
  }

  std::FILE* keys = nullptr;
  if (!keysPath.empty()) {
    keys = std::fopen(keysPath.c_str(), "w");
    if (keys == nullptr) {
      std::fprintf(stderr, "vesk-text-target: cannot write %s: %s\n", keysPath.c_str(), std::strerror(errno));
      return 1;
    }
  }
  const auto recordKey = [keys](const char* what, KeySym keysym) {
    if (keys == nullptr) return;
    const char* name = XKeysymToString(keysym);
    std::fprintf(keys, "%s %s\n", what, name != nullptr ? name : "NoSymbol");
    std::fflush(keys);
  };

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "vesk-text-target: cannot open the X display (is DISPLAY set?)\n");
    return 1;
  }
  // Xlib's keyboard description is loaded now, as toolkits load it at start, so that every
  // mapping notice from here on updates a copy that exists.
  {
    KeySym keysym = NoSymbol;
    unsigned int consumed = 0;
    XkbLookupKeySym(display, 8, 0, &consumed, &keysym);
  }
  // The clipboard on a connection of its own; without it the copy and paste keys do nothing.
  auto opened = vesk::platform::clipboard::X11Pasteboard::open({});
  std::unique_ptr<vesk::platform::clipboard::X11Pasteboard> pasteboard;
  if (opened) pasteboard = std::move(opened).value();
  struct sigaction action{};
  action.sa_handler = requestStop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  const int screen = DefaultScreen(display);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                            static_cast<unsigned>(height), 1, BlackPixel(display, screen),
                                            WhitePixel(display, screen));
  XStoreName(display, window, "vesk-text-target");
  XSizeHints* sizeHints = XAllocSizeHints();
  sizeHints->flags = USPosition | USSize;
  sizeHints->x = x;
  sizeHints->y = y;
  sizeHints->width = width;
  sizeHints->height = height;
  XSetWMNormalHints(display, window, sizeHints);
  XFree(sizeHints);
  XWMHints* wmHints = XAllocWMHints();
  wmHints->flags = InputHint;
  wmHints->input = True;
  XSetWMHints(display, window, wmHints);
  XFree(wmHints);
  Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  // As toolkits do, it answers the window manager's ping (from its event loop, in order).
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  Atom protocols[2] = {deleteWindow, ping};
  XSetWMProtocols(display, window, protocols, 2);
  XSelectInput(display, window, ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | StructureNotifyMask | FocusChangeMask);

  GC gc = XCreateGC(display, window, 0, nullptr);
  XFontStruct* font = XLoadQueryFont(display, "fixed");
  if (font != nullptr) XSetFont(display, gc, font->fid);
  XMapRaised(display, window);

  // The text is drawn as it arrived, in whatever script it is: a picture of the window shows
  // what a person would read there.
  // Ends before the display connection it draws on.
  auto drawing = std::make_unique<XftTextDrawing>(display, screen, window, 16);
  const auto redraw = [&] {
    XClearWindow(display, window);
    XSetForeground(display, gc, BlackPixel(display, screen));
    const char* label = "Type here:";
    // Only the last line, wrapped to the window's width.
    std::string line = typed.substr(typed.rfind('\n') == std::string::npos ? 0 : typed.rfind('\n') + 1);
    line += '_';
    if (drawing->usable()) {
      drawing->drawWrapped(label, 10, 20, width - 10);
      drawing->drawWrapped(line, 10, 20 + drawing->lineHeight() + 6, width - 10);
    } else {
      // No outline font at all: the server's own font, which has ASCII only.
      XDrawString(display, window, gc, 10, 20, label, static_cast<int>(std::strlen(label)));
      for (char& c : line) {
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
      }
      XDrawString(display, window, gc, 10, 44, line.data(), static_cast<int>(line.size()));
    }
    XFlush(display);
  };

  int exitCode = 0;
  const int connection = ConnectionNumber(display);
  while (!stopRequested) {
    if (XPending(display) == 0) {
      pollfd descriptor{connection, POLLIN, 0};
      poll(&descriptor, 1, 200);
      if (XPending(display) == 0) continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case MapNotify:
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        break;
      case Expose:
        if (event.xexpose.count == 0) redraw();
        break;
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        break;
      case ButtonPress:
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        if (clicks != nullptr) {
          std::fprintf(clicks, "%u %d %d\n", event.xbutton.button, event.xbutton.x, event.xbutton.y);
          std::fflush(clicks);
        }
        break;
      case KeyRelease:
        recordKey("release", currentKeysym(display, event.xkey));
        break;
      case KeyPress: {
        const KeySym keysym = currentKeysym(display, event.xkey);
        recordKey("press", keysym);
        const std::size_t before = typed.size();
        bool changed = false;
        const bool control = (event.xkey.state & ControlMask) != 0;
        if (control && (keysym == XK_c || keysym == XK_C) && silentCopy) {
          // The selection requests that follow reach this loop, which ignores them.
          XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, event.xkey.time);
          XFlush(display);
        } else if (control && (keysym == XK_c || keysym == XK_C)) {
          if (pasteboard) (void)pasteboard->writeText(typed);
        } else if (control && (keysym == XK_v || keysym == XK_V)) {
          if (pasteboard) {
            const auto pasted = pasteboard->readText(1 << 20);
            if (pasted.kind == vesk::platform::clipboard::PasteboardText::Kind::text) {
              typed += pasted.text;
              changed = true;
            }
          }
        } else if (keysym == XK_Return || keysym == XK_KP_Enter) {
          typed += '\n';
          changed = true;
        } else if (keysym == XK_BackSpace) {
          eraseLastCharacter(typed);
          changed = typed.size() != before;
        } else if (const auto codePoint = codePointOf(keysym)) {
          appendUTF8(typed, *codePoint);
          changed = true;
        }
        if (changed) {
          if (!writeWhole(outPath, typed)) {
            std::fprintf(stderr, "vesk-text-target: cannot write %s: %s\n", outPath.c_str(), std::strerror(errno));
            exitCode = 1;
            stopRequested = 1;
          }
          redraw();
        }
        break;
      }
      case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) stopRequested = 1;
        if (static_cast<Atom>(event.xclient.data.l[0]) == ping) {
          event.xclient.window = DefaultRootWindow(display);
          XSendEvent(display, event.xclient.window, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
          XFlush(display);
        }
        break;
      default:
        break;
    }
  }

  drawing.reset();
  if (font != nullptr) XFreeFont(display, font);
  XFreeGC(display, gc);
  XCloseDisplay(display);
  if (clicks != nullptr) std::fclose(clicks);
  if (keys != nullptr) std::fclose(keys);
  return exitCode;
}
