#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/threads/ProcessEnd.h"
#include "platform/x11/tests/XvfbProcess.h"

// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace vesk::platform::x11 {
namespace {

using namespace std::chrono_literals;

// Four threads ask for an extension on two connections each to the server `name`, over and over,
// and the process ends meanwhile.
[[noreturn]] void endWhileThreadsAskForAnExtension(const std::string& name) {
  std::atomic<long> calls{0};
  for (int thread = 0; thread < 4; ++thread) {
    std::array<Display*, 2> displays{XOpenDisplay(name.c_str()), XOpenDisplay(name.c_str())};
    if (displays[0] == nullptr || displays[1] == nullptr) std::_Exit(2);
    std::thread([displays, &calls] {
      for (unsigned long i = 0;; ++i) {
        (void)XShmQueryExtension(displays[i % 2]);
        calls.fetch_add(1);
      }
    }).detach();
  }
  while (calls.load() < 10000) std::this_thread::sleep_for(1ms);
  threads::endProcess(0);
}

// Verify that a program ending while threads it let go are still inside an X extension's library
// ends as asked instead of crashing. An extension looks a display up under the lock of Xlib that
// libX11's finaliser frees (unless it asks for the display it asked for last), and the ending
// runs no finaliser. The threads ask for the extension on several connections, as the threads
// opening the display's connections at quit do; ended by `exit`, such a process crashes in about
// half the runs.
TEST(X11ProcessEndTest, VerifyThatThreadsStillInAnExtensionMeetNoTeardown) {
  testing::XvfbProcess server;
  if (!server.started()) GTEST_SKIP() << "Xvfb is not available";
  // Forked where it stands: a child that ran the test again would start a server of its own.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (int run = 0; run < 10; ++run) {
    EXPECT_EXIT(endWhileThreadsAskForAnExtension(server.name()), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace vesk::platform::x11
