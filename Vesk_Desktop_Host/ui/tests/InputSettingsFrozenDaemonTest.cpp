#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "Vesk_Desktop_Host/ui/HostInputSettingsModel.h"
#include "Vesk_Desktop_Host/ui/HostInputSettingsWiring.h"
#include "core/runtime/PreferencesStore.h"
#include "platform/threads/ThreadSerialQueue.h"
#include "core/runtime/tests/QueueStallMeter.h"
#include "platform/inputsources/IBusInputSources.h"
#include "platform/inputsources/tests/PrivateIBusDaemon.h"

namespace vesk::host::ui {
namespace {

using namespace std::chrono_literals;
using platform::inputsources::fixtures::IBusDaemon;

// The settings' input sections over a real IBus daemon of the test's own, with a thread-backed
// queue standing in for the main thread.
class InputSettingsFrozenDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto missing = platform::inputsources::fixtures::privateDaemonUnavailable()) GTEST_SKIP() << *missing;
    daemon_.serveThisProcess();
  }

  // Opens (or refreshes) the window's content and waits at most `limit` for the answer to be in.
  bool openAndWait(HostInputSettingsModel& model, std::chrono::milliseconds limit) {
    int before = 0;
    main_->sync([&] {
      before = changes_;
      model.refresh();
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool in = false;
    while (!in && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      main_->sync([&] { in = changes_ > before; });
    }
    return in;
  }

  IBusDaemon daemon_;
  runtime::MemoryPreferencesStore defaults_;
  NoSymbolicHotKeys system_;
  int changes_ = 0;  // main queue only
  std::unique_ptr<platform::threads::ThreadSerialQueue> main_ = std::make_unique<platform::threads::ThreadSerialQueue>("main");
  std::unique_ptr<platform::threads::ThreadSerialQueue> reads_ = std::make_unique<platform::threads::ThreadSerialQueue>("settings-reads");
};

// Verify that with the daemon frozen (SIGSTOP) opening, refreshing, rendering and closing the
// settings' input sections for 1.5 s keep the main queue's longest stall under half a second
// (printed; a single read of the frozen daemon waits a second, a reading two), and that once the
// daemon goes on an opening shows its sources.
TEST_F(InputSettingsFrozenDaemonTest, AFrozenDaemonNeverStallsTheMainQueueWhileTheSettingsOpen) {
  ASSERT_TRUE(daemon_.start()) << "ibus-daemon did not start";
  std::unique_ptr<HostInputSettingsModel> model;
  main_->sync([&] {
    model = std::make_unique<HostInputSettingsModel>(
        defaults_, hostInputSettingsServices(
                       defaults_, system_,
                       []() -> std::unique_ptr<platform::inputsources::InputSources> {
                         auto opened = platform::inputsources::IBusInputSources::open();
                         if (!opened.ok()) return nullptr;
                         return std::move(opened).value();
                       },
                       *main_, *reads_));
    model->setOnChanged([this] { ++changes_; });
  });
  // A healthy daemon answers (on a loaded machine a first answer may miss its budget: asked again).
  bool healthy = false;
  for (int i = 0; i < 20 && !healthy; ++i) {
    healthy = openAndWait(*model, 3s);
    main_->sync([&] { healthy = healthy && model->options(input::InputModeIntent::latin).size() > 1; });
  }
  ASSERT_TRUE(healthy) << "the daemon's sources";

  daemon_.pause();
  runtime::QueueStallMeter meter(*main_);
  // Short of the two seconds a reading of the frozen daemon takes to give up.
  const auto end = std::chrono::steady_clock::now() + 1500ms;
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    main_->post([&model, i] {
      if (i % 7 == 6) model->windowClosed();
      model->refresh();
      (void)model->rows();
      (void)model->options(input::InputModeIntent::japanese);
      (void)model->options(input::InputModeIntent::latin);
    });
    std::this_thread::sleep_for(20ms);
  }
  meter.stop();
  meter.print("opening and refreshing the settings with the IBus daemon frozen");
  // Each of the daemon's reads gives up after a second: a queue that waited on one would show that.
  EXPECT_LT(meter.longestStall(), runtime::kStallBound / 2);
  main_->sync([&] {
    EXPECT_GT(model->options(input::InputModeIntent::latin).size(), 1u) << "the last answer stands";
  });

  daemon_.resume();
  bool back = false;
  for (int i = 0; i < 20 && !back; ++i) {
    back = openAndWait(*model, 3s);
    main_->sync([&] { back = back && model->options(input::InputModeIntent::latin).size() > 1; });
  }
  EXPECT_TRUE(back) << "the daemon answers again once it goes on";

  main_->sync([&] { model.reset(); });
  reads_.reset();
  main_.reset();
}

}  // namespace
}  // namespace vesk::host::ui
