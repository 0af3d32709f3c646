#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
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

namespace vesk::platform::inputsources {
namespace {

using namespace std::chrono_literals;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool haveProgram(const char* path) { return access(path, X_OK) == 0; }

std::optional<std::string> machineID() {
  for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    std::ifstream file(path);
    std::string line;
    if (file && std::getline(file, line) && !line.empty()) return line;
  }
  return std::nullopt;
}

// An IBus daemon of its own, in a temporary home, on the test's X display: started and stopped
// by its process id. It gets no session bus, so it starts no helper on one.
class IBusDaemon {
 public:
  IBusDaemon() {
    char pattern[] = "/tmp/vesk-ibus-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    root_ = pattern;
    for (const char* folder : {"home", "config", "cache", "runtime"}) {
      std::filesystem::create_directories(root_ / folder);
    }
    chmod((root_ / "runtime").c_str(), 0700);
  }
  ~IBusDaemon() {
    stop();
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  std::filesystem::path configFolder() const { return root_ / "config"; }

  std::filesystem::path addressFile() const {
    const auto machine = machineID();
    const auto name = IBusInputSources::addressFileName(environment("DISPLAY"), machine.value_or(""));
    return configFolder() / "ibus" / "bus" / name.value_or("none");
  }

  // Starts the daemon and waits until it published its address.
  bool start() {
    const std::vector<std::string> variables = {
        "HOME=" + (root_ / "home").string(),
        "XDG_CONFIG_HOME=" + (root_ / "config").string(),
        "XDG_CACHE_HOME=" + (root_ / "cache").string(),
        "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
        "DISPLAY=" + environment("DISPLAY"),
        "PATH=/usr/bin:/bin",
        "DBUS_SESSION_BUS_ADDRESS=disabled:",
    };
    std::vector<char*> envp;
    for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    const char* argv[] = {"ibus-daemon", "--panel=disable", "--emoji-extension=disable", "--config=disable", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "ibus-daemon", &actions, nullptr, const_cast<char* const*>(argv),
                                     envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      return false;
    }
    const std::string mark = "IBUS_DAEMON_PID=" + std::to_string(pid_);
    for (int i = 0; i < 300; ++i) {
      std::ifstream file(addressFile());
      std::stringstream contents;
      contents << file.rdbuf();
      if (contents.str().find(mark) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Ends it at once, the way a crash would.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    reapEngines();
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 60; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        reapEngines();
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    kill();
  }

  // What the user's input settings do: the engines the user enabled, in the user's order. The
  // test process keeps its settings in memory.
  static void enable(const std::vector<std::string>& engines) {
    std::vector<const char*> names;
    for (const std::string& engine : engines) names.push_back(engine.c_str());
    names.push_back(nullptr);
    GSettings* settings = g_settings_new("org.freedesktop.ibus.general");
    g_settings_set_strv(settings, "preload-engines", names.data());
    g_object_unref(settings);
  }

 private:
  // The engine processes the daemon started became this process's children when it ended (the
  // test is their subreaper): they leave once their bus is gone; whichever does not is ended.
  static void reapEngines() {
    for (int i = 0; i < 60; ++i) {
      const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
      if (reaped < 0) return;  // no child left
      if (reaped == 0) std::this_thread::sleep_for(50ms);
    }
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const std::size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(line.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      fields >> state >> parent;
      if (parent != getpid()) continue;
      const pid_t child = std::stoi(name);
      ::kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }

  std::filesystem::path root_;
  pid_t pid_ = -1;
};

class IBusInputSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (environment("DISPLAY").empty()) GTEST_SKIP() << "no X display";
    if (!haveProgram("/usr/bin/ibus-daemon")) GTEST_SKIP() << "ibus-daemon is not installed";
    if (!machineID()) GTEST_SKIP() << "the machine has no D-Bus machine id";
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        schemas != nullptr ? g_settings_schema_source_lookup(schemas, "org.freedesktop.ibus.general", TRUE) : nullptr;
    if (schema == nullptr) GTEST_SKIP() << "IBus's settings are not installed";
    g_settings_schema_unref(schema);
    // Engine processes that outlive their daemon come back to this process, which reaps them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The user's settings, held in this process only.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    IBusDaemon::enable({});
    // The client finds the daemon the way every IBus client of the session does.
    savedConfig_ = environment("XDG_CONFIG_HOME");
    savedAddress_ = environment("IBUS_ADDRESS");
    setenv("XDG_CONFIG_HOME", daemon_.configFolder().c_str(), 1);
    unsetenv("IBUS_ADDRESS");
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
