#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/threads/ThreadName.h"
#include "platform/capture/CaptureConversionWorkers.h"
#include "platform/capture/CaptureFrameSchedule.h"
#include "platform/capture/CaptureFrameTiming.h"
#include "platform/capture/CapturePictureContinuity.h"
#include "platform/capture/CaptureRefreshTracker.h"
#include "platform/capture/X11CaptureInternal.h"
#include "platform/x11/X11ErrorTrap.h"

namespace vesk::platform::capture {
namespace {

class X11CaptureStream final : public CaptureStream {
 public:
  X11CaptureStream(std::optional<std::string> displayName, const CaptureContentFilter& filter,
                   const CaptureStreamConfiguration& configuration, std::weak_ptr<CaptureStreamDelegate> delegate,
                   const runtime::Clock& clock)
      : displayName_(std::move(displayName)),
        id_(allocateCaptureStreamID()),
        filter_(filter),
        configuration_(configuration),
        delegate_(std::move(delegate)),
        clock_(clock) {}

  ~X11CaptureStream() override {
    stopThread();
    releaseConnection();
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
  }

  CaptureStreamID id() const override { return id_; }

  std::optional<CaptureError> addStreamOutput(std::weak_ptr<CaptureStreamOutput> output, CaptureOutputType type,
                                              runtime::Executor& queue) override {
    std::lock_guard lock(controlMutex_);
    if (thread_.joinable()) return CaptureError::make(CaptureErrorCode::invalidState);
    // This backend captures no audio.
    if (type != CaptureOutputType::screen) return CaptureError::make(CaptureErrorCode::invalidConfiguration);
    outputs_.push_back(Output{std::move(output), &queue});
    return std::nullopt;
  }

  void startCapture(CaptureCompletion completion) override {
    std::optional<CaptureError> failure;
    {
      std::lock_guard lock(controlMutex_);
      if (thread_.joinable()) {
        failure = CaptureError::make(CaptureErrorCode::invalidState);
      } else {
        failure = prepare(configuration_, filter_);
        if (!failure) startThread();
      }
    }
    completion(failure);
  }

  void stopCapture(CaptureCompletion completion) override {
    {
      std::lock_guard lock(controlMutex_);
      stopThread();
    }
    completion(std::nullopt);
  }

  void updateConfiguration(const CaptureStreamConfiguration& configuration, CaptureCompletion completion) override {
    completion(reconfigure(configuration, filter_));
  }

  void updateContentFilter(const CaptureContentFilter& filter, CaptureCompletion completion) override {
    completion(reconfigure(configuration_, filter));
  }

 private:
  struct Output {
    std::weak_ptr<CaptureStreamOutput> output;
    runtime::Executor* queue;
  };

  std::optional<CaptureError> reconfigure(const CaptureStreamConfiguration& configuration,
                                          const CaptureContentFilter& filter) {
    if (auto invalid = configuration.validate()) return invalid;
    std::lock_guard lock(controlMutex_);
    const bool running = thread_.joinable();
    stopThread();
    if (!running) {
      // Checked now, applied when the stream starts.
      configuration_ = configuration;
      filter_ = filter;
      return std::nullopt;
    }
    std::optional<CaptureError> failure = prepare(configuration, filter);
    if (failure) {
      // The old settings go on as they were.
      if (!prepare(configuration_, filter_)) startThread();
      return failure;
    }
    startThread();
    return std::nullopt;
  }

  // Connection, damage, shared memory and buffers for these settings. Loop thread stopped.
  std::optional<CaptureError> prepare(const CaptureStreamConfiguration& configuration,
                                      const CaptureContentFilter& filter) {
    if (auto invalid = configuration.validate()) return invalid;
    // A connection to a server that went away is of no use; the next one may be a new server.
    if (connection_ && connection_->isLost()) releaseConnection();
    const bool sameConnection = connection_ != nullptr;
    if (!connection_) {
      if (auto failure = connect()) return failure;
    }
    const std::vector<CaptureDisplay> listed = captureDisplays(display_);
    std::optional<CaptureDisplay> geometry = find(listed, filter.display.displayID);
    if (connection_->isLost()) return CaptureError::make(CaptureErrorCode::displayUnavailable);
    if (!geometry) return CaptureError::make(CaptureErrorCode::displayUnavailable);
    const int sourceWidth = static_cast<int>(geometry->width);
    const int sourceHeight = static_cast<int>(geometry->height);
    if (image_ == nullptr || image_->width != sourceWidth || image_->height != sourceHeight) {
      releaseImage();
      if (auto failure = makeImage(sourceWidth, sourceHeight)) return failure;
    }
    const int width = static_cast<int>(configuration.width);
    const int height = static_cast<int>(configuration.height);
    const std::size_t depth = static_cast<std::size_t>(configuration.queueDepth);
    if (!pool_ || pool_->width() != width || pool_->height() != height || pool_->size() != depth + 1) {
      // One buffer more than the consumer may hold, so that capture can go on while it holds them.
      pool_ = std::make_unique<CaptureBufferPool>(width, height, depth + 1);
    }
    // Only the settings changed (the frame rate, the queue) while the picture goes on as it was
    // and the consumer holds a frame of it: the restarted stream reports what changed since its
    // last frame, not the whole picture, since a consumer would read a reconfiguration as motion
    // and ask for another one. Any other start hands out the whole picture at once.
    continuesPicture_ = continuity_.takeUp({*geometry, configuration.width, configuration.height}, sameConnection);
    geometry_ = *geometry;
    mainDisplay_ = listed.front().displayID;
    map_ = CaptureScaleMap(sourceWidth, sourceHeight, width, height);
    refresh_.reset(pool_->size(), map_.content());
    if (!continuesPicture_) backlog_.clear();
    configuration_ = configuration;
    filter_ = filter;
    return std::nullopt;
  }

  std::optional<CaptureError> connect() {
    auto opened = openCaptureConnection(displayName_);
    if (!opened) return opened.error();
    connection_ = std::move(opened).value();
    display_ = connection_->display();
    x11::X11ErrorTrap trap(display_);
    int errorBase = 0;
    XDamageQueryExtension(display_, &damageEventBase_, &errorBase);
    damage_ = XDamageCreate(display_, DefaultRootWindow(display_), XDamageReportNonEmpty);
    region_ = XFixesCreateRegion(display_, nullptr, 0);
    // Size, place and presence of outputs: a change stops the stream instead of reading pixels
    // of an area that no longer is the display.
    if (XRRQueryExtension(display_, &randrEventBase_, &errorBase)) {
      XRRSelectInput(display_, DefaultRootWindow(display_),
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    } else {
      randrEventBase_ = -1;
    }
    const bool failed = trap.check().has_value();
    if (connection_->isLost() || failed) {
      releaseConnection();
      return CaptureError::make(failed ? CaptureErrorCode::captureFailed : CaptureErrorCode::displayUnavailable);
    }
    return std::nullopt;
  }

  // The display `displayID` among `listed`; none when it is gone.
  static std::optional<CaptureDisplay> find(const std::vector<CaptureDisplay>& listed, CaptureDisplayID displayID) {
    for (const CaptureDisplay& candidate : listed) {
      if (candidate.displayID == displayID) return candidate;
    }
    return std::nullopt;
  }

  // True when the screen is no longer what the stream started on: its display was resized,
  // moved or removed, or another display became the main one (the primary was switched back on,
  // re-plugged or moved to another monitor), which the consumer shows instead.
  bool displaySetChanged() {
    const std::vector<CaptureDisplay> listed = captureDisplays(display_);
    return find(listed, geometry_.displayID) != geometry_ || listed.front().displayID != mainDisplay_;
  }

  std::optional<CaptureError> makeImage(int width, int height) {
    const int screen = DefaultScreen(display_);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), static_cast<unsigned>(DefaultDepth(display_, screen)),
                             ZPixmap, nullptr, &shm_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image_ == nullptr) return CaptureError::make(CaptureErrorCode::resourceExhausted);
    // BGRX in memory is the only layout the conversion reads.
    if (image_->bits_per_pixel != 32 || image_->byte_order != LSBFirst || image_->red_mask != 0xff0000 ||
        image_->blue_mask != 0xff) {
      XDestroyImage(image_);
      image_ = nullptr;
      return CaptureError::make(CaptureErrorCode::extensionMissing);
    }
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
    if (shm_.shmid < 0) {
      XDestroyImage(image_);
      image_ = nullptr;
      return CaptureError::make(CaptureErrorCode::resourceExhausted);
    }
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    bool attached = false;
    if (shm_.shmaddr != reinterpret_cast<char*>(-1)) {
      // The server refuses segments it cannot reach (another IPC namespace): an error, not an exit.
      x11::X11ErrorTrap trap(display_);
      attached = XShmAttach(display_, &shm_) && !trap.check() && !connection_->isLost();
    }
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    if (!attached) {
      if (shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
      return CaptureError::make(CaptureErrorCode::resourceExhausted);
    }
    return std::nullopt;
  }

  void releaseImage() {
    if (image_ == nullptr) return;
    XShmDetach(display_, &shm_);
    XSync(display_, False);
    shmdt(shm_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
  }

  void releaseConnection() {
    if (!connection_) return;
    releaseImage();
    if (!connection_->isLost()) {
      x11::X11ErrorTrap trap(display_);
      XDamageDestroy(display_, damage_);
      XFixesDestroyRegion(display_, region_);
    }
    connection_.reset();
    display_ = nullptr;
    continuity_.connectionReleased();
  }

  void startThread() {
    stopRequested_ = false;
    failed_ = false;
    if (wake_[0] < 0 && pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] {
      platform::threads::nameCurrentThread("vesk-capture");
      loop();
      if (auto summary = timing_.take(clock_.nowMicros())) CaptureFrameTiming::log(*summary);
    });
  }

  void stopThread() {
    if (!thread_.joinable()) return;
    stopRequested_ = true;
    if (wake_[1] >= 0) {
      const char byte = 1;
      (void)!write(wake_[1], &byte, 1);
    }
    thread_.join();
  }

  void loop() {
    const runtime::Micros interval = 1'000'000 / static_cast<runtime::Micros>(configuration_.framesPerSecond);
    // A new picture is reported whole, at once; a continued one reports what was drawn meanwhile.
    bool firstFrame = !continuesPicture_;
    bool damagePending = continuesPicture_;
    bool idleDue = false;
    CaptureFrameSchedule schedule(configuration_.framesPerSecond);
    runtime::Micros lastFrameAt = 0;
    if (firstFrame) XDamageSubtract(display_, damage_, None, None);
    timing_.start(clock_.nowMicros());
    // The display changed between the consumer's reading of it and this start: frames of the
    // size found now would reach a consumer that planned the stream and maps the pointer for the
    // size it read, and no later event would tell it. It is told at once, before any frame.
    if (geometry_ != filter_.display) {
      reportFailure(CaptureErrorCode::displayChanged);
      return;
    }
    while (!stopRequested_) {
      bool displayMayHaveChanged = false;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == damageEventBase_ + XDamageNotify) damagePending = true;
        if (randrEventBase_ >= 0 && (event.type == randrEventBase_ + RRScreenChangeNotify ||
                                     event.type == randrEventBase_ + RRNotify)) {
          XRRUpdateConfiguration(&event);
          displayMayHaveChanged = true;
        }
      }
      if (connection_->isLost()) {
        reportFailure(CaptureErrorCode::displayUnavailable);
        return;
      }
      if (displayMayHaveChanged && displaySetChanged()) {
        reportFailure(connection_->isLost() ? CaptureErrorCode::displayUnavailable : CaptureErrorCode::displayChanged);
        return;
      }
      runtime::Micros now = clock_.nowMicros();
      if ((firstFrame || damagePending) && now >= schedule.nextFrameAt()) {
        const bool produced = captureFrame(firstFrame, now);
        if (failed_) return;
        firstFrame = false;
        damagePending = !backlog_.empty();  // a skipped frame is tried again next interval
        if (auto summary = timing_.takeIfDue(now)) CaptureFrameTiming::log(*summary);
        if (produced) {
          schedule.frameTaken(now);
          lastFrameAt = now;
          idleDue = true;
        }
        continue;
      }
      std::optional<runtime::Micros> waitMicros;
      if (damagePending) {
        waitMicros = schedule.nextFrameAt() - now;
      } else if (idleDue) {
        // One idle frame tells the consumer that the screen has settled; then silence.
        if (now >= lastFrameAt + interval) {
          emitIdle(now);
          idleDue = false;
          continue;
        }
        waitMicros = lastFrameAt + interval - now;
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      timespec timeout{};
      if (waitMicros) {
        timeout.tv_sec = static_cast<time_t>(*waitMicros / 1'000'000);
        timeout.tv_nsec = static_cast<long>((*waitMicros % 1'000'000) * 1000);
      }
      ppoll(fds, wake_[0] >= 0 ? 2 : 1, waitMicros ? &timeout : nullptr, nullptr);
      if (fds[1].revents & POLLIN) {
        char drain[16];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
      }
    }
  }

  // Reads what was damaged and, when a buffer is free, refreshes that buffer's stale parts and
  // hands it out. False when nothing changed after all.
  bool captureFrame(bool everything, runtime::Micros now) {
    const PixelRect bounds{0, 0, static_cast<int>(geometry_.width), static_cast<int>(geometry_.height)};
    damaged_.clear();
    XDamageSubtract(display_, damage_, None, region_);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(display_, region_, &count);
    for (int i = 0; i < count; ++i) {
      const PixelRect local =
          PixelRect{rects[i].x - originX(), rects[i].y - originY(), rects[i].width, rects[i].height}.intersected(bounds);
      if (!local.empty()) damaged_.push_back(local);
    }
    if (rects != nullptr) XFree(rects);
    if (everything) {
      damaged_.clear();
      damaged_.push_back(bounds);
    }
    if (damaged_.empty() && backlog_.empty()) return false;

    // What changed since the last frame handed out, also in frames skipped for want of a buffer.
    std::vector<CaptureRect> reported = std::move(backlog_);
    backlog_.clear();
    reported.reserve(reported.size() + damaged_.size());
    for (const PixelRect& source : damaged_) {
      const PixelRect output = map_.outputRectFor(source);
      if (output.empty()) continue;
      refresh_.damage(output);
      // Unscaled frames report exactly what was drawn; scaled ones the output pixels it touched.
      const PixelRect shown = map_.identity() ? source : output;
      reported.push_back(CaptureRect{static_cast<double>(shown.x), static_cast<double>(shown.y),
                                     static_cast<double>(shown.width), static_cast<double>(shown.height)});
    }
    std::shared_ptr<CapturePixelBuffer> buffer = pool_->acquire();
    if (!buffer) {
      // The consumer holds every buffer: skip this frame and hand its changes to the next.
      backlog_ = std::move(reported);
      return true;
    }
    // Each pixel that changed since this buffer was last filled is grabbed and converted once, or
    // copied from the buffer filled last when that one has it.
    using Steady = std::chrono::steady_clock;
    Steady::duration grabbing{};
    Steady::duration converting{};
    std::int64_t converted = 0;
    const CaptureRefreshTracker::Refresh refresh =
        refresh_.refresh(static_cast<std::size_t>(pool_->indexOf(buffer.get())), map_);
    if (refresh.from) {
      const Steady::time_point copyStarted = Steady::now();
      for (const PixelRect& output : refresh.copies) copyNV12Rect(pool_->at(*refresh.from), output, *buffer);
      converting += Steady::now() - copyStarted;
    }
    for (const PixelRect& output : refresh.conversions) {
      const PixelRect source = map_.sourceRectFor(output).intersected(bounds);
      if (source.empty()) continue;
      XImage part = *image_;
      part.width = source.width;
      part.height = source.height;
      part.bytes_per_line = source.width * 4;
      // Answered: a refusal (BadMatch for an area off the screen) arrives before the call
      // returns and is counted by the process-wide handler instead of ending the process.
      const Steady::time_point grabStarted = Steady::now();
      if (!XShmGetImage(display_, DefaultRootWindow(display_), &part, originX() + source.x, originY() + source.y,
                        AllPlanes)) {
        reportFailure(connection_->isLost() ? CaptureErrorCode::displayUnavailable : CaptureErrorCode::captureFailed);
        return false;
      }
      const Steady::time_point convertStarted = Steady::now();
      convertBGRAToNV12(BgraView{reinterpret_cast<const std::uint8_t*>(shm_.shmaddr), source.width * 4, source.x, source.y},
                        map_, output, *buffer, bestConversionKernel(),
                        CaptureConversionWorkers::splits(source) ? &workers() : nullptr);
      grabbing += convertStarted - grabStarted;
      converting += Steady::now() - convertStarted;
      converted += static_cast<std::int64_t>(output.width) * output.height;
    }
    const auto micros = [](Steady::duration d) {
      return static_cast<runtime::Micros>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    };
    timing_.record(micros(grabbing), micros(converting), converted);

    CaptureSample sample;
    CaptureFrameInfo info;
    info.status = static_cast<std::int64_t>(CaptureFrameStatus::complete);
    info.dirtyRects = std::move(reported);
    sample.frameInfo = std::move(info);
    sample.imageBuffer = std::move(buffer);
    sample.presentationTimeSeconds = static_cast<double>(now) / 1e6;
    post(sample);
    continuity_.frameHandedOut();
    return true;
  }

  // Made with the first frame large enough to be split, so that a stream whose frames never are
  // starts no threads.
  CaptureConversionWorkers& workers() {
    if (!workers_) workers_ = std::make_unique<CaptureConversionWorkers>(CaptureConversionWorkers::defaultThreadCount());
    return *workers_;
  }

  void emitIdle(runtime::Micros now) {
    CaptureSample sample;
    CaptureFrameInfo info;
    info.status = static_cast<std::int64_t>(CaptureFrameStatus::idle);
    sample.frameInfo = std::move(info);
    sample.presentationTimeSeconds = static_cast<double>(now) / 1e6;
    post(sample);
  }

  void post(const CaptureSample& sample) {
    for (const Output& output : outputs_) {
      output.queue->post([weak = output.output, id = id_, sample] {
        if (auto receiver = weak.lock()) receiver->streamDidOutputSample(id, sample, CaptureOutputType::screen);
      });
    }
  }

  void reportFailure(CaptureErrorCode code) {
    failed_ = true;
    if (auto delegate = delegate_.lock()) delegate->streamDidStopWithError(id_, CaptureError::make(code));
  }

  const std::optional<std::string> displayName_;
  const CaptureStreamID id_;
  CaptureContentFilter filter_;
  CaptureStreamConfiguration configuration_;
  std::weak_ptr<CaptureStreamDelegate> delegate_;
  const runtime::Clock& clock_;
  std::vector<Output> outputs_;

  // Control calls hold this; the loop thread owns everything below while it runs.
  std::mutex controlMutex_;
  std::thread thread_;
  std::atomic<bool> stopRequested_{false};
  int wake_[2] = {-1, -1};

  std::unique_ptr<x11::X11Connection> connection_;
  Display* display_ = nullptr;  // connection_'s
  int damageEventBase_ = 0;
  int randrEventBase_ = -1;  // -1 without RandR
  Damage damage_ = 0;
  XserverRegion region_ = 0;
  XShmSegmentInfo shm_{};
  XImage* image_ = nullptr;
  CaptureDisplay geometry_;  // the display as it was when the stream was configured
  CaptureDisplayID mainDisplay_ = 0;  // the screen's main display then
  // Where the display sits on the root window (X coordinates are ints).
  int originX() const { return static_cast<int>(geometry_.originX); }
  int originY() const { return static_cast<int>(geometry_.originY); }
  CaptureScaleMap map_;
  std::unique_ptr<CaptureBufferPool> pool_;
  CaptureRefreshTracker refresh_;  // per pool buffer: output pixels it has not seen
  std::vector<PixelRect> damaged_;
  std::vector<CaptureRect> backlog_;
  std::unique_ptr<CaptureConversionWorkers> workers_;
  CaptureFrameTiming timing_;
  bool failed_ = false;
  CapturePictureContinuity continuity_;
  bool continuesPicture_ = false;  // the next start goes on with the picture handed out before
};

}  // namespace

std::shared_ptr<CaptureStream> makeX11CaptureStream(std::optional<std::string> displayName,
                                                    const CaptureContentFilter& filter,
                                                    const CaptureStreamConfiguration& configuration,
                                                    std::weak_ptr<CaptureStreamDelegate> delegate,
                                                    const runtime::Clock& clock) {
  return std::make_shared<X11CaptureStream>(std::move(displayName), filter, configuration, std::move(delegate), clock);
}

}  // namespace vesk::platform::capture
