// vesk-stamp-painter: draws the frame stamp on the X display every frame and records when each
// stamp was on the screen, so that a receiver reading the stamp from decoded video can measure
// capture-to-decode latency on this machine's monotonic clock.
//
//   vesk-stamp-painter --log PATH [--cell PX] [--x PX] [--y PX] [--fps N] [--duration SECONDS]
//                      [--content static|moving-window|full-motion|scrolling-text]
//
// The log gets one line per frame, "<sequence> <CLOCK_MONOTONIC microseconds>": the time the
// stamp was sent to the X server to be shown, written once the server has carried it out. The
// stamp sits in an override-redirect window (no window manager frame, never focused) whose
// top-left corner, including a one-cell white margin, is at --x, --y. Content for benchmarks:
// "moving-window" moves a patterned window across the lower half of the screen each frame over a
// still desktop; "full-motion" repaints the whole root window each frame with scrolling colour
// bars; "scrolling-text" fills the root window with lines of random characters that scroll four
// lines up each frame, as a terminal or a page scrolled in full, the content with the largest
// frames. Ends on SIGINT or SIGTERM, or after --duration.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "tools/stamp-painter/FrameStampCode.h"
#include "tools/stamp-painter/FrameStampLog.h"

namespace {

using vesk::stamp::FrameStampCells;
using vesk::stamp::FrameStampCode;
using vesk::stamp::FrameStampLog;
using vesk::stamp::kFrameStampCells;

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

enum class Content { still, movingWindow, fullMotion, scrollingText };

struct Options {
  std::string logPath;
  int cell = 24;
  int x = 0;
  int y = 0;
  int fps = 60;
  double durationSeconds = 0;  // 0: until stopped
  Content content = Content::still;
};

// With a problem: the problem and the usage on standard error, status 2; without (--help): the
// usage on standard output, status 0.
int usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "vesk-stamp-painter: %s\n", problem);
  std::fprintf(problem != nullptr ? stderr : stdout,
               "usage: vesk-stamp-painter --log PATH [--cell PX (16..128)] [--x PX] [--y PX] [--fps N (1..240)]\n"
               "                          [--duration SECONDS] [--content static|moving-window|full-motion|scrolling-text]\n");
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

std::uint64_t monotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

Window makeOverrideWindow(Display* display, int x, int y, int width, int height, unsigned long background) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = background;
  const Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel, &attributes);
  XStoreName(display, window, "vesk-stamp-painter");
  XMapRaised(display, window);
  return window;
}

unsigned long rgb(Display* display, unsigned short r, unsigned short g, unsigned short b) {
  XColor color{};
  color.red = static_cast<unsigned short>(r * 257);
  color.green = static_cast<unsigned short>(g * 257);
  color.blue = static_cast<unsigned short>(b * 257);
  color.flags = DoRed | DoGreen | DoBlue;
  if (!XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &color)) {
    return BlackPixel(display, DefaultScreen(display));
  }
  return color.pixel;
}

// Colour bars with a gradient band, wider than the screen by one screen so that a scroll is a copy.
Pixmap makeBars(Display* display, GC gc, int width, int height) {
  const int screen = DefaultScreen(display);
  const Pixmap pixmap = XCreatePixmap(display, DefaultRootWindow(display), static_cast<unsigned>(2 * width),
                                      static_cast<unsigned>(height), static_cast<unsigned>(DefaultDepth(display, screen)));
  const unsigned short bars[][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                    {192, 0, 192},   {192, 0, 0},   {0, 0, 192},   {40, 40, 40}};
  const int barWidth = width / 8;
  for (int i = 0; i < 16; ++i) {
    const auto& bar = bars[i % 8];
    XSetForeground(display, gc, rgb(display, bar[0], bar[1], bar[2]));
    XFillRectangle(display, pixmap, gc, i * barWidth, 0, static_cast<unsigned>(barWidth), static_cast<unsigned>(height));
  }
  for (int x = 0; x < 2 * width; x += 4) {
    const auto level = static_cast<unsigned short>((x / 4) % 256);
    XSetForeground(display, gc, rgb(display, level, static_cast<unsigned short>(255 - level), 128));
    XFillRectangle(display, pixmap, gc, x, height * 2 / 3, 4, static_cast<unsigned>(height / 6));
  }
  return pixmap;
}

// Height of a line of the server's built-in "fixed" font, and the lines a frame scrolls by.
constexpr int kTextLineHeight = 13;
constexpr int kTextLinesPerFrame = 4;

// Lines of random printable characters in the built-in font, twice the screen's height with the
// second half the same as the first, so that a scroll of any offset within one screen is a copy.
// The same text every run (a fixed seed), so that runs compare.
Pixmap makeText(Display* display, GC gc, int width, int height) {
  const int screen = DefaultScreen(display);
  const int lines = (height + kTextLineHeight - 1) / kTextLineHeight;
  const int textHeight = lines * kTextLineHeight;
  const Pixmap pixmap = XCreatePixmap(display, DefaultRootWindow(display), static_cast<unsigned>(width),
                                      static_cast<unsigned>(2 * textHeight), static_cast<unsigned>(DefaultDepth(display, screen)));
  XSetForeground(display, gc, WhitePixel(display, screen));
  XFillRectangle(display, pixmap, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(2 * textHeight));
  XSetForeground(display, gc, BlackPixel(display, screen));
  XFontStruct* font = XLoadQueryFont(display, "fixed");
  if (font != nullptr) XSetFont(display, gc, font->fid);
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/ .,;:-_=()";
  std::uint32_t state = 2463534242u;
  std::string line(static_cast<std::size_t>(width / 6 + 1), ' ');
  for (int row = 0; row < lines; ++row) {
    for (char& c : line) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      c = kAlphabet[state % (sizeof(kAlphabet) - 1)];
    }
    for (int half = 0; half < 2; ++half) {
      XDrawString(display, pixmap, gc, 0, half * textHeight + row * kTextLineHeight + kTextLineHeight - 3, line.data(),
                  static_cast<int>(line.size()));
    }
  }
  if (font != nullptr) XFreeFont(display, font);
  return pixmap;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return usage(nullptr);
    if (i + 1 >= argc) return usage("every option takes a value");
    const char* value = argv[++i];
    int number = 0;
    if (argument == "--log") {
      options.logPath = value;
    } else if (argument == "--cell") {
      if (!parseInt(value, 16, 128, options.cell)) return usage("--cell must be 16..128");
    } else if (argument == "--x") {
      if (!parseInt(value, 0, 16384, options.x)) return usage("--x must be 0..16384");
    } else if (argument == "--y") {
      if (!parseInt(value, 0, 16384, options.y)) return usage("--y must be 0..16384");
    } else if (argument == "--fps") {
      if (!parseInt(value, 1, 240, options.fps)) return usage("--fps must be 1..240");
    } else if (argument == "--duration") {
      if (!parseInt(value, 1, 86400, number)) return usage("--duration must be 1..86400 seconds");
      options.durationSeconds = number;
    } else if (argument == "--content") {
      const std::string_view content = value;
      if (content == "static") {
        options.content = Content::still;
      } else if (content == "moving-window") {
        options.content = Content::movingWindow;
      } else if (content == "full-motion") {
        options.content = Content::fullMotion;
      } else if (content == "scrolling-text") {
        options.content = Content::scrollingText;
      } else {
        return usage("--content must be static, moving-window, full-motion or scrolling-text");
      }
    } else {
      return usage("unknown option");
    }
  }
  if (options.logPath.empty()) return usage("--log is required");

  std::FILE* log = std::fopen(options.logPath.c_str(), "w");
  if (log == nullptr) {
    std::fprintf(stderr, "vesk-stamp-painter: cannot write %s: %s\n", options.logPath.c_str(), std::strerror(errno));
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "vesk-stamp-painter: cannot open the X display (is DISPLAY set?)\n");
    std::fclose(log);
    return 1;
  }
  struct sigaction action{};
  action.sa_handler = requestStop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  const int screen = DefaultScreen(display);
  const int screenWidth = DisplayWidth(display, screen);
  const int screenHeight = DisplayHeight(display, screen);
  const unsigned long black = BlackPixel(display, screen);
  const unsigned long white = WhitePixel(display, screen);
  const Window root = DefaultRootWindow(display);
  const int cell = options.cell;
  const int stampWidth = (kFrameStampCells + 2) * cell;
  const int stampHeight = 3 * cell;

  const Window stampWindow = makeOverrideWindow(display, options.x, options.y, stampWidth, stampHeight, white);
  GC gc = XCreateGC(display, stampWindow, 0, nullptr);
  const Pixmap stampPixmap = XCreatePixmap(display, stampWindow, static_cast<unsigned>(stampWidth),
                                           static_cast<unsigned>(stampHeight), static_cast<unsigned>(DefaultDepth(display, screen)));

  Window movingWindow = None;
  Pixmap bars = None;
  const int movingWidth = std::min(480, screenWidth / 2);
  const int movingHeight = std::min(320, screenHeight / 3);
  if (options.content == Content::movingWindow) {
    movingWindow = makeOverrideWindow(display, 0, screenHeight / 2, movingWidth, movingHeight, rgb(display, 30, 90, 160));
    GC windowGC = XCreateGC(display, movingWindow, 0, nullptr);
    const Pixmap pattern = XCreatePixmap(display, movingWindow, static_cast<unsigned>(movingWidth),
                                         static_cast<unsigned>(movingHeight), static_cast<unsigned>(DefaultDepth(display, screen)));
    XSetForeground(display, windowGC, rgb(display, 30, 90, 160));
    XFillRectangle(display, pattern, windowGC, 0, 0, static_cast<unsigned>(movingWidth), static_cast<unsigned>(movingHeight));
    XSetForeground(display, windowGC, rgb(display, 240, 200, 60));
    for (int line = 0; line < movingHeight; line += 24) {
      XFillRectangle(display, pattern, windowGC, 12, line + 8, static_cast<unsigned>((line * 37) % (movingWidth - 24) + 12), 10);
    }
    XSetWindowBackgroundPixmap(display, movingWindow, pattern);
    XClearWindow(display, movingWindow);
    XFreePixmap(display, pattern);
    XFreeGC(display, windowGC);
  } else if (options.content == Content::fullMotion) {
    bars = makeBars(display, gc, screenWidth, screenHeight);
  } else if (options.content == Content::scrollingText) {
    bars = makeText(display, gc, screenWidth, screenHeight);
  }
  const int textHeight = (screenHeight + kTextLineHeight - 1) / kTextLineHeight * kTextLineHeight;
  XSync(display, False);

  std::fprintf(log, "# sequence drawn_monotonic_us (stamp shows sequence mod 65536; cell %d px at %d,%d)\n", cell,
               options.x + cell, options.y + cell);
  std::fflush(log);

  const long periodNanos = 1'000'000'000L / options.fps;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  const std::uint64_t startMicros = monotonicMicros();
  const auto endMicros = static_cast<std::uint64_t>(options.durationSeconds * 1e6);
  int movingX = 0;
  int movingStep = 8;
  for (std::uint64_t sequence = 0; !stopRequested; ++sequence) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);  // exposures are covered by the next frame's full redraw
    }
    // Draw the stamp off screen first, so that showing it is one copy.
    const FrameStampCells cells = FrameStampCode::encode(static_cast<std::uint16_t>(sequence));
    XSetForeground(display, gc, white);
    XFillRectangle(display, stampPixmap, gc, 0, 0, static_cast<unsigned>(stampWidth), static_cast<unsigned>(stampHeight));
    XSetForeground(display, gc, black);
    for (int i = 0; i < kFrameStampCells; ++i) {
      if (cells[i]) XFillRectangle(display, stampPixmap, gc, (i + 1) * cell, cell, static_cast<unsigned>(cell), static_cast<unsigned>(cell));
    }
    // The frame's content and its stamp change under one server grab: no other client's request
    // runs between them, so a capture sees the whole frame or none of it. Without the grab a
    // capture woken by the content's damage could read the new content under the previous stamp,
    // and the stamp would then count a frame interval late.
    // The time is taken before anything is sent: the frame cannot be on the screen earlier, so a
    // reader never sees a stamp "before" it was drawn, however late this process is scheduled
    // after the server has carried the frame out.
    const std::uint64_t drawn = monotonicMicros();
    XGrabServer(display);
    if (options.content == Content::movingWindow) {
      movingX += movingStep;
      if (movingX < 0 || movingX + movingWidth > screenWidth) {
        movingStep = -movingStep;
        movingX += 2 * movingStep;
      }
      XMoveWindow(display, movingWindow, movingX, screenHeight / 2);
    } else if (options.content == Content::fullMotion) {
      const int offset = static_cast<int>((sequence * 6) % static_cast<std::uint64_t>(screenWidth));
      XCopyArea(display, bars, root, gc, offset, 0, static_cast<unsigned>(screenWidth),
                static_cast<unsigned>(screenHeight), 0, 0);
    } else if (options.content == Content::scrollingText) {
      const int offset = static_cast<int>((sequence * kTextLinesPerFrame * kTextLineHeight) %
                                          static_cast<std::uint64_t>(textHeight));
      XCopyArea(display, bars, root, gc, 0, offset, static_cast<unsigned>(screenWidth),
                static_cast<unsigned>(screenHeight), 0, 0);
    }
    XRaiseWindow(display, stampWindow);  // stay above windows mapped later
    XCopyArea(display, stampPixmap, stampWindow, gc, 0, 0, static_cast<unsigned>(stampWidth),
              static_cast<unsigned>(stampHeight), 0, 0);
    XUngrabServer(display);
    XSync(display, False);
    std::fputs(FrameStampLog::formatLine(sequence, drawn).c_str(), log);
    std::fflush(log);
    if (endMicros > 0 && monotonicMicros() - startMicros >= endMicros) break;

    next.tv_nsec += periodNanos;
    while (next.tv_nsec >= 1'000'000'000L) {
      next.tv_nsec -= 1'000'000'000L;
      ++next.tv_sec;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > next.tv_sec + 1) next = now;  // fell far behind (suspended): do not race to catch up
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR && !stopRequested) {
    }
  }

  if (bars != None) XFreePixmap(display, bars);
  XFreePixmap(display, stampPixmap);
  XFreeGC(display, gc);
  XCloseDisplay(display);
  std::fclose(log);
  return 0;
}
