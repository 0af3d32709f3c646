// Two real peer connections in one process, through our own interface only. Runs inside a
// network namespace that has nothing but loopback (see run-in-loopback-namespace.sh).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <mutex>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "core/runtime/Task.h"
#include "platform/webrtc/tests/LoopbackCallTest.h"
#include "platform/webrtc/AsyncOperations.h"
#include "platform/webrtc/LibWebRTC.h"
#include "platform/webrtc/StatisticsReportParser.h"

namespace vesk::platform::webrtc {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// An NV12 picture over the caller's planes, stamped `timestampMicros`.
VideoFrameView nv12Picture(const std::vector<std::uint8_t>& y, const std::vector<std::uint8_t>& uv, int width,
                           int height, int strideY, int strideUV, std::int64_t timestampMicros) {
  VideoFrameView frame;
  frame.format = VideoPixelFormat::nv12;
  frame.width = width;
  frame.height = height;
  frame.planes[0] = y.data();
  frame.planes[1] = uv.data();
  frame.strides[0] = strideY;
  frame.strides[1] = strideUV;
  frame.timestampMicros = timestampMicros;
  return frame;
}

std::int64_t steadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

class CountingHook final : public VideoEncoderHook {
 public:
  std::uint32_t encoderBitrate(std::uint32_t requested) const override {
    ++calls;
    return requested;
  }
  mutable std::atomic<int> calls{0};
};

using testing::LoopbackCallOptions;
using testing::negotiate;

using LibWebRTCLoopbackTest = testing::LoopbackCallTest;

TEST_F(LibWebRTCLoopbackTest, VerifyThatTwoConnectionsNegotiateCarryChannelsAndVideoAndReportALocalRoute) {
  ASSERT_TRUE(installFieldTrials({{"WebRTC-Video-Pacing", "max_delay:16ms"}}));
  EXPECT_FALSE(installFieldTrials({{"WebRTC-Video-Pacing", "max_delay:16ms"}})) << "installed once per process";

  auto hook = std::make_shared<CountingHook>();
  LoopbackCallOptions options;
  options.hostEncoderHook = hook;
  options.configuration.rtcpMuxPolicy = RtcpMuxPolicy::require;
  options.configuration.dscp = true;
  options.padEchoes = true;
  options.padVideo = RemoteVideoObserverOptions{};
  // Both factories and connections.
  const auto factoryStart = Clock::now();
  ASSERT_TRUE(makePeers(options));
  const double factoryMilliseconds = millisecondsSince(factoryStart);
  EXPECT_TRUE(host->connection->configuration().dscp);
  EXPECT_EQ(host->connection->configuration().bundlePolicy, BundlePolicy::maxBundle);

  // Video with H.264 first, then the audio transceiver with Opus only.
  auto source = hostFactory->createVideoSource(false);
  auto videoTrack = hostFactory->createVideoTrack("vesk-screen", source);
  ASSERT_TRUE(videoTrack);
  ASSERT_TRUE(host->connection->addTrack(videoTrack, {"vesk"}).ok());
  std::vector<RtpCodecCapability> h264;
  std::vector<RtpCodecCapability> auxiliary;
  for (const auto& codec : hostFactory->senderCapabilities(MediaKind::video)) {
    if (codec.name == "H264") h264.push_back(codec);
    if (codec.name == "rtx" || codec.name == "red" || codec.name == "ulpfec") auxiliary.push_back(codec);
  }
  ASSERT_FALSE(h264.empty());
  h264.insert(h264.end(), auxiliary.begin(), auxiliary.end());
  auto transceivers = host->connection->transceivers();
  ASSERT_EQ(transceivers.size(), 1u);
  EXPECT_TRUE(transceivers[0]->setCodecPreferences(h264).ok());

  AudioSourceOptions audioOptions;
  audioOptions.echoCancellation = audioOptions.autoGainControl = false;
  audioOptions.noiseSuppression = audioOptions.highpassFilter = false;
  auto audioTrack = hostFactory->createAudioTrack("vesk-system-audio", audioOptions);
  ASSERT_TRUE(audioTrack);
  audioTrack->setEnabled(false);
  EXPECT_FALSE(audioTrack->enabled());
  auto audio = host->connection->addTransceiver(audioTrack, TransceiverInit{TransceiverDirection::sendOnly, {"vesk"}});
  ASSERT_TRUE(audio.ok());
  std::vector<RtpCodecCapability> opus;
  for (const auto& codec : hostFactory->senderCapabilities(MediaKind::audio)) {
    if (codec.name == "opus") opus.push_back(codec);
  }
  ASSERT_FALSE(opus.empty());
  EXPECT_TRUE((*audio)->setCodecPreferences(opus).ok());

  DataChannelInit fastInit;
  fastInit.ordered = false;
  fastInit.maxRetransmits = 0;
  DataChannelInit detailInit;
  detailInit.protocol = "vesk-vdf1-v1";
  std::vector<std::shared_ptr<DataChannel>> hostChannels;
  for (const auto& [label, init] : std::vector<std::pair<std::string, DataChannelInit>>{
           {"control-fast", fastInit}, {"control-reliable", DataChannelInit{}}, {"detail-reliable", detailInit}}) {
    auto channel = host->connection->createDataChannel(label, init);
    ASSERT_TRUE(channel.ok()) << label;
    (*channel)->setObserver(std::weak_ptr<DataChannelObserver>(host), executor);
    hostChannels.push_back(*channel);
  }
  BitrateSettings bitrate;
  bitrate.minBitrateBps = 500'000;
  bitrate.startBitrateBps = 2'000'000;
  bitrate.maxBitrateBps = 8'000'000;
  EXPECT_TRUE(host->connection->setBitrate(bitrate).ok());

  // A description the stack cannot parse fails with the stack's syntax error.
  std::optional<runtime::Result<void, WebRTCError>> broken;
  host->connection->setRemoteDescription({SdpType::answer, "not sdp"}, [&](auto r) { broken = r; });
  ASSERT_TRUE(pumpUntil([&] { return broken.has_value(); }, 2s));
  ASSERT_FALSE(broken->ok());
  EXPECT_EQ(broken->error().type, WebRTCErrorType::syntaxError);

  const auto negotiationStart = Clock::now();
  auto negotiation = negotiate(host, pad).start(executor);
  ASSERT_TRUE(pumpUntil([&] { return negotiation.done(); }, 5s));
  const double negotiationMilliseconds = millisecondsSince(negotiationStart);
  ASSERT_EQ(negotiation.result(), "");
  ASSERT_TRUE(host->connection->localDescription().has_value());
  EXPECT_NE(host->connection->localDescription()->sdp.find("a=fingerprint:sha-256"), std::string::npos);

  const auto connectStart = Clock::now();
  ASSERT_TRUE(pumpUntil([&] {
    return host->state == PeerConnectionState::connected && pad->state == PeerConnectionState::connected;
  }, 10s));
  const double connectMilliseconds = millisecondsSince(connectStart);
  EXPECT_EQ(host->connection->connectionState(), PeerConnectionState::connected);

  // One binary message on each channel; the pad echoes it.
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& channel : hostChannels) {
      if (channel->state() != DataChannelState::open) return false;
    }
    return pad->remoteChannels.size() == 3;
  }, 5s));
  const std::vector<std::uint8_t> message = {0x56, 0x45, 0x53, 0x4b, 0x00, 0xff};
  for (const auto& channel : hostChannels) EXPECT_TRUE(channel->send(message, true));
  ASSERT_TRUE(pumpUntil([&] { return host->binaryMessagesReceived == 3; }, 5s));
  EXPECT_EQ(pad->binaryMessagesReceived, 3);
  const auto& fast = pad->remoteChannels.at("control-fast");
  EXPECT_FALSE(fast->ordered());
  EXPECT_EQ(fast->maxRetransmits(), 0);
  EXPECT_TRUE(pad->remoteChannels.at("control-reliable")->ordered());
  EXPECT_FALSE(pad->remoteChannels.at("control-reliable")->maxRetransmits().has_value());
  EXPECT_EQ(pad->remoteChannels.at("detail-reliable")->protocol(), "vesk-vdf1-v1");

  // H.264 frames from a capture-like thread, decoded on the pad.
  std::atomic<bool> stop{false};
  std::thread capture([&] {
    const int w = 640, h = 360;
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4);
    auto next = Clock::now();
    for (int n = 0; !stop; ++n) {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          std::uint8_t* px = &bgra[(static_cast<std::size_t>(y) * w + x) * 4];
          px[0] = static_cast<std::uint8_t>(x + n);
          px[1] = static_cast<std::uint8_t>(y + 2 * n);
          px[2] = static_cast<std::uint8_t>(x ^ y);
          px[3] = 255;
        }
      }
      VideoFrameView frame;
      frame.width = w;
      frame.height = h;
      frame.planes[0] = bgra.data();
      frame.strides[0] = w * 4;
      frame.timestampMicros = steadyMicros();
      source->pushFrame(frame);
      next += 33ms;
      std::this_thread::sleep_until(next);
    }
  });
  const bool framesArrived = pumpUntil([&] { return pad->framesReceived >= 45; }, 8s);
  const auto mediaStart = Clock::now();
  const int framesBefore = pad->framesReceived;
  pumpUntil([] { return false; }, 1000ms);
  const double receivedFps = (pad->framesReceived - framesBefore) / (millisecondsSince(mediaStart) / 1000.0);
  stop = true;
  capture.join();
  EXPECT_TRUE(framesArrived) << pad->framesReceived << " frames";
  EXPECT_EQ(pad->videoTracks, 1);
  EXPECT_EQ(pad->lastWidth, 640);
  EXPECT_EQ(pad->lastHeight, 360);
  EXPECT_EQ(pad->framesWithPixels, 0) << "an observer registered without pixels gets none";
  EXPECT_GT(hook->calls.load(), 0) << "the encoder hook sees the stock encoder's bit rates";

  // Statistics through the parser: a local route and the H.264 stream.
  std::optional<StatsReport> report;
  host->connection->getStats([&](StatsReport r) { report = std::move(r); });
  ASSERT_TRUE(pumpUntil([&] { return report.has_value(); }, 5s));
  const WebRTCSessionStats stats = parseStatisticsReport(*report);
  EXPECT_EQ(stats.route, WebRTCSessionStats::Route::p2p);
  EXPECT_TRUE(stats.selectedCandidatePairID.has_value());
  EXPECT_EQ(stats.codecMIMEType, "video/H264");
  EXPECT_GT(stats.mediaBytes.value_or(0), 0u);
  EXPECT_GT(stats.framesEncodedTotal.value_or(0), 0);
  EXPECT_TRUE(stats.roundTripTimeMilliseconds.has_value());
  EXPECT_EQ(stats.frameWidth, 640u);

  // ICE restart asks for renegotiation; a fresh offer carries new credentials.
  host->connection->restartIce();
  auto again = createOffer(host->connection).start(executor);
  ASSERT_TRUE(pumpUntil([&] { return again.done(); }, 5s));
  ASSERT_TRUE(again.result().ok());

  std::printf(
      "MEASURED peers_ms=%.1f offer_answer_ms=%.1f connect_ms=%.1f frames_received=%d received_fps=%.1f "
      "route=%s rtt_ms=%.2f encoder=%s\n",
      factoryMilliseconds, negotiationMilliseconds, connectMilliseconds, pad->framesReceived, receivedFps,
      rawValue(stats.route), stats.roundTripTimeMilliseconds.value_or(-1),
      stats.encoderImplementation.value_or("unknown").c_str());

  for (auto& channel : hostChannels) channel->close();
  host->connection->close();
  pad->connection->close();
  executor.runUntilIdle();
}

// Peak signal-to-noise ratio of two 8-bit planes of `width` x `height` packed bytes, in dB.
double psnr(const std::uint8_t* a, const std::uint8_t* b, int width, int height) {
  double squares = 0;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < count; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    squares += d * d;
  }
  const double mse = squares / static_cast<double>(count);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// NV12 pushed as it is, decoded on the pad and handed back as pixels: the decoded planes match
// what was pushed, with U and V in their places (the pattern gives them different gradients, so
// swapped or misread chroma fails).
TEST_F(LibWebRTCLoopbackTest, VerifyThatNV12PicturesArriveAsDecodedPixelsForAnObserverThatAsksForThem) {
  LoopbackCallOptions options;
  options.padVideo = RemoteVideoObserverOptions{};
  options.padVideo->withPixels = true;
  ASSERT_TRUE(makePeers(options));

  auto source = hostFactory->createVideoSource(true);
  auto track = hostFactory->createVideoTrack("vesk-screen", source);
  ASSERT_TRUE(track);
  ASSERT_TRUE(host->connection->addTrack(track, {"vesk"}).ok());
  std::vector<RtpCodecCapability> h264;
  for (const auto& codec : hostFactory->senderCapabilities(MediaKind::video)) {
    if (codec.name == "H264") h264.push_back(codec);
  }
  ASSERT_TRUE(host->connection->transceivers().at(0)->setCodecPreferences(h264).ok());
  BitrateSettings bitrate;
  bitrate.startBitrateBps = 4'000'000;
  bitrate.maxBitrateBps = 8'000'000;
  ASSERT_TRUE(host->connection->setBitrate(bitrate).ok());
  ASSERT_TRUE(connect());

  // Rows padded beyond the width, so strides are honoured: luma and two chroma gradients
  // running in different directions, with a few flat blocks.
  const int w = 640, h = 360, cw = w / 2, ch = h / 2;
  const int strideY = w + 32, strideUV = w + 64;
  std::vector<std::uint8_t> y(static_cast<std::size_t>(strideY) * h, 0);
  std::vector<std::uint8_t> uv(static_cast<std::size_t>(strideUV) * ch, 0);
  std::vector<std::uint8_t> expectedU(static_cast<std::size_t>(cw) * ch), expectedV(expectedU.size());
  std::vector<std::uint8_t> expectedY(static_cast<std::size_t>(w) * h);
  for (int row = 0; row < h; ++row) {
    for (int x = 0; x < w; ++x) {
      const bool block = ((x / 80) + (row / 90)) % 3 == 0;
      const int value = block ? 200 : 32 + (x * 150) / w + (row * 40) / h;
      y[static_cast<std::size_t>(row) * strideY + x] = static_cast<std::uint8_t>(value);
      expectedY[static_cast<std::size_t>(row) * w + x] = static_cast<std::uint8_t>(value);
    }
  }
  for (int row = 0; row < ch; ++row) {
    for (int x = 0; x < cw; ++x) {
      const auto u = static_cast<std::uint8_t>(64 + (x * 128) / cw);
      const auto v = static_cast<std::uint8_t>(200 - (row * 128) / ch);
      uv[static_cast<std::size_t>(row) * strideUV + 2 * x] = u;
      uv[static_cast<std::size_t>(row) * strideUV + 2 * x + 1] = v;
      expectedU[static_cast<std::size_t>(row) * cw + x] = u;
      expectedV[static_cast<std::size_t>(row) * cw + x] = v;
    }
  }
  std::atomic<bool> stop{false};
  std::thread capture([&] {
    auto next = Clock::now();
    while (!stop) {
      source->pushFrame(nv12Picture(y, uv, w, h, strideY, strideUV, steadyMicros()));
      next += 33ms;
      std::this_thread::sleep_until(next);
    }
  });
  // The same picture keeps coming: the encoder refines it, so judge a late frame.
  const bool arrived = pumpUntil([&] { return pad->framesWithPixels >= 45; }, 10s);
  stop = true;
  capture.join();
  ASSERT_TRUE(arrived) << pad->framesWithPixels << " frames with pixels of " << pad->framesReceived;
  EXPECT_EQ(pad->framesWithPixels, pad->framesReceived) << "every frame carries pixels";
  const auto picture = pad->lastPixels;
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, w);
  ASSERT_EQ(picture->height, h);
  ASSERT_EQ(picture->y.size(), expectedY.size());
  ASSERT_EQ(picture->u.size(), expectedU.size());
  ASSERT_EQ(picture->v.size(), expectedV.size());
  const double psnrY = psnr(picture->y.data(), expectedY.data(), w, h);
  const double psnrU = psnr(picture->u.data(), expectedU.data(), cw, ch);
  const double psnrV = psnr(picture->v.data(), expectedV.data(), cw, ch);
  EXPECT_GT(psnrY, 35.0);
  EXPECT_GT(psnrU, 35.0);
  EXPECT_GT(psnrV, 35.0);
  std::printf("MEASURED nv12_psnr_y=%.1f nv12_psnr_u=%.1f nv12_psnr_v=%.1f frames=%d\n", psnrY, psnrU, psnrV,
              pad->framesReceived);

  closePeers();
}

// The sender's frame trace and the receiver's times name the same frames: each traced frame
// went through its stages in order with the capture time it was pushed with, and every received
// frame's RTP timestamp is a traced frame's plus one offset, that frame's encoding having ended
// before the received frame's first packet arrived.
TEST_F(LibWebRTCLoopbackTest, VerifyThatTheReceiverNamesTracedFramesByTheirRtpTimestamp) {
  const std::string tracePath = ::testing::TempDir() + "vesk-frame-trace-" + std::to_string(::getpid()) + ".txt";
  LoopbackCallOptions options;
  options.hostFrameTrace = tracePath;
  options.padVideo = RemoteVideoObserverOptions{};
  ASSERT_TRUE(makePeers(options));
  auto source = hostFactory->createVideoSource(false);
  auto track = hostFactory->createVideoTrack("vesk-screen", source);
  ASSERT_TRUE(track);
  ASSERT_TRUE(host->connection->addTrack(track, {"vesk"}).ok());
  ASSERT_TRUE(connect());

  // Each picture is stamped as captured 3 ms before it is pushed.
  const auto monotonicMicros = [] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
  };
  std::atomic<bool> stop{false};
  std::mutex pushedMutex;
  std::set<std::int64_t> capturedTimes;
  std::thread capture([&] {
    const int w = 320, h = 180;
    std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h), uv(static_cast<std::size_t>(w) * h / 2, 128);
    auto next = Clock::now();
    for (int n = 0; !stop; ++n) {
      for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(i + 3 * n);
      const VideoFrameView frame = nv12Picture(y, uv, w, h, w, w, monotonicMicros() - 3'000);
      {
        std::lock_guard lock(pushedMutex);
        capturedTimes.insert(frame.timestampMicros);
      }
      source->pushFrame(frame);
      next += 33ms;
      std::this_thread::sleep_until(next);
    }
  });
  const bool arrived = pumpUntil([&] { return pad->arrivals.size() >= 20; }, 10s);
  stop = true;
  capture.join();
  closePeers();
  ASSERT_TRUE(arrived) << pad->arrivals.size() << " frames with arrivals of " << pad->framesReceived;

  std::ifstream file(tracePath);
  ASSERT_TRUE(file) << tracePath;
  struct Line {
    std::uint32_t rtp;
    std::int64_t captured, reached, handed, started, encoded;
    std::size_t bytes;
  };
  std::vector<Line> lines;
  std::string text;
  while (std::getline(file, text)) {
    if (text.empty() || text[0] == '#') continue;
    Line l{};
    ASSERT_EQ(std::sscanf(text.c_str(), "%u %ld %ld %ld %ld %ld %zu", &l.rtp, &l.captured, &l.reached, &l.handed,
                          &l.started, &l.encoded, &l.bytes),
              7)
        << text;
    lines.push_back(l);
  }
  std::remove(tracePath.c_str());
  ASSERT_GE(lines.size(), pad->arrivals.size());
  for (const Line& l : lines) {
    EXPECT_EQ(capturedTimes.count(l.captured), 1u) << "a capture time that was pushed";
    EXPECT_LE(l.captured + 3'000, l.reached);
    EXPECT_LE(l.reached, l.handed);
    EXPECT_LE(l.handed, l.started);
    EXPECT_LE(l.started, l.encoded);
    EXPECT_GT(l.bytes, 0u);
  }
  // The sender's and the receiver's timestamps differ by one offset. Pairing each received frame
  // with every frame encoded before it, the true offset pairs all of them; so does pairing each
  // with the frame before it, only later: of the offsets that pair the most, the one whose
  // pairings waited least. (On a busy machine several frames can be encoded before the first one
  // arrives, so the frame encoded last before an arrival is not always that arrival's.)
  struct Votes {
    std::size_t count = 0;
    std::int64_t waitedMicros = 0;
  };
  std::map<std::uint32_t, Votes> votes;
  for (const auto& arrival : pad->arrivals) {
    for (const Line& l : lines) {
      if (l.encoded > arrival.firstPacketMicros) continue;
      Votes& v = votes[static_cast<std::uint32_t>(arrival.rtpTimestamp - l.rtp)];
      ++v.count;
      v.waitedMicros += arrival.firstPacketMicros - l.encoded;
    }
  }
  ASSERT_FALSE(votes.empty());
  const std::optional<std::uint32_t> offset =
      std::max_element(votes.begin(), votes.end(), [](const auto& a, const auto& b) {
        return a.second.count != b.second.count ? a.second.count < b.second.count
                                                : a.second.waitedMicros > b.second.waitedMicros;
      })->first;
  std::size_t found = 0;
  for (const auto& arrival : pad->arrivals) {
    EXPECT_LE(arrival.firstPacketMicros, arrival.decodedMicros);
    for (const Line& l : lines) {
      if (static_cast<std::uint32_t>(l.rtp + *offset) == arrival.rtpTimestamp && l.encoded <= arrival.firstPacketMicros) {
        ++found;
        break;
      }
    }
  }
  EXPECT_EQ(found, pad->arrivals.size());
}

// A connection that comes back after a cut: the host asks its encoders for a key frame rather
// than wait for the tablet to find out it needs one. The factory has neither hook nor trace, so
// its encoders are wrapped for the request alone.
TEST_F(LibWebRTCLoopbackTest, VerifyThatAKeyFrameAskedOfTheFactoryIsEncodedOnceForTheRequestsBeforeIt) {
  ASSERT_TRUE(makePeers());
  auto source = hostFactory->createVideoSource(true);
  auto track = hostFactory->createVideoTrack("vesk-screen", source);
  ASSERT_TRUE(track);
  ASSERT_TRUE(host->connection->addTrack(track, {"vesk"}).ok());
  ASSERT_TRUE(connect());

  std::atomic<bool> stop{false};
  std::thread capture([&] {
    // A small block moving over a still background: no scene change that the encoder would
    // answer with a key frame of its own.
    const int w = 320, h = 180;
    std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h), uv(static_cast<std::size_t>(w) * h / 2, 128);
    auto next = Clock::now();
    for (int n = 0; !stop; ++n) {
      for (int row = 0; row < h; ++row) {
        for (int x = 0; x < w; ++x) {
          const bool block = row / 16 == 5 && (x / 16) == (n / 4) % (w / 16);
          y[static_cast<std::size_t>(row) * w + x] = block ? 230 : static_cast<std::uint8_t>(40 + x / 4);
        }
      }
      source->pushFrame(nv12Picture(y, uv, w, h, w, w, steadyMicros()));
      next += 33ms;
      std::this_thread::sleep_until(next);
    }
  });
  const auto sample = [&] {
    std::optional<StatsReport> report;
    host->connection->getStats([&](StatsReport r) { report = std::move(r); });
    EXPECT_TRUE(pumpUntil([&] { return report.has_value(); }, 5s));
    return report ? parseStatisticsReport(*report) : WebRTCSessionStats{};
  };
  // Key frames the tablet did not ask for: on a busy machine its decoder may still ask (a late
  // frame), and each such request is answered with a key frame of the stack's own.
  const auto keyFrames = [&] {
    const WebRTCSessionStats stats = sample();
    return stats.keyFramesEncodedTotal.value_or(-1) -
           static_cast<double>(stats.pliCount.value_or(0) + stats.firCount.value_or(0));
  };
  const auto framesEncoded = [&] { return sample().framesEncodedTotal.value_or(0); };

  ASSERT_TRUE(pumpUntil([&] { return framesEncoded() >= 30; }, 10s));
  const double first = keyFrames();
  ASSERT_GE(first, 1.0);
  // Left alone, the encoder makes no other key frame: every later one is the request's.
  pumpUntil([] { return false; }, 1s);
  EXPECT_EQ(keyFrames(), first);

  // Requests before the next frame join into one key frame.
  for (int i = 0; i < 3; ++i) hostFactory->requestKeyFrame();
  EXPECT_TRUE(pumpUntil([&] { return keyFrames() > first; }, 2s));
  pumpUntil([] { return false; }, 1s);
  EXPECT_EQ(keyFrames(), first + 1);

  // A request after that key frame has one of its own.
  const double framesBefore = framesEncoded();
  hostFactory->requestKeyFrame();
  EXPECT_TRUE(pumpUntil([&] { return keyFrames() > first + 1; }, 2s));
  pumpUntil([] { return false; }, 1s);
  EXPECT_EQ(keyFrames(), first + 2);
  EXPECT_GT(framesEncoded(), framesBefore + 10) << "frames kept coming around the key frames";

  stop = true;
  capture.join();
  closePeers();
}

}  // namespace
}  // namespace vesk::platform::webrtc
