// The text target under a real X display, driven by the host's own XTest poster: committed text,
// Return, BackSpace and a click must all end up in its files.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/events/XTestEventPoster.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace events = vesk::platform::events;

// A file that cannot be opened reads as empty text, so waitForFile can poll a path before it
// exists.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own target process: SetUp starts it and waits for its window to hold the
// focus, the test posts input and polls the target's files, and TearDown stops the process and
// removes them.
class TextTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    // TearDown still runs after a skip or a failed assertion here, which is why it checks
    // `target_` and `display_` before using them.
    if (display_ == nullptr) GTEST_SKIP() << "no X display";
    auto poster = events::XTestEventPoster::open();
    ASSERT_TRUE(poster.ok());
    poster_ = std::move(poster.value());
    // The process id keeps test processes that run at the same time from sharing files.
    const auto base = std::filesystem::temp_directory_path() / ("vesk-text-target-" + std::to_string(getpid()));
    outPath_ = base.string() + ".typed";
    clicksPath_ = base.string() + ".clicks";
    std::vector<std::string> arguments = {VESK_TEXT_TARGET, "--out", outPath_.string(), "--clicks", clicksPath_.string(),
                                          "--x", "300", "--y", "300", "--width", "400", "--height", "120"};
    // These pointers refer to the strings in `arguments`, which must stay unchanged until the
    // spawn; the null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&target_, VESK_TEXT_TARGET, nullptr, nullptr, argv.data(), environ), 0);
    // Posted keys go to whichever window has the focus, so typing any earlier could miss the
    // target.
    ASSERT_TRUE(waitForFocus());
  }
  void TearDown() override {
    // A pid of 0 would make kill signal the test's own process group.
    if (target_ > 0) {
      kill(target_, SIGTERM);
      int status = 0;
      waitpid(target_, &status, 0);
      // The target handles SIGTERM by leaving its event loop, so it must exit normally with 0; a
      // failed write of its text would have given 1.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::filesystem::remove(outPath_);
    std::filesystem::remove(clicksPath_);
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // The focused window, or its ancestor, named "vesk-text-target"; its root position is kept.
  bool waitForFocus() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      Window focus = None;
      int revert = 0;
      XGetInputFocus(display_, &focus, &revert);
      char* name = nullptr;
      // None and PointerRoot are special focus values, not windows whose name can be fetched.
      if (focus != None && focus != PointerRoot && XFetchName(display_, focus, &name) && name != nullptr) {
        const bool ours = std::string(name) == "vesk-text-target";
        XFree(name);
        if (ours) {
          Window child = None;
          // The window's own (0, 0) in root coordinates, to which the click test adds its offsets.
          XTranslateCoordinates(display_, focus, DefaultRootWindow(display_), 0, 0, &windowX_, &windowY_, &child);
          return true;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  void key(std::uint16_t virtualKey) {
    for (auto type : {events::EventType::keyDown, events::EventType::keyUp}) {
      events::SyntheticEvent event;
      event.type = type;
      event.virtualKey = virtualKey;
      ASSERT_TRUE(poster_->post(event));
    }
  }
  void text(const std::u16string& characters) {
    events::SyntheticEvent event;
    event.type = events::EventType::keyDown;
    event.text = characters;
    ASSERT_TRUE(poster_->post(event));
  }
  // The target handles input in its own time and rewrites its text after each change, so a
  // mismatch may be an intermediate state and only the deadline makes it a failure.
  bool waitForFile(const std::filesystem::path& path, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (readFile(path) == expected) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  Display* display_ = nullptr;
  std::unique_ptr<events::XTestEventPoster> poster_;
  pid_t target_ = 0;
  std::filesystem::path outPath_;
  std::filesystem::path clicksPath_;
  int windowX_ = 0;
  int windowY_ = 0;
};

// The text grows to "héllo v", a newline and "ab"; BackSpace then takes the "b", leaving "a" on
// the second line.
TEST_F(TextTargetTest, KeepsCommittedTextReturnAndBackSpaceInItsFile) {
  text(u"h\u00e9llo v");
  key(36);  // Return
  text(u"ab");
  key(51);  // Delete (BackSpace)
  EXPECT_TRUE(waitForFile(outPath_, "h\u00e9llo v\na")) << "got \"" << readFile(outPath_) << "\"";
}

TEST_F(TextTargetTest, RecordsAClickInWindowCoordinates) {
  events::SyntheticEvent down;
  down.type = events::EventType::leftMouseDown;
  down.x = windowX_ + 50;
  down.y = windowY_ + 40;
  // The release keeps the press's position. It adds no line to the clicks file, as the target
  // records presses only.
  events::SyntheticEvent up = down;
  up.type = events::EventType::leftMouseUp;
  ASSERT_TRUE(poster_->post(down));
  ASSERT_TRUE(poster_->post(up));
  // The left button is X button 1, and the target reports positions relative to its window, so the
  // origin added above drops out.
  EXPECT_TRUE(waitForFile(clicksPath_, "1 50 40\n")) << "got \"" << readFile(clicksPath_) << "\"";
}

}  // namespace
