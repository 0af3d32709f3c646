/*
 * Exercises X keyboard layouts as input sources against a real X server, and the in-memory source
 * list without one. The layout tests run setxkbmap to change a server's layouts, then read and
 * select them through an already open XkbInputSources. One uses the display named by DISPLAY, the
 * other starts its own Xvfb so that it can kill it. Both skip when their server is unavailable or
 * the layouts cannot be set.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/inputsources/MemoryInputSources.h"
#include "platform/inputsources/XkbInputSources.h"
#include "platform/x11/tests/XvfbProcess.h"

// The C library defines this, but a program has to declare it itself; setLayouts hands it to the
// child.
extern char** environ;

namespace vesk::platform::inputsources {
namespace {

// A DISPLAY that is set but empty counts as no display.
bool haveDisplay() {
  const char* name = std::getenv("DISPLAY");
  return name != nullptr && *name != '\0';
}

// Sets the display's layouts the way a user's session does, through an argument vector.
bool setLayouts(const char* layouts, const std::string& display = {}) {
  const char* plain[] = {"setxkbmap", "-layout", layouts, nullptr};
  const char* onDisplay[] = {"setxkbmap", "-display", display.c_str(), "-layout", layouts, nullptr};
  // Without a display argument, setxkbmap falls back to the DISPLAY it inherits through environ.
  const char** argv = display.empty() ? plain : onDisplay;
  pid_t pid = 0;
  if (posix_spawnp(&pid, "setxkbmap", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  int status = 0;
  // Waiting for the exit means the command has finished before a test reads the layouts. The order
  // matters too: status is only meaningful once waitpid has returned this pid.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(XkbInputSourcesTest, LayoutsAreSourcesWithTheirLanguageAndSelectingOneLocksItsGroup) {
  if (!haveDisplay()) GTEST_SKIP() << "no X display";
  auto opened = XkbInputSources::open();
  ASSERT_TRUE(opened.ok()) << inputSourcesErrorName(opened.error());
  XkbInputSources& sources = *opened.value();
  // The layouts change after open(), so the open object has to report the server's present state,
  // not what it found when opened.
  if (!setLayouts("us,jp")) GTEST_SKIP() << "the layouts cannot be set";

  const std::vector<InputSource> installed = sources.selectCapable();
  ASSERT_EQ(installed.size(), 2u);
  EXPECT_EQ(installed[0].id, "xkb:us:");
  EXPECT_EQ(installed[0].languages, std::vector<std::string>{"en"});
  EXPECT_EQ(installed[1].id, "xkb:jp:");
  EXPECT_EQ(installed[1].languages, std::vector<std::string>{"ja"});
  EXPECT_TRUE(installed[1].localizedName.has_value());

  EXPECT_EQ(sources.select("xkb:jp:"), 0);
  ASSERT_TRUE(sources.current());
  EXPECT_EQ(sources.current()->id, "xkb:jp:");
  EXPECT_EQ(sources.select("xkb:fr:"), InputSources::kUnknownSource);
  // A refused selection leaves the earlier one in force.
  EXPECT_EQ(sources.current()->id, "xkb:jp:");
  EXPECT_EQ(sources.select("xkb:us:"), 0);
  EXPECT_EQ(sources.current()->id, "xkb:us:");
  // The layout setting belongs to the server and outlives this test, so the display is left with
  // the single layout us.
  EXPECT_TRUE(setLayouts("us"));
}

TEST(XkbInputSourcesTest, AMissingDisplayIsATypedError) {
  auto opened = XkbInputSources::open(":4711");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), InputSourcesError::noDisplay);
}

TEST(XkbInputSourcesTest, LayoutLanguages) {
  EXPECT_EQ(XkbInputSources::layoutLanguage("jp"), "ja");
  EXPECT_EQ(XkbInputSources::layoutLanguage("us"), "en");
  // An unknown layout gives no language, not a default one.
  EXPECT_FALSE(XkbInputSources::layoutLanguage("xx"));
}

TEST(MemoryInputSourcesTest, SelectionsMakeInstalledSourcesCurrentOrAnswerTheScriptedStatus) {
  MemoryInputSources sources({InputSource{"a", {"en"}, std::nullopt, std::nullopt}});
  EXPECT_EQ(sources.select("b"), InputSources::kUnknownSource);
  EXPECT_EQ(sources.select("a"), 0);
  EXPECT_EQ(sources.current()->id, "a");
  // The scripted status wins even over an installed source: "a" gave 0 before and gives -50 now.
  sources.setSelectStatus(-50);
  EXPECT_EQ(sources.select("a"), -50);
  // Every attempt is recorded in order, whatever its result: the unknown "b", the accepted "a" and
  // the "a" answered with -50.
  EXPECT_EQ(sources.selections(), (std::vector<std::string>{"b", "a", "a"}));
}

TEST(XkbInputSourcesTest, VerifyThatTheLayoutsOfARestartedServerAreReadAndSelected) {
  // The X server is killed and a new one starts on the same display: its layouts are read (within
  // the reconnect spacing) and selecting one locks its group on the new server.
  std::optional<x11::testing::XvfbProcess> server(std::in_place);
  if (!server->started()) GTEST_SKIP() << "Xvfb is not available";
  auto opened = XkbInputSources::open(server->name());
  ASSERT_TRUE(opened.ok()) << inputSourcesErrorName(opened.error());
  XkbInputSources& sources = *opened.value();
  ASSERT_TRUE(sources.current());
  // Read before emplace below destroys the object that holds it.
  const int number = server->number();
  server->kill();
  EXPECT_FALSE(sources.current());
  // The old process object is destroyed before the new one is built on the same number, so the
  // name that sources was opened with leads to the new server.
  server.emplace(number);
  ASSERT_TRUE(server->started());
  if (!setLayouts("us,jp", server->name())) GTEST_SKIP() << "the layouts cannot be set";
  std::vector<InputSource> installed;
  // Up to 40 tries with 100 ms between them, about 4 seconds in all; any count other than two is
  // taken as not yet reconnected.
  for (int i = 0; i < 40 && installed.size() != 2; ++i) {
    installed = sources.selectCapable();
    if (installed.size() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(installed.size(), 2u);
  EXPECT_EQ(sources.select("xkb:jp:"), 0);
  ASSERT_TRUE(sources.current());
  EXPECT_EQ(sources.current()->id, "xkb:jp:");
}

}  // namespace
}  // namespace vesk::platform::inputsources
