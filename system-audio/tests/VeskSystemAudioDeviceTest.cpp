/*
 * Runs the device with its real delivery thread against a fake clock and a transport that records
 * each chunk. Tests push buffers with `consumeSampleBuffer` on their own thread, wait for the
 * transport to report chunks, then check content, shape and sample times. Since the clock moves
 * only when a test advances it, audio grows stale only where a test wants it to. Where nothing
 * should arrive, a short real sleep gives the delivery thread its chance first.
 */
#include "system-audio/VeskSystemAudioDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using platform::webrtc::AudioDeliveryTarget;
using platform::webrtc::AudioRenderBuffer;
using platform::webrtc::AudioRenderSource;
using platform::webrtc::AudioTimestamp;

// Plays the stack's audio transport: pulls every chunk it is offered and keeps it. Before the
// proper pull it tries two malformed requests and keeps their answers.
class RecordingTransport final : public AudioDeliveryTarget {
 public:
  // Runs on the delivery thread. The renders happen before the lock is taken, which covers only
  // the storing that the test thread reads.
  void deliverRecordedData(const AudioTimestamp& timestamp, std::uint32_t bus, std::uint32_t frames,
                           const AudioRenderSource& source) override {
    std::vector<std::int16_t> chunk(960);
    AudioRenderBuffer good{2, 1920, chunk.data()};
    // Has the right byte size but one channel, so only the channel check can refuse it; the
    // 441-frame request likewise fails on its frame count alone.
    AudioRenderBuffer mono{1, 1920, chunk.data()};
    const std::int32_t shortRender = source.render(441, std::span<AudioRenderBuffer>(&good, 1));
    const std::int32_t monoRender = source.render(480, std::span<AudioRenderBuffer>(&mono, 1));
    const std::int32_t status = source.render(frames, std::span<AudioRenderBuffer>(&good, 1));
    std::lock_guard lock(mutex_);
    badStatuses.push_back(shortRender);
    badStatuses.push_back(monoRender);
    statuses.push_back(status);
    buses.push_back(bus);
    frameCounts.push_back(frames);
    sampleTimes.push_back(timestamp.sampleTime);
    chunks.push_back(std::move(chunk));
    changed_.notify_all();
  }

  // Returns at once when enough chunks are already there, and false when the limit passes first.
  bool waitForChunks(std::size_t count, std::chrono::milliseconds limit = 2000ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return chunks.size() >= count; });
  }
  std::size_t chunkCount() {
    std::lock_guard lock(mutex_);
    return chunks.size();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::int16_t>> chunks;
  std::vector<std::int32_t> statuses;
  std::vector<std::int32_t> badStatuses;
  std::vector<std::uint32_t> buses;
  std::vector<std::uint32_t> frameCounts;
  std::vector<std::uint64_t> sampleTimes;
};

// Interleaved 48 kHz stereo whose samples count up from `first`, so positions can be traced.
std::vector<std::int16_t> countingStereo(int frames, int first) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    samples[2 * i] = static_cast<std::int16_t>(first + i);
    // The right channel is the negative of the left, so swapped or shifted channels show up in a
    // comparison.
    samples[2 * i + 1] = static_cast<std::int16_t>(-(first + i));
  }
  return samples;
}

// Points into `samples` without copying. A temporary vector is fine as an argument because the
// device converts during the call, and the temporary lives until the full statement ends.
AudioSampleBuffer stereo48k(const std::vector<std::int16_t>& samples) {
  return AudioSampleBuffer{AudioSampleFormat::s16, 48'000, 2, static_cast<int>(samples.size() / 2), samples.data()};
}

class VeskSystemAudioDeviceTest : public ::testing::Test {
 protected:
  // Opens all three gates, so each test starts with a device that delivers as soon as 480 frames
  // are buffered.
  void SetUp() override {
    ASSERT_TRUE(device.initializeWithDelegate(transport));
    device.startRecording();
    device.setCaptureEnabled(true);
  }

  // Gives the delivery thread time to deliver what it could; nothing in these tests depends on
  // the wall clock beyond letting that thread run.
  void settle() { std::this_thread::sleep_for(50ms); }

  // Declared before the device and therefore destroyed after it: the delivery thread reads the
  // clock until the device's destructor has joined it.
  runtime::FakeClock clock{1'000'000};
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  VeskSystemAudioDevice device{clock};
};

TEST_F(VeskSystemAudioDeviceTest, VerifyThat44kMonoBecomes480FrameStereoChunks) {
  std::vector<std::int16_t> mono(441);
  int phase = 0;
  // After the buffer with index 5 is pushed, the loop waits for 4 chunks, which keeps the backlog
  // near two buffers, well below the six chunks the ring can hold. The result of the wait is
  // ignored, as it serves only as pacing.
  for (int buffer = 0; buffer < 20; ++buffer) {
    for (auto& sample : mono) sample = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * phase++ / 44'100.0));
    device.consumeSampleBuffer(AudioSampleBuffer{AudioSampleFormat::s16, 44'100, 1, 441, mono.data()});
    // Paced like a real producer: the ring holds only 60 ms.
    transport->waitForChunks(static_cast<std::size_t>(std::max(0, buffer - 1)), 200ms);
  }
  // 200 ms in: close to 20 chunks (the converter keeps a few frames back).
  ASSERT_TRUE(transport->waitForChunks(18));
  settle();
  // The lists are read directly under this lock; calling `chunkCount` here would lock the same
  // mutex a second time.
  std::lock_guard lock(transport->mutex_);
  EXPECT_LE(transport->chunks.size(), 20u);
  bool audible = false;
  for (std::size_t c = 0; c < transport->chunks.size(); ++c) {
    EXPECT_EQ(transport->frameCounts[c], 480u);
    EXPECT_EQ(transport->buses[c], 0u);
    EXPECT_EQ(transport->statuses[c], 0);
    // Sample times follow on without gaps, 0, 480, 960 and so on, because each delivery advances
    // them by one chunk.
    EXPECT_EQ(transport->sampleTimes[c], 480u * c);
    const auto& chunk = transport->chunks[c];
    for (std::size_t i = 0; i < 480; ++i) {
      EXPECT_EQ(chunk[2 * i], chunk[2 * i + 1]) << "mono reaches both channels";
      audible = audible || std::abs(chunk[2 * i]) > 1000;
    }
  }
  EXPECT_TRUE(audible);
}

TEST_F(VeskSystemAudioDeviceTest, VerifyThatRendersOfTheWrongShapeAreRefused) {
  const auto samples = countingStereo(480, 1);
  device.consumeSampleBuffer(stereo48k(samples));
  ASSERT_TRUE(transport->waitForChunks(1));
  std::lock_guard lock(transport->mutex_);
  EXPECT_EQ(transport->badStatuses, (std::vector<std::int32_t>{-50, -50}));
  // Exact equality holds because the input already has the device's rate, channels and sample
  // format, so conversion changes nothing.
  EXPECT_EQ(transport->chunks[0], samples);
}

// Closes one gate at a time: first capture is off while recording, then recording is off with
// capture on. 2,880 frames would make six chunks, so silence cannot come from a lack of audio.
TEST_F(VeskSystemAudioDeviceTest, VerifyThatWithCaptureDisabledNothingIsDelivered) {
  device.setCaptureEnabled(false);
  const auto samples = countingStereo(2880, 1);
  device.consumeSampleBuffer(stereo48k(samples));
  settle();
  EXPECT_EQ(transport->chunkCount(), 0u);
  device.setCaptureEnabled(true);
  device.stopRecording();
  device.consumeSampleBuffer(stereo48k(samples));
  settle();
  EXPECT_EQ(transport->chunkCount(), 0u) << "nor while the stack does not record";
}

TEST_F(VeskSystemAudioDeviceTest, VerifyThatAPauseOf100msEmptiesTheRing) {
  // 400 frames are fewer than a chunk, so they stay in the ring until the next buffer arrives
  // after more than 60 ms and clears them. Had they stayed, 400 + 100 frames would already make a
  // chunk.
  device.consumeSampleBuffer(stereo48k(countingStereo(400, 1)));
  clock.advance(100ms);
  device.consumeSampleBuffer(stereo48k(countingStereo(100, 1000)));
  settle();
  EXPECT_EQ(transport->chunkCount(), 0u) << "the 400 stale frames were dropped";
  // 100 + 380 frames make exactly one chunk. Index 200 is the left sample of frame 100, where this
  // buffer begins with 1100.
  device.consumeSampleBuffer(stereo48k(countingStereo(380, 1100)));
  ASSERT_TRUE(transport->waitForChunks(1));
  std::lock_guard lock(transport->mutex_);
  EXPECT_EQ(transport->chunks[0][0], 1000) << "the chunk begins with audio after the pause";
  EXPECT_EQ(transport->chunks[0][2 * 100], 1100);
}

// 3,000 frames are 6,000 samples and the ring holds 5,760, so the first 240 samples, or 120
// frames, are skipped. Counting from 1, chunk 0 begins at 121, chunk 1 at 601 and chunk 5 at
// 2,521.
TEST_F(VeskSystemAudioDeviceTest, VerifyThatOneLongBufferKeepsItsLast2880FramesAsSixChunks) {
  const auto samples = countingStereo(3000, 1);
  device.consumeSampleBuffer(stereo48k(samples));
  ASSERT_TRUE(transport->waitForChunks(6));
  settle();
  std::lock_guard lock(transport->mutex_);
  ASSERT_EQ(transport->chunks.size(), 6u);
  for (std::size_t c = 0; c < 6; ++c) {
    EXPECT_EQ(transport->chunks[c][0], static_cast<std::int16_t>(1 + 120 + 480 * c)) << "chunk " << c;
  }
}

TEST_F(VeskSystemAudioDeviceTest, VerifyThatBuffersOfAnUnusableShapeAreDropped) {
  struct Case {
    const char* name;
    AudioSampleBuffer buffer;
  };
  // Large enough for the biggest case in the table, so a buffer accepted by mistake would fail the
  // test and not read past the end.
  std::vector<std::int16_t> data(4801 * 3, 7);
  const Case cases[] = {
      {"4,801 frames", {AudioSampleFormat::s16, 48'000, 1, 4801, data.data()}},
      {"no frames", {AudioSampleFormat::s16, 48'000, 2, 0, data.data()}},
      {"3 channels", {AudioSampleFormat::s16, 48'000, 3, 960, data.data()}},
      {"192 kHz", {AudioSampleFormat::s16, 192'000, 2, 960, data.data()}},
      {"7 kHz", {AudioSampleFormat::s16, 7'000, 2, 960, data.data()}},
      {"no data", {AudioSampleFormat::s16, 48'000, 2, 960, nullptr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.consumeSampleBuffer(c.buffer);
  }
  settle();
  EXPECT_EQ(transport->chunkCount(), 0u);
  // Mono becomes stereo, 9,600 samples, of which the ring keeps the newest 5,760: six chunks.
  device.consumeSampleBuffer(AudioSampleBuffer{AudioSampleFormat::s16, 48'000, 1, 4800, data.data()});
  EXPECT_TRUE(transport->waitForChunks(6)) << "4,800 frames are taken";
}

TEST_F(VeskSystemAudioDeviceTest, VerifyThatFloatInputIsConverted) {
  std::vector<float> samples(960 * 2, 0.5f);
  device.consumeSampleBuffer(AudioSampleBuffer{AudioSampleFormat::f32, 48'000, 2, 960, samples.data()});
  ASSERT_TRUE(transport->waitForChunks(2));
  std::lock_guard lock(transport->mutex_);
  // 0.5 of full scale is 0.5 × 32,768 = 16,384, with two steps allowed for rounding.
  EXPECT_NEAR(transport->chunks[1][10], 16384, 2);
}

// Capture stays enabled across the termination, so after the second initialisation only
// `startRecording` is needed before audio flows again.
TEST_F(VeskSystemAudioDeviceTest, VerifyThatTerminateJoinsTheThreadAndARestartBeginsAtSampleTimeZero) {
  device.consumeSampleBuffer(stereo48k(countingStereo(960, 1)));
  ASSERT_TRUE(transport->waitForChunks(2));
  EXPECT_TRUE(device.terminateDevice());
  EXPECT_FALSE(device.isInitialized());
  EXPECT_FALSE(device.isRecording());
  device.consumeSampleBuffer(stereo48k(countingStereo(960, 1)));
  settle();
  EXPECT_EQ(transport->chunkCount(), 2u) << "a terminated device takes nothing";

  auto second = std::make_shared<RecordingTransport>();
  ASSERT_TRUE(device.initializeWithDelegate(second));
  // Returns true without taking the new delegate, which the last check confirms: the old transport
  // still has its two chunks.
  EXPECT_TRUE(device.initializeWithDelegate(transport)) << "already initialised: the first delegate stays";
  device.startRecording();
  device.consumeSampleBuffer(stereo48k(countingStereo(480, 1)));
  ASSERT_TRUE(second->waitForChunks(1));
  std::lock_guard lock(second->mutex_);
  EXPECT_EQ(second->sampleTimes[0], 0u);
  EXPECT_EQ(transport->chunkCount(), 2u);
}

}  // namespace
}  // namespace vesk::host
