#include "platform/capture/CaptureFrameSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vesk::platform::capture {
namespace {

using runtime::Micros;

// The capture loop against content that changes at `changes`: each change is taken at the
// later of its time and the schedule's next slot; changes that come before a frame is taken are
// taken by that frame. Answers the time each change was seen.
std::vector<Micros> seenAt(CaptureFrameSchedule& schedule, const std::vector<Micros>& changes) {
  std::vector<Micros> seen;
  std::size_t next = 0;
  while (next < changes.size()) {
    const Micros taken = std::max(changes[next], schedule.nextFrameAt());
    schedule.frameTaken(taken);
    for (; next < changes.size() && changes[next] <= taken; ++next) seen.push_back(taken);
  }
  return seen;
}

// Verify that a capture at the content's own rate falls into step with it whatever phase it
// starts in: within a quarter of a second each change is taken as it comes, not most of an
// interval later.
TEST(CaptureFrameScheduleTest, FallsIntoStepWithContentAtItsOwnRate) {
  for (const Micros phase : {1'000u, 8'000u, 12'000u, 16'000u}) {
    SCOPED_TRACE(phase);
    CaptureFrameSchedule schedule(60);
    schedule.frameTaken(0);  // the first frame, taken at once when the stream started
    std::vector<Micros> changes;
    // 60 Hz content on its own clock (16,667 µs), not the capture's (16,666 µs).
    for (int i = 0; i < 120; ++i) changes.push_back(phase + static_cast<Micros>(i) * 16'667);
    const std::vector<Micros> seen = seenAt(schedule, changes);
    ASSERT_EQ(seen.size(), changes.size());
    for (std::size_t i = 15; i < changes.size(); ++i) EXPECT_EQ(seen[i], changes[i]) << "change " << i;
  }
}

// Verify that a screen that never stops changing is captured at no more than 16/15 of the frame
// rate, evenly.
TEST(CaptureFrameScheduleTest, BoundsTheRateWhenTheScreenNeverRests) {
  CaptureFrameSchedule schedule(60);
  Micros previous = 0;
  Micros now = 0;
  for (int frame = 0; frame < 600; ++frame) {
    now = std::max(now + 1, schedule.nextFrameAt());  // a change is always pending
    if (frame > 0) {
      EXPECT_EQ(now - previous, schedule.interval() - schedule.interval() / 16);
    }
    schedule.frameTaken(now);
    previous = now;
  }
  EXPECT_GE(now * 16, 599 * schedule.interval() * 15) << "at most 64 frames a second";
}

// Verify that the first frame may come at once and a still screen earns no burst: the first
// change after a rest is taken at once, the next one waits its turn.
TEST(CaptureFrameScheduleTest, BooksNothingAheadWhileTheScreenRests) {
  CaptureFrameSchedule schedule(60);
  EXPECT_EQ(schedule.nextFrameAt(), 0u);
  schedule.frameTaken(0);
  EXPECT_LE(schedule.nextFrameAt(), 5'000'000u);
  schedule.frameTaken(5'000'000);  // a change after five seconds of rest, taken at once
  EXPECT_EQ(schedule.nextFrameAt(), 5'000'000u + schedule.interval() - schedule.interval() / 16);
}

}  // namespace
}  // namespace vesk::platform::capture
