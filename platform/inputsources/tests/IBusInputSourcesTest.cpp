#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/inputsources/IBusInputSources.h"
#include "platform/inputsources/tests/PrivateIBusDaemon.h"

namespace vesk::platform::inputsources {
namespace {

using namespace std::chrono_literals;

using fixtures::environment;
using fixtures::privateDaemonUnavailable;
using fixtures::IBusDaemon;

class IBusInputSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto missing = privateDaemonUnavailable()) GTEST_SKIP() << *missing;
    savedConfig_ = environment("XDG_CONFIG_HOME");
    savedAddress_ = environment("IBUS_ADDRESS");
    daemon_.serveThisProcess();
  }
  void TearDown() override {
    daemon_.stop();
    if (savedConfig_.empty()) {
      unsetenv("XDG_CONFIG_HOME");
    } else {
      setenv("XDG_CONFIG_HOME", savedConfig_.c_str(), 1);
    }
    if (!savedAddress_.empty()) setenv("IBUS_ADDRESS", savedAddress_.c_str(), 1);
  }

  IBusDaemon daemon_;
  std::string savedConfig_;
  std::string savedAddress_;
};

TEST(IBusAddressTest, TheAddressFileIsNamedAfterTheMachineHostAndDisplayNumber) {
  EXPECT_EQ(IBusInputSources::addressFileName(":0", "abc"), "abc-unix-0");
  EXPECT_EQ(IBusInputSources::addressFileName(":12.1", "abc"), "abc-unix-12");
  EXPECT_EQ(IBusInputSources::addressFileName("box:3", "abc"), "abc-box-3");
  EXPECT_FALSE(IBusInputSources::addressFileName("", "abc"));
  EXPECT_FALSE(IBusInputSources::addressFileName(":x", "abc"));
  EXPECT_FALSE(IBusInputSources::addressFileName("../../etc:0", "abc"));
  EXPECT_FALSE(IBusInputSources::addressFileName(":0", ""));

  EXPECT_EQ(IBusInputSources::addressInFile("# comment\nIBUS_ADDRESS=unix:abstract=/tmp/x,guid=1\nIBUS_DAEMON_PID=7\n"),
            "unix:abstract=/tmp/x,guid=1");
  EXPECT_FALSE(IBusInputSources::addressInFile("IBUS_DAEMON_PID=7\n"));
  EXPECT_FALSE(IBusInputSources::addressInFile("IBUS_ADDRESS=\n"));
}

TEST_F(IBusInputSourcesTest, VerifyThatWithoutADaemonOpeningIsATypedError) {
  auto opened = IBusInputSources::open();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), InputSourcesError::noInputMethodDaemon);
  // An address file left by a daemon that is gone.
  std::filesystem::create_directories(daemon_.addressFile().parent_path());
  std::ofstream(daemon_.addressFile()) << "IBUS_ADDRESS=unix:abstract=/tmp/vesk-ibus-gone,guid=0\nIBUS_DAEMON_PID=1\n";
  opened = IBusInputSources::open();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), InputSourcesError::noInputMethodDaemon);
}

TEST_F(IBusInputSourcesTest, VerifyThatADaemonThatAcceptsAndNeverAnswersIsATypedErrorWithinSeconds) {
  // A socket that takes connections (in its backlog) and never says a word, like a stopped daemon.
  const std::filesystem::path socketPath = daemon_.configFolder() / "silent";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  std::filesystem::create_directories(daemon_.addressFile().parent_path());
  std::ofstream(daemon_.addressFile()) << "IBUS_ADDRESS=unix:path=" << socketPath.string() << "\n";

  const auto started = std::chrono::steady_clock::now();
  auto opened = IBusInputSources::open();
  const auto waited = std::chrono::steady_clock::now() - started;
  close(listener);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), InputSourcesError::noInputMethodDaemon);
  EXPECT_LT(waited, 5s);
}

TEST_F(IBusInputSourcesTest, VerifyThatEnabledEnginesAreSourcesWithTheirLanguageAndSelectingOneMakesItGlobal) {
  ASSERT_TRUE(daemon_.start()) << "ibus-daemon did not start";
  auto opened = IBusInputSources::open();
  ASSERT_TRUE(opened.ok()) << inputSourcesErrorName(opened.error());
  IBusInputSources& sources = *opened.value();

  // Until the user enables engines, every engine the daemon knows may be selected.
  const std::vector<InputSource> known = sources.selectCapable();
  const bool haveAnthy = std::any_of(known.begin(), known.end(), [](const InputSource& s) { return s.id == "anthy"; });
  const auto position = [&known](const char* id) {
    return std::find_if(known.begin(), known.end(), [id](const InputSource& s) { return s.id == id; }) - known.begin();
  };
  ASSERT_LT(position("xkb:jp::jpn"), static_cast<long>(known.size()));
  // A layout's plain form (ranked higher by IBus) before its variants.
  EXPECT_LT(position("xkb:jp::jpn"), position("xkb:jp:dvorak:jpn"));

  std::vector<std::string> enabled = {"xkb:us::eng", "xkb:jp::jpn"};
  if (haveAnthy) enabled.push_back("anthy");
  IBusDaemon::enable(enabled);
  const std::vector<InputSource> listed = sources.selectCapable();
  ASSERT_EQ(listed.size(), enabled.size());
  EXPECT_EQ(listed[0].id, "xkb:us::eng");
  EXPECT_EQ(listed[0].languages, std::vector<std::string>{"en"});
  EXPECT_EQ(listed[1].id, "xkb:jp::jpn");
  EXPECT_EQ(listed[1].languages, std::vector<std::string>{"ja"});
  EXPECT_EQ(listed[1].localizedName, "Japanese");
  if (haveAnthy) {
    // An input-method engine for Japanese, not only a layout.
    EXPECT_EQ(listed[2].languages, std::vector<std::string>{"ja"});
  }

  EXPECT_EQ(sources.select("xkb:jp::jpn"), 0);
  auto current = sources.current();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->id, "xkb:jp::jpn");
  EXPECT_EQ(current->languages, std::vector<std::string>{"ja"});
  EXPECT_EQ(sources.select("xkb:us::eng"), 0);
  EXPECT_EQ(sources.current()->id, "xkb:us::eng");

  // Unknown names, shell text among them, are refused by the daemon and change nothing.
  EXPECT_EQ(sources.select("no-such-engine"), InputSources::kUnknownSource);
  EXPECT_EQ(sources.select("xkb:jp::jpn; touch /tmp/vesk-ibus-injected"), InputSources::kUnknownSource);
  EXPECT_EQ(sources.select(std::string("bad\xff", 4)), InputSources::kUnknownSource);
  EXPECT_FALSE(std::filesystem::exists("/tmp/vesk-ibus-injected"));
  EXPECT_EQ(sources.current()->id, "xkb:us::eng");
}

TEST_F(IBusInputSourcesTest, VerifyThatADaemonThatDiesAnswersNothingAndOneThatComesBackServesAgain) {
  ASSERT_TRUE(daemon_.start()) << "ibus-daemon did not start";
  auto opened = IBusInputSources::open();
  ASSERT_TRUE(opened.ok()) << inputSourcesErrorName(opened.error());
  IBusInputSources& sources = *opened.value();
  IBusDaemon::enable({"xkb:us::eng", "xkb:jp::jpn"});
  ASSERT_EQ(sources.select("xkb:jp::jpn"), 0);

  daemon_.kill();
  EXPECT_FALSE(sources.current());
  EXPECT_TRUE(sources.selectCapable().empty());
  EXPECT_EQ(sources.select("xkb:us::eng"), IBusInputSources::kDaemonUnreachable);

  ASSERT_TRUE(daemon_.start()) << "ibus-daemon did not start again";
  IBusDaemon::enable({"xkb:us::eng", "xkb:jp::jpn"});
  EXPECT_EQ(sources.selectCapable().size(), 2u);
  EXPECT_EQ(sources.select("xkb:jp::jpn"), 0);
  ASSERT_TRUE(sources.current());
  EXPECT_EQ(sources.current()->id, "xkb:jp::jpn");
}

}  // namespace
}  // namespace vesk::platform::inputsources
