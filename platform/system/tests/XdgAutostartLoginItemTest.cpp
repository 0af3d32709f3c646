#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/system/XdgAutostartLoginItem.h"

namespace vesk::platform::system {
namespace {

class XdgAutostartLoginItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vesk-autostart-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  std::string read(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::filesystem::path home_;
};

// Verify that registering writes an entry that launches this program with the login flag, that
// the entry reads back as enabled, and that unregistering removes it (twice is fine).
TEST_F(XdgAutostartLoginItemTest, RegisterReadBackAndUnregister) {
  XdgAutostartLoginItem item(home_, "/opt/vesk/bin/vesk-host");
  EXPECT_FALSE(item.isEnabled());
  ASSERT_TRUE(item.registerItem().ok());
  EXPECT_TRUE(item.isEnabled());
  const std::string text = read(home_ / "autostart" / "vesk-host.desktop");
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=/opt/vesk/bin/vesk-host --launched-at-login\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_ / "autostart"),
                          std::filesystem::directory_iterator()),
            1)
      << "nothing but the entry";

  ASSERT_TRUE(item.unregisterItem().ok());
  EXPECT_FALSE(item.isEnabled());
  EXPECT_FALSE(std::filesystem::exists(item.entryPath()));
  EXPECT_TRUE(item.unregisterItem().ok());
}

// Verify that a link planted where a fixed staging name would be can neither redirect the entry
// into another file nor turn the entry into a link.
TEST_F(XdgAutostartLoginItemTest, APlantedLinkRedirectsNothing) {
  XdgAutostartLoginItem item(home_, "/opt/vesk/bin/vesk-host");
  std::filesystem::create_directories(home_ / "autostart");
  const std::filesystem::path victim = home_ / "victim";
  std::ofstream(victim) << "victim's own";
  std::filesystem::create_symlink(victim, home_ / "autostart" / "vesk-host.desktop.tmp");
  ASSERT_TRUE(item.registerItem().ok());
  EXPECT_EQ(read(victim), "victim's own");
  EXPECT_FALSE(std::filesystem::is_symlink(item.entryPath()));
  EXPECT_TRUE(item.isEnabled());
}

// Verify that a program path with spaces, quotes, dollars and percent signs reaches the Exec
// line quoted, so that the desktop starts exactly that file and expands nothing.
TEST_F(XdgAutostartLoginItemTest, QuotesTheProgramPath) {
  struct Case {
    const char* argument;
    const char* quoted;
  } cases[] = {
      {"/usr/bin/vesk-host", "/usr/bin/vesk-host"},
      {"/home/a b/vesk-host", "\"/home/a b/vesk-host\""},
      {"/x/$HOME/`id`/v", "\"/x/\\$HOME/\\`id\\`/v\""},
      {"/x/100%/v", "/x/100%%/v"},
      {"/x/\"q\"\\/v", "\"/x/\\\"q\\\"\\\\/v\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(XdgAutostartLoginItem::quoteExecArgument(c.argument), c.quoted);
  }
  XdgAutostartLoginItem item(home_, "/home/a b/$x/vesk-host");
  ASSERT_TRUE(item.registerItem().ok());
  // In the file a backslash is doubled once more (the value is a desktop-entry string).
  EXPECT_NE(read(item.entryPath()).find("Exec=\"/home/a b/\\\\$x/vesk-host\" --launched-at-login\n"),
            std::string::npos)
      << read(item.entryPath());
  EXPECT_TRUE(item.isEnabled());
}

// Verify that an entry the desktop switched off, or one without the login flag, is not enabled.
TEST_F(XdgAutostartLoginItemTest, EntriesSwitchedOffDoNotCount) {
  XdgAutostartLoginItem item(home_, "/usr/bin/vesk-host");
  std::filesystem::create_directories(item.entryPath().parent_path());
  const char* entries[] = {
      "[Desktop Entry]\nExec=/usr/bin/vesk-host --launched-at-login\nHidden=true\n",
      "[Desktop Entry]\nExec=/usr/bin/vesk-host --launched-at-login\nX-GNOME-Autostart-enabled=false\n",
      "[Desktop Entry]\nExec=/usr/bin/vesk-host\n",
  };
  for (const char* entry : entries) {
    SCOPED_TRACE(entry);
    std::ofstream(item.entryPath()) << entry;
    EXPECT_FALSE(item.isEnabled());
  }
  // Registering again replaces such an entry with a working one.
  ASSERT_TRUE(item.registerItem().ok());
  EXPECT_TRUE(item.isEnabled());
}

// Verify that a missing home is a typed refusal, not a file written somewhere else.
TEST_F(XdgAutostartLoginItemTest, NoConfigHomeIsUnavailable) {
  XdgAutostartLoginItem item({}, "/usr/bin/vesk-host");
  const auto result = item.registerItem();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, SystemError::Kind::unavailable);
  EXPECT_FALSE(item.isEnabled());
}

}  // namespace
}  // namespace vesk::platform::system
