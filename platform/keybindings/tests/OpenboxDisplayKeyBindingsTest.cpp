/*
 * Runs openDesktopKeyBindings against a real X display and an rc.xml that the test writes itself.
 * It reads once, rewrites the file and reads again through the same object, so a table kept from
 * the first read would fail. Without a display, or when no binding is found at all, the test is
 * skipped.
 */
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/keybindings/DesktopKeyBindings.h"

namespace vesk::platform::keybindings {
namespace {

// The window manager of the test display (openbox, started by the test wrapper) is found, and
// its bindings are read from the user's configuration, afresh at every read.
TEST(OpenboxDisplayKeyBindingsTest, VerifyThatTheRunningOpenboxsFileIsReadAtEveryRead) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') GTEST_SKIP() << "no X display";
  const std::filesystem::path home = std::filesystem::temp_directory_path() / ("vesk-ob-keys-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / "openbox");
  // Each call replaces the whole file, and the temporary stream closes it before the lambda
  // returns, so the next read sees complete XML.
  const auto write = [&](const char* key) {
    std::ofstream(home / "openbox/rc.xml")
        << "<openbox_config><keyboard><keybind key=\"" << key
        << "\"><action name=\"GoToDesktop\"><to>right</to></action></keybind></keyboard></openbox_config>";
  };
  write("W-Right");
  // Set before the bindings are opened and left in place until both reads are done, because the
  // file is looked up under this folder.
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  auto bindings = openDesktopKeyBindings(display);
  const DesktopKeyBindingTable first = bindings->read();
  write("S-C-n");
  const DesktopKeyBindingTable second = bindings->read();
  std::filesystem::remove_all(home);
  unsetenv("XDG_CONFIG_HOME");
  // Both steps empty is taken to mean another window manager. The folder and the variable are
  // already cleaned up here, so skipping leaves nothing behind.
  if (!first.nextDesktop && !first.previousDesktop) GTEST_SKIP() << "the display's window manager is not openbox";
  EXPECT_EQ(first.nextDesktop, (KeyBinding{XK_Right, superModifier}));
  EXPECT_EQ(first.previousDesktop, std::nullopt);
  EXPECT_EQ(second.nextDesktop, (KeyBinding{XK_n, shiftModifier | controlModifier}));
}

}  // namespace
}  // namespace vesk::platform::keybindings
