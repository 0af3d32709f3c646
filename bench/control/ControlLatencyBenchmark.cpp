// Latency of the whole control path on a real X display: from an envelope arriving on a control
// channel to the event an X client window receives, each beside its floor: the same event sent
// with a bare XTest call. Reports p50 and p99 in microseconds.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "Vesk_Desktop_Host/control/tests/ControlTestSupport.h"
#include "platform/events/XTestEventPoster.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

class Window {
 public:
  bool open() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    const int screen = DefaultScreen(display_);
    width = DisplayWidth(display_, screen);
    height = DisplayHeight(display_, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | PointerMotionMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, 400, 300, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    if (!waitFor(MapNotify, 3000)) return false;
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    return true;
  }
  ~Window() {
    if (display_) XCloseDisplay(display_);
  }
  bool waitFor(int type, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == type) return true;
      }
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      poll(&p, 1, 5);
    }
    return false;
  }
  void drain() {
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
    }
  }
  int width = 0;
  int height = 0;

 private:
  Display* display_ = nullptr;
  ::Window window_ = 0;
};

void report(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// Committed text typed over and over while `measure` runs: 256 distinct CJK characters, far more
// than the spare key codes, so that the poster remaps and waits for codes to settle throughout.
class TextRun {
 public:
  explicit TextRun(platform::events::EventPoster& poster) : thread_([this, &poster] {
    platform::events::SyntheticEvent typed;
    typed.type = platform::events::EventType::keyDown;
    for (char16_t c = 0x4e00; c < 0x4e00 + 256; ++c) typed.text.push_back(c);
    while (!stop_) {
      poster.post(typed);
      // About the time the run takes, so that the poster's queue does not grow without end.
      for (int i = 0; i < 50 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }) {}
  ~TextRun() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

template <class Send>
void measure(benchmark::State& state, int eventType, Send send, bool duringTextRun = false) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no DISPLAY");
    return;
  }
  Window window;
  auto poster = platform::events::XTestEventPoster::open();
  if (!window.open() || !poster) {
    state.SkipWithError("the X display or XTest is not available");
    return;
  }
  host::testing::ControlFixture f(50, poster->get());
  f.receiver->attach(f.fast, f.reliable, f.session,
                     media::DisplayGeometry{0, 0, static_cast<double>(window.width), static_cast<double>(window.height)},
                     1, 1);
  f.main.runUntilIdle();
  f.sendReliable(f.envelope(f.padCapabilities(), 1));
  std::optional<TextRun> text;
  if (duringTextRun) text.emplace(*poster->get());
  window.drain();
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  std::uint64_t sequence = 1;
  for (auto _ : state) {
    ++sequence;
    const auto start = Clock::now();
    send(f, sequence);
    f.main.runUntilIdle();
    if (!window.waitFor(eventType, 1000)) {
      state.SkipWithError("the X client saw no event");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  report(state, micros);
}

void BM_ReliableKeyToKeyPress(benchmark::State& state) {
  measure(state, KeyPress, [](host::testing::ControlFixture& f, std::uint64_t sequence) {
    // A press taps the key at once; the release that follows only clears the host's record.
    wire::VeskWire_KeyEvent key;
    key.set_hid_usage(4);
    key.set_is_down(true);
    f.reliable->receive(host::testing::ControlFixture::bytes(f.envelope(key, 2 * sequence)));
    key.set_is_down(false);
    f.reliable->receive(host::testing::ControlFixture::bytes(f.envelope(key, 2 * sequence + 1)));
  });
}

void BM_FastPointerToMotionNotify(benchmark::State& state) {
  measure(state, MotionNotify, [](host::testing::ControlFixture& f, std::uint64_t sequence) {
    wire::VeskWire_PointerMotion motion;
    motion.set_normalized_x(sequence % 2 == 0 ? 0.02 : 0.04);
    motion.set_normalized_y(0.05);
    f.fast->receive(host::testing::ControlFixture::bytes(f.envelope(motion, sequence)));
  });
}

// Pointer motion while committed text is being typed: the text run must not hold it back.
void BM_FastPointerToMotionNotifyDuringTextRun(benchmark::State& state) {
  measure(
      state, MotionNotify,
      [](host::testing::ControlFixture& f, std::uint64_t sequence) {
        wire::VeskWire_PointerMotion motion;
        motion.set_normalized_x(sequence % 2 == 0 ? 0.02 : 0.04);
        motion.set_normalized_y(0.05);
        f.fast->receive(host::testing::ControlFixture::bytes(f.envelope(motion, sequence)));
      },
      true);
}

// The floor: the same X events sent with bare XTest calls on a connection of their own, timed to
// the same X client's event.
template <class Send>
void measureBareXTest(benchmark::State& state, int eventType, Send send) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no DISPLAY");
    return;
  }
  Window window;
  Display* display = XOpenDisplay(nullptr);
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!window.open() || display == nullptr ||
      !XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    if (display != nullptr) XCloseDisplay(display);
    state.SkipWithError("the X display or XTest is not available");
    return;
  }
  window.drain();
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  std::uint64_t sequence = 1;
  for (auto _ : state) {
    ++sequence;
    const auto start = Clock::now();
    send(display, window, sequence);
    XFlush(display);
    if (!window.waitFor(eventType, 1000)) {
      state.SkipWithError("the X client saw no event");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  XCloseDisplay(display);
  report(state, micros);
}

void BM_BareXTestKeyToKeyPress(benchmark::State& state) {
  measureBareXTest(state, KeyPress, [](Display* display, Window&, std::uint64_t) {
    const KeyCode code = XKeysymToKeycode(display, XK_a);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
  });
}

void BM_BareXTestMotionToMotionNotify(benchmark::State& state) {
  measureBareXTest(state, MotionNotify, [](Display* display, Window& window, std::uint64_t sequence) {
    XTestFakeMotionEvent(display, -1, static_cast<int>(window.width * (sequence % 2 == 0 ? 0.02 : 0.04)),
                         static_cast<int>(window.height * 0.05), CurrentTime);
  });
}

BENCHMARK(BM_BareXTestKeyToKeyPress)->Iterations(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReliableKeyToKeyPress)->Iterations(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareXTestMotionToMotionNotify)->Iterations(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastPointerToMotionNotify)->Iterations(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastPointerToMotionNotifyDuringTextRun)->Iterations(2'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
