#pragma once

// Test helper: a private Xorg server on the dummy video driver, which (unlike Xvfb) has sixteen
// RandR outputs, so that a test can give the screen a second monitor, a mirror or a monitor that
// goes away. Its configuration (xorg-dummy.conf, shared with the e2e scripts) and log live in a
// temporary folder of its own; it listens on no TCP port and is started and stopped by its own
// process id. Users define VESK_XORG_DUMMY_CONFIGURATION as the path of xorg-dummy.conf.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/x11/tests/DisplayFdServer.h"

namespace vesk::platform::x11::testing {

class XorgDummyProcess {
 public:
  // Not started (`started()` false) when Xorg or the dummy driver is missing.
  XorgDummyProcess() {
    if (!available()) return;
    char pattern[] = "/tmp/vesk-xorg-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    std::filesystem::create_directory(folder_ + "/conf.d");
    std::filesystem::copy_file(VESK_XORG_DUMMY_CONFIGURATION, folder_ + "/xorg.conf");
    std::mt19937 random(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    for (int attempt = 0; attempt < 8 && !started(); ++attempt) {
      start(std::uniform_int_distribution<int>(300, 899)(random));
    }
  }
  ~XorgDummyProcess() {
    stop();
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }
  XorgDummyProcess(const XorgDummyProcess&) = delete;
  XorgDummyProcess& operator=(const XorgDummyProcess&) = delete;

  static bool available() {
    return access("/usr/bin/Xorg", X_OK) == 0 && access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) == 0;
  }
  bool started() const { return number_ >= 0; }
  std::string name() const { return ":" + std::to_string(number_); }

  // Runs `xrandr` with `arguments` on this server; true when it succeeded. The dummy driver
  // tells whether an output is connected only when the outputs are polled (a real monitor's
  // hotplug does that by itself), so a poll follows: clients that read the server's outputs
  // without polling then see the monitors as the change left them.
  bool xrandr(const std::string& arguments) const {
    const std::string display = "DISPLAY=" + name() + " xrandr ";
    const std::string command = display + arguments + " >/dev/null 2>&1 && " + display + "--query >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:

  void start(int number) {
    const StartedDisplayServer server = startDisplayFdServer(
        "/usr/bin/Xorg", {"Xorg", ":" + std::to_string(number), "-config", folder_ + "/xorg.conf", "-configdir",
                          folder_ + "/conf.d", "-logfile", folder_ + "/Xorg.log", "-nolisten", "tcp", "-noreset",
                          "-novtswitch"});
    pid_ = server.pid;
    number_ = server.number;
    if (number_ < 0) pid_ = -1;
  }

  std::string folder_;
  pid_t pid_ = -1;
  int number_ = -1;
};

}  // namespace vesk::platform::x11::testing
