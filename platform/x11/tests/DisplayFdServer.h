#pragma once

// Test helper: starts an X server that reports the display number it serves on a pipe
// (`-displayfd`), as Xvfb and Xorg both do.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vesk::platform::x11::testing {

struct StartedDisplayServer {
  pid_t pid = -1;
  int number = -1;  // -1: the server did not come up (and was reaped)
};

// Runs `program` (looked up on PATH unless it holds a slash) with `args` (its own name first)
// and `-displayfd`, its output thrown away, and waits until it accepts connections.
inline StartedDisplayServer startDisplayFdServer(const char* program, std::vector<std::string> args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    args.insert(args.end(), {"-displayfd", std::to_string(fds[1])});
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execvp(program, argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return {};
  }
  // The server writes its number once it accepts connections, and nothing when it fails. It
  // writes the number and the newline separately: read up to the newline, or the server dies
  // writing it into a closed pipe.
  std::string text;
  char byte = 0;
  while (read(fds[0], &byte, 1) == 1 && byte != '\n') text.push_back(byte);
  close(fds[0]);
  if (byte != '\n' || text.empty()) {
    ::kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return {};
  }
  return {pid, std::stoi(text)};
}

}  // namespace vesk::platform::x11::testing
