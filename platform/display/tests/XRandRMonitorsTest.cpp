#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/display/XRandRDisplayDriver.h"
#include "platform/x11/tests/XorgDummyProcess.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace vesk::platform::display {
namespace {

using x11::testing::XorgDummyProcess;

// Where an output's picture sits on the screen and which mode it shows.
struct Placement {
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  std::uint32_t mode = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// Reads the server's outputs on a connection of the test's own.
class OutputReader {
 public:
  explicit OutputReader(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~OutputReader() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;

  std::optional<input::DisplayID> output(const std::string& name) {
    std::optional<input::DisplayID> found;
    forOutput(name, [&](RROutput id, XRRScreenResources*, XRROutputInfo*) { found = static_cast<input::DisplayID>(id); });
    return found;
  }

  std::optional<Placement> placement(const std::string& name) {
    std::optional<Placement> found;
    forOutput(name, [&](RROutput, XRRScreenResources* resources, XRROutputInfo* info) {
      if (info->crtc == 0) return;
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, info->crtc)) {
        found = Placement{crtc->x, crtc->y, crtc->width, crtc->height, static_cast<std::uint32_t>(crtc->mode)};
        XRRFreeCrtcInfo(crtc);
      }
    });
    return found;
  }

 private:
  template <class Visit>
  void forOutput(const std::string& name, Visit visit) {
    if (display_ == nullptr) return;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_));
    if (resources == nullptr) return;
    for (int i = 0; i < resources->noutput; ++i) {
      XRROutputInfo* info = XRRGetOutputInfo(display_, resources, resources->outputs[i]);
      if (info == nullptr) continue;
      if (name == info->name) visit(resources->outputs[i], resources, info);
      XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
  }

  Display* display_;
};

// A screen of two monitors on the dummy driver: DUMMY0 (the primary) at 1280 x 800 and DUMMY1 at
// 1280 x 1024, each output with its own CRTC.
class XRandRMonitorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XorgDummyProcess::available()) GTEST_SKIP() << "Xorg with the dummy driver is not installed";
    server_.emplace();
    if (!server_->started()) GTEST_SKIP() << "Xorg did not start";
    ASSERT_TRUE(server_->xrandr("--output DUMMY0 --mode 1280x800 --primary"));
    ASSERT_TRUE(server_->xrandr("--addmode DUMMY1 1280x1024"));
    reader_.emplace(server_->name());
    auto created = XRandRDisplayDriver::create(server_->name());
    ASSERT_TRUE(created.ok());
    driver_ = std::move(created).value();
    primary_ = *reader_->output("DUMMY0");
    second_ = *reader_->output("DUMMY1");
  }

  std::optional<std::uint32_t> modeOf(input::DisplayID display, int width, int height) {
    for (const auto& mode : driver_->modes(display)) {
      if (mode.width == width && mode.height == height) return mode.id;
    }
    return std::nullopt;
  }

  std::optional<XorgDummyProcess> server_;
  std::optional<OutputReader> reader_;
  std::unique_ptr<XRandRDisplayDriver> driver_;
  input::DisplayID primary_ = 0;
  input::DisplayID second_ = 0;
};

// Verify that each monitor lists the modes of its own output, and that sizing one monitor moves
// neither the picture nor the mode of the other.
TEST_F(XRandRMonitorsTest, SizingThePrimaryLeavesTheOtherMonitorAsItWas) {
  ASSERT_TRUE(server_->xrandr("--output DUMMY1 --mode 1280x1024 --right-of DUMMY0"));
  const std::optional<Placement> secondBefore = reader_->placement("DUMMY1");
  ASSERT_TRUE(secondBefore);
  EXPECT_EQ(secondBefore->x, 1280);

  // Each output lists its own modes: the one given to DUMMY0 alone is not among DUMMY1's.
  ASSERT_TRUE(server_->xrandr("--newmode 1000x700_own 29.50 1000 1024 1096 1192 700 703 707 724"));
  ASSERT_TRUE(server_->xrandr("--addmode DUMMY0 1000x700_own"));
  const std::optional<std::uint32_t> own = modeOf(primary_, 1000, 700);
  ASSERT_TRUE(own);
  EXPECT_FALSE(modeOf(second_, 1000, 700));
  const auto secondModes = driver_->modes(second_);
  ASSERT_TRUE(modeOf(second_, 1280, 1024));
  EXPECT_NE(std::find(secondModes.begin(), secondModes.end(), *driver_->currentMode(second_)), secondModes.end());
  EXPECT_EQ(driver_->currentMode(second_)->width, 1280);

  const std::optional<std::uint32_t> smaller = modeOf(primary_, 1024, 768);
  ASSERT_TRUE(smaller);
  ASSERT_TRUE(driver_->setMode(primary_, *smaller));
  EXPECT_EQ(driver_->currentMode(primary_)->width, 1024);
  EXPECT_EQ(reader_->placement("DUMMY0"), (Placement{0, 0, 1024, 768, *smaller}));
  EXPECT_EQ(reader_->placement("DUMMY1"), secondBefore);

  // A mode of the primary's list that DUMMY1 does not offer: refused, nothing touched.
  EXPECT_FALSE(driver_->setMode(second_, *own));
  EXPECT_EQ(reader_->placement("DUMMY1"), secondBefore);
  EXPECT_EQ(driver_->currentMode(primary_)->id, *smaller);
  ASSERT_TRUE(driver_->setMode(primary_, *own));
  EXPECT_EQ(reader_->placement("DUMMY0"), (Placement{0, 0, 1000, 700, *own}));
  EXPECT_EQ(reader_->placement("DUMMY1"), secondBefore);
}

// Verify that an output whose monitor is not connected has no current mode and cannot be
// switched, yet lists the modes the server has for it.
TEST_F(XRandRMonitorsTest, AnOutputWithoutAMonitorListsItsModes) {
  ASSERT_TRUE(server_->xrandr("--addmode DUMMY2 800x600"));
  const std::optional<input::DisplayID> third = reader_->output("DUMMY2");
  ASSERT_TRUE(third);
  ASSERT_FALSE(reader_->placement("DUMMY2"));
  EXPECT_FALSE(driver_->currentMode(*third));
  const std::optional<std::uint32_t> offered = modeOf(*third, 800, 600);
  ASSERT_TRUE(offered);
  EXPECT_FALSE(driver_->setMode(*third, *offered));
  EXPECT_FALSE(reader_->placement("DUMMY2"));
}

// Verify that neither side of a mirror is resized, not even to the mode it shows: the CRTC
// switch would have changed the twin's picture with it.
TEST_F(XRandRMonitorsTest, AMirroredMonitorIsNeverResized) {
  ASSERT_TRUE(server_->xrandr("--addmode DUMMY1 1280x800"));
  ASSERT_TRUE(server_->xrandr("--output DUMMY1 --mode 1280x800 --same-as DUMMY0"));
  const std::optional<Placement> primaryBefore = reader_->placement("DUMMY0");
  const std::optional<Placement> secondBefore = reader_->placement("DUMMY1");
  ASSERT_TRUE(primaryBefore && secondBefore);
  ASSERT_EQ(secondBefore->x, 0);

  const std::optional<std::uint32_t> smaller = modeOf(primary_, 1024, 768);
  ASSERT_TRUE(smaller);
  struct Case {
    const char* what;
    input::DisplayID display;
    std::uint32_t mode;
  };
  for (const Case& c : {Case{"primary to a smaller mode", primary_, *smaller},
                        Case{"primary to its own mode", primary_, primaryBefore->mode},
                        Case{"mirror to its own mode", second_, secondBefore->mode}}) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(driver_->setMode(c.display, c.mode));
    EXPECT_EQ(reader_->placement("DUMMY0"), primaryBefore);
    EXPECT_EQ(reader_->placement("DUMMY1"), secondBefore);
  }

  // Once the mirror is undone the primary is sized again.
  ASSERT_TRUE(server_->xrandr("--output DUMMY1 --right-of DUMMY0"));
  EXPECT_TRUE(driver_->setMode(primary_, *smaller));
  EXPECT_EQ(reader_->placement("DUMMY0")->width, 1024u);
}

}  // namespace
}  // namespace vesk::platform::display
