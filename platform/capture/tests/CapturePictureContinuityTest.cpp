#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/capture/CapturePictureContinuity.h"

namespace vesk::platform::capture {
namespace {

using Settings = CapturePictureContinuity::Settings;

// One display whose mode a burst changes; a follow first gives the stream the display as read
// (with the output size it had), then the output size planned for it.
constexpr CaptureDisplay kDisplay1280x1024{7, 1280, 1024};
constexpr CaptureDisplay kDisplay800x600{7, 800, 600};
constexpr CaptureDisplay kDisplay1152x864{7, 1152, 864};

Settings at(CaptureDisplay display, std::int64_t width, std::int64_t height) { return {display, width, height}; }
Settings whole(CaptureDisplay display) { return {display, display.width, display.height}; }

struct Step {
  enum class Kind { takeUp, takeUpOnNewConnection, frame, release };
  Kind kind;
  Settings settings{};
  bool continues = false;  // what a take-up must answer
};

Step takeUp(Settings settings, bool continues) { return {Step::Kind::takeUp, settings, continues}; }
Step takeUpOnNewConnection(Settings settings) { return {Step::Kind::takeUpOnNewConnection, settings, false}; }
Step frame() { return {Step::Kind::frame}; }
Step release() { return {Step::Kind::release}; }

struct Case {
  std::string name;
  std::vector<Step> steps;
};

// Verify that a restarted stream goes on with the consumer's picture exactly when a frame of the
// settings it restarts with went out since they were taken up, whatever the order of the burst's
// changes and of the frames between them.
TEST(CapturePictureContinuityTest, VerifyThatOnlyAPictureAFrameOfWhichWentOutGoesOn) {
  const Settings first = whole(kDisplay1280x1024);
  const Settings last = whole(kDisplay1152x864);
  const std::vector<Case> cases = {
      {"a first start hands out the whole picture", {takeUp(first, false)}},
      {"a new frame rate on the same picture goes on",
       {takeUp(first, false), frame(), takeUp(first, true), takeUp(first, true)}},
      {"a new display size hands out the whole picture", {takeUp(first, false), frame(), takeUp(last, false)}},
      {"the final size taken up twice before its first frame went out",
       {takeUp(first, false), frame(), takeUp(last, false), takeUp(last, false), takeUp(last, false), frame(),
        takeUp(last, true)}},
      {"a burst followed twice: the display first with the former output size, then the planned size",
       {takeUp(first, false), frame(), takeUp(at(kDisplay800x600, 1280, 1024), false),
        takeUp(whole(kDisplay800x600), false), takeUp(at(kDisplay1152x864, 800, 600), false), takeUp(last, false),
        takeUp(last, false), takeUp(last, false), frame(), takeUp(last, true)}},
      {"a frame of an intermediate size does not carry over to the final one",
       {takeUp(first, false), frame(), takeUp(whole(kDisplay800x600), false), frame(), takeUp(last, false),
        takeUp(last, false)}},
      {"back to the former size before a frame of the new one went out",
       {takeUp(first, false), frame(), takeUp(last, false), takeUp(first, false), frame(), takeUp(first, true)}},
      {"the same display read again with another output size",
       {takeUp(first, false), frame(), takeUp(at(kDisplay1280x1024, 640, 512), false), takeUp(first, false)}},
      {"the display moved without a new size",
       {takeUp(first, false), frame(), takeUp(whole(CaptureDisplay{7, 1280, 1024, 1024, 0}), false)}},
      {"a released connection", {takeUp(first, false), frame(), release(), takeUp(first, false)}},
      {"a new connection", {takeUp(first, false), frame(), takeUpOnNewConnection(first), takeUp(first, false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturePictureContinuity continuity;
    for (std::size_t index = 0; index < c.steps.size(); ++index) {
      const Step& step = c.steps[index];
      SCOPED_TRACE("step " + std::to_string(index));
      switch (step.kind) {
        case Step::Kind::takeUp:
          EXPECT_EQ(continuity.takeUp(step.settings, true), step.continues);
          break;
        case Step::Kind::takeUpOnNewConnection:
          EXPECT_FALSE(continuity.takeUp(step.settings, false));
          break;
        case Step::Kind::frame:
          continuity.frameHandedOut();
          break;
        case Step::Kind::release:
          continuity.connectionReleased();
          break;
      }
    }
  }
}

}  // namespace
}  // namespace vesk::platform::capture
