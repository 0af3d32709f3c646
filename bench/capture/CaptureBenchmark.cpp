// Capture to video on a real X server: a window moves across the screen (painted by a child
// process), the X11 capture feeds a capture bridge, and a counting source stands for WebRTC.
// One JSON line per run: CPU time of this process per captured frame (capture, conversion,
// delivery) and the intervals between deliveries (p50, p95, count over 25 ms).
//
//   vesk_capture_bench [--seconds S] [--profile retina|balanced] [--fps N]
//   vesk_capture_bench --paint   (the painter, started by the benchmark itself)
#include <X11/Xlib.h>
#undef None
#undef Status
#undef Bool

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Vesk_Desktop_Host/capture/ScreenCaptureRTCBridge.h"
#include "core/media/live/VideoStreamPlanner.h"
#include "core/runtime/SerialQueue.h"
#include "platform/capture/X11ScreenCapture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Moves a 400 × 300 box across the screen every 8 ms until killed.
int paint() {
  ::Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = 1;
  attributes.background_pixel = 0x2050A0;
  const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 400, 300, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  GC gc = XCreateGC(display, window, 0, nullptr);
  for (long step = 0;; ++step) {
    const int x = static_cast<int>((step * 7) % std::max(1, width - 400));
    const int y = static_cast<int>((step * 3) % std::max(1, height - 300));
    XMoveWindow(display, window, x, y);
    XSetForeground(display, gc, static_cast<unsigned long>(step * 2654435761u) & 0xFFFFFF);
    XFillRectangle(display, window, gc, 20, 20, 360, 40);
    XSync(display, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }
}

class CountingSource final : public vesk::platform::webrtc::VideoSource {
 public:
  void pushFrame(const vesk::platform::webrtc::VideoFrameView&) override {
    std::lock_guard lock(mutex_);
    at_.push_back(Clock::now());
  }
  void setMaximumFrameRate(int) override {}
  bool isScreencast() const override { return false; }
  std::vector<Clock::time_point> deliveries() {
    std::lock_guard lock(mutex_);
    return at_;
  }

 private:
  std::mutex mutex_;
  std::vector<Clock::time_point> at_;
};

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double percentile(std::vector<double> sorted, double q) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(std::clamp(std::round(q * static_cast<double>(sorted.size() - 1)), 0.0,
                                                          static_cast<double>(sorted.size() - 1)));
  return sorted[index];
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  std::string profile = "retina";
  long fps = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--paint") return paint();
    if (arg == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    if (arg == "--profile" && i + 1 < argc) profile = argv[++i];
    if (arg == "--fps" && i + 1 < argc) fps = std::atol(argv[++i]);
  }
  using namespace vesk;
  auto created = platform::capture::X11ScreenCapture::create();
  if (!created.ok()) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  auto& capture = *created.value();
  platform::capture::ShareableContent content;
  capture.getShareableContent([&](runtime::Result<platform::capture::ShareableContent, platform::capture::CaptureError> r) {
    content = r.value();
  });
  const platform::capture::CaptureDisplay display = content.displays.front();

  const pid_t painter = fork();
  if (painter == 0) {
    execl("/proc/self/exe", argv[0], "--paint", static_cast<char*>(nullptr));
    _exit(127);
  }

  auto main = runtime::SerialQueue::create("bench.main");
  auto utility = runtime::SerialQueue::create("bench.utility");
  auto source = std::make_shared<CountingSource>();
  std::atomic<long> captured{0};
  std::shared_ptr<host::ScreenCaptureRTCBridge> bridge;
  media::VideoStreamPlan plan = media::VideoStreamPlanner::plan(
      profile == "retina" ? media::VideoStreamProfile::retina : media::VideoStreamProfile::balanced, display.width,
      display.height);
  plan.captureSize = media::VideoPixelSize{display.width, display.height};
  plan.maximumFPS = fps;
  runtime::Task<host::ScreenCaptureBridgeResult> starting;
  main->sync([&] {
    bridge = host::ScreenCaptureRTCBridge::make(
        source, [&](const media::RetinaFlowSample& sample) {
          if (sample.kind == media::RetinaFlowSampleKind::capturedFrame) ++captured;
        },
        {}, host::ScreenCaptureRTCBridgeEnvironment::standard(*main, capture, *utility));
    // RetinaFlow sampling on, only to count captured frames.
    bridge->setCaptureFeatures(media::FeatureHotPathActivation{true, false});
    starting = bridge->start(display, plan);
    starting.start(*main);
  });
  bool started = false;
  for (int i = 0; i < 500 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    main->sync([&] { started = starting.done() && starting.result().ok(); });
  }
  if (!started) {
    std::fprintf(stderr, "capture did not start\n");
    kill(painter, SIGTERM);
    waitpid(painter, nullptr, 0);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm-up
  const long capturedBefore = captured.load();
  const std::size_t deliveredBefore = source->deliveries().size();
  const double cpuBefore = processCpuSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = processCpuSeconds() - cpuBefore;
  const long frames = captured.load() - capturedBefore;
  const auto deliveries = source->deliveries();

  runtime::Task<void> stopping;
  main->sync([&] {
    stopping = bridge->stop();
    stopping.start(*main);
  });
  for (int i = 0; i < 200; ++i) {
    bool done = false;
    main->sync([&] { done = stopping.done(); });
    if (done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  main->sync([&] {
    starting = {};
    stopping = {};
    bridge.reset();
  });
  kill(painter, SIGTERM);
  waitpid(painter, nullptr, 0);

  std::vector<double> intervals;
  for (std::size_t i = deliveredBefore + 1; i < deliveries.size(); ++i) {
    intervals.push_back(std::chrono::duration<double, std::milli>(deliveries[i] - deliveries[i - 1]).count());
  }
  std::sort(intervals.begin(), intervals.end());
  const long over25 = std::count_if(intervals.begin(), intervals.end(), [](double v) { return v > 25.0; });
  std::printf(
      "{\"benchmark\":\"capture\",\"width\":%lld,\"height\":%lld,\"profile\":\"%s\",\"maximumFPS\":%ld,"
      "\"paced\":%s,\"seconds\":%.1f,\"capturedFrames\":%ld,\"deliveredFrames\":%zu,"
      "\"cpuMicrosPerCapturedFrame\":%.1f,\"cpuPercent\":%.1f,\"deliveredIntervalP50Ms\":%.2f,"
      "\"deliveredIntervalP95Ms\":%.2f,\"deliveredIntervalsOver25Ms\":%ld}\n",
      static_cast<long long>(display.width), static_cast<long long>(display.height), profile.c_str(), fps,
      (profile == "retina" && fps == 60) ? "true" : "false", seconds, frames, intervals.size() + 1,
      frames > 0 ? cpu * 1e6 / static_cast<double>(frames) : 0.0, cpu * 100.0 / seconds, percentile(intervals, 0.5),
      percentile(intervals, 0.95), over25);
  return 0;
}
