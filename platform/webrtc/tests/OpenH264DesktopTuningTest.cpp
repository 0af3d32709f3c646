// The stack's own H.264 encoder gets the desktop settings: the encoders it creates are the
// decorated ones, and an encoder set up for camera pictures runs at low complexity without
// background detection while encoding as before.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "platform/webrtc/libwebrtc/OpenH264DesktopTuning.h"
#include "third_party/openh264/src/codec/api/svc/codec_api.h"

namespace vesk::platform::webrtc::backend {
namespace {

// Reaches the tuning through the stack's public encoder factory instead of calling it directly, so
// the counter can only move if the encoder created behind that factory is a decorated one.
TEST(OpenH264DesktopTuningTest, VerifyThatTheStackEncoderIsInitialisedWithTheDesktopSettings) {
  auto factory = ::webrtc::CreateBuiltinVideoEncoderFactory();
  auto encoder = factory->CreateVideoEncoder(::webrtc::SdpVideoFormat(
      "H264", {{"packetization-mode", "1"}, {"profile-level-id", "42e01f"}, {"level-asymmetry-allowed", "1"}}));
  ASSERT_NE(encoder, nullptr);
  ::webrtc::VideoCodec codec;
  codec.codecType = ::webrtc::kVideoCodecH264;
  codec.width = 1920;
  codec.height = 1080;
  // WebRTC takes these rates in kilobits per second, so this starts at 2 Mbit/s, within the range
  // of 100 kbit/s to 8 Mbit/s.
  codec.startBitrate = 2000;
  codec.maxBitrate = 8000;
  codec.minBitrate = 100;
  codec.maxFramerate = 60;
  // No simulcast means a single stream, which is why the count below is expected to grow by
  // exactly one.
  codec.numberOfSimulcastStreams = 0;
  codec.mode = ::webrtc::VideoCodecMode::kRealtimeVideo;
  *codec.H264() = ::webrtc::VideoEncoder::GetDefaultH264Settings();
  const ::webrtc::VideoEncoder::Settings settings(::webrtc::VideoEncoder::Capabilities(false), 2, 1200);
  // Compared as a difference, so encoders tuned earlier in the same process do not disturb the
  // result.
  const auto before = desktopTunedEncoderCount();
  ASSERT_EQ(encoder->InitEncode(&codec, settings), 0);
  EXPECT_EQ(desktopTunedEncoderCount(), before + 1);
  encoder->Release();
}

TEST(OpenH264DesktopTuningTest, VerifyThatACameraSetUpRunsAtLowComplexityWithoutBackgroundDetectionAndStillEncodes) {
  ISVCEncoder* encoder = nullptr;
  ASSERT_EQ(WelsCreateSVCEncoder(&encoder), 0);
  ASSERT_NE(encoder, nullptr);
  SEncParamExt parameters{};
  encoder->GetDefaultParams(&parameters);
  // Background detection has to be on by default, otherwise finding it off after initialisation
  // would prove nothing.
  ASSERT_TRUE(parameters.bEnableBackgroundDetection);
  // Deliberately not the expected LOW_COMPLEXITY, so the value read back cannot simply be the one
  // passed in.
  parameters.iComplexityMode = MEDIUM_COMPLEXITY;
  constexpr int kWidth = 320, kHeight = 240;
  parameters.iUsageType = CAMERA_VIDEO_REAL_TIME;
  parameters.iPicWidth = kWidth;
  parameters.iPicHeight = kHeight;
  parameters.iTargetBitrate = 500'000;
  parameters.iRCMode = RC_BITRATE_MODE;
  parameters.fMaxFrameRate = 30;
  // The one spatial layer repeats the picture's size and frame rate and gets the whole 500,000
  // bit/s target.
  parameters.sSpatialLayers[0].iVideoWidth = kWidth;
  parameters.sSpatialLayers[0].iVideoHeight = kHeight;
  parameters.sSpatialLayers[0].fFrameRate = 30;
  parameters.sSpatialLayers[0].iSpatialBitrate = 500'000;
  ASSERT_EQ(encoder->InitializeExt(&parameters), 0);

  SEncParamExt applied{};
  // Asks the encoder for the parameters it holds, since the local struct shows only what was
  // requested.
  ASSERT_EQ(encoder->GetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &applied), 0);
  EXPECT_EQ(applied.iComplexityMode, LOW_COMPLEXITY);
  EXPECT_FALSE(applied.bEnableBackgroundDetection);
  EXPECT_EQ(applied.iUsageType, CAMERA_VIDEO_REAL_TIME);
  EXPECT_EQ(applied.iPicWidth, kWidth);

  // I420 at 320x240 needs 76,800 luma bytes and 19,200 for each chroma plane; 128 is neutral
  // chroma.
  std::vector<unsigned char> y(kWidth * kHeight, 80), u(kWidth * kHeight / 4, 128), v(kWidth * kHeight / 4, 128);
  // Gives the left half of row r the luma 40 + r % 100 (row 239 gets 79) and leaves the right half
  // at 80, so the picture is not flat.
  for (int row = 0; row < kHeight; ++row) std::memset(y.data() + row * kWidth, 40 + row % 100, kWidth / 2);
  SSourcePicture picture{};
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = kWidth;
  picture.iPicHeight = kHeight;
  picture.iStride[0] = kWidth;
  picture.iStride[1] = picture.iStride[2] = kWidth / 2;
  // The picture only points into the vectors, which must stay alive and unresized until
  // EncodeFrame returns.
  picture.pData[0] = y.data();
  picture.pData[1] = u.data();
  picture.pData[2] = v.data();
  SFrameBSInfo info{};
  ASSERT_EQ(encoder->EncodeFrame(&picture, &info), cmResultSuccess);
  // A stream's first frame has nothing to refer back to, so it must be an IDR frame.
  EXPECT_EQ(info.eFrameType, videoFrameTypeIDR);
  int bytes = 0;
  for (int layer = 0; layer < info.iLayerNum; ++layer) {
    for (int nal = 0; nal < info.sLayerInfo[layer].iNalCount; ++nal) bytes += info.sLayerInfo[layer].pNalLengthInByte[nal];
  }
  EXPECT_GT(bytes, 0);
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
}

}  // namespace
}  // namespace vesk::platform::webrtc::backend
