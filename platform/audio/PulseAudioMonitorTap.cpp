/*
 * Records what the default output plays, by a libpulse recording stream on that sink's monitor,
 * and passes format, buffers and end to the callbacks. start connects and waits while the loop's
 * thread runs a chain of callbacks: context ready, server info, sink info, tapSink, stream ready.
 * The first outcome, good or bad, reaches start through finishSetup. Later server events enter the
 * same chain again, so the tap follows a changed default sink. Stream state is shared under the
 * main loop's lock, the set-up outcome under setupMutex.
 */
#include "platform/audio/PulseAudioMonitorTap.h"

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <utility>

namespace vesk::platform::audio {

const char* tapErrorKindName(TapErrorKind kind) {
  switch (kind) {
    case TapErrorKind::serverUnavailable: return "serverUnavailable";
    case TapErrorKind::noOutputDevice: return "noOutputDevice";
    case TapErrorKind::streamFailed: return "streamFailed";
    case TapErrorKind::timedOut: return "timedOut";
  }
  return "unknown";
}

namespace {

// The sink's own format where the tap can carry it; anything else is converted by the server to
// 32-bit float.
std::pair<pa_sample_format_t, TapSampleFormat> tapSampleFormat(pa_sample_format_t sinkFormat) {
  switch (sinkFormat) {
    case PA_SAMPLE_S16LE: return {PA_SAMPLE_S16LE, TapSampleFormat::s16};
    case PA_SAMPLE_S32LE: return {PA_SAMPLE_S32LE, TapSampleFormat::s32};
    default: return {PA_SAMPLE_FLOAT32LE, TapSampleFormat::f32};
  }
}

constexpr std::uint8_t kTapChannels = 2;
// Two consecutive failed recording streams without one that became ready end the tap.
constexpr int kStreamFailuresBeforeEnd = 2;

}  // namespace

// Everything that lives on the loop's thread. All members below `callbacks` are touched with the
// loop's lock held (libpulse holds it around every callback).
struct PulseAudioMonitorTap::Loop {
  pa_threaded_mainloop* mainloop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  TapCallbacks callbacks;

  std::string sinkName;
  std::uint32_t sinkIndex = PA_INVALID_INDEX;
  std::optional<TapFormat> format;
  int streamFailures = 0;
  // Once true it stays true; the server info, sink info and event callbacks then return at once.
  bool ended = false;

  // How `start` learns the outcome of the set-up chain.
  std::mutex setupMutex;
  std::condition_variable setupDone;
  bool setupPending VESK_GUARDED_BY(setupMutex) = true;
  std::optional<TapError> setupError VESK_GUARDED_BY(setupMutex);

  bool inSetup() {
    std::lock_guard lock(setupMutex);
    return setupPending;
  }

  void finishSetup(std::optional<TapError> error) {
    {
      std::lock_guard lock(setupMutex);
      // The first outcome stands: after a timeout in start has cleared setupPending, a late
      // success or failure changes nothing.
      if (!setupPending) return;
      setupPending = false;
      setupError = std::move(error);
    }
    setupDone.notify_all();
  }

  // A failure: during set-up it is the answer of `start`; afterwards the tap has ended.
  void fail(TapErrorKind kind, std::string message) {
    if (inSetup()) {
      finishSetup(TapError{kind, std::move(message)});
      return;
    }
    end();
  }

  // The flag lets onEnded run once at most, and the stream goes first so that no buffer follows
  // it. The context stays until stop, since this runs on the loop's own thread, which cannot free
  // itself.
  void end() {
    if (ended) return;
    ended = true;
    dropStream();
    if (callbacks.onEnded) callbacks.onEnded();
  }

  void dropStream() {
    if (stream == nullptr) return;
    // Disconnecting moves the stream to its terminated state; with the callback still set,
    // onStreamState would count that as a failure.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }

  // --- The chain: server → default sink → its monitor → a recording stream -------------------

  void requestServerInfo() {
    pa_operation* operation = pa_context_get_server_info(context, &Loop::onServerInfo, this);
    if (operation == nullptr) {
      fail(TapErrorKind::serverUnavailable, pa_strerror(pa_context_errno(context)));
      return;
    }
    // Gives up the handle only; the request goes on and its callback still comes.
    pa_operation_unref(operation);
  }

  static void onContextState(pa_context* context, void* user) {
    auto* self = static_cast<Loop*>(user);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY: {
        pa_context_set_subscribe_callback(context, &Loop::onEvent, self);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation* operation = pa_context_subscribe(context, mask, nullptr, nullptr)) {
          pa_operation_unref(operation);
        }
        self->requestServerInfo();
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        self->fail(TapErrorKind::serverUnavailable, pa_strerror(pa_context_errno(context)));
        break;
      default: break;
    }
  }

  static void onServerInfo(pa_context* context, const pa_server_info* info, void* user) {
    auto* self = static_cast<Loop*>(user);
    if (self->ended) return;
    if (info == nullptr || info->default_sink_name == nullptr || info->default_sink_name[0] == '\0') {
      self->fail(TapErrorKind::noOutputDevice, "the audio server has no default sink");
      return;
    }
    pa_operation* operation =
        pa_context_get_sink_info_by_name(context, info->default_sink_name, &Loop::onSinkInfo, self);
    if (operation == nullptr) {
      self->fail(TapErrorKind::serverUnavailable, pa_strerror(pa_context_errno(context)));
      return;
    }
    pa_operation_unref(operation);
  }

  // libpulse calls this once per sink with eol 0, then once more with eol above 0 and no info;
  // below 0 is an error.
  static void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* user) {
    auto* self = static_cast<Loop*>(user);
    if (self->ended) return;
    if (eol < 0) {
      self->fail(TapErrorKind::noOutputDevice, pa_strerror(pa_context_errno(context)));
      return;
    }
    if (eol > 0 || info == nullptr) return;
    self->tapSink(*info);
  }

  // Makes the recording stream on `sink`'s monitor, unless the one running already fits it.
  void tapSink(const pa_sink_info& sink) {
    const auto [paFormat, sampleFormat] = tapSampleFormat(sink.sample_spec.format);
    pa_sample_spec spec{paFormat, sink.sample_spec.rate, kTapChannels};
    const TapFormat next{sampleFormat, static_cast<int>(spec.rate), kTapChannels,
                         static_cast<int>(pa_frame_size(&spec))};
    // Change events also come for things such as volume; this return keeps the stream running
    // through them.
    if (stream != nullptr && sink.name == sinkName && format == next) return;

    dropStream();
    sinkName = sink.name;
    sinkIndex = sink.index;
    format = next;
    // Sent after the old stream is dropped and before the new one exists, so no buffer meets the
    // wrong format.
    if (callbacks.onFormat) callbacks.onFormat(next);

    stream = pa_stream_new(context, "Vesk Audio", &spec, nullptr);
    if (stream == nullptr) {
      fail(TapErrorKind::streamFailed, pa_strerror(pa_context_errno(context)));
      return;
    }
    pa_stream_set_state_callback(stream, &Loop::onStreamState, this);
    pa_stream_set_read_callback(stream, &Loop::onRead, this);
    // Fragments of 10 ms keep the tap's delay near the device's own chunk.
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // At 48000 Hz, 16-bit and two channels, 10 ms are 480 frames of 4 bytes, 1920 bytes.
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
    // PA_STREAM_DONT_MOVE makes the stream fail when its sink goes, where the server might
    // otherwise move it to another source; onStreamState relies on that to look up the new sink.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, sink.monitor_source_name, &attributes, flags) < 0) {
      fail(TapErrorKind::streamFailed, pa_strerror(pa_context_errno(context)));
    }
  }

  static void onStreamState(pa_stream* stream, void* user) {
    auto* self = static_cast<Loop*>(user);
    switch (pa_stream_get_state(stream)) {
      case PA_STREAM_READY:
        self->streamFailures = 0;
        self->finishSetup(std::nullopt);
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED: {
        const std::string reason = pa_strerror(pa_context_errno(self->context));
        if (self->inSetup()) {
          self->finishSetup(TapError{TapErrorKind::streamFailed, reason});
          return;
        }
        // The tapped sink went away: follow the server to its new default sink, unless streams
        // keep failing.
        self->dropStream();
        self->sinkName.clear();
        self->sinkIndex = PA_INVALID_INDEX;
        // The first failure makes the count 1 and asks the server again; a second without a ready
        // stream between makes it 2 and ends the tap.
        if (++self->streamFailures >= kStreamFailuresBeforeEnd) {
          self->end();
          return;
        }
        self->requestServerInfo();
        break;
      }
      default: break;
    }
  }

  static void onRead(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<Loop*>(user);
    const void* data = nullptr;
    std::size_t size = 0;
    while (pa_stream_readable_size(stream) > 0) {
      if (pa_stream_peek(stream, &data, &size) < 0) return;
      if (size == 0) return;
      // A hole (no data) is skipped; the device treats the gap as stale audio.
      if (data != nullptr && self->callbacks.onBuffer) self->callbacks.onBuffer(TapBuffer{data, size});
      // Needed after a hole as well, or the next peek returns the same fragment. The data is
      // invalid from here on, so onBuffer must copy what it keeps.
      pa_stream_drop(stream);
    }
  }

  // A new default sink, or a change of the tapped sink (its sample spec may have changed).
  static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* user) {
    auto* self = static_cast<Loop*>(user);
    if (self->ended || self->inSetup()) return;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Server events are not limited to the default sink; tapSink sorts out those that change
    // nothing.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      self->requestServerInfo();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_CHANGE &&
               index == self->sinkIndex) {
      if (pa_operation* operation = pa_context_get_sink_info_by_index(context, index, &Loop::onSinkInfo, self)) {
        pa_operation_unref(operation);
      }
    }
  }
};

PulseAudioMonitorTap::PulseAudioMonitorTap(std::chrono::milliseconds connectTimeout)
    : connectTimeout_(connectTimeout) {}

PulseAudioMonitorTap::~PulseAudioMonitorTap() { stop(); }

// Waits up to connectTimeout_ for the chain to finish; onFormat and even onBuffer may run on the
// loop's thread before this returns.
runtime::Result<void, TapError> PulseAudioMonitorTap::start(TapCallbacks callbacks) {
  stop();
  auto loop = std::make_unique<Loop>();
  loop->callbacks = std::move(callbacks);
  loop->mainloop = pa_threaded_mainloop_new();
  if (loop->mainloop == nullptr) return runtime::fail(TapError{TapErrorKind::serverUnavailable, "no main loop"});
  // Stored before connecting, so that the failure paths below can clean up with stop.
  loop_ = std::move(loop);
  Loop& l = *loop_;

  // Held while the context is set up and the thread starts, so no callback runs before both are
  // done.
  pa_threaded_mainloop_lock(l.mainloop);
  l.context = pa_context_new(pa_threaded_mainloop_get_api(l.mainloop), "Vesk Audio");
  bool connecting = l.context != nullptr;
  if (connecting) {
    pa_context_set_state_callback(l.context, &Loop::onContextState, &l);
    connecting = pa_context_connect(l.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
  }
  if (!connecting) {
    TapError error{TapErrorKind::serverUnavailable,
                   l.context != nullptr ? pa_strerror(pa_context_errno(l.context)) : "no context"};
    pa_threaded_mainloop_unlock(l.mainloop);
    stop();
    return runtime::fail(std::move(error));
  }
  const bool threadStarted = pa_threaded_mainloop_start(l.mainloop) >= 0;
  pa_threaded_mainloop_unlock(l.mainloop);
  if (!threadStarted) {
    stop();
    return runtime::fail(TapError{TapErrorKind::serverUnavailable, "the audio thread did not start"});
  }

  std::optional<TapError> error;
  {
    std::unique_lock lock(l.setupMutex);
    if (!l.setupDone.wait_for(lock, connectTimeout_, [&l]() VESK_REQUIRES(l.setupMutex) { return !l.setupPending; })) {
      l.setupPending = false;
      l.setupError = TapError{TapErrorKind::timedOut, "the audio server did not answer in time"};
    }
    // Copied out, since stop below destroys the Loop with its mutex; it is called after this block
    // has released that mutex.
    error = l.setupError;
  }
  if (error) {
    stop();
    return runtime::fail(std::move(*error));
  }
  return {};
}

// Must not be called from a callback: those run on the loop's thread, which may neither lock nor
// join itself. Does nothing when there is no loop, so start and the destructor call it
// unconditionally.
void PulseAudioMonitorTap::stop() {
  if (!loop_) return;
  Loop& l = *loop_;
  pa_threaded_mainloop_lock(l.mainloop);
  // Set directly and not through end, so a requested stop sends no onEnded.
  l.ended = true;
  l.dropStream();
  if (l.context != nullptr) {
    // Otherwise the disconnect would reach onContextState as a terminated context and be taken for
    // a lost server.
    pa_context_set_state_callback(l.context, nullptr, nullptr);
    pa_context_set_subscribe_callback(l.context, nullptr, nullptr);
    pa_context_disconnect(l.context);
  }
  // Released first: the thread needs this lock to finish, and joining it while holding the lock
  // would hang.
  pa_threaded_mainloop_unlock(l.mainloop);
  // Joins the loop's thread: no callback runs after this.
  pa_threaded_mainloop_stop(l.mainloop);
  // The context uses the main loop's API, so it goes before the loop is freed.
  if (l.context != nullptr) pa_context_unref(l.context);
  pa_threaded_mainloop_free(l.mainloop);
  loop_.reset();
}

std::string PulseAudioMonitorTap::tappedSink() const {
  if (!loop_) return {};
  pa_threaded_mainloop_lock(loop_->mainloop);
  // Empty also after the end and between a failed stream and its successor. The copy is taken
  // under the lock, as the loop's thread may change the name.
  std::string name = loop_->stream != nullptr ? loop_->sinkName : std::string();
  pa_threaded_mainloop_unlock(loop_->mainloop);
  return name;
}

}  // namespace vesk::platform::audio
