/*
 * Tests how conversion work is divided between the calling thread and named helper threads. The
 * cases check that each part runs once on the expected thread, that simultaneous runs do not mix,
 * and that small frames stay in one piece.
 */
#include "platform/capture/CaptureConversionWorkers.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vesk::platform::capture {
namespace {

std::string currentThreadName() {
  // Linux limits thread names to 16 bytes including the terminator, so this buffer holds any name
  // whole.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(CaptureConversionWorkersTest, VerifyThatEveryPartRunsOnceWithPartZeroOnTheCallerAndTheRestOnNamedHelpers) {
  CaptureConversionWorkers workers(3);
  ASSERT_EQ(workers.threads(), 3);
  // Three helpers and the caller make four parts the largest split. The vectors always have four
  // slots, so a part beyond `parts` that ran by mistake would show.
  for (int parts = 1; parts <= 4; ++parts) {
    SCOPED_TRACE(parts);
    std::mutex mutex;
    std::vector<int> runs(4, 0);
    std::vector<std::thread::id> ranOn(4);
    std::set<std::string> helperNames;
    workers.run(parts, [&](int part) {
      // Parts run at the same time and share these containers, hence the lock.
      std::lock_guard lock(mutex);
      ++runs[static_cast<std::size_t>(part)];
      ranOn[static_cast<std::size_t>(part)] = std::this_thread::get_id();
      if (part != 0) helperNames.insert(currentThreadName());
    });
    for (int part = 0; part < 4; ++part) EXPECT_EQ(runs[static_cast<std::size_t>(part)], part < parts ? 1 : 0);
    EXPECT_EQ(ranOn[0], std::this_thread::get_id());
    // The names form a set, so one helper taking two parts would leave it too small: four parts
    // need three different names.
    EXPECT_EQ(helperNames.size(), static_cast<std::size_t>(parts - 1));
    for (const std::string& name : helperNames) EXPECT_EQ(name.rfind("vesk-convert-", 0), 0u) << name;
  }
}

TEST(CaptureConversionWorkersTest, VerifyThatRunsFromTwoThreadsAtOnceTakeTurnsAndEachCompletes) {
  CaptureConversionWorkers workers(2);
  std::atomic<int> inside{0};
  std::atomic<int> overlapped{0};
  std::atomic<int> total{0};
  const auto runMany = [&] {
    for (int i = 0; i < 200; ++i) {
      workers.run(3, [&](int) {
        // One run has three parts, so a count of four needs parts of both callers' runs inside
        // together.
        if (++inside > 3) ++overlapped;  // more than one run's parts at a time
        ++total;
        --inside;
      });
    }
  };
  std::thread other(runMany);
  runMany();
  other.join();
  EXPECT_EQ(total.load(), 2 * 200 * 3);
  EXPECT_EQ(overlapped.load(), 0);
}

TEST(CaptureConversionWorkersTest, VerifyThatAFrameIsSplitOnlyWhereEachBandHasEnoughToDo) {
  // With a minimum of 1000, a source of 10 × 99 = 990 pixels stays whole and 100 × 20 = 2000 gives
  // two bands. A million pixels stop at four, the three helpers plus the caller. Output rows limit
  // the split as well: two rows allow one band, three allow two.
  CaptureConversionWorkers workers(3, 1000);
  CaptureConversionWorkers none(0, 1000);
  struct Case {
    const char* name;
    PixelRect source;
    int outputRows;
    int expected;
  };
  const Case kCases[] = {
      {"too small", {0, 0, 10, 99}, 100, 1},
      {"two bands' worth", {0, 0, 100, 20}, 20, 2},
      {"capped at the threads", {0, 0, 1000, 1000}, 1000, 4},
      {"one block row", {0, 0, 1000, 1000}, 2, 1},
      {"two block rows", {0, 0, 1000, 1000}, 3, 2},
      {"empty", {0, 0, 0, 0}, 0, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(workers.partsFor(c.source, c.outputRows), c.expected);
    EXPECT_EQ(none.partsFor(c.source, c.outputRows), 1);
  }
  // With the standard minimum a 1080p source stays whole and a 4K one is split.
  EXPECT_FALSE(CaptureConversionWorkers::splits(PixelRect{0, 0, 1920, 1080}));
  // 3840 × 2160 is 8,294,400 pixels, four times the 2,073,600 of the source above.
  EXPECT_TRUE(CaptureConversionWorkers::splits(PixelRect{0, 0, 3840, 2160}));
  EXPECT_EQ(CaptureConversionWorkers(3).partsFor(PixelRect{0, 0, 3840, 2160}, 1080), 4);
}

}  // namespace
}  // namespace vesk::platform::capture
