// The PulseAudio tap against a private server started by this test (by process id).

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/PulseAudioMonitorTap.h"
#include "platform/audio/tests/PulseAudioTestServer.h"

namespace vesk::platform::audio {
namespace {

using namespace std::chrono_literals;
using testing::PulseAudioTestServer;

// What the tap's thread reported.
struct Heard {
  // Held by each callback while it writes the fields below; a test takes it before reading them
  // directly, as the tap's thread may be writing.
  std::mutex mutex;
  std::vector<TapFormat> formats;
  std::size_t bytes = 0;
  double peak = 0;
  int ended = 0;

  TapCallbacks callbacks() {
    TapCallbacks callbacks;
    callbacks.onFormat = [this](const TapFormat& format) {
      std::lock_guard lock(mutex);
      formats.push_back(format);
    };
    callbacks.onBuffer = [this](const TapBuffer& buffer) {
      std::lock_guard lock(mutex);
      bytes += buffer.byteSize;
      // Samples of another format read as floats would give a meaningless peak, so such a buffer
      // adds to `bytes` only.
      if (formats.empty() || formats.back().sampleFormat != TapSampleFormat::f32) return;
      const auto* samples = static_cast<const float*>(buffer.data);
      // Steps by sample, not by frame, so both channels count: an 8-byte stereo frame gives two
      // values.
      for (std::size_t i = 0; i < buffer.byteSize / sizeof(float); ++i) {
        peak = std::max(peak, double(std::fabs(samples[i])));
      }
    };
    callbacks.onEnded = [this] {
      std::lock_guard lock(mutex);
      ++ended;
    };
    return callbacks;
  }

  // Polls every 10 ms and calls `predicate` with `mutex` held, so the predicate reads the fields
  // directly and must not lock again: the mutex is not recursive.
  template <typename Predicate>
  bool waitFor(Predicate predicate, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mutex);
        if (predicate()) return true;
      }
      // The lock is released by now, which lets the tap's thread record between two polls.
      std::this_thread::sleep_for(10ms);
    }
    // One last look, so that a change made during the final sleep still counts.
    std::lock_guard lock(mutex);
    return predicate();
  }
};

// Gives each test its own server with a 44.1 kHz null sink and points PULSE_SERVER at it. The
// variable belongs to the whole process, so `TearDown` removes it again.
class PulseAudioMonitorTapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = PulseAudioTestServer::start("vesk_tap", 44'100);
    if (!server) GTEST_SKIP() << "no PulseAudio server program";
    setenv("PULSE_SERVER", server->serverAddress().c_str(), 1);
  }
  void TearDown() override { unsetenv("PULSE_SERVER"); }

  std::optional<PulseAudioTestServer> server;
};

// Needs no fixture: the socket path leads nowhere, so this runs even where the server program is
// not installed.
TEST(PulseAudioMonitorTapWithoutServerTest, VerifyThatAMissingServerIsATypedFailureAndLeavesNothingRunning) {
  setenv("PULSE_SERVER", "unix:/nonexistent/vesk/native", 1);
  PulseAudioMonitorTap tap(1'000ms);
  Heard heard;
  const auto started = tap.start(heard.callbacks());
  unsetenv("PULSE_SERVER");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().kind, TapErrorKind::serverUnavailable);
  EXPECT_EQ(tap.tappedSink(), "");
  // A stop after a failed start must do no harm.
  tap.stop();
  EXPECT_TRUE(heard.formats.empty());
}

TEST_F(PulseAudioMonitorTapTest, VerifyThatTheDefaultSinksMonitorIsTappedAsStereoAtTheSinksRate) {
  PulseAudioMonitorTap tap;
  Heard heard;
  ASSERT_TRUE(tap.start(heard.callbacks()).ok());
  EXPECT_EQ(tap.tappedSink(), "vesk_tap");
  {
    // No wait is needed, since `start` reports the format before it returns. The lock is, since
    // buffers may already be arriving.
    std::lock_guard lock(heard.mutex);
    ASSERT_EQ(heard.formats.size(), 1u);
    EXPECT_EQ(heard.formats[0], (TapFormat{TapSampleFormat::f32, 44'100, 2, 8}));
  }
  // A tone played into the sink comes out of the tap.
  const std::string tone = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/vesk-tap-tone.raw";
  {
    std::ofstream out(tone, std::ios::binary);
    for (int i = 0; i < 44'100; ++i) {
      // One second of a 440 Hz sine at half scale. Its peak of 0.5 clears the 0.3 awaited below,
      // which the idle sink's silence never reaches.
      const float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * i / 44'100.0));
      // Written twice, once for each channel of the interleaved stereo frame.
      out.write(reinterpret_cast<const char*>(&v), sizeof v);
      out.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
  }
  // `run` blocks until the player exits, so it gets its own thread while this one watches the
  // peak.
  std::thread player([&] {
    (void)server->run("pacat --playback --raw --format=float32le --rate=44100 --channels=2 -d vesk_tap " + tone);
  });
  EXPECT_TRUE(heard.waitFor([&] { return heard.peak > 0.3; })) << "the tone reached the tap";
  player.join();
  std::remove(tone.c_str());
  tap.stop();
  std::size_t bytesAtStop = 0;
  {
    std::lock_guard lock(heard.mutex);
    bytesAtStop = heard.bytes;
    EXPECT_EQ(heard.ended, 0);
  }
  // Gives a stray buffer time to show up; the count taken after `stop` must not grow.
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(heard.mutex);
  EXPECT_EQ(heard.bytes, bytesAtStop) << "nothing arrives after stop";
}

TEST_F(PulseAudioMonitorTapTest, VerifyThatANewDefaultSinkOrAChangedSpecIsANewFormat) {
  PulseAudioMonitorTap tap;
  Heard heard;
  ASSERT_TRUE(tap.start(heard.callbacks()).ok());
  ASSERT_EQ(server->run("pactl load-module module-null-sink sink_name=vesk_hifi rate=96000 channels=2 "
                        "format=s16le >/dev/null"), 0);
  ASSERT_EQ(server->run("pactl set-default-sink vesk_hifi"), 0);
  EXPECT_TRUE(heard.waitFor([&] { return heard.formats.size() == 2; }));
  {
    std::lock_guard lock(heard.mutex);
    ASSERT_EQ(heard.formats.size(), 2u);
    // Differs from the first format in rate and sample type; two channels of 2 bytes make 4 per
    // frame.
    EXPECT_EQ(heard.formats[1], (TapFormat{TapSampleFormat::s16, 96'000, 2, 4}));
  }
  EXPECT_TRUE(heard.waitFor([&] { return true; }, 200ms));
  EXPECT_EQ(tap.tappedSink(), "vesk_hifi");
  // Back to the first sink: its format again.
  ASSERT_EQ(server->run("pactl set-default-sink vesk_tap"), 0);
  EXPECT_TRUE(heard.waitFor([&] { return heard.formats.size() == 3; }));
  std::lock_guard lock(heard.mutex);
  EXPECT_EQ(heard.formats.back(), (TapFormat{TapSampleFormat::f32, 44'100, 2, 8}));
}

TEST_F(PulseAudioMonitorTapTest, VerifyThatAServerThatGoesAwayEndsTheTap) {
  PulseAudioMonitorTap tap;
  Heard heard;
  ASSERT_TRUE(tap.start(heard.callbacks()).ok());
  // Returns once the server process has exited, so the tap must notice the loss without a call to
  // `stop`.
  server->kill();
  EXPECT_TRUE(heard.waitFor([&] { return heard.ended == 1; }));
  tap.stop();
  // A new start finds no server and says so.
  const auto again = tap.start(heard.callbacks());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, TapErrorKind::serverUnavailable);
}

}  // namespace
}  // namespace vesk::platform::audio
