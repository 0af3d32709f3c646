#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/runtime/Logger.h"
#include "platform/threads/ProcessEnd.h"

namespace vesk::platform::threads {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// What a static object's destructor would say at the process's teardown.
struct Teardown {
  ~Teardown() { std::fputs("static teardown ran\n", stderr); }
};

// A record written often enough that the log's rate limit holds some back, waiting to be counted.
void floodTheLog() {
  for (int i = 0; i < 80; ++i) runtime::Logger("Test").error("flood_record n=%d", i);
}

// Verify that the ending runs no teardown of the process (no atexit handler, no static object's
// destructor), ends with the code given, and loses nothing the process still held: the count of
// records the log's rate limit left out and what standard error buffered.
TEST(ProcessEndTest, VerifyThatTheEndRunsNoTeardownAndLosesNoRecord) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static Teardown teardown;
        std::atexit([] { std::fputs("exit handler ran\n", stderr); });
        static char buffer[4096];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        floodTheLog();
        std::fputs("buffered line\n", stderr);
        endProcess(3);
      },
      ::testing::ExitedWithCode(3),
      AllOf(HasSubstr("flood_record n=49"), HasSubstr("log_records_left_out count=30 record=flood_record"),
            HasSubstr("buffered line"), Not(HasSubstr("static teardown ran")), Not(HasSubstr("exit handler ran"))));
}

// Verify that once the deadline is set, a main thread that never gets to its end (held by a server
// that answers nothing) does not hold the process: it ends with the code given, says so in the
// log, and runs no teardown.
TEST(ProcessEndTest, VerifyThatAHeldTeardownEndsAtTheDeadline) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static Teardown teardown;
        endWithin(5, 200ms);
        for (;;) std::this_thread::sleep_for(1s);
      },
      ::testing::ExitedWithCode(5),
      AllOf(HasSubstr("the quit's last steps did not end within 200 ms"), Not(HasSubstr("static teardown ran"))));
}

// Verify that a main thread that gets to its end before the deadline ends the process with its
// own code, the deadline's thread never ending it.
TEST(ProcessEndTest, VerifyThatAnEndBeforeTheDeadlineKeepsItsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        endWithin(5, 60s);
        endProcess(0);
      },
      ::testing::ExitedWithCode(0), Not(HasSubstr("did not end within")));
}

}  // namespace
}  // namespace vesk::platform::threads
