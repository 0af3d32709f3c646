#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/clipboard/X11Pasteboard.h"
#include "platform/x11/tests/XvfbProcess.h"

namespace vesk::platform::clipboard {
namespace {

using namespace std::chrono_literals;

bool haveDisplay() {
  const char* name = std::getenv("DISPLAY");
  return name != nullptr && *name != '\0';
}

// Waits (a bounded time) until `pasteboard`'s count has moved past `baseline`.
bool countMoves(Pasteboard& pasteboard, std::uint64_t baseline) {
  for (int i = 0; i < 200; ++i) {
    if (pasteboard.changeCount() != baseline) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(X11PasteboardTest, VerifyThatNoDisplayIsATypedFailure) {
  X11Pasteboard::Options options;
  options.displayName = ":4093";
  auto opened = X11Pasteboard::open(options);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), PasteboardError::unavailable);
}

TEST(X11PasteboardTest, VerifyThatTextSetByAnotherClientIsReadAndCounted) {
  if (!haveDisplay()) GTEST_SKIP() << "no X display";
  auto host = X11Pasteboard::open({});
  auto other = X11Pasteboard::open({});
  ASSERT_TRUE(host && other);

  const std::uint64_t baseline = (*host)->changeCount();
  ASSERT_TRUE((*other)->writeText("コピー済み text"));
  EXPECT_TRUE(countMoves(**host, baseline));
  EXPECT_EQ((*host)->readText(), std::optional<std::string>("コピー済み text"));

  // The host takes it back; the other client reads the host's text.
  const std::uint64_t before = (*other)->changeCount();
  ASSERT_TRUE((*host)->writeText("from the tablet"));
  EXPECT_TRUE(countMoves(**other, before));
  EXPECT_EQ((*other)->readText(), std::optional<std::string>("from the tablet"));
  EXPECT_EQ((*host)->readText(), std::optional<std::string>("from the tablet")) << "own text without a round trip";

  // The owner goes away: the clipboard has no text.
  other = X11Pasteboard::open({});
  ASSERT_TRUE((*other)->writeText("short-lived"));
  EXPECT_EQ((*host)->readText(), std::optional<std::string>("short-lived"));
  const std::uint64_t beforeClose = (*host)->changeCount();
  other = X11Pasteboard::open({});
  // Destroying the old owner is an XFixes event too.
  EXPECT_TRUE(countMoves(**host, beforeClose));
  EXPECT_EQ((*host)->readText(), std::nullopt);
}

TEST(X11PasteboardTest, VerifyThatLargeTextsGoBothWaysInChunks) {
  if (!haveDisplay()) GTEST_SKIP() << "no X display";
  X11Pasteboard::Options small;
  small.chunkBytes = 1000;
  auto host = X11Pasteboard::open(small);
  auto other = X11Pasteboard::open(small);
  ASSERT_TRUE(host && other);
  std::string large;
  for (int i = 0; large.size() < 65'536; ++i) large += "行" + std::to_string(i) + "\n";
  ASSERT_TRUE((*other)->writeText(large));
  EXPECT_EQ((*host)->readText(), std::optional<std::string>(large));
  ASSERT_TRUE((*host)->writeText(large + "!"));
  EXPECT_EQ((*other)->readText(), std::optional<std::string>(large + "!"));
}

TEST(X11PasteboardTest, VerifyThatALostServerFailsCallsWithoutEndingTheProcessAndANewServerServesAgain) {
  std::optional<x11::testing::XvfbProcess> server(std::in_place);
  if (!server->started()) GTEST_SKIP() << "Xvfb is not available";
  X11Pasteboard::Options options;
  options.displayName = server->name();
  auto opened = X11Pasteboard::open(options);
  ASSERT_TRUE(opened);
  X11Pasteboard& pasteboard = **opened;
  ASSERT_TRUE(pasteboard.writeText("before"));
  EXPECT_TRUE(countMoves(pasteboard, 0));
  const std::uint64_t counted = pasteboard.changeCount();

  const int number = server->number();
  server->kill();
  // Without the shared exit handler the first of these ended the test process.
  EXPECT_EQ(pasteboard.readText(), std::nullopt);
  auto written = pasteboard.writeText("while gone");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), PasteboardError::unavailable);
  EXPECT_GE(pasteboard.changeCount(), counted);

  server.emplace(number);
  ASSERT_TRUE(server->started());
  // A new server is tried at most once a second.
  bool back = false;
  for (int i = 0; i < 40 && !back; ++i) {
    back = static_cast<bool>(pasteboard.writeText("after"));
    if (!back) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(back);
  EXPECT_GT(pasteboard.changeCount(), counted) << "the count never goes back";
  auto other = X11Pasteboard::open(options);
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->readText(), std::optional<std::string>("after"));
}

}  // namespace
}  // namespace vesk::platform::clipboard
