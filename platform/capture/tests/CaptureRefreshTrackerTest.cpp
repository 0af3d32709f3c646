#include "platform/capture/CaptureRefreshTracker.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace vesk::platform::capture {
namespace {

// Per-pixel counters over a width × height area.
struct Counts {
  int width;
  int height;
  std::vector<int> at;

  Counts(int w, int h) : width(w), height(h), at(static_cast<std::size_t>(w) * h, 0) {}
  void add(const PixelRect& r) {
    for (int y = r.y; y < r.bottom(); ++y) {
      for (int x = r.x; x < r.right(); ++x) ++at[static_cast<std::size_t>(y) * width + x];
    }
  }
  int maximum() const {
    int m = 0;
    for (int v : at) m = std::max(m, v);
    return m;
  }
  long covered() const {
    long n = 0;
    for (int v : at) n += v > 0;
    return n;
  }
};

// One frame of a scripted sequence: the source rectangles damaged before it.
using Frame = std::vector<PixelRect>;

std::vector<Frame> scriptedSequence(int width, int height) {
  std::vector<Frame> frames;
  frames.push_back({});  // the first frame: everything
  // A window dragged across a still desktop: each frame damages where it was and where it is.
  for (int step = 0; step < 12; ++step) {
    const PixelRect before{5 + 3 * step, 7 + step, 31, 21};
    const PixelRect after{8 + 3 * step, 8 + step, 31, 21};
    frames.push_back({before, after});
  }
  // Full-screen motion, several frames in a row.
  for (int i = 0; i < 6; ++i) frames.push_back({PixelRect{0, 0, width, height}});
  // A caret blinking next to a growing line of text, and then many scattered changes at once.
  for (int i = 0; i < 5; ++i) frames.push_back({PixelRect{20 + 4 * i, 50, 3, 9}, PixelRect{20, 50, 4 * i + 4, 9}});
  Frame scattered;
  for (int i = 0; i < 25; ++i) scattered.push_back(PixelRect{(i * 37) % (width - 4), (i * 23) % (height - 4), 3, 3});
  frames.push_back(scattered);
  frames.push_back({PixelRect{1, 1, 2, 2}});
  return frames;
}

// Runs the sequence the way the capture stream does (buffers taken round-robin, as when the
// consumer keeps the others) and checks every frame: each output pixel converted at most once,
// each source pixel grabbed at most once, every pixel that changed since the buffer was last
// filled refreshed, and nothing copied from a buffer that lacks it unless converted afterwards.
void checkSequence(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight, bool exact) {
  constexpr std::size_t kBuffers = 4;
  const CaptureScaleMap map(sourceWidth, sourceHeight, outputWidth, outputHeight);
  const PixelRect sourceBounds{0, 0, sourceWidth, sourceHeight};
  CaptureRefreshTracker tracker;
  tracker.reset(kBuffers, map.content());
  // What each buffer lacks, pixel by pixel, kept independently of the tracker.
  std::vector<Counts> lacking(kBuffers, Counts(outputWidth, outputHeight));
  for (Counts& c : lacking) c.add(map.content());

  const std::vector<Frame> frames = scriptedSequence(sourceWidth, sourceHeight);
  for (std::size_t n = 0; n < frames.size(); ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    for (const PixelRect& source : frames[n]) {
      const PixelRect output = map.outputRectFor(source.intersected(sourceBounds));
      tracker.damage(output);
      for (Counts& c : lacking) c.add(output);
    }
    const std::size_t index = n % kBuffers;
    const CaptureRefreshTracker::Refresh refresh = tracker.refresh(index, map);
    EXPECT_LE(refresh.conversions.size(), CaptureRefreshTracker::kMaximumRefreshRects);
    EXPECT_EQ(refresh.from.has_value(), !refresh.copies.empty());
    if (n > 0 && n < kBuffers) {
      EXPECT_EQ(refresh.from, n - 1) << "the others come from the buffer filled last";
    }

    Counts conversions(outputWidth, outputHeight);
    Counts copies(outputWidth, outputHeight);
    Counts grabs(sourceWidth, sourceHeight);
    for (const PixelRect& output : refresh.conversions) {
      conversions.add(output);
      grabs.add(map.sourceRectFor(output).intersected(sourceBounds));
    }
    for (const PixelRect& output : refresh.copies) copies.add(output);
    EXPECT_LE(conversions.maximum(), 1);
    EXPECT_LE(copies.maximum(), 1);
    EXPECT_LE(grabs.maximum(), 1);
    long lackingInBoth = 0;
    for (std::size_t i = 0; i < conversions.at.size(); ++i) {
      const bool sourceLacks = refresh.from && lacking[*refresh.from].at[i] > 0;
      if (copies.at[i] > 0 && sourceLacks) {
        ASSERT_EQ(conversions.at[i], 1) << "output pixel " << i << " copied from a buffer that lacks it";
      }
      if (lacking[index].at[i] > 0) {
        ASSERT_TRUE(conversions.at[i] == 1 || (copies.at[i] == 1 && !sourceLacks))
            << "output pixel " << i << " changed but was not refreshed";
        lackingInBoth += !refresh.from || sourceLacks;
      }
    }
    if (exact) {
      // Unscaled and with few rectangles: exactly the changed pixels the buffer filled last
      // lacks too, nothing more.
      EXPECT_EQ(conversions.covered(), lackingInBoth);
    }
    lacking[index] = Counts(outputWidth, outputHeight);
  }
}

TEST(CaptureRefreshTrackerTest, EachChangedPixelIsGrabbedAndConvertedOncePerFrame) {
  checkSequence(120, 80, 120, 80, false);
}

TEST(CaptureRefreshTrackerTest, ScaledOutputsNeverShareASourcePixel) {
  // Non-integer scales, where neighbouring outputs read common source pixels.
  checkSequence(120, 80, 90, 60, false);
  checkSequence(120, 80, 100, 56, false);
  checkSequence(120, 80, 64, 64, false);
}

TEST(CaptureRefreshTrackerTest, AMovingWindowRefreshesOnlyWhatChanged) {
  constexpr int kWidth = 200, kHeight = 120;
  const CaptureScaleMap map(kWidth, kHeight, kWidth, kHeight);
  CaptureRefreshTracker tracker;
  tracker.reset(4, map.content());
  for (std::size_t i = 0; i < 4; ++i) (void)tracker.refresh(i, map);
  // Four frames of a 40 × 30 window moving by 2 pixels: the fifth refresh of buffer 0 covers the
  // union of the positions once, not the four frames' damage one after another.
  long damaged = 0;
  for (int step = 0; step < 4; ++step) {
    const PixelRect before{10 + 2 * step, 10, 40, 30};
    const PixelRect after{12 + 2 * step, 10, 40, 30};
    tracker.damage(before);
    tracker.damage(after);
    damaged += 2L * 40 * 30;
  }
  long converted = 0;
  for (const PixelRect& r : tracker.refresh(0, map).conversions) converted += static_cast<long>(r.width) * r.height;
  EXPECT_EQ(converted, (40L + 4 * 2) * 30);
  EXPECT_LT(converted * 6, damaged);
  EXPECT_TRUE(tracker.refresh(0, map).conversions.empty());

  // Frame by frame, each buffer in turn: each converts that frame's change once, and copies what
  // the frames before it changed from the buffer filled just before.
  for (int step = 4; step < 12; ++step) {
    SCOPED_TRACE(step);
    tracker.damage(PixelRect{10 + 2 * step, 10, 40, 30});
    tracker.damage(PixelRect{12 + 2 * step, 10, 40, 30});
    const std::size_t index = static_cast<std::size_t>(step - 3) % 4;
    const CaptureRefreshTracker::Refresh refresh = tracker.refresh(index, map);
    long frameConverted = 0;
    for (const PixelRect& r : refresh.conversions) frameConverted += static_cast<long>(r.width) * r.height;
    EXPECT_EQ(frameConverted, (40L + 2) * 30);
    EXPECT_EQ(refresh.from, (index + 3) % 4);
  }
}

// A change all around a still window is refreshed as one area; changes far apart stay apart.
TEST(CaptureRefreshTrackerTest, VerifyThatAreasAreJoinedOnlyWhereLittleIsAdded) {
  const CaptureScaleMap map(180, 120, 180, 120);
  const PixelRect screen{0, 0, 180, 120};
  const struct {
    const char* name;
    std::vector<PixelRect> changed;
    std::vector<PixelRect> expected;
  } cases[] = {
      {"around a window of a nineteenth", difference({screen}, {{60, 20, 60, 20}}), {screen}},
      {"around a window of a quarter", difference({screen}, {{0, 0, 90, 60}}),
       difference({screen}, {{0, 0, 90, 60}})},
      {"two small areas far apart", {{0, 0, 10, 10}, {170, 110, 10, 10}}, {{0, 0, 10, 10}, {170, 110, 10, 10}}},
      {"one area", {{4, 4, 20, 20}}, {{4, 4, 20, 20}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mergedForRefresh(c.changed, map, CaptureRefreshTracker::kMaximumRefreshRects), c.expected);
  }
}

TEST(CaptureRefreshTrackerTest, DisjointUnionCoversExactlyTheUnion) {
  const std::vector<std::vector<PixelRect>> cases = {
      {},
      {{0, 0, 4, 4}, {2, 2, 4, 4}},
      {{0, 0, 10, 2}, {0, 2, 10, 2}, {4, 0, 2, 8}},
      {{0, 0, 2, 2}, {6, 0, 2, 2}, {2, 0, 4, 2}},
      {{0, 0, 0, 5}, {3, 3, 2, 2}, {3, 3, 2, 2}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    Counts expected(12, 12), got(12, 12);
    for (const PixelRect& r : cases[c]) expected.add(r);
    const std::vector<PixelRect> result = disjointUnion(cases[c]);
    for (const PixelRect& r : result) got.add(r);
    EXPECT_LE(got.maximum(), 1);
    for (std::size_t i = 0; i < got.at.size(); ++i) EXPECT_EQ(got.at[i] > 0, expected.at[i] > 0) << i;
  }
  // What is left of the first set outside the second.
  const struct {
    std::vector<PixelRect> rects;
    std::vector<PixelRect> removed;
  } differences[] = {
      {{{0, 0, 8, 8}}, {{2, 2, 4, 4}}},
      {{{0, 0, 8, 8}}, {{0, 0, 8, 8}}},
      {{{0, 0, 4, 4}, {2, 2, 6, 6}}, {{3, 0, 2, 12}, {0, 7, 12, 1}}},
      {{{0, 0, 6, 6}}, {}},
      {{}, {{0, 0, 6, 6}}},
      {{{0, 0, 10, 2}, {0, 4, 10, 2}}, {{-2, 1, 4, 4}, {8, -1, 6, 10}}},
  };
  for (std::size_t c = 0; c < std::size(differences); ++c) {
    SCOPED_TRACE("difference " + std::to_string(c));
    Counts in(14, 14), out(14, 14), got(14, 14);
    const auto inside = [](const PixelRect& r) { return r.intersected(PixelRect{0, 0, 14, 14}); };
    for (const PixelRect& r : differences[c].rects) in.add(inside(r));
    for (const PixelRect& r : differences[c].removed) out.add(inside(r));
    for (const PixelRect& r : difference(differences[c].rects, differences[c].removed)) got.add(inside(r));
    EXPECT_LE(got.maximum(), 1);
    for (std::size_t i = 0; i < got.at.size(); ++i) EXPECT_EQ(got.at[i] > 0, in.at[i] > 0 && out.at[i] == 0) << i;
  }
  // Stacked equal spans become one rectangle.
  EXPECT_EQ(disjointUnion({{0, 0, 10, 2}, {0, 2, 10, 2}}), (std::vector<PixelRect>{{0, 0, 10, 4}}));
}

}  // namespace
}  // namespace vesk::platform::capture
