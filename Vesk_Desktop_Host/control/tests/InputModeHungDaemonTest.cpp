#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "Vesk_Desktop_Host/control/AppleInputModeAdapter.h"
#include "core/runtime/PreferencesStore.h"
#include "core/runtime/Sleep.h"
#include "platform/threads/ThreadSerialQueue.h"
#include "core/runtime/tests/QueueStallMeter.h"
#include "platform/inputsources/IBusInputSources.h"
#include "platform/inputsources/tests/PrivateIBusDaemon.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using platform::inputsources::fixtures::IBusDaemon;

class SilentPoster final : public platform::events::EventPoster {
 public:
  bool post(const platform::events::SyntheticEvent&) override { return true; }
  std::optional<platform::events::EventLocation> pointerLocation() override { return std::nullopt; }
};

// The input-mode adapter over a real IBus daemon of the test's own, with a thread-backed queue
// standing in for the main thread.
class InputModeHungDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto missing = platform::inputsources::fixtures::privateDaemonUnavailable()) GTEST_SKIP() << *missing;
    daemon_.serveThisProcess();
  }

  // Runs `task` on the main queue and waits (at most `limit`) for its end; true when it ended.
  template <class T>
  bool runOnMain(runtime::Task<T>& task, std::chrono::milliseconds limit) {
    main_->sync([&] { task.start(*main_); });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      main_->sync([&] { done = task.done(); });
    }
    return done;
  }

  IBusDaemon daemon_;
  SilentPoster poster_;
  runtime::MemoryPreferencesStore defaults_;
  std::unique_ptr<platform::threads::ThreadSerialQueue> sourcesQueue_ = std::make_unique<platform::threads::ThreadSerialQueue>("sources");
  std::unique_ptr<platform::threads::ThreadSerialQueue> main_ = std::make_unique<platform::threads::ThreadSerialQueue>("main");
};

// Verify that with the daemon frozen (SIGSTOP) for seconds the observed-mode loop (a reading
// every 500 ms) and a switch to Japanese keep the main queue's longest stall far under that
// (printed; under half a second, the most a single read of the frozen daemon waits being a
// second), that the switch answers at its budget, and that the daemon answers again once it
// goes on.
TEST_F(InputModeHungDaemonTest, AFrozenDaemonNeverStallsTheMainQueue) {
  ASSERT_TRUE(daemon_.start()) << "ibus-daemon did not start";
  auto opened = platform::inputsources::IBusInputSources::open();
  ASSERT_TRUE(opened.ok());
  std::unique_ptr<platform::inputsources::IBusInputSources> sources = std::move(opened).value();
  ASSERT_EQ(sources->select("xkb:us::eng"), 0) << "a global engine to read";
  std::unique_ptr<AppleInputModeAdapter> adapter;
  main_->sync([&] { adapter = std::make_unique<AppleInputModeAdapter>(*main_, *sourcesQueue_, *sources, poster_, defaults_); });

  // A healthy daemon answers (on a loaded machine a first answer may miss its budget: asked again).
  bool healthy = false;
  for (int i = 0; i < 20 && !healthy; ++i) {
    runtime::Task<input::InputSourceSnapshot> reading = adapter->currentSnapshot();
    healthy = runOnMain(reading, 2s) && reading.result().sourceID.has_value();
    main_->sync([&] { reading = {}; });
  }
  ASSERT_TRUE(healthy) << "the daemon's global engine";

  daemon_.pause();
  runtime::QueueStallMeter meter(*main_);
  std::atomic<int> readings{0};
  AppleInputModeAdapter* raw = adapter.get();
  runtime::Executor* main = main_.get();
  auto observedLoop = [](AppleInputModeAdapter* adapter, runtime::Executor* main,
                         std::atomic<int>* readings) -> runtime::Task<void> {
    for (;;) {
      (void)co_await adapter->currentSnapshot();
      readings->fetch_add(1);
      const runtime::SleepOutcome slept = co_await runtime::sleepFor(*main, 500ms);
      if (slept == runtime::SleepOutcome::cancelled) co_return;
    }
  };
  runtime::Task<void> loop = observedLoop(raw, main, &readings);
  main_->sync([&] { loop.start(*main_); });
  runtime::Task<input::ApplyResult> switching = adapter->apply(input::InputModeIntent::japanese);
  const auto began = std::chrono::steady_clock::now();
  const bool answered = runOnMain(switching, 8s);
  const auto took = std::chrono::steady_clock::now() - began;
  // The loop goes on reading a frozen daemon.
  std::this_thread::sleep_until(std::max(began + runtime::kOtherSideHeld, std::chrono::steady_clock::now() + 1500ms));
  meter.stop();
  meter.print("the IBus daemon is frozen");
  // Each of the daemon's reads gives up after a second: a queue that waited on one would show that.
  EXPECT_LT(meter.longestStall(), runtime::kStallBound / 2);
  EXPECT_TRUE(answered) << "the switch answered nothing";
  EXPECT_LT(took, AppleInputModeAdapter::kSelectBudget + runtime::kStallBound);
  std::printf("a switch to Japanese with the daemon frozen answered in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_GE(readings.load(), 3) << "the loop's readings end within their budget";
  if (answered) {
    EXPECT_EQ(switching.result(), input::ApplyResult::failed(AppleInputModeAdapter::kSourcesUnanswered))
        << "a daemon that does not answer is a failure, not a missing source";
  }

  daemon_.resume();
  bool back = false;
  for (int i = 0; i < 40 && !back; ++i) {
    runtime::Task<input::InputSourceSnapshot> again = adapter->currentSnapshot();
    back = runOnMain(again, 2s) && again.result().sourceID.has_value();
    main_->sync([&] { again = {}; });
    if (!back) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(back) << "the daemon answers again once it goes on";

  main_->sync([&] {
    loop = {};
    switching = {};
    adapter.reset();
  });
  main_.reset();
  sourcesQueue_.reset();
  sources.reset();
}

}  // namespace
}  // namespace vesk::host
