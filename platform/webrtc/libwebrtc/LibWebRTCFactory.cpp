#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/threads/ThreadName.h"
#include "api/audio_codecs/opus_audio_decoder_factory.h"
#include "api/audio_codecs/opus_audio_encoder_factory.h"
#include "api/create_peerconnection_factory.h"
#include "api/field_trials.h"
#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "absl/strings/match.h"
#include "api/video_codecs/h264_profile_level_id.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "media/base/adapted_video_track_source.h"
#include "modules/audio_device/include/audio_device_default.h"
#include "platform/webrtc/LibWebRTC.h"
#include "platform/webrtc/libwebrtc/LibWebRTCFrameTrace.h"
#include "platform/webrtc/libwebrtc/LibWebRTCInternal.h"
#include "platform/webrtc/libwebrtc/LibWebRTCPicturePool.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_adapter.h"

namespace vesk::platform::webrtc {
namespace backend {
namespace {

// --- Encoders: every stock encoder is wrapped so that the hook shapes each bit rate it is given,
// so that a key frame can be asked of it and, when the frames are traced, so that each frame's
// encoding is timed.

// Key frames asked of a factory's encoders: each request moves the count on, and an encoder that
// has not answered the count it reads makes its next frame a key frame. Requests that come before
// that frame are answered by it. The factory asks on the main thread, encoders read on their
// encoder queues.
class KeyFrameDemand {
 public:
  void request() { count_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

// Counts what the stock encoder hands on; it calls back within Encode, on the encoder's thread.
class CountingEncodedCallback final : public lw::EncodedImageCallback {
 public:
  void setTarget(lw::EncodedImageCallback* target) { target_ = target; }
  std::size_t takeBytes() { return std::exchange(bytes_, 0); }
  // When the encoder handed over its first image since the last call, or none.
  std::optional<std::int64_t> takeHandedMicros() { return std::exchange(handedMicros_, std::nullopt); }
  Result OnEncodedImage(const lw::EncodedImage& image, const lw::CodecSpecificInfo* info) override {
    // Stamped before the stack takes the image: the stack packetizes and the pacer may send it
    // before the encoder's call returns, so a time taken after the call can follow the first
    // packet's arrival.
    if (!handedMicros_) handedMicros_ = FrameTrace::nowMicros();
    bytes_ += image.size();
    return target_->OnEncodedImage(image, info);
  }
  void OnDroppedFrame(DropReason reason) override { target_->OnDroppedFrame(reason); }

 private:
  lw::EncodedImageCallback* target_ = nullptr;  // the stack's, registered before any encoding
  std::size_t bytes_ = 0;
  std::optional<std::int64_t> handedMicros_;
};

class HookedEncoder final : public lw::VideoEncoder {
 public:
  // Either of `hook` and `trace` may be null: no hook leaves the bit rates as asked, no trace
  // times nothing. Requests made before the encoder exists are not its to answer: its first frame
  // is a key frame anyway.
  HookedEncoder(std::unique_ptr<lw::VideoEncoder> stock, std::shared_ptr<VideoEncoderHook> hook,
                std::shared_ptr<FrameTrace> trace, std::shared_ptr<const KeyFrameDemand> demand)
      : stock_(std::move(stock)),
        hook_(std::move(hook)),
        trace_(std::move(trace)),
        demand_(std::move(demand)),
        answered_(demand_->count()) {}

  void SetFecControllerOverride(lw::FecControllerOverride* o) override { stock_->SetFecControllerOverride(o); }
  int InitEncode(const lw::VideoCodec* codec, const Settings& settings) override {
    if (codec == nullptr) return stock_->InitEncode(codec, settings);
    lw::VideoCodec scaled = *codec;  // the caller's settings stay as given
    scaled.startBitrate = bitrate(codec->startBitrate);
    return stock_->InitEncode(&scaled, settings);
  }
  int32_t RegisterEncodeCompleteCallback(lw::EncodedImageCallback* callback) override {
    if (!trace_ || callback == nullptr) return stock_->RegisterEncodeCompleteCallback(callback);
    counting_.setTarget(callback);
    return stock_->RegisterEncodeCompleteCallback(&counting_);
  }
  int32_t Release() override { return stock_->Release(); }
  int32_t Encode(const lw::VideoFrame& frame, const std::vector<lw::VideoFrameType>* types) override {
    const std::uint64_t wanted = demand_->count();
    std::vector<lw::VideoFrameType> keyFrames;
    if (wanted != answered_) {
      // Every layer the stack asked for, or the one stream when it named none.
      keyFrames.assign(types != nullptr && !types->empty() ? types->size() : 1, lw::VideoFrameType::kVideoFrameKey);
      types = &keyFrames;
    }
    const int32_t result = encodeTimed(frame, types);
    // As the stack does with its own requests: an encode that did not fail answered them.
    if (result >= 0) answered_ = wanted;
    return result;
  }
  void SetRates(const RateControlParameters& parameters) override {
    if (!hook_) return stock_->SetRates(parameters);
    RateControlParameters scaled = parameters;
    lw::VideoBitrateAllocation allocation;
    for (size_t spatial = 0; spatial < lw::kMaxSpatialLayers; ++spatial) {
      for (size_t temporal = 0; temporal < lw::kMaxTemporalStreams; ++temporal) {
        if (parameters.bitrate.HasBitrate(spatial, temporal)) {
          allocation.SetBitrate(spatial, temporal,
                                hook_->encoderBitrate(parameters.bitrate.GetBitrate(spatial, temporal)));
        }
      }
    }
    scaled.bitrate = allocation;
    stock_->SetRates(scaled);
  }
  void OnPacketLossRateUpdate(float rate) override { stock_->OnPacketLossRateUpdate(rate); }
  void OnRttUpdate(int64_t rtt) override { stock_->OnRttUpdate(rtt); }
  void OnLossNotification(const LossNotification& notification) override {
    stock_->OnLossNotification(notification);
  }
  EncoderInfo GetEncoderInfo() const override { return stock_->GetEncoderInfo(); }

 private:
  std::uint32_t bitrate(std::uint32_t requested) const { return hook_ ? hook_->encoderBitrate(requested) : requested; }

  int32_t encodeTimed(const lw::VideoFrame& frame, const std::vector<lw::VideoFrameType>* types) {
    if (!trace_) return stock_->Encode(frame, types);
    const std::int64_t started = FrameTrace::nowMicros();
    const int32_t result = stock_->Encode(frame, types);
    const std::size_t bytes = counting_.takeBytes();
    const std::optional<std::int64_t> handed = counting_.takeHandedMicros();
    if (bytes > 0 && handed) trace_->encoded(frame.timestamp_us(), frame.timestamp(), started, *handed, bytes);
    return result;
  }

  std::unique_ptr<lw::VideoEncoder> stock_;
  std::shared_ptr<VideoEncoderHook> hook_;
  std::shared_ptr<FrameTrace> trace_;
  const std::shared_ptr<const KeyFrameDemand> demand_;
  std::uint64_t answered_;  // the encoder queue's only
  CountingEncodedCallback counting_;
};

// The stock encoders, each wrapped.
class HookedEncoderFactory final : public lw::VideoEncoderFactory {
 public:
  HookedEncoderFactory(std::shared_ptr<VideoEncoderHook> hook, std::shared_ptr<FrameTrace> trace,
                       std::shared_ptr<const KeyFrameDemand> demand)
      : stock_(lw::CreateBuiltinVideoEncoderFactory()),
        hook_(std::move(hook)),
        trace_(std::move(trace)),
        demand_(std::move(demand)) {}

  // The stock H.264 encoder writes Constrained Baseline streams whatever profile was negotiated,
  // so only the profiles such a stream conforms to are offered: a Main or High offer would
  // promise a stream that never comes.
  std::vector<lw::SdpVideoFormat> GetSupportedFormats() const override {
    std::vector<lw::SdpVideoFormat> formats;
    for (lw::SdpVideoFormat& format : stock_->GetSupportedFormats()) {
      if (absl::EqualsIgnoreCase(format.name, "h264")) {
        const auto id = lw::ParseSdpForH264ProfileLevelId(format.parameters);
        if (!id || (id->profile != lw::H264Profile::kProfileConstrainedBaseline &&
                    id->profile != lw::H264Profile::kProfileBaseline)) {
          continue;
        }
      }
      formats.push_back(std::move(format));
    }
    return formats;
  }
  std::unique_ptr<lw::VideoEncoder> CreateVideoEncoder(const lw::SdpVideoFormat& format) override {
    auto encoder = stock_->CreateVideoEncoder(format);
    if (!encoder) return encoder;
    return std::make_unique<HookedEncoder>(std::move(encoder), hook_, trace_, demand_);
  }

 private:
  std::unique_ptr<lw::VideoEncoderFactory> stock_;
  std::shared_ptr<VideoEncoderHook> hook_;
  std::shared_ptr<FrameTrace> trace_;
  std::shared_ptr<const KeyFrameDemand> demand_;
};

// The stock decoders say they take H.264 up to level 3.1, which caps what a sender that honours
// the answer may send at about 10 Mbit/s. A receiver whose decoder takes more says so here, and
// the answer it writes carries that level.
class LevelAdvertisingDecoderFactory final : public lw::VideoDecoderFactory {
 public:
  LevelAdvertisingDecoderFactory(std::unique_ptr<lw::VideoDecoderFactory> stock, lw::H264Level level)
      : stock_(std::move(stock)), level_(level) {}

  std::vector<lw::SdpVideoFormat> GetSupportedFormats() const override {
    std::vector<lw::SdpVideoFormat> formats = stock_->GetSupportedFormats();
    for (lw::SdpVideoFormat& format : formats) {
      if (!absl::EqualsIgnoreCase(format.name, "h264")) continue;
      const auto id = lw::ParseSdpForH264ProfileLevelId(format.parameters);
      if (!id) continue;
      if (const auto text = lw::H264ProfileLevelIdToString(lw::H264ProfileLevelId(id->profile, level_))) {
        format.parameters["profile-level-id"] = *text;
      }
    }
    return formats;
  }
  std::unique_ptr<lw::VideoDecoder> CreateVideoDecoder(const lw::SdpVideoFormat& format) override {
    return stock_->CreateVideoDecoder(format);
  }

 private:
  std::unique_ptr<lw::VideoDecoderFactory> stock_;
  lw::H264Level level_;
};

std::unique_ptr<lw::VideoDecoderFactory> makeDecoderFactory(int h264LevelIdc) {
  auto stock = lw::CreateBuiltinVideoDecoderFactory();
  if (h264LevelIdc == 0) return stock;
  return std::make_unique<LevelAdvertisingDecoderFactory>(std::move(stock), static_cast<lw::H264Level>(h264LevelIdc));
}

// --- Audio: the stack records from our capture device; playout goes to the playout sink, if any.

// Forwards deliveries to the stack's transport of the moment.
class TransportTarget final : public AudioDeliveryTarget {
 public:
  void setTransport(lw::AudioTransport* transport) {
    std::lock_guard lock(mutex_);
    transport_ = transport;
  }
  void deliverRecordedData(const AudioTimestamp&, std::uint32_t, std::uint32_t frames,
                           const AudioRenderSource& source) override {
    constexpr std::uint32_t kChannels = AudioCaptureDevice::kChannels;
    if (frames != AudioCaptureDevice::kFramesPerChunk) return;
    AudioRenderBuffer buffer{kChannels, static_cast<std::uint32_t>(sizeof(chunk_)), chunk_};
    if (source.render(frames, std::span<AudioRenderBuffer>(&buffer, 1)) != 0) return;
    // The lock only keeps the transport from going away during the call; the stack never calls
    // back into the device from here.
    std::lock_guard lock(mutex_);
    if (transport_ == nullptr) return;
    uint32_t newLevel = 0;
    transport_->RecordedDataIsAvailable(chunk_, frames, kChannels * sizeof(int16_t), kChannels,
                                        AudioCaptureDevice::kSampleRate, 0, 0, 0, false, newLevel);
  }
  // Pulls one 10 ms chunk of mixed received audio into `out`; false without a transport.
  bool pullPlayout(int16_t* out) {
    std::lock_guard lock(mutex_);
    if (transport_ == nullptr) return false;
    size_t samplesOut = 0;
    int64_t elapsedMs = 0;
    int64_t ntpMs = 0;
    transport_->NeedMorePlayData(AudioPlayoutSink::kFramesPerChunk, AudioPlayoutSink::kChannels * sizeof(int16_t),
                                 AudioPlayoutSink::kChannels, AudioPlayoutSink::kSampleRate, out, samplesOut,
                                 &elapsedMs, &ntpMs);
    // The stack counts samples of all channels.
    return samplesOut == AudioPlayoutSink::kFramesPerChunk * AudioPlayoutSink::kChannels;
  }

 private:
  std::mutex mutex_;
  lw::AudioTransport* transport_ = nullptr;
  // Only the device's one delivery thread writes it.
  int16_t chunk_[AudioCaptureDevice::kFramesPerChunk * AudioCaptureDevice::kChannels] = {};
};

class CaptureDeviceModule : public lw::webrtc_impl::AudioDeviceModuleDefault<lw::AudioDeviceModule> {
 public:
  CaptureDeviceModule(std::shared_ptr<AudioCaptureDevice> device, std::shared_ptr<AudioPlayoutSink> playout)
      : device_(std::move(device)), playout_(std::move(playout)) {}
  ~CaptureDeviceModule() override {
    stopPlayoutThread();
    if (device_) device_->terminateDevice();
  }

  int32_t RegisterAudioCallback(lw::AudioTransport* transport) override {
    target_->setTransport(transport);
    return 0;
  }
  int32_t Init() override {
    initialized_ = true;
    if (device_) device_->initializeWithDelegate(target_);
    return 0;
  }
  int32_t Terminate() override {
    initialized_ = false;
    stopPlayoutThread();
    if (device_) device_->terminateDevice();
    return 0;
  }
  bool Initialized() const override { return device_ ? device_->isInitialized() : initialized_.load(); }
  int32_t RecordingIsAvailable(bool* available) override {
    *available = true;
    return 0;
  }
  int32_t InitRecording() override { return 0; }
  bool RecordingIsInitialized() const override { return true; }
  int32_t StartRecording() override {
    if (device_) device_->startRecording();
    return 0;
  }
  int32_t StopRecording() override {
    if (device_) device_->stopRecording();
    return 0;
  }
  bool Recording() const override { return device_ && device_->isRecording(); }
  int32_t StereoRecordingIsAvailable(bool* available) const override {
    *available = true;
    return 0;
  }
  int32_t StereoRecording(bool* enabled) const override {
    *enabled = true;
    return 0;
  }
  int32_t SetStereoRecording(bool) override { return 0; }
  int32_t PlayoutIsAvailable(bool* available) override {
    *available = true;
    return 0;
  }
  int32_t InitPlayout() override { return 0; }
  bool PlayoutIsInitialized() const override { return true; }
  int32_t StartPlayout() override {
    std::lock_guard lock(playoutMutex_);
    if (!playout_ || playoutThread_.joinable()) return 0;
    playing_ = true;
    playoutThread_ = std::thread([this] {
      platform::threads::nameCurrentThread("vesk-playout");
      playoutLoop();
    });
    return 0;
  }
  int32_t StopPlayout() override {
    stopPlayoutThread();
    return 0;
  }
  bool Playing() const override { return playing_.load(); }
  int32_t StereoPlayoutIsAvailable(bool* available) const override {
    *available = true;
    return 0;
  }
  int32_t StereoPlayout(bool* enabled) const override {
    *enabled = true;
    return 0;
  }

 private:
  // Pulls 10 ms of mixed audio every 10 ms of the steady clock, as a sound card would.
  void playoutLoop() {
    int16_t chunk[AudioPlayoutSink::kFramesPerChunk * AudioPlayoutSink::kChannels];
    auto next = std::chrono::steady_clock::now();
    while (playing_.load()) {
      if (target_->pullPlayout(chunk)) playout_->play(std::span<const int16_t>(chunk, std::size(chunk)));
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  }
  void stopPlayoutThread() {
    std::lock_guard lock(playoutMutex_);
    playing_ = false;
    if (playoutThread_.joinable()) playoutThread_.join();
  }

  std::shared_ptr<AudioCaptureDevice> device_;
  std::shared_ptr<AudioPlayoutSink> playout_;
  std::shared_ptr<TransportTarget> target_ = std::make_shared<TransportTarget>();
  std::atomic<bool> initialized_{false};
  std::mutex playoutMutex_;  // start and stop of the playout thread
  std::thread playoutThread_;
  std::atomic<bool> playing_{false};
};

// --- Video source: pictures pushed by the capture. The H.264 encoder reads I420, so every
// picture becomes I420 in the one pass that copies it out of the caller's buffer, into one of a
// few buffers that go round.

class PushVideoTrackSource : public rtc::AdaptedVideoTrackSource {
 public:
  PushVideoTrackSource(bool screencast, std::shared_ptr<FrameTrace> trace)
      : rtc::AdaptedVideoTrackSource(2), screencast_(screencast), trace_(std::move(trace)) {}

  bool is_screencast() const override { return screencast_; }
  absl::optional<bool> needs_denoising() const override { return false; }
  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }

  void push(const VideoFrameView& view) {
    if (!isPushableVideoFrame(view)) return;
    const std::int64_t reached = trace_ ? FrameTrace::nowMicros() : 0;
    // Copied and made I420 in one pass, so that the encoder's own conversion to I420 finds it done.
    const rtc::scoped_refptr<lw::I420Buffer> buffer = pictures_.copy(view);
    // Kept whether or not it goes out now: a picture pushed before the encoder is attached (the
    // capture starts before the connection) is refused here, and on a still screen it is the only
    // one there will be.
    {
      std::lock_guard lock(lastMutex_);
      last_ = buffer;
      lastTimestampMicros_ = view.timestampMicros;
      lastPushedAt_ = std::chrono::steady_clock::now();
    }
    if (trace_) trace_->sourced(view.timestampMicros, reached, FrameTrace::nowMicros());
    deliver(buffer, view.timestampMicros);
  }

  // The kept picture once more, its time moved on by the time since it was pushed so that the
  // source's clock stays the capture's.
  void repeatLast() {
    rtc::scoped_refptr<lw::VideoFrameBuffer> buffer;
    std::int64_t timestampMicros = 0;
    {
      std::lock_guard lock(lastMutex_);
      if (!last_) return;
      buffer = last_;
      const auto elapsed = std::chrono::steady_clock::now() - lastPushedAt_;
      timestampMicros =
          lastTimestampMicros_ + std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    }
    deliver(buffer, timestampMicros);
  }

  void forgetLast() {
    std::lock_guard lock(lastMutex_);
    last_ = nullptr;
  }

  void setMaximumFrameRate(int fps) {
    video_adapter()->OnOutputFormatRequest(absl::nullopt, absl::nullopt,
                                           fps > 0 ? absl::optional<int>(fps) : absl::nullopt);
  }

 private:
  // Hands a picture to the encoder at the size and rate it asks for.
  void deliver(const rtc::scoped_refptr<lw::VideoFrameBuffer>& buffer, std::int64_t timestampMicros) {
    const int w = buffer->width();
    const int h = buffer->height();
    int adaptedWidth = 0, adaptedHeight = 0, cropWidth = 0, cropHeight = 0, cropX = 0, cropY = 0;
    if (!AdaptFrame(w, h, timestampMicros, &adaptedWidth, &adaptedHeight, &cropWidth, &cropHeight, &cropX, &cropY)) {
      return;
    }
    rtc::scoped_refptr<lw::VideoFrameBuffer> out = buffer;
    if (adaptedWidth != w || adaptedHeight != h) {
      auto scaled = lw::I420Buffer::Create(adaptedWidth, adaptedHeight);
      scaled->CropAndScaleFrom(*buffer->ToI420(), cropX, cropY, cropWidth, cropHeight);
      out = scaled;
    }
    OnFrame(lw::VideoFrame::Builder()
                .set_video_frame_buffer(out)
                .set_timestamp_us(timestampMicros)
                .set_rotation(lw::kVideoRotation_0)
                .build());
  }

  const bool screencast_;
  const std::shared_ptr<FrameTrace> trace_;  // null unless frames are traced
  // The kept picture, the frame in the encoder and a few queued between: more are rare.
  I420PicturePool pictures_{8};
  std::mutex lastMutex_;
  rtc::scoped_refptr<lw::VideoFrameBuffer> last_;
  std::int64_t lastTimestampMicros_ = 0;
  std::chrono::steady_clock::time_point lastPushedAt_{};
};

class LibWebRTCVideoSource final : public VideoSource {
 public:
  LibWebRTCVideoSource(bool screencast, std::shared_ptr<FrameTrace> trace)
      : source_(rtc::make_ref_counted<PushVideoTrackSource>(screencast, std::move(trace))) {}

  void pushFrame(const VideoFrameView& frame) override { source_->push(frame); }
  void setMaximumFrameRate(int framesPerSecond) override { source_->setMaximumFrameRate(framesPerSecond); }
  bool isScreencast() const override { return source_->is_screencast(); }
  void repeatLastFrame() override { source_->repeatLast(); }
  void forgetLastFrame() override { source_->forgetLast(); }
  PushVideoTrackSource* native() const { return source_.get(); }

 private:
  rtc::scoped_refptr<PushVideoTrackSource> source_;
};

class LibWebRTCMediaTrack final : public MediaTrack, public NativeTrack {
 public:
  LibWebRTCMediaTrack(std::shared_ptr<FactoryCore> core, rtc::scoped_refptr<lw::MediaStreamTrackInterface> track,
                      std::shared_ptr<VideoSource> source)
      : core_(std::move(core)), track_(std::move(track)), source_(std::move(source)) {}

  MediaKind kind() const override {
    return track_->kind() == lw::MediaStreamTrackInterface::kVideoKind ? MediaKind::video : MediaKind::audio;
  }
  std::string id() const override { return track_->id(); }
  bool enabled() const override { return track_->enabled(); }
  void setEnabled(bool enabled) override { track_->set_enabled(enabled); }
  rtc::scoped_refptr<lw::MediaStreamTrackInterface> nativeTrack() const override { return track_; }

 private:
  std::shared_ptr<FactoryCore> core_;
  rtc::scoped_refptr<lw::MediaStreamTrackInterface> track_;
  std::shared_ptr<VideoSource> source_;
};

class LibWebRTCFactory final : public PeerConnectionFactory {
 public:
  LibWebRTCFactory(std::shared_ptr<FactoryCore> core, std::shared_ptr<KeyFrameDemand> keyFrames)
      : core_(std::move(core)), keyFrames_(std::move(keyFrames)) {}

  runtime::Result<std::shared_ptr<PeerConnection>, WebRTCError> createPeerConnection(
      const PeerConnectionConfiguration& configuration, std::weak_ptr<PeerConnectionObserver> observer) override {
    return backend::createPeerConnection(core_, configuration, std::move(observer));
  }
  std::shared_ptr<VideoSource> createVideoSource(bool isScreencast) override {
    return std::make_shared<LibWebRTCVideoSource>(isScreencast, core_->frameTrace);
  }
  std::shared_ptr<MediaTrack> createVideoTrack(const std::string& id,
                                               const std::shared_ptr<VideoSource>& source) override {
    auto* native = dynamic_cast<LibWebRTCVideoSource*>(source.get());
    if (native == nullptr) return nullptr;
    auto track = core_->factory->CreateVideoTrack(id, native->native());
    if (!track) return nullptr;
    return std::make_shared<LibWebRTCMediaTrack>(core_, track, source);
  }
  std::shared_ptr<MediaTrack> createAudioTrack(const std::string& id, const AudioSourceOptions& options) override {
    cricket::AudioOptions audioOptions;
    if (options.echoCancellation) audioOptions.echo_cancellation = *options.echoCancellation;
    if (options.autoGainControl) audioOptions.auto_gain_control = *options.autoGainControl;
    if (options.noiseSuppression) audioOptions.noise_suppression = *options.noiseSuppression;
    if (options.highpassFilter) audioOptions.highpass_filter = *options.highpassFilter;
    auto source = core_->factory->CreateAudioSource(audioOptions);
    if (!source) return nullptr;
    auto track = core_->factory->CreateAudioTrack(id, source.get());
    if (!track) return nullptr;
    return std::make_shared<LibWebRTCMediaTrack>(core_, track, nullptr);
  }
  std::vector<RtpCodecCapability> senderCapabilities(MediaKind kind) const override {
    const auto capabilities = core_->factory->GetRtpSenderCapabilities(
        kind == MediaKind::video ? cricket::MEDIA_TYPE_VIDEO : cricket::MEDIA_TYPE_AUDIO);
    std::vector<RtpCodecCapability> codecs;
    for (const auto& codec : capabilities.codecs) codecs.push_back(fromNative(codec));
    return codecs;
  }
  void requestKeyFrame() override { keyFrames_->request(); }

 private:
  std::shared_ptr<FactoryCore> core_;
  std::shared_ptr<KeyFrameDemand> keyFrames_;
};

std::mutex& fieldTrialMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& fieldTrialText() {
  static std::string text;
  return text;
}
bool& fieldTrialsInstalled() {
  static bool installed = false;
  return installed;
}

}  // namespace
}  // namespace backend

void initializeWebRTCTls() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The stack's own diagnostics go to standard error; only its errors are worth that.
    rtc::LogMessage::LogToDebug(rtc::LS_ERROR);
    rtc::InitializeSSL();
  });
}

bool isH264LevelIdc(int levelIdc) {
  constexpr int levels[] = {10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52};
  return std::find(std::begin(levels), std::end(levels), levelIdc) != std::end(levels);
}

bool installFieldTrials(const std::vector<std::pair<std::string, std::string>>& trials) {
  std::lock_guard lock(backend::fieldTrialMutex());
  if (backend::fieldTrialsInstalled()) return false;
  std::string text;
  for (const auto& [name, value] : trials) text += name + "/" + value + "/";
  // The stack keeps reading the installed trials for the life of the process and refuses a
  // second installation, so the object is made once and never destroyed. Held in a static so
  // that it stays reachable (not a leak to the leak checker).
  [[maybe_unused]] static const ::webrtc::FieldTrials* const installed =
      new ::webrtc::FieldTrials(text);  // NOLINT: process-lifetime by design
  backend::fieldTrialText() = text;
  backend::fieldTrialsInstalled() = true;
  return true;
}

std::string installedFieldTrials() {
  std::lock_guard lock(backend::fieldTrialMutex());
  return backend::fieldTrialText();
}

runtime::Result<std::shared_ptr<PeerConnectionFactory>, WebRTCError> createLibWebRTCPeerConnectionFactory(
    const LibWebRTCFactoryOptions& options) {
  namespace lw = ::webrtc;
  if (options.executor == nullptr) {
    return runtime::fail(WebRTCError{WebRTCErrorType::invalidParameter, "no executor for callbacks"});
  }
  if (options.h264DecodeLevelIdc != 0 && !isH264LevelIdc(options.h264DecodeLevelIdc)) {
    return runtime::fail(WebRTCError{WebRTCErrorType::invalidParameter, "not an H.264 level"});
  }
  initializeWebRTCTls();
  auto core = std::make_shared<backend::FactoryCore>();
  core->executor = options.executor;
  core->network = rtc::Thread::CreateWithSocketServer();
  core->worker = rtc::Thread::Create();
  core->signaling = rtc::Thread::Create();
  core->network->SetName("webrtc-network", nullptr);
  core->worker->SetName("webrtc-worker", nullptr);
  core->signaling->SetName("webrtc-signaling", nullptr);
  if (!core->network->Start() || !core->worker->Start() || !core->signaling->Start()) {
    return runtime::fail(WebRTCError{WebRTCErrorType::resourceExhausted, "cannot start the stack's threads"});
  }
  if (!options.frameTracePath.empty()) {
    core->frameTrace = backend::FrameTrace::open(options.frameTracePath);
    if (!core->frameTrace) RTC_LOG(LS_ERROR) << "cannot write the frame trace " << options.frameTracePath;
  }
  auto keyFrames = std::make_shared<backend::KeyFrameDemand>();
  auto encoders = std::make_unique<backend::HookedEncoderFactory>(options.encoderHook, core->frameTrace, keyFrames);
  // The stack's "builtin" audio codec factories of this build carry no Opus; the Opus-only
  // factories are the ones that do.
  core->factory = lw::CreatePeerConnectionFactory(
      core->network.get(), core->worker.get(), core->signaling.get(),
      rtc::make_ref_counted<backend::CaptureDeviceModule>(options.audioDevice, options.audioPlayout),
      lw::CreateOpusAudioEncoderFactory(),
      lw::CreateOpusAudioDecoderFactory(), std::move(encoders), backend::makeDecoderFactory(options.h264DecodeLevelIdc),
      nullptr,
      nullptr);
  if (!core->factory) {
    return runtime::fail(WebRTCError{WebRTCErrorType::internalError, "the stack refused to make a factory"});
  }
  if (options.allowLoopback) {
    lw::PeerConnectionFactoryInterface::Options factoryOptions;
    factoryOptions.network_ignore_mask = 0;
    core->factory->SetOptions(factoryOptions);
  }
  return std::shared_ptr<PeerConnectionFactory>(
      std::make_shared<backend::LibWebRTCFactory>(std::move(core), std::move(keyFrames)));
}

}  // namespace vesk::platform::webrtc
