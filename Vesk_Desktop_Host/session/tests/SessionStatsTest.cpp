// How the session acts on its statistics samples: the tablet's key-frame requests on a still
// screen.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Vesk_Desktop_Host/session/tests/SessionTestFixture.h"
#include "Vesk_Desktop_Host/session/tests/WebRTCHostSessionInspection.h"
#include "platform/webrtc/fake/FakeMedia.h"

namespace vesk::host::testing {
namespace {

// One statistics sample of a screen that has been encoded before: the tablet's key-frame requests,
// the frames and key frames sent so far, and the pictures given again by the end of that sample.
struct KeyFrameSample {
  // Each count is a running total, not the change since the previous sample. An empty one is left
  // out of the report altogether, which is different from reporting zero.
  std::optional<double> pli;
  std::optional<double> fir;
  std::optional<double> keyFrames;
  std::optional<double> frames;
  // Counted from the start of the case, across any session restart in it, so 1, 2, 3 on successive
  // samples means one more picture each time.
  unsigned repeatsSoFar = 0;
  // The counts start again with the new session: had the old session's 4 requests been remembered,
  // the later count of 1 would not stand out as a new request.
  bool newSessionBefore = false;
};

struct KeyFrameCase {
  const char* name;
  std::vector<KeyFrameSample> samples;
};

platform::webrtc::StatsReport keyFrameReport(double timestampMicros, const KeyFrameSample& sample) {
  using platform::webrtc::StatsValue;
  platform::webrtc::StatsObject video{"V", "outbound-rtp", {{"kind", StatsValue(std::string("video"))}}};
  if (sample.frames) video.members.emplace_back("framesEncoded", StatsValue(*sample.frames));
  if (sample.pli) video.members.emplace_back("pliCount", StatsValue(*sample.pli));
  if (sample.fir) video.members.emplace_back("firCount", StatsValue(*sample.fir));
  // With this member absent, the frames encoded decide: 30 to 31 ends the repeats, and requests
  // going from 1 to 3 add one picture, not two.
  if (sample.keyFrames) video.members.emplace_back("keyFramesEncoded", StatsValue(*sample.keyFrames));
  return platform::webrtc::StatsReport{timestampMicros, {std::move(video)}};
}

// Samples in a case build on each other, so their order matters. Two cases differ subtly: with key
// frames staying at 3 while frames move from 90 to 150, nothing more is given, but with both
// standing still at 2 and 60 the picture is given again.
TEST_F(SessionTest, VerifyThatAKeyFrameRequestOnAStillScreenGivesTheLastPictureAgainUntilAKeyFrameLeaves) {
  // {pli, fir, key frames, frames, pictures given again so far}
  const std::vector<KeyFrameCase> cases = {
      {"nothing requested", {{0.0, 0.0, 1.0, 30.0, 0}, {0.0, 0.0, 1.0, 30.0, 0}, {0.0, 0.0, 1.0, 90.0, 0}}},
      {"a request on a still screen gives the picture once, and the frame it makes ends the repeats",
       {{0.0, 0.0, 1.0, 30.0, 0}, {1.0, 0.0, 1.0, 30.0, 1}, {1.0, 0.0, 2.0, 31.0, 1}, {1.0, 0.0, 2.0, 31.0, 1}}},
      {"a picture the encoder dropped is given again at every sample",
       {{0.0, 0.0, 1.0, 30.0, 0},
        {1.0, 0.0, 1.0, 30.0, 1},
        {1.0, 0.0, 1.0, 30.0, 2},
        {1.0, 0.0, 1.0, 30.0, 3},
        {1.0, 0.0, 2.0, 31.0, 3}}},
      {"a request on a changing screen gives the picture once at most",
       {{0.0, 0.0, 1.0, 30.0, 0}, {2.0, 0.0, 3.0, 90.0, 1}, {2.0, 0.0, 3.0, 150.0, 1}}},
      {"a request after the interval's key frame still gives the picture",
       {{0.0, 0.0, 1.0, 30.0, 0}, {1.0, 0.0, 2.0, 60.0, 1}, {1.0, 0.0, 2.0, 60.0, 2}, {1.0, 0.0, 3.0, 61.0, 2}}},
      {"a full-picture request counts as one",
       {{0.0, 0.0, 1.0, 30.0, 0}, {0.0, 1.0, 1.0, 30.0, 1}, {0.0, 1.0, 2.0, 31.0, 1}}},
      {"without a count of key frames the frames encoded tell",
       {{0.0, {}, {}, 30.0, 0}, {1.0, {}, {}, 30.0, 1}, {1.0, {}, {}, 30.0, 2}, {1.0, {}, {}, 31.0, 2},
        {3.0, {}, {}, 31.0, 3}}},
      {"a request left open at a session's end is not the next session's",
       {{0.0, 0.0, 1.0, 30.0, 0},
        {4.0, 0.0, 1.0, 30.0, 1},
        {0.0, 0.0, 1.0, 30.0, 1, true},
        {0.0, 0.0, 1.0, 30.0, 1},
        {1.0, 0.0, 1.0, 30.0, 2}}},
  };
  // Fetched once and used for every case, so the test relies on one source serving all the
  // sessions it starts.
  auto* source = dynamic_cast<platform::webrtc::FakeVideoSource*>(inspect(session).videoSource().get());
  ASSERT_NE(source, nullptr);
  for (const KeyFrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The source's count runs on through all cases, so each case measures from its own starting
    // value.
    const std::uint64_t before = source->framesRepeated();
    bool connected = false;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
      SCOPED_TRACE(i);
      const KeyFrameSample& sample = c.samples[i];
      if (i == 0 || sample.newSessionBefore) {
        // The first sample needs no stop, because the previous case ended with one.
        if (i != 0) run(session->stop());
        ASSERT_TRUE(startSession().ok());
        // The one picture of a still screen.
        pushStillPicture(*source);
        connected = false;
      }
      // Queued before time moves, so that the sample taken next finds this report. `peer()` is
      // asked each time because a restart may change it.
      peer()->queueStatsReport(keyFrameReport(static_cast<double>(executor.nowMicros()), sample));
      if (!connected) {
        // The first sample is taken as the peers connect.
        peer()->raiseConnectionChange(PeerConnectionState::connected);
        executor.advance(std::chrono::milliseconds(1));
        connected = true;
      } else {
        // One interval for one queued report keeps each expectation matched to its own sample.
        executor.advance(WebRTCHostSession::kStatsInterval);
      }
      EXPECT_EQ(source->framesRepeated() - before, sample.repeatsSoFar);
    }
    run(session->stop());
  }
}

}  // namespace
}  // namespace vesk::host::testing
