#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/inputsources/IBusInputSources.h"

namespace vesk::platform::inputsources::fixtures {

using namespace std::chrono_literals;

inline std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

inline bool haveProgram(const char* path) { return access(path, X_OK) == 0; }

inline std::optional<std::string> machineID() {
  for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    std::ifstream file(path);
    std::string line;
    if (file && std::getline(file, line) && !line.empty()) return line;
  }
  return std::nullopt;
}


// Why a private daemon cannot run on this machine (no display, no daemon program, no machine id,
// IBus's settings not installed), or none when it can.
inline std::optional<std::string> privateDaemonUnavailable() {
  if (environment("DISPLAY").empty()) return "no X display";
  if (!haveProgram("/usr/bin/ibus-daemon")) return "ibus-daemon is not installed";
  if (!machineID()) return "the machine has no D-Bus machine id";
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      schemas != nullptr ? g_settings_schema_source_lookup(schemas, "org.freedesktop.ibus.general", TRUE) : nullptr;
  if (schema == nullptr) return "IBus's settings are not installed";
  g_settings_schema_unref(schema);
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

  // Makes this daemon the one every IBus client of this process finds, as a session's clients
  // find theirs: engine processes that outlive the daemon come back to this process, which reaps
  // them; the user's settings are held in this process only, with no engine enabled; the address
  // is looked up in this daemon's configuration folder.
  void serveThisProcess() const {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    enable({});
    setenv("XDG_CONFIG_HOME", configFolder().c_str(), 1);
    unsetenv("IBUS_ADDRESS");
  }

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

  // Freezes it (a daemon that hangs) and lets it go on again.
  void pause() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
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
    resume();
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

}  // namespace vesk::platform::inputsources::fixtures
