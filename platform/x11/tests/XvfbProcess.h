#pragma once

// Test helper: a private Xvfb started and stopped by its own process id.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/x11/tests/DisplayFdServer.h"

namespace vesk::platform::x11::testing {

class XvfbProcess {
 public:
  // Starts Xvfb on `number` (a free one when none). `extra` arguments
  // follow the screen size. Not started (`started()` false) when Xvfb is missing.
  explicit XvfbProcess(std::optional<int> number = std::nullopt, std::vector<std::string> extra = {}) {
    if (number) {
      start(*number, extra);
      return;
    }
    // Numbers far from the usual ones, tried at random: a server of another process (also in
    // another mount namespace sharing the abstract socket names) keeps its number.
    std::mt19937 random(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    for (int attempt = 0; attempt < 12 && !started(); ++attempt) {
      start(std::uniform_int_distribution<int>(300, 899)(random), extra);
    }
  }
  ~XvfbProcess() { stop(); }
  XvfbProcess(const XvfbProcess&) = delete;
  XvfbProcess& operator=(const XvfbProcess&) = delete;

  bool started() const { return number_ >= 0; }
  int number() const { return number_; }
  std::string name() const { return ":" + std::to_string(number_); }

  // Kills the server (SIGKILL: no goodbye to its clients) and reaps it.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Freezes the server (SIGSTOP) until `resume`: it reads and answers nothing meanwhile.
  void pause() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);  // a frozen server would never act on the SIGTERM
    ::kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  void start(int number, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"Xvfb", ":" + std::to_string(number), "-screen", "0", "1280x720x24", "-nolisten",
                                  "tcp",
                                  // A reset (when the last client leaves) would write the number
                                  // again into the closed pipe.
                                  "-noreset"};
    args.insert(args.end(), extra.begin(), extra.end());
    const StartedDisplayServer server = startDisplayFdServer("Xvfb", std::move(args));
    pid_ = server.pid;
    number_ = server.number;
    if (number_ < 0) pid_ = -1;
  }

  pid_t pid_ = -1;
  int number_ = -1;
};

}  // namespace vesk::platform::x11::testing
