// Capture to video on a real X server: a window moves across the screen (painted by a child
// process), the X11 capture feeds a capture bridge, and a counting source stands for WebRTC.
// One JSON line per run: CPU time of this process per captured frame (capture, conversion,
// delivery), the X server's CPU time per captured frame when VESK_XSERVER_PID names it, and the
// intervals between deliveries (p50, p95, count over 25 ms); beside them the floor from the same
// run: a bare XShmGetImage of the area one frame of the painter damages, and of the whole screen.
//
// With --full-motion the painter repaints the whole screen every step instead; with --output WxH
// the stream is scaled to that size. The CPU time of each of this process's threads (by name) per
// captured frame is reported as well.
//
//   vesk_capture_bench [--seconds S] [--profile retina|balanced] [--fps N] [--full-motion] [--output WxH]
//   vesk_capture_bench --paint [--full-motion]   (the painter, started by the benchmark itself)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#undef None
#undef Status
#undef Bool

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Vesk_Desktop_Host/capture/ScreenCaptureRTCBridge.h"
#include "core/media/live/VideoStreamPlanner.h"
#include "core/runtime/SerialQueue.h"
#include "platform/capture/X11ScreenCapture.h"
#include "platform/threads/ThreadSerialQueue.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fills the whole root window with a new pattern every 8 ms until killed.
int paintFullMotion() {
  ::Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  const Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  for (long step = 0;; ++step) {
    // Stripes that move each step, so that every pixel row changes.
    for (int y = 0; y < height; y += 16) {
      XSetForeground(display, gc, static_cast<unsigned long>((step + y / 16) * 2654435761u) & 0xFFFFFF);
      XFillRectangle(display, root, gc, 0, y, static_cast<unsigned>(width), 16);
    }
    XSync(display, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }
}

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
  void repeatLastFrame() override {}
  void forgetLastFrame() override {}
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

// CPU seconds (user + system) the process `pid` has used; 0 when it cannot be read.
double processCpuSecondsOf(const char* pid) {
  if (pid == nullptr) return 0;
  std::FILE* file = std::fopen((std::string("/proc/") + pid + "/stat").c_str(), "r");
  if (file == nullptr) return 0;
  char buffer[1024] = {};
  const std::size_t read = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  const char* after = std::strrchr(buffer, ')');
  if (read == 0 || after == nullptr) return 0;
  unsigned long long utime = 0, stime = 0;
  // Fields after the command: state, then 10 numbers before utime and stime.
  if (std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Wall microseconds per bare XShmGetImage of a width × height area at the top left, the median
// of `count` calls; 0 when shared memory is not available.
double bareGrabMicros(int width, int height, int count) {
  ::Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  const int screen = DefaultScreen(display);
  XShmSegmentInfo shm{};
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                                  ZPixmap, nullptr, &shm, static_cast<unsigned>(width), static_cast<unsigned>(height));
  double result = 0;
  if (image != nullptr) {
    shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = 0;
    if (shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &shm)) {
      XSync(display, 0);
      std::vector<double> micros;
      for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
      std::sort(micros.begin(), micros.end());
      result = micros[micros.size() / 2];
      XShmDetach(display, &shm);
      XSync(display, 0);
    }
    shmctl(shm.shmid, IPC_RMID, nullptr);
    if (shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return result;
}

// CPU seconds of this process's threads, summed by thread name (threads that ended are gone).
std::map<std::string, double> threadCpuSeconds() {
  std::map<std::string, double> byName;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return byName;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::FILE* comm = std::fopen((base + "/comm").c_str(), "r");
    if (comm == nullptr) continue;
    char name[32] = {};
    const bool named = std::fgets(name, sizeof name, comm) != nullptr;
    std::fclose(comm);
    if (!named) continue;
    name[std::strcspn(name, "\n")] = 0;
    std::FILE* stat = std::fopen((base + "/stat").c_str(), "r");
    if (stat == nullptr) continue;
    char buffer[1024] = {};
    const std::size_t read = std::fread(buffer, 1, sizeof buffer - 1, stat);
    std::fclose(stat);
    const char* after = std::strrchr(buffer, ')');
    unsigned long long utime = 0, stime = 0;
    if (read == 0 || after == nullptr ||
        std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
      continue;
    }
    byName[name] += static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  closedir(tasks);
  return byName;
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
  bool paints = false;
  bool fullMotion = false;
  long outputWidth = 0, outputHeight = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--paint") paints = true;
    if (arg == "--full-motion") fullMotion = true;
    if (arg == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    if (arg == "--profile" && i + 1 < argc) profile = argv[++i];
    if (arg == "--fps" && i + 1 < argc) fps = std::atol(argv[++i]);
    if (arg == "--output" && i + 1 < argc && std::sscanf(argv[++i], "%ldx%ld", &outputWidth, &outputHeight) != 2) {
      std::fprintf(stderr, "--output needs WxH\n");
      return 2;
    }
  }
  if (paints) return fullMotion ? paintFullMotion() : paint();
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
    execl("/proc/self/exe", argv[0], "--paint", fullMotion ? "--full-motion" : static_cast<const char*>(nullptr),
          static_cast<char*>(nullptr));
    _exit(127);
  }

  auto main = platform::threads::makeSerialQueue("bench.main");
  auto utility = platform::threads::makeSerialQueue("bench.utility");
  auto source = std::make_shared<CountingSource>();
  std::atomic<long> captured{0};
  std::shared_ptr<host::ScreenCaptureRTCBridge> bridge;
  media::VideoStreamPlan plan = media::VideoStreamPlanner::plan(
      profile == "retina" ? media::VideoStreamProfile::retina : media::VideoStreamProfile::balanced, display.width,
      display.height);
  plan.captureSize = outputWidth > 0 ? media::VideoPixelSize{outputWidth, outputHeight}
                                     : media::VideoPixelSize{display.width, display.height};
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
  const char* const xserver = std::getenv("VESK_XSERVER_PID");
  const double cpuBefore = processCpuSeconds();
  const double xserverBefore = processCpuSecondsOf(xserver);
  const auto threadsBefore = threadCpuSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = processCpuSeconds() - cpuBefore;
  const auto threadsAfter = threadCpuSeconds();
  const double xserverCpu = processCpuSecondsOf(xserver) - xserverBefore;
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
  // The painter moves its 400 × 300 window by (7, 3) a frame: each frame damages 407 × 303.
  const double floorDamage = bareGrabMicros(407, 303, 200);
  const double floorScreen = bareGrabMicros(static_cast<int>(display.width), static_cast<int>(display.height), 100);

  std::string byThread;
  for (const auto& [name, after] : threadsAfter) {
    const auto before = threadsBefore.find(name);
    const double used = after - (before == threadsBefore.end() ? 0.0 : before->second);
    if (frames <= 0 || used <= 0) continue;
    char entry[128];
    std::snprintf(entry, sizeof entry, "%s\"%s\":%.1f", byThread.empty() ? "" : ",", name.c_str(),
                  used * 1e6 / static_cast<double>(frames));
    byThread += entry;
  }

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
      "\"deliveredIntervalP95Ms\":%.2f,\"deliveredIntervalsOver25Ms\":%ld,\"xServerCpuMicrosPerCapturedFrame\":%.1f,"
      "\"floorBareGrabMicros407x303\":%.1f,\"floorBareGrabMicrosScreen\":%.1f,\"fullMotion\":%s,"
      "\"outputWidth\":%lld,\"outputHeight\":%lld,\"cpuMicrosPerCapturedFrameByThread\":{%s}}\n",
      static_cast<long long>(display.width), static_cast<long long>(display.height), profile.c_str(), fps,
      (profile == "retina" && fps == 60) ? "true" : "false", seconds, frames, intervals.size() + 1,
      frames > 0 ? cpu * 1e6 / static_cast<double>(frames) : 0.0, cpu * 100.0 / seconds, percentile(intervals, 0.5),
      percentile(intervals, 0.95), over25,
      frames > 0 && xserver != nullptr ? xserverCpu * 1e6 / static_cast<double>(frames) : 0.0, floorDamage, floorScreen,
      fullMotion ? "true" : "false", static_cast<long long>(plan.captureSize.width),
      static_cast<long long>(plan.captureSize.height), byThread.c_str());
  return 0;
}
