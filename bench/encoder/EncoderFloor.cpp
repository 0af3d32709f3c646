// vesk_encoder_floor: the encoder alone, as the floor the host's CPU per frame is read against.
// Captures frames of the X display once (MIT-SHM, converted to NV12 by the capture's own
// conversion, then to I420 as the session's video source does), holds them in memory, and
// encodes them on one thread with the stack's H.264 encoder set up as a session sets it up
// (platform/webrtc/StandaloneVideoEncoder.h, the product's encoder hook). Prints one JSON object:
// {"benchmark":"encoderFloor","width":W,"height":H,"framesCaptured":N,"captureMillisPerFrame":x,
//  "framesSubmitted":N,"framesEncoded":N,"bitrateBps":B,"encoderBitrateBps":B,"bytes":N,
//  "cpuMillisPerFrame":x,"wallMillisPerFrame":x}
//
//   vesk_encoder_floor [--capture N] [--frames N] [--bitrate BPS] [--fps N]
//
//   --capture N    frames captured, one per frame interval (default 120, at most 600)
//   --frames N     frames encoded, the captured ones in turn (default 1200)
//   --bitrate BPS  the bit rate the stack asks of the encoder (default 2000000); bench/e2e/run
//                  passes what the host's stack asked for in the same run
//   --fps N        the frame rate (default 60)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>
#include <thread>

#include "Vesk_Desktop_Host/capture/ProductVideoEncoderHook.h"
#include "platform/capture/CapturePixelBuffer.h"
#include "platform/capture/NV12Conversion.h"
#include "platform/webrtc/StandaloneVideoEncoder.h"

namespace {

using namespace vesk;

// With no problem (--help) the usage goes to standard output and the exit status is 0.
int usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "vesk_encoder_floor: %s\n", problem);
  std::fprintf(problem != nullptr ? stderr : stdout,
               "usage: vesk_encoder_floor [--capture N (1..600)] [--frames N (1..100000)] [--bitrate BPS] "
               "[--fps N (1..240)]\n"
               "Captures frames of the X display once, encodes them on one thread with the stack's H.264\n"
               "encoder and prints one JSON object with the CPU time per encoded frame.\n");
  return problem != nullptr ? 2 : 0;
}

bool parseNumber(const char* text, long long low, long long high, long long& out) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  out = value;
  return true;
}

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  long long capture = 120;
  long long frames = 1200;
  long long bitrate = 2'000'000;
  long long fps = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return usage(nullptr);
    if (i + 1 >= argc) return usage("every option takes a value");
    const char* value = argv[++i];
    if (argument == "--capture") {
      if (!parseNumber(value, 1, 600, capture)) return usage("--capture must be 1..600");
    } else if (argument == "--frames") {
      if (!parseNumber(value, 1, 100'000, frames)) return usage("--frames must be 1..100000");
    } else if (argument == "--bitrate") {
      if (!parseNumber(value, 1'000, 1'000'000'000, bitrate)) return usage("--bitrate must be 1000..1000000000");
    } else if (argument == "--fps") {
      if (!parseNumber(value, 1, 240, fps)) return usage("--fps must be 1..240");
    } else {
      return usage("unknown option");
    }
  }

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "vesk_encoder_floor: cannot open the X display (is DISPLAY set?)\n");
    return 1;
  }
  const int width = DisplayWidth(display, DefaultScreen(display)) & ~1;
  const int height = DisplayHeight(display, DefaultScreen(display)) & ~1;

  platform::webrtc::StandaloneEncoderSettings settings;
  settings.width = width;
  settings.height = height;
  settings.framesPerSecond = static_cast<int>(fps);
  settings.bitrateBps = static_cast<std::uint32_t>(bitrate);
  settings.cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const std::shared_ptr<platform::webrtc::VideoEncoderHook> hook = host::ProductVideoEncoderHook::make();
  auto made = platform::webrtc::createStandaloneH264Encoder(settings, hook);
  if (!made) {
    std::fprintf(stderr, "vesk_encoder_floor: %s\n", made.error().message.c_str());
    XCloseDisplay(display);
    return 1;
  }
  platform::webrtc::StandaloneVideoEncoder& encoder = *made.value();

  // One frame per interval, so that consecutive frames differ as the host's do; through shared
  // memory, since a plain read of a whole screen takes longer than an interval.
  const int screen = DefaultScreen(display);
  XShmSegmentInfo shm{};
  XImage* image = XShmQueryExtension(display)
                      ? XShmCreateImage(display, DefaultVisual(display, screen),
                                        static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, nullptr, &shm,
                                        static_cast<unsigned>(width), static_cast<unsigned>(height))
                      : nullptr;
  if (image == nullptr || image->bits_per_pixel != 32) {
    std::fprintf(stderr, "vesk_encoder_floor: the display offers no 32-bit shared-memory images\n");
    if (image != nullptr) XDestroyImage(image);
    XCloseDisplay(display);
    return 1;
  }
  shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height),
                     IPC_CREAT | 0600);
  shm.shmaddr = image->data = shm.shmid < 0 ? reinterpret_cast<char*>(-1) : static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  shm.readOnly = False;
  if (shm.shmid >= 0) shmctl(shm.shmid, IPC_RMID, nullptr);  // gone once both sides detach
  if (shm.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(display, &shm)) {
    std::fprintf(stderr, "vesk_encoder_floor: cannot share memory with the X server\n");
    image->data = nullptr;
    XDestroyImage(image);
    XCloseDisplay(display);
    return 1;
  }
  const platform::capture::CaptureScaleMap map(width, height, width, height);
  platform::capture::CapturePixelBuffer picture(width, height);
  const double period = 1.0 / static_cast<double>(fps);
  double next = monotonicSeconds();
  double captureSeconds = 0;
  bool grabbed = true;
  for (long long i = 0; i < capture && grabbed; ++i) {
    const double started = monotonicSeconds();
    grabbed = XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes);
    if (!grabbed) break;
    platform::capture::convertBGRAToNV12(
        platform::capture::BgraView{reinterpret_cast<const std::uint8_t*>(image->data), image->bytes_per_line, 0, 0},
        map, platform::capture::PixelRect{0, 0, width, height}, picture);
    platform::webrtc::VideoFrameView view;
    view.format = platform::webrtc::VideoPixelFormat::nv12;
    view.width = width;
    view.height = height;
    view.planes[0] = picture.luma();
    view.planes[1] = picture.chroma();
    view.strides[0] = picture.lumaStride();
    view.strides[1] = picture.chromaStride();
    encoder.keep(view);
    captureSeconds += monotonicSeconds() - started;
    next += period;
    const double wait = next - monotonicSeconds();
    if (wait > 0) {
      const timespec pause{static_cast<time_t>(wait), static_cast<long>((wait - static_cast<long>(wait)) * 1e9)};
      nanosleep(&pause, nullptr);
    }
  }
  XShmDetach(display, &shm);
  XSync(display, False);
  shmdt(shm.shmaddr);
  image->data = nullptr;
  XDestroyImage(image);
  if (!grabbed) {
    std::fprintf(stderr, "vesk_encoder_floor: the screen could not be read\n");
    XCloseDisplay(display);
    return 1;
  }
  XCloseDisplay(display);

  auto figures = encoder.encode(static_cast<std::size_t>(frames));
  if (!figures) {
    std::fprintf(stderr, "vesk_encoder_floor: %s\n", figures.error().message.c_str());
    return 1;
  }
  const auto& f = figures.value();
  std::printf(
      "{\"benchmark\":\"encoderFloor\",\"width\":%d,\"height\":%d,\"framesCaptured\":%zu,"
      "\"captureMillisPerFrame\":%.2f,\"framesSubmitted\":%zu,\"framesEncoded\":%zu,\"bitrateBps\":%lld,"
      "\"encoderBitrateBps\":%u,\"bytes\":%llu,\"cpuMillisPerFrame\":%.3f,\"wallMillisPerFrame\":%.3f}\n",
      width, height, encoder.keptPictures(), 1000 * captureSeconds / static_cast<double>(capture),
      f.framesSubmitted, f.framesEncoded, bitrate, hook->encoderBitrate(static_cast<std::uint32_t>(bitrate)),
      static_cast<unsigned long long>(f.bytes), f.cpuMillisPerFrame, f.wallMillisPerFrame);
  return 0;
}
