#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/ThreadCpuTimes.h"

namespace vesk::platform::system {
namespace {

// Verify that the threads' times are summed from the kernel's format, in microseconds, that a
// thread without its file (one that ended while the folder was read) is passed over, and that a
// malformed file, a folder without threads or none at all reads as unknown rather than as no
// waiting.
TEST(ThreadCpuTimesTest, VerifyThatTheThreadsTimesAreSummedOrUnknown) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("vesk-thread-times-" + std::to_string(::getpid()));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> threads;  // name, schedstat (none: no file)
    std::optional<ThreadCpuTimes> expected;
  };
  const Case cases[] = {
      {"the kernel's format", {{"4101", "6929951 40907 2\n"}, {"4102", "1000000 2000000 9\n"}}, ThreadCpuTimes{7929, 2040}},
      {"a thread gone", {{"4101", "6929951 40907 2\n"}, {"4102", std::nullopt}}, ThreadCpuTimes{6929, 40}},
      {"a name that is no thread", {{"4101", "1000 2000 1\n"}, {"x", "5000000 5000000 1\n"}}, ThreadCpuTimes{1, 2}},
      {"one field only", {{"4101", "1000 2000 1\n"}, {"4102", "1000\n"}}, std::nullopt},
      {"a field that is no number", {{"4101", "1000 many 1\n"}}, std::nullopt},
      {"a field beyond 64 bits", {{"4101", "99999999999999999999999 1 1\n"}}, std::nullopt},
      {"an empty file", {{"4101", ""}}, std::nullopt},
      {"no thread", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    for (const auto& [thread, text] : c.threads) {
      std::filesystem::create_directories(root / thread);
      if (text) std::ofstream(root / thread / "schedstat") << *text;
    }
    EXPECT_EQ(threadCpuTimes(root), c.expected);
  }
  std::filesystem::remove_all(root);
  EXPECT_EQ(threadCpuTimes(root), std::nullopt) << "no folder";
}

// Verify that the reading sees this process's own waiting: two threads that each spin for 100 ms of
// their own CPU time on one CPU take turns on it, so while one runs the other waits on its run
// queue: together they run 200 ms and wait about as long, whatever else the computer does. The
// reading is taken while both threads still live (a thread that ends takes its times with it).
TEST(ThreadCpuTimesTest, VerifyThatThreadsSharingOneCpuWaitForEachOther) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
  ASSERT_LT(cpu, CPU_SETSIZE);
  const std::optional<ThreadCpuTimes> before = threadCpuTimes();
  ASSERT_TRUE(before);
  std::atomic<int> started{0};
  std::atomic<int> spun{0};
  std::atomic<bool> release{false};
  const auto spin = [&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    const bool pinned = ::pthread_setaffinity_np(::pthread_self(), sizeof(one), &one) == 0;
    ++started;
    while (started.load() < 2) {
    }
    timespec own{};
    do {
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
    } while (pinned && own.tv_sec * 1'000'000'000LL + own.tv_nsec < 100'000'000LL);
    ++spun;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::thread first(spin);
  std::thread second(spin);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (spun.load() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::optional<ThreadCpuTimes> after = threadCpuTimes();
  release = true;
  first.join();
  second.join();
  ASSERT_EQ(spun.load(), 2) << "the threads did not spin within a minute";
  ASSERT_TRUE(after);
  EXPECT_GE(after->ranMicros - before->ranMicros, 190'000u);
  EXPECT_GE(after->waitedMicros - before->waitedMicros, 80'000u) << "the threads did not wait for each other";
}

}  // namespace
}  // namespace vesk::platform::system
