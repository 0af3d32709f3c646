// A daemon that starts after the host is found on a later call and used from then on; until then
// the layouts answer, and the daemon is not looked for more than once per interval.

#include <gtest/gtest.h>

#include "platform/inputsources/DaemonOrLayoutInputSources.h"
#include "platform/inputsources/MemoryInputSources.h"

namespace vesk::platform::inputsources {
namespace {

using namespace std::chrono_literals;

InputSource source(const char* id, const char* language) { return InputSource{id, {language}, std::nullopt, id}; }

TEST(DaemonOrLayoutInputSourcesTest, VerifyThatADaemonStartedLaterIsFoundAndKept) {
  auto layouts = std::make_unique<MemoryInputSources>(std::vector{source("xkb:us:", "en"), source("xkb:jp:", "ja")});
  MemoryInputSources* layoutsSeen = layouts.get();
  std::chrono::steady_clock::time_point now{};
  bool daemonRuns = false;
  int looks = 0;
  int found = 0;
  DaemonOrLayoutInputSources sources(
      nullptr, std::move(layouts),
      [&]() -> std::unique_ptr<InputSources> {
        ++looks;
        if (!daemonRuns) return nullptr;
        return std::make_unique<MemoryInputSources>(std::vector{source("xkb:us::eng", "en"), source("anthy", "ja")});
      },
      [&] { return now; }, [&] { ++found; }, 10s);

  // Before the interval: the layouts, without looking.
  EXPECT_EQ(sources.select("xkb:jp:"), 0);
  EXPECT_EQ(layoutsSeen->selections(), std::vector<std::string>{"xkb:jp:"});
  EXPECT_EQ(looks, 0);
  // Looked for once an interval has passed, and not again within the next.
  now += 10s;
  EXPECT_EQ(sources.selectCapable().size(), 2u);
  EXPECT_EQ(sources.selectCapable()[0].id, "xkb:us:");
  EXPECT_EQ(looks, 1);
  now += 9s;
  EXPECT_FALSE(sources.usesDaemon());
  (void)sources.current();
  EXPECT_EQ(looks, 1);
  // The daemon has started since: found at the next look, told once, and kept.
  daemonRuns = true;
  now += 1s;
  EXPECT_EQ(sources.select("anthy"), 0);
  EXPECT_TRUE(sources.usesDaemon());
  EXPECT_EQ(sources.current()->id, "anthy");
  now += 60s;
  EXPECT_EQ(sources.selectCapable()[1].id, "anthy");
  EXPECT_EQ(looks, 2);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(layoutsSeen->selections(), std::vector<std::string>{"xkb:jp:"});
}

TEST(DaemonOrLayoutInputSourcesTest, VerifyThatADaemonFoundAtStartIsUsedWithoutLooking) {
  int looks = 0;
  DaemonOrLayoutInputSources sources(
      std::make_unique<MemoryInputSources>(std::vector{source("anthy", "ja")}),
      std::make_unique<MemoryInputSources>(std::vector{source("xkb:us:", "en")}),
      [&]() -> std::unique_ptr<InputSources> {
        ++looks;
        return nullptr;
      },
      [] { return std::chrono::steady_clock::time_point{} + 1h; });
  EXPECT_TRUE(sources.usesDaemon());
  EXPECT_EQ(sources.selectCapable()[0].id, "anthy");
  EXPECT_EQ(looks, 0);
}

}  // namespace
}  // namespace vesk::platform::inputsources
