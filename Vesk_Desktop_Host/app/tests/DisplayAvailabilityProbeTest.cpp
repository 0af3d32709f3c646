#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "Vesk_Desktop_Host/app/DisplayAvailabilityProbe.h"
#include "core/runtime/tests/QueueStallMeter.h"
#include "platform/threads/ThreadSerialQueue.h"
#include "platform/x11/tests/XvfbProcess.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;

// Verify that looking for the display while its X server accepts connections and answers
// nothing (a private Xvfb frozen with SIGSTOP, for seconds) never stalls the main queue (longest
// stall printed, far under the freeze), finds nothing while the server is frozen, and finds the
// server once it goes on (SIGCONT).
TEST(DisplayAvailabilityProbeTest, AServerThatDoesNotAnswerNeverStallsTheMainQueue) {
  platform::x11::testing::XvfbProcess server;
  if (!server.started()) GTEST_SKIP() << "Xvfb is not available";
  platform::threads::ThreadSerialQueue main("main");
  std::atomic<bool> answered{false};
  std::optional<std::uint64_t> serial;
  auto look = [](std::string name, std::atomic<bool>& answered,
                 std::optional<std::uint64_t>& serial) -> runtime::Task<void> {
    runtime::Task<std::optional<std::uint64_t>> looking = probeDisplayAvailability(name);
    serial = co_await looking;
    answered = true;
  }(server.name(), answered, serial);

  server.pause();
  runtime::QueueStallMeter meter(main);
  main.post([&] { look.start(main); });
  std::this_thread::sleep_for(runtime::kOtherSideHeld);
  meter.stop();
  const bool answeredWhileFrozen = answered.load();
  server.resume();
  meter.print("the display is looked for while its X server is frozen");
  EXPECT_LT(meter.longestStall(), runtime::kStallBound);
  EXPECT_FALSE(answeredWhileFrozen) << "a frozen server answers nothing";

  for (int i = 0; i < 500 && !answered.load(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(answered.load()) << "the server answers once it goes on";
  main.sync([&] { EXPECT_TRUE(serial.has_value()); });
  main.sync([&] { look = {}; });
}

}  // namespace
}  // namespace vesk::host
