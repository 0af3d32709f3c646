#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <optional>
#include <string>
#include <thread>

#include "platform/clipboard/X11Pasteboard.h"
#include "platform/x11/tests/XvfbProcess.h"

// Last: Xlib's macros would break the headers above.
#include "platform/clipboard/tests/RawSelectionOwner.h"

namespace vesk::platform::clipboard {
namespace {

using namespace std::chrono_literals;

bool haveDisplay() {
  const char* name = std::getenv("DISPLAY");
  return name != nullptr && *name != '\0';
}

// How long a test waits for what a live server and its clients do: they answer in milliseconds,
// and in far less than this on a machine whose every core is busy; only a fault uses it up.
constexpr auto kPatience = 20s;

// Options whose waits for the server and the selection's owner are `kPatience`: for tests of what
// is read and written, not of how long a stopped server or a silent owner is waited for.
X11Pasteboard::Options patient(X11Pasteboard::Options options = {}) {
  options.readTimeout = kPatience;
  options.writeTimeout = kPatience;
  return options;
}

// Waits (at most `kPatience`) until `pasteboard`'s count has moved past `baseline`.
bool countMoves(Pasteboard& pasteboard, std::uint64_t baseline) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (pasteboard.changeCount() == baseline) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The clipboard's text as a read with a generous limit finds it; none for anything else.
std::optional<std::string> textOf(Pasteboard& pasteboard) {
  PasteboardText read = pasteboard.readText(1 << 20);
  if (read.kind != PasteboardText::Kind::text) return std::nullopt;
  return std::move(read.text);
}

// Asks the CLIPBOARD's owner for `target` as a plain X client would (`xclip -o -t TARGET`): the
// answer's type name and bytes, or none when the owner refuses or does not answer within
// `kPatience`.
std::optional<std::pair<std::string, std::string>> convert(const char* target) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom property = XInternAtom(display, "VESK_TEST_CONVERT", False);
  XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, target, False), property,
                    window, CurrentTime);
  XFlush(display);
  std::optional<std::pair<std::string, std::string>> result;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    if (!XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    if (event.xselection.property != None) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long remaining = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                             &remaining, &data) == Success) {
        char* typeName = type != None ? XGetAtomName(display, type) : nullptr;
        const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        result.emplace(typeName != nullptr ? typeName : "", std::string(reinterpret_cast<char*>(data), count * unit));
        if (typeName != nullptr) XFree(typeName);
        if (data != nullptr) XFree(data);
      }
    }
    break;
  }
  XCloseDisplay(display);
  return result;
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
  EXPECT_EQ(textOf(**host), std::optional<std::string>("コピー済み text"));

  // The host takes it back; the other client reads the host's text.
  const std::uint64_t before = (*other)->changeCount();
  ASSERT_TRUE((*host)->writeText("from the tablet"));
  EXPECT_TRUE(countMoves(**other, before));
  EXPECT_EQ(textOf(**other), std::optional<std::string>("from the tablet"));
  EXPECT_EQ(textOf(**host), std::optional<std::string>("from the tablet")) << "own text without a round trip";

  // The owner goes away: the clipboard has no text.
  other = X11Pasteboard::open({});
  ASSERT_TRUE((*other)->writeText("short-lived"));
  EXPECT_EQ(textOf(**host), std::optional<std::string>("short-lived"));
  const std::uint64_t beforeClose = (*host)->changeCount();
  other = X11Pasteboard::open({});
  // Destroying the old owner is an XFixes event too.
  EXPECT_TRUE(countMoves(**host, beforeClose));
  EXPECT_EQ(textOf(**host), std::nullopt);
}

TEST(X11PasteboardTest, VerifyThatUTF8StringThatIsNotUTF8IsAskedForAgainAsString) {
  // Verify that an owner whose UTF8_STRING holds Latin-1 bytes (not UTF-8) is asked again for
  // STRING, as X clients do, and its text is read from that.
  if (!haveDisplay()) GTEST_SKIP() << "no X display";
  auto host = X11Pasteboard::open({});
  ASSERT_TRUE(host);
  testing::RawSelectionOwner owner({{"UTF8_STRING", {"UTF8_STRING", "caf\xe9 cr\xe8me"}},
                                    {"STRING", {"STRING", "caf\xe9 cr\xe8me"}}});
  ASSERT_TRUE(owner.ready());
  const std::uint64_t baseline = (*host)->changeCount();
  owner.take();
  ASSERT_TRUE(countMoves(**host, baseline));
  EXPECT_EQ(textOf(**host), std::optional<std::string>("café crème"));
  EXPECT_EQ(owner.requests(), 2);
}

TEST(X11PasteboardTest, VerifyThatATextPastTheLimitIsTooLargeAndItsOwnerIsNotAskedAgainUntilTheClipboardChanges) {
  // Verify that an owner announcing 100 MB (INCR) and one sending 70,000 bytes at once are both
  // too large for a 65,536-byte read; that further reads answer at once without asking the owner
  // (each ask has it push the whole text through the server); and that a new copy is read again.
  if (!haveDisplay()) GTEST_SKIP() << "no X display";
  auto host = X11Pasteboard::open({});
  ASSERT_TRUE(host);
  constexpr std::size_t kLimit = 65'536;
  testing::RawSelectionOwner incremental({{"UTF8_STRING", {"INCR", "100000000"}}});
  ASSERT_TRUE(incremental.ready());
  std::uint64_t baseline = (*host)->changeCount();
  incremental.take();
  ASSERT_TRUE(countMoves(**host, baseline));
  EXPECT_EQ((*host)->readText(kLimit), PasteboardText::oversized());
  EXPECT_EQ(incremental.requests(), 1);
  for (int poll = 0; poll < 3; ++poll) EXPECT_EQ((*host)->readText(kLimit), PasteboardText::oversized());
  EXPECT_EQ(incremental.requests(), 1) << "asked again while nothing changed";

  testing::RawSelectionOwner whole({{"UTF8_STRING", {"UTF8_STRING", std::string(70'000, 'x')}}});
  ASSERT_TRUE(whole.ready());
  baseline = (*host)->changeCount();
  whole.take();
  ASSERT_TRUE(countMoves(**host, baseline));
  EXPECT_EQ((*host)->readText(kLimit), PasteboardText::oversized());
  EXPECT_EQ((*host)->readText(kLimit), PasteboardText::oversized());
  EXPECT_EQ(whole.requests(), 1);
  EXPECT_EQ((*host)->readText(70'000), PasteboardText::of(std::string(70'000, 'x'))) << "a larger limit reads";

  baseline = (*host)->changeCount();
  auto other = X11Pasteboard::open({});
  ASSERT_TRUE(other && (*other)->writeText("small again"));
  ASSERT_TRUE(countMoves(**host, baseline));
  EXPECT_EQ((*host)->readText(kLimit), PasteboardText::of("small again"));
}

TEST(X11PasteboardTest, VerifyThatTextInUnitsOtherThanBytesIsRefused) {
  // Verify that UTF8_STRING data in 32-bit units (each byte of text would come with three NULs)
  // is no text, and so is STRING in 16-bit units.
  if (!haveDisplay()) GTEST_SKIP() << "no X display";
  auto host = X11Pasteboard::open({});
  ASSERT_TRUE(host);
  for (const auto& [type, format] : {std::pair{std::string("UTF8_STRING"), 32}, std::pair{std::string("STRING"), 16}}) {
    SCOPED_TRACE(type);
    testing::RawSelectionOwner owner({{type, {type, "abcdefgh"}}}, false, format);
    ASSERT_TRUE(owner.ready());
    const std::uint64_t baseline = (*host)->changeCount();
    owner.take();
    ASSERT_TRUE(countMoves(**host, baseline));
    EXPECT_EQ((*host)->readText(1 << 20), PasteboardText::nothing());
    EXPECT_GE(owner.requests(), 1);
  }
}

TEST(X11PasteboardTest, VerifyThatTheHostsTextIsOfferedAsLatin1StringToo) {
  // Verify that, owning the clipboard, the host lists STRING among its targets and answers it
  // with Latin-1 bytes, '?' for what Latin-1 cannot hold; UTF8_STRING stays the text itself.
  if (!haveDisplay()) GTEST_SKIP() << "no X display";
  auto host = X11Pasteboard::open({});
  ASSERT_TRUE(host);
  ASSERT_TRUE((*host)->writeText("café ✓"));
  const auto targets = convert("TARGETS");
  ASSERT_TRUE(targets);
  bool listsString = false;
  for (std::size_t at = 0; at + sizeof(long) <= targets->second.size(); at += sizeof(long)) {
    long atom = 0;
    std::memcpy(&atom, targets->second.data() + at, sizeof(long));
    listsString = listsString || atom == static_cast<long>(XA_STRING);
  }
  EXPECT_TRUE(listsString);
  EXPECT_EQ(convert("STRING"), (std::optional<std::pair<std::string, std::string>>({"STRING", "caf\xe9 ?"})));
  EXPECT_EQ(convert("UTF8_STRING"), (std::optional<std::pair<std::string, std::string>>({"UTF8_STRING", "café ✓"})));
}

TEST(X11PasteboardTest, VerifyThatLargeTextsGoBothWaysInChunks) {
  if (!haveDisplay()) GTEST_SKIP() << "no X display";
  X11Pasteboard::Options small = patient();
  small.chunkBytes = 1000;
  auto host = X11Pasteboard::open(small);
  auto other = X11Pasteboard::open(small);
  ASSERT_TRUE(host && other);
  std::string large;
  for (int i = 0; large.size() < 65'536; ++i) large += "行" + std::to_string(i) + "\n";
  ASSERT_TRUE((*other)->writeText(large));
  EXPECT_EQ(textOf(**host), std::optional<std::string>(large));
  ASSERT_TRUE((*host)->writeText(large + "!"));
  EXPECT_EQ(textOf(**other), std::optional<std::string>(large + "!"));
}

TEST(X11PasteboardTest, VerifyThatALostServerFailsCallsWithoutEndingTheProcessAndANewServerServesAgain) {
  std::optional<x11::testing::XvfbProcess> server(std::in_place);
  if (!server->started()) GTEST_SKIP() << "Xvfb is not available";
  X11Pasteboard::Options options = patient();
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
  EXPECT_EQ(textOf(pasteboard), std::nullopt);
  auto written = pasteboard.writeText("while gone");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), PasteboardError::unavailable);
  EXPECT_GE(pasteboard.changeCount(), counted);

  server.emplace(number);
  ASSERT_TRUE(server->started());
  // A new server is tried at most once a second.
  bool back = false;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!back && std::chrono::steady_clock::now() < deadline) {
    back = static_cast<bool>(pasteboard.writeText("after"));
    if (!back) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(back);
  EXPECT_GT(pasteboard.changeCount(), counted) << "the count never goes back";
  auto other = X11Pasteboard::open(options);
  ASSERT_TRUE(other);
  EXPECT_EQ(textOf(**other), std::optional<std::string>("after"));
}

}  // namespace
}  // namespace vesk::platform::clipboard
