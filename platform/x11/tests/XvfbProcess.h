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
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      std::vector<std::string> args{"Xvfb", ":" + std::to_string(number)};
      args.insert(args.end(), {"-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
                                 // A reset (when the last client leaves) would write the number
                                 // again into the closed pipe.
                                 "-noreset"});
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    // The server writes its number once it accepts connections, and nothing when it fails.
    // It writes the number and the newline separately: read up to the newline, or the server
    // dies writing it into a closed pipe.
    std::string text;
    char byte = 0;
    while (read(fds[0], &byte, 1) == 1 && byte != '\n') text.push_back(byte);
    close(fds[0]);
    if (byte != '\n' || text.empty()) {
      stop();
      return;
    }
    number_ = std::stoi(text);
  }

  pid_t pid_ = -1;
  int number_ = -1;
};

}  // namespace vesk::platform::x11::testing
