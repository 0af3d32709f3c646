/*
 * Checks how window manager settings become a DesktopKeyBindingTable. Openbox is tested from text
 * alone: XML from rc() goes through parseOpenboxKeyBindings, and single key strings go through
 * parseOpenboxKey. GNOME is tested from accelerator strings and then through
 * GnomeKeyBindings::read(), which reads a settings file the test writes to a temporary folder. In
 * both dialects, input that cannot be read as one plain shortcut must give no binding, not a
 * partial one.
 */
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/keybindings/DesktopKeyBindings.h"
#include "platform/keybindings/GnomeKeyBindings.h"

namespace vesk::platform::keybindings {
namespace {

// The modifiers are a bit mask, so two of them are joined with | and 0 stands for a bare key.
KeyBinding key(Keysym keysym, std::uint32_t modifiers) { return KeyBinding{keysym, modifiers}; }

// Wraps keybind elements in the smallest complete document. The root carries Openbox's default
// namespace, so the parser has to match element names with that namespace present.
std::string rc(const std::string& keyboard) {
  return "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\"><keyboard>" + keyboard +
         "</keyboard></openbox_config>";
}

TEST(OpenboxKeyBindingsTest, VerifyWhichKeybindsMoveBetweenDesktops) {
  struct Case {
    const char* name;
    std::string xml;
    // The first entry is the step left and the second the step right. An expected value of {} is a
    // table with no bindings at all.
    DesktopKeyBindingTable expected;
  };
  // This binding has a <wrap> element and the one for the right has none. Both must be accepted,
  // so wrapping plays no part in whether a binding counts.
  const std::string left = "<keybind key=\"C-A-Left\"><action name=\"GoToDesktop\"><to>left</to><wrap>no</wrap>"
                           "</action></keybind>";
  const std::string right = "<keybind key=\"C-A-Right\"><action name=\"GoToDesktop\"><to>right</to></action>"
                            "</keybind>";
  // In the second case W-Prior comes first in the file, yet C-A-Left takes the slot because "left"
  // outranks "previous" whatever the order. W-Next has no "right" to compete with and stays. That
  // same binding is spelled "gotodesktop" and " Next ", so letter case and surrounding spaces must
  // not matter.
  const Case cases[] = {
      {"the stock bindings", rc(left + right),
       {key(XK_Left, controlModifier | altModifier), key(XK_Right, controlModifier | altModifier), {}, {}}},
      {"previous and next count, left and right win over them",
       rc("<keybind key=\"W-Prior\"><action name=\"GoToDesktop\"><to>previous</to></action></keybind>"
          "<keybind key=\"W-Next\"><action name=\"gotodesktop\"><to> Next </to></action></keybind>" +
          left),
       {key(XK_Left, controlModifier | altModifier), key(XK_Next, superModifier), {}, {}}},
      {"the action names of older versions", rc("<keybind key=\"S-W-d\"><action name=\"DesktopRight\"/></keybind>"),
       {{}, key(XK_d, shiftModifier | superModifier), {}, {}}},
      {"a keybind that also does something else is not a plain switch",
       rc("<keybind key=\"C-A-Left\"><action name=\"GoToDesktop\"><to>left</to></action>"
          "<action name=\"Execute\"><command>x</command></action></keybind>"),
       {}},
      {"a key chain cannot be posted as one shortcut",
       rc("<keybind key=\"C-a\"><keybind key=\"Left\"><action name=\"GoToDesktop\"><to>left</to></action>"
          "</keybind></keybind>"),
       {}},
      {"moving a window to a desktop, or going to a numbered one, is not a step",
       rc("<keybind key=\"S-A-Left\"><action name=\"SendToDesktop\"><to>left</to></action></keybind>"
          "<keybind key=\"W-F1\"><action name=\"GoToDesktop\"><to>1</to></action></keybind>"),
       {}},
      {"an unknown key name or modifier is no binding",
       rc("<keybind key=\"C-NoSuchKey\"><action name=\"GoToDesktop\"><to>left</to></action></keybind>"
          "<keybind key=\"H-Right\"><action name=\"GoToDesktop\"><to>right</to></action></keybind>"),
       {}},
      {"malformed XML reads as no bindings", rc(left + "<keybind key=\"C-A-Right\">"), {}},
      {"not XML at all", "C-A-Left GoToDesktop", {}},
      {"deep nesting is read without recursion",
       rc(std::string(20'000, ' ') + [] {
         // Builds 20,000 open tags and as many close tags, where a recursive reader would need a
         // stack frame for each level. The left binding follows them, so the reader must also be
         // back at the right depth. With 20,000 spaces, 60,000 bytes of <a> and 80,000 of </a>,
         // this is about 160,000 bytes and has to stay under the size limit for the binding to be
         // found.
         std::string deep;
         for (int i = 0; i < 20'000; ++i) deep += "<a>";
         for (int i = 0; i < 20'000; ++i) deep += "</a>";
         return deep;
       }() + left),
       {key(XK_Left, controlModifier | altModifier), {}, {}, {}}},
      {"a file over the size limit reads as no bindings",
       rc(left + "<!--" + std::string(kMaximumOpenboxConfigurationBytes, 'x') + "-->"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole table, so a binding that turns up in the wrong slot fails the case too.
    EXPECT_EQ(parseOpenboxKeyBindings(c.xml), c.expected);
  }
}

// Everything before the last dash is a modifier and the rest is an X key name. W and Mod4 give the
// same bit, as do A and Mod1.
TEST(OpenboxKeyBindingsTest, VerifyKeyNames) {
  EXPECT_EQ(parseOpenboxKey("C-A-Left"), key(XK_Left, controlModifier | altModifier));
  EXPECT_EQ(parseOpenboxKey("Mod4-Mod1-space"), key(XK_space, superModifier | altModifier));
  EXPECT_EQ(parseOpenboxKey("W-F1"), key(XK_F1, superModifier));
  EXPECT_EQ(parseOpenboxKey("minus"), key(XK_minus, 0));
  // The dash separates the parts, so "C--" does not mean Control and the dash key; that key is
  // written "minus". X is no known modifier, and one bad part rejects the whole string.
  for (const char* bad : {"", "C-", "C--", "X-Left", "C-a b", "C-A-"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parseOpenboxKey(bad), std::nullopt);
  }
}

TEST(GnomeKeyBindingsTest, VerifyAccelerators) {
  EXPECT_EQ(parseGnomeAccelerator("<Super>Page_Up"), key(XK_Page_Up, superModifier));
  // <Primary> and <Control> on the next line must both give the control bit.
  EXPECT_EQ(parseGnomeAccelerator("<Primary><Alt>Left"), key(XK_Left, controlModifier | altModifier));
  EXPECT_EQ(parseGnomeAccelerator("<Control><Shift>Right"), key(XK_Right, controlModifier | shiftModifier));
  // An unclosed or unknown modifier rejects the whole accelerator, as does a modifier with no key
  // after it. "disabled" is refused because it is not a key name.
  for (const char* bad : {"", "<Super>", "<Hyper>Left", "<Super", "disabled"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parseGnomeAccelerator(bad), std::nullopt);
  }
}

// GNOME's settings as a session has them, through GSettings' key-file backend; a schema that is
// not installed (the shell's, here) reads as no binding instead of ending the process.
TEST(GnomeKeyBindingsTest, VerifyThatTheSettingsAreReadAndAMissingSchemaIsNoBinding) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  const std::filesystem::path home = std::filesystem::temp_directory_path() / ("vesk-gnome-keys-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / "glib-2.0/settings");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the settings are read. The left binding expected below stands second in its list, so
  // read() has to look past the first entry.
  std::ofstream(home / "glib-2.0/settings/keyfile")
      << "[org/gnome/desktop/wm/keybindings]\n"
         "switch-to-workspace-left=['', '<Super>Page_Up']\n"
         "switch-to-workspace-right=['<Control><Alt>Right']\n";
  // Both variables have to be set before GSettings is first used: the first tells the key-file
  // backend where to look, and the second selects that backend.
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  setenv("GSETTINGS_BACKEND", "keyfile", 1);
  // Runs before the check for the installed schema, so on a machine without it this call still has
  // to return normally.
  const DesktopKeyBindingTable table = GnomeKeyBindings().read();
  // Cleans up before the skip below, which leaves the test early.
  std::filesystem::remove_all(home);
  if (!std::filesystem::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.wm.keybindings.gschema.xml")) {
    GTEST_SKIP() << "GNOME's window manager schema is not installed";
  }
  EXPECT_EQ(table.previousDesktop, key(XK_Page_Up, superModifier));
  EXPECT_EQ(table.nextDesktop, key(XK_Right, controlModifier | altModifier));
  EXPECT_EQ(table.applicationWindows, std::nullopt);
}

}  // namespace
}  // namespace vesk::platform::keybindings
