// The cursor observer on virtual time: offers, refusals, the guess from the role under the
// pointer, and the snapshot's size limits.
#include <gtest/gtest.h>

#include <vector>

#include "Vesk_Desktop_Host/control/MacCursorObserver.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/Sleep.h"
#include "platform/cursor/ScriptedCursorSource.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using platform::cursor::CursorImage;
using platform::cursor::PointerLocation;
using platform::cursor::StandardCursor;

// Only red varies between the images, so a test can tell which cursor was offered by that value
// alone. One `hotspot` serves both axes, and the pixel loop fills four bytes per pixel, so a side
// of 16 gives 256 pixels and 1024 bytes.
CursorImage solid(int side, std::uint8_t red, int hotspot = 0) {
  CursorImage image{side, side, hotspot, hotspot, {}};
  for (int i = 0; i < side * side; ++i) image.rgba.insert(image.rgba.end(), {red, 0, 0, 255});
  return image;
}

// Answers after 10 ms of virtual time with the scripted role.
class ScriptedRoleProbe final : public CursorRoleProbe {
 public:
  explicit ScriptedRoleProbe(runtime::Executor& executor) : executor_(executor) {}
  // The point is recorded before the wait, so `asked` holds it even when the observation is
  // replaced before the answer. `answer` is read after the wait.
  runtime::Task<std::optional<std::string>> role(PointerLocation point) override {
    asked.push_back(point);
    (void)co_await runtime::sleepFor(executor_, 10ms);
    co_return answer;
  }
  std::optional<std::string> answer;
  std::vector<PointerLocation> asked;

 private:
  runtime::Executor& executor_;
};

class MacCursorObserverTest : public testing::Test {
 protected:
  MacCursorObserverTest() {
    // These reds identify the guess: 10 is the arrow, 20 the text beam and 30 the pointing hand.
    source_.standard[StandardCursor::arrow] = solid(16, 10);
    source_.standard[StandardCursor::iBeam] = solid(16, 20);
    source_.standard[StandardCursor::pointingHand] = solid(16, 30);
  }
  void start() {
    // `accept_` is read at each offer, so a test can switch between refusing and taking while the
    // observation runs.
    observer_.start([this](const input::RemoteCursorSnapshot& snapshot) {
      offered_.push_back(snapshot);
      offeredAt_.push_back(executor_.nowMicros());
      return accept_;
    });
    executor_.runUntilIdle();
  }
  void advance(std::chrono::milliseconds by) { executor_.advance(by); }
  input::RemoteCursorSnapshot snapshotOf(const CursorImage& image) {
    return MacCursorObserver::makeSnapshot(image).value();
  }

  runtime::ManualExecutor executor_;
  platform::cursor::ScriptedCursorSource source_;
  ScriptedRoleProbe probe_{executor_};
  // Built from the three members above, so it has to stay declared after them; members are
  // constructed in declaration order and destroyed in reverse.
  MacCursorObserver observer_{executor_, source_, probe_};
  bool accept_ = true;
  std::vector<input::RemoteCursorSnapshot> offered_;
  std::vector<runtime::Micros> offeredAt_;
};

TEST_F(MacCursorObserverTest, VerifyThatAShapeIsOfferedOncePerChangeAndAgainAfterARefusal) {
  source_.current = solid(24, 200, 3);
  accept_ = false;
  start();
  ASSERT_EQ(offered_.size(), 1u);
  advance(50ms);
  ASSERT_EQ(offered_.size(), 2u) << "refused: offered again at the next pass";
  EXPECT_EQ(offeredAt_[1] - offeredAt_[0], 50'000);
  accept_ = true;
  // Offers so far came at 0 and 50 ms, both refused. The third, at 100 ms, is taken, and the next
  // 200 ms add none.
  advance(50ms);
  advance(200ms);
  EXPECT_EQ(offered_.size(), 3u) << "taken: not offered again while it stays";
  source_.current = solid(24, 100, 3);
  advance(50ms);
  ASSERT_EQ(offered_.size(), 4u);
  EXPECT_EQ(offered_.back(), snapshotOf(solid(24, 100, 3)));
  EXPECT_EQ(offered_.back().hotspotX(), 3);
}

TEST_F(MacCursorObserverTest, VerifyThatTheRoleUnderAStillPointerChoosesTheGuess) {
  const struct {
    const char* name;
    std::optional<std::string> role;
    // The length of the move. It is split 0.6 and 0.8 over the axes, so 5 goes from (300, 200) to
    // (303, 204), a distance of exactly 5. A move of 3 still uses the role, while 5 falls back to
    // the arrow.
    double moveDuringAnswer;
    std::uint8_t expectedRed;
  } cases[] = {
      {"text field", "AXTextField", 0, 20},  {"text area, moved 3", "AXTextArea", 3, 20},
      {"link", "AXLink", 0, 30},             {"text field, moved 5", "AXTextField", 5, 10},
      {"a button", "AXButton", 0, 10},       {"unknown", std::nullopt, 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offered_.clear();
    // Without a current cursor image the observer has to guess from the role.
    source_.current.reset();
    source_.pointer = PointerLocation{300, 200};
    probe_.answer = c.role;
    // The observation of the previous case is still running here; starting again replaces it, so
    // no stop is needed between cases.
    start();
    // The pointer moves while the probe answers.
    source_.pointer = PointerLocation{300 + c.moveDuringAnswer * 0.6, 200 + c.moveDuringAnswer * 0.8};
    advance(10ms);
    ASSERT_EQ(offered_.size(), 1u);
    EXPECT_EQ(offered_[0], snapshotOf(solid(16, c.expectedRed)));
    EXPECT_EQ(probe_.asked.back(), (PointerLocation{300, 200}));
  }
}

TEST_F(MacCursorObserverTest, VerifyThatStopDuringTheSleepEndsWithoutAnotherOffer) {
  source_.current = solid(24, 200);
  // A refused shape would be offered again at 50 ms, so the count staying at one shows that the
  // stop at 20 ms ended the loop.
  accept_ = false;
  start();
  advance(20ms);
  observer_.stop();
  advance(500ms);
  EXPECT_EQ(offered_.size(), 1u);
  EXPECT_FALSE(observer_.isRunning());
}

TEST_F(MacCursorObserverTest, VerifyThatAStartWhileOneRunsReplacesIt) {
  // The observation is started again while the first one waits for the role under the pointer
  // or sleeps between passes: the first offers nothing more, and one pass runs every 50 ms.
  const struct {
    const char* name;
    std::optional<CursorImage> current;  // none: the role is asked, which takes 10 ms
    std::chrono::milliseconds startAgainAfter;
  } cases[] = {
      {"while the role is asked", std::nullopt, 5ms},
      {"while it sleeps", solid(24, 200), 20ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offered_.clear();
    source_.current = c.current;
    probe_.asked.clear();
    accept_ = false;  // offered again at every pass: one offer is one pass
    start();
    advance(c.startAgainAfter);
    // Zero in the first case, since the restart at 5 ms comes before the role's answer at 10 ms,
    // and one in the second, which offers at once.
    const std::size_t firstOffers = offered_.size();
    std::vector<runtime::Micros> newer;
    observer_.start([&](const input::RemoteCursorSnapshot&) {
      newer.push_back(executor_.nowMicros());
      return false;
    });
    executor_.runUntilIdle();
    const runtime::Micros restartedAt = executor_.nowMicros();
    advance(175ms);
    EXPECT_EQ(offered_.size(), firstOffers) << "the replaced observation offers nothing more";
    // A pass offers once the role has answered (10 ms) and sleeps 50 ms after its offer.
    const runtime::Micros answer = c.current ? 0 : 10'000;
    std::vector<runtime::Micros> expected;
    // Counted from the restart, the first case expects 10, 70 and 130 ms, as each pass takes 10 ms
    // to ask and 50 ms to sleep. The second expects 0, 50, 100 and 150 ms.
    for (runtime::Micros at = answer; at <= 175'000; at += 50'000 + answer) expected.push_back(restartedAt + at);
    EXPECT_EQ(newer, expected);
    // The callback refers to `newer`, which ends with this iteration, so the observation is
    // stopped first.
    observer_.stop();
  }
}

// Points are pixels divided by the scale, and both sizes have a limit. 512 pixels at 8x are just
// 64 points but too many pixels, while 129 pixels at 1x are few enough pixels but exceed 128
// points.
TEST(MacCursorSnapshotTest, VerifyThatPointsAndPixelsAreBounded) {
  const struct {
    const char* name;
    int pixels;
    double scale;
    bool made;
  } cases[] = {
      {"64 points from 128 pixels", 128, 2, true}, {"64 points from 512 pixels", 512, 8, false},
      {"128 points", 128, 1, true},                {"129 points", 129, 1, false},
      {"256 pixels at 2x", 256, 2, true},          {"257 pixels at 2x", 257, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto snapshot = MacCursorObserver::makeSnapshot(solid(c.pixels, 50, 4), c.scale);
    EXPECT_EQ(snapshot.has_value(), c.made);
    if (snapshot) {
      EXPECT_DOUBLE_EQ(snapshot->width(), c.pixels / c.scale);
      EXPECT_DOUBLE_EQ(snapshot->hotspotX(), 4 / c.scale);
    }
  }
}

}  // namespace
}  // namespace vesk::host
