/*
 * Measures the cost of H.264 encoding without a session around it. The creation function checks
 * the settings, then configures an encoder and wraps it. The caller keeps some pictures, which are
 * converted to I420 at that point, and then calls encode, which feeds them round and round and
 * reports frames, bytes, CPU and wall time. Conversion therefore falls outside the timed part, and
 * encoding fails until at least one picture is kept.
 */
#include <ctime>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_encoder.h"
#include "platform/webrtc/StandaloneVideoEncoder.h"
#include "platform/webrtc/libwebrtc/LibWebRTCPicturePool.h"

namespace vesk::platform::webrtc {
namespace {

namespace lw = ::webrtc;

// CPU time of the whole process, summed over its threads: four threads busy for one second add
// four seconds, so the figure can exceed wall time. Other work in the process is counted too.
double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The monotonic clock is used because a change to the system's date would spoil a difference of
// two readings.
double wallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Drops the encoded data and keeps the totals. A frame the encoder skips brings no call, so the
// count can be lower than the number submitted.
class CountingSink final : public lw::EncodedImageCallback {
 public:
  Result OnEncodedImage(const lw::EncodedImage& image, const lw::CodecSpecificInfo*) override {
    bytes += image.size();
    ++frames;
    return Result(Result::OK);
  }
  std::uint64_t bytes = 0;
  std::size_t frames = 0;
};

class StandaloneH264Encoder final : public StandaloneVideoEncoder {
 public:
  StandaloneH264Encoder(StandaloneEncoderSettings settings, std::unique_ptr<lw::VideoEncoder> encoder)
      : settings_(settings), encoder_(std::move(encoder)) {}
  ~StandaloneH264Encoder() override { encoder_->Release(); }

  bool keep(const VideoFrameView& view) override {
    // The encoder is initialised for one fixed size, so a picture of another size is turned away,
    // not scaled.
    if (!isPushableVideoFrame(view) || view.width != settings_.width || view.height != settings_.height) return false;
    // The same conversion as the session's video source.
    rtc::scoped_refptr<lw::I420Buffer> buffer = lw::I420Buffer::Create(view.width, view.height);
    backend::writeAsI420(view, *buffer);
    pictures_.push_back(buffer);
    return true;
  }
  std::size_t keptPictures() const override { return pictures_.size(); }

  runtime::Result<StandaloneEncodeFigures, WebRTCError> encode(std::size_t frames) override {
    if (pictures_.empty()) return runtime::fail(WebRTCError{WebRTCErrorType::invalidState, "no pictures kept"});
    CountingSink sink;
    // The sink lives on this stack frame, so each return after this point must unregister it
    // first, or the encoder would keep a dangling pointer.
    encoder_->RegisterEncodeCompleteCallback(&sink);
    // Whole microseconds: 30 frames per second gives 33333. The limit of 240 checked at creation
    // keeps this well above zero.
    const std::int64_t periodMicros = 1'000'000 / settings_.framesPerSecond;
    const double cpuStart = cpuSeconds();
    const double wallStart = wallSeconds();
    for (std::size_t i = 0; i < frames; ++i) {
      const auto micros = static_cast<std::int64_t>(i) * periodMicros;
      // Pictures repeat in the order kept: with three, frame 3 shows picture 0 again. The RTP time
      // uses the 90 kHz video clock, so frame 1 at 30 frames per second is 33333 * 90 / 1000 =
      // 2999 ticks. The product is taken in 64 bits before it is narrowed.
      const lw::VideoFrame frame = lw::VideoFrame::Builder()
                                       .set_video_frame_buffer(pictures_[i % pictures_.size()])
                                       .set_timestamp_rtp(static_cast<std::uint32_t>(micros * 90 / 1000))
                                       .set_timestamp_us(micros)
                                       .set_rotation(lw::kVideoRotation_0)
                                       .build();
      // Each run asks for a key frame first, then for delta frames.
      const std::vector<lw::VideoFrameType> types{i == 0 ? lw::VideoFrameType::kVideoFrameKey
                                                         : lw::VideoFrameType::kVideoFrameDelta};
      // Only negative codes are errors; a positive one can mean that the frame gave no output.
      if (encoder_->Encode(frame, &types) < 0) {
        encoder_->RegisterEncodeCompleteCallback(nullptr);
        return runtime::fail(WebRTCError{WebRTCErrorType::internalError, "the encoder failed a frame"});
      }
    }
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = wallSeconds() - wallStart;
    encoder_->RegisterEncodeCompleteCallback(nullptr);
    StandaloneEncodeFigures figures;
    figures.framesSubmitted = frames;
    figures.framesEncoded = sink.frames;
    figures.bytes = sink.bytes;
    // The divisor is the number submitted, so skipped frames count as well: 0.6 seconds over 300
    // frames is 2 milliseconds each. A run of zero frames reports zero instead of dividing by it.
    figures.cpuMillisPerFrame = frames == 0 ? 0 : 1000 * cpu / static_cast<double>(frames);
    figures.wallMillisPerFrame = frames == 0 ? 0 : 1000 * wall / static_cast<double>(frames);
    return figures;
  }

 private:
  StandaloneEncoderSettings settings_;
  std::unique_ptr<lw::VideoEncoder> encoder_;
  std::vector<rtc::scoped_refptr<lw::I420Buffer>> pictures_;
};

}  // namespace

runtime::Result<std::unique_ptr<StandaloneVideoEncoder>, WebRTCError> createStandaloneH264Encoder(
    const StandaloneEncoderSettings& settings, std::shared_ptr<VideoEncoderHook> hook) {
  // These bounds are relied on later: sizes up to 16384 fit the codec's 16-bit fields, and a
  // positive frame rate makes the frame period's division valid.
  if (settings.width <= 0 || settings.height <= 0 || settings.width > 16384 || settings.height > 16384 ||
      settings.framesPerSecond <= 0 || settings.framesPerSecond > 240 || settings.bitrateBps == 0 ||
      settings.cores <= 0) {
    return runtime::fail(WebRTCError{WebRTCErrorType::invalidParameter, "unusable encoder settings"});
  }
  // The format a session negotiates: Constrained Baseline, non-interleaved packetisation.
  const lw::SdpVideoFormat format("H264", {{"level-asymmetry-allowed", "1"},
                                           {"packetization-mode", "1"},
                                           {"profile-level-id", "42e01f"}});
  std::unique_ptr<lw::VideoEncoder> encoder = lw::CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(format);
  if (!encoder) return runtime::fail(WebRTCError{WebRTCErrorType::unsupportedOperation, "no H.264 encoder"});

  // What the video sender gives a one-stream H.264 encoder for a camera-like source.
  const std::uint32_t bitrate = hook ? hook->encoderBitrate(settings.bitrateBps) : settings.bitrateBps;
  lw::VideoCodec codec;
  codec.codecType = lw::kVideoCodecH264;
  codec.width = static_cast<std::uint16_t>(settings.width);
  codec.height = static_cast<std::uint16_t>(settings.height);
  codec.maxFramerate = static_cast<std::uint32_t>(settings.framesPerSecond);
  // The codec structure takes kilobits per second, so 2500000 becomes 2500. The start value
  // follows the hook's answer, while the maximum stays at the rate asked for in the settings.
  codec.startBitrate = bitrate / 1000;
  codec.maxBitrate = settings.bitrateBps / 1000;
  codec.minBitrate = 30;
  codec.qpMax = 51;
  codec.mode = lw::VideoCodecMode::kRealtimeVideo;
  codec.active = true;
  codec.SetFrameDropEnabled(true);
  *codec.H264() = lw::VideoEncoder::GetDefaultH264Settings();
  codec.numberOfSimulcastStreams = 1;
  // The single stream repeats the codec's own figures, so both descriptions of the picture agree.
  lw::SimulcastStream& stream = codec.simulcastStream[0];
  stream.width = codec.width;
  stream.height = codec.height;
  stream.maxFramerate = static_cast<float>(codec.maxFramerate);
  stream.numberOfTemporalLayers = 1;
  stream.maxBitrate = codec.maxBitrate;
  stream.targetBitrate = codec.startBitrate;
  stream.minBitrate = codec.minBitrate;
  stream.qpMax = codec.qpMax;
  stream.active = true;
  // No loss notification is offered, and the last argument limits the payload size in bytes.
  const lw::VideoEncoder::Settings encoderSettings(lw::VideoEncoder::Capabilities(false), settings.cores, 1200);
  // On failure the local pointer destroys the encoder; no wrapper has been made yet.
  if (encoder->InitEncode(&codec, encoderSettings) != 0) {
    return runtime::fail(WebRTCError{WebRTCErrorType::invalidParameter, "the encoder refused the settings"});
  }
  lw::VideoBitrateAllocation allocation;
  // This rate is in bits per second, unlike the codec fields above, and goes wholly to the first
  // spatial and temporal layer. Rates can be set only on an initialised encoder.
  allocation.SetBitrate(0, 0, bitrate);
  encoder->SetRates(lw::VideoEncoder::RateControlParameters(allocation, settings.framesPerSecond));
  return std::unique_ptr<StandaloneVideoEncoder>(
      std::make_unique<StandaloneH264Encoder>(settings, std::move(encoder)));
}

}  // namespace vesk::platform::webrtc
