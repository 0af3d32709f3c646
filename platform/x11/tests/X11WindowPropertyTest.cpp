#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/x11/X11WindowProperty.h"
#include "platform/x11/tests/XvfbProcess.h"

// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vesk::platform::x11 {
namespace {

using testing::XvfbProcess;

class X11WindowPropertyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.emplace();
    if (!server_->started()) GTEST_SKIP() << "Xvfb is not available";
    display_ = XOpenDisplay(server_->name().c_str());
    ASSERT_NE(display_, nullptr);
    root_ = DefaultRootWindow(display_);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }
  void setText(Atom property, const std::string& text) {
    XChangeProperty(display_, root_, property, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(display_, False);
  }

  std::optional<XvfbProcess> server_;
  Display* display_ = nullptr;
  Window root_ = 0;
};

// Verify that a text property comes back whole with its type and format, that a read shorter
// than the property says more remains, and that an absent property reads as type None.
TEST_F(X11WindowPropertyTest, VerifyThatTextIsReadWholeOrMarkedCutAndAnAbsentPropertyHasNoType) {
  const Atom property = atom("VESK_TEST_TEXT");
  setText(property, std::string(10, 'a') + '\0' + "rest");

  const auto whole = readX11WindowProperty(display_, root_, property);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->type, XA_STRING);
  EXPECT_EQ(whole->format, 8);
  EXPECT_TRUE(whole->whole);
  EXPECT_EQ(whole->bytes, std::string(10, 'a') + '\0' + "rest");

  const auto cut = readX11WindowProperty(display_, root_, property, {.units = 1});
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->whole);
  EXPECT_EQ(cut->bytes, "aaaa");

  const auto absent = readX11WindowProperty(display_, root_, atom("VESK_TEST_ABSENT"));
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->type, static_cast<Atom>(None));
  EXPECT_TRUE(absent->bytes.empty());
}

// Verify that format-32 items read as numbers whatever the size of long, that a property of
// another type than the one asked for hands over no data, and that a removing read deletes it.
TEST_F(X11WindowPropertyTest, VerifyThatCardinalsReadAsNumbersAndARemovingReadDeletesTheProperty) {
  const Atom property = atom("VESK_TEST_CARDINALS");
  const long values[] = {7, 0xfffffffe};
  XChangeProperty(display_, root_, property, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values), 2);
  XSync(display_, False);

  const auto read = readX11WindowProperty(display_, root_, property, {.type = XA_CARDINAL});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->format, 32);
  EXPECT_EQ(read->items, 2u);
  EXPECT_EQ(read->item32(0), 7u);
  EXPECT_EQ(read->item32(1), 0xfffffffeu);
  EXPECT_EQ(read->item32(2), std::nullopt);

  const auto otherType = readX11WindowProperty(display_, root_, property, {.type = XA_STRING});
  ASSERT_TRUE(otherType);
  EXPECT_EQ(otherType->type, XA_CARDINAL);
  EXPECT_TRUE(otherType->bytes.empty());

  ASSERT_TRUE(readX11WindowProperty(display_, root_, property, {.remove = true}));
  const auto after = readX11WindowProperty(display_, root_, property);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->type, static_cast<Atom>(None));
}

}  // namespace
}  // namespace vesk::platform::x11
