#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <algorithm>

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

// What a desktop makes of an entry's Exec value: the string escapes undone first, then the line
// split into arguments with double quotes grouping and the backslash escapes inside them undone,
// and "%%" read as "%". Any other field code would be expanded by the desktop: it is an error here.
std::vector<std::string> execArguments(const std::string& fileText) {
  const auto start = fileText.find("\nExec=");
  if (start == std::string::npos) return {"<no Exec>"};
  const std::string raw = fileText.substr(start + 6, fileText.find('\n', start + 1) - start - 6);
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      const char next = raw[++i];
      value += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next == 's' ? ' ' : next;
    } else {
      value += raw[i];
    }
  }
  std::vector<std::string> arguments;
  std::string current;
  bool inQuotes = false;
  bool any = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (inQuotes) {
      if (c == '"') {
        inQuotes = false;
      } else if (c == '\\' && i + 1 < value.size()) {
        current += value[++i];
      } else if (c == '%') {
        if (i + 1 >= value.size() || value[i + 1] != '%') return {"<field code>"};
        current += value[++i];
      } else {
        current += c;
      }
    } else if (c == ' ') {
      if (any) arguments.push_back(current);
      current.clear();
      any = false;
    } else if (c == '"') {
      inQuotes = any = true;
    } else if (c == '%') {
      if (i + 1 >= value.size() || value[i + 1] != '%') return {"<field code>"};
      current += value[++i];
      any = true;
    } else {
      current += c;
      any = true;
    }
  }
  if (inQuotes) return {"<open quote>"};
  if (any) arguments.push_back(current);
  return arguments;
}

// Verify that the settings folder the host runs with reaches the entry as one argument after
// the program, so that a login launch uses it too, whatever characters the path holds: read back
// as a desktop reads it, the Exec line runs exactly the program with exactly these arguments.
TEST_F(XdgAutostartLoginItemTest, TheEntryCarriesTheSettingsFolderAsOneArgument) {
  const char* folders[] = {
      "/home/a/.config/vesk-work",
      "/home/a b/my settings",
      "/tmp/100%/%u %f %%",
      "/tmp/\"quoted\" 'single' `id` $HOME \\back",
      "/tmp/semi;colon&amp|pipe>out<in*?#~()",
      "/tmp/line\nExec=/bin/evil --launched-at-login\nHidden=false",
      "/tmp/tab\there\rcr",
      "--launched-at-login",
  };
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    XdgAutostartLoginItem item(home_, "/opt/ve sk/vesk-host", {"--config-dir", folder});
    ASSERT_TRUE(item.registerItem().ok());
    const std::string text = read(item.entryPath());
    EXPECT_EQ(execArguments(text),
              (std::vector<std::string>{"/opt/ve sk/vesk-host", "--config-dir", folder, "--launched-at-login"}))
        << text;
    // One line per key: nothing in the folder starts a line of its own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << text;
    EXPECT_TRUE(item.isEnabled());
  }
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

// Verify that a settings folder or program path that is not UTF-8 (a Latin-1 name, say) is
// refused with a reason and writes nothing, so the switch reads off, where an entry with it would
// be dropped by the desktop while the switch showed on; an old entry that is not UTF-8 is off too.
TEST_F(XdgAutostartLoginItemTest, APathThatIsNotUTF8IsRefusedAndReadsOff) {
  const std::string latin1Folder = "/home/a/Einstellungen-f\xfcr-Vesk";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/usr/bin/vesk-host", latin1Folder},
      {"/opt/vesk-\xe9t\xe9/vesk-host", "/home/a/ok"},
      {"/usr/bin/vesk-host", "/home/a/cut-\xe3\x81"},
  };
  for (const auto& [program, folder] : cases) {
    SCOPED_TRACE(folder);
    XdgAutostartLoginItem item(home_, program, {"--config-dir", folder});
    const auto result = item.registerItem();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, SystemError::Kind::failed);
    EXPECT_NE(result.error().description.find("not UTF-8"), std::string::npos) << result.error().description;
    EXPECT_FALSE(std::filesystem::exists(item.entryPath()));
    EXPECT_FALSE(item.isEnabled());
  }
  // UTF-8 names of any script are written as they are.
  XdgAutostartLoginItem japanese(home_, "/usr/bin/vesk-host", {"--config-dir", "/home/a/設定 フォルダー"});
  ASSERT_TRUE(japanese.registerItem().ok());
  EXPECT_TRUE(japanese.isEnabled());

  std::ofstream(japanese.entryPath(), std::ios::trunc)
      << "[Desktop Entry]\nExec=/usr/bin/vesk-host --config-dir " << latin1Folder << " --launched-at-login\n";
  EXPECT_FALSE(japanese.isEnabled());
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
