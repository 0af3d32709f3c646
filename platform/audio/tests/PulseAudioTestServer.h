#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::platform::audio::testing {

// A private PulseAudio server for one test: its own runtime directory and socket, one null sink,
// anonymous access, no autospawn. Started by process id and stopped by that id only.
class PulseAudioTestServer {
 public:
  // Starts the server with a null sink `sinkName` of `rate` Hz; none when the program is missing
  // or the server does not come up within 5 s.
  static std::optional<PulseAudioTestServer> start(const std::string& sinkName, int rate) {
    char pattern[] = "/tmp/vesk-pulse-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return std::nullopt;
    PulseAudioTestServer server(pattern);
    const std::string socketArg = "module-native-protocol-unix auth-anonymous=1 socket=" + server.socketPath();
    const std::string sinkArg = "module-null-sink sink_name=" + sinkName + " rate=" + std::to_string(rate) +
                                " channels=2 format=float32le";
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
      setenv("HOME", server.directory_.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", server.directory_.c_str(), 1);
      setenv("XDG_CONFIG_HOME", server.directory_.c_str(), 1);
      // No session bus: servers of tests running side by side would claim the same bus name.
      setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + server.directory_ + "/no-bus").c_str(), 1);
      unsetenv("DISPLAY");
      std::freopen("/dev/null", "w", stdout);
      std::freopen((server.directory_ + "/server.log").c_str(), "w", stderr);
      execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
             "--disable-shm=yes", "--log-target=stderr", "-L", socketArg.c_str(), "-L", sinkArg.c_str(), nullptr);
      _exit(127);
    }
    server.pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        server.pid_ = 0;
        std::fprintf(stderr, "the PulseAudio server ended at start:\n");
        (void)std::system(("tail -5 '" + server.directory_ + "/server.log' >&2").c_str());
        return std::nullopt;
      }
      if (server.run("pactl info >/dev/null 2>&1") == 0) return server;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  PulseAudioTestServer(PulseAudioTestServer&& other) noexcept
      : directory_(std::move(other.directory_)), pid_(std::exchange(other.pid_, 0)) {}
  PulseAudioTestServer& operator=(PulseAudioTestServer&& other) noexcept {
    if (this != &other) {
      kill();
      directory_ = std::move(other.directory_);
      pid_ = std::exchange(other.pid_, 0);
    }
    return *this;
  }
  ~PulseAudioTestServer() {
    kill();
    if (!directory_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(directory_, ignored);
    }
  }

  std::string socketPath() const { return directory_ + "/native"; }
  std::string serverAddress() const { return "unix:" + socketPath(); }

  // Runs a shell command with PULSE_SERVER pointing at this server; its exit status.
  int run(const std::string& command) const {
    const std::string line = "PULSE_SERVER='" + serverAddress() + "' " + command;
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Ends the server (its process only) and waits for it.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  explicit PulseAudioTestServer(std::string directory) : directory_(std::move(directory)) {}
  std::string directory_;
  pid_t pid_ = 0;
};

}  // namespace vesk::platform::audio::testing
