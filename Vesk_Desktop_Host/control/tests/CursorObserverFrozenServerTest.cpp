#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "Vesk_Desktop_Host/control/MacCursorObserver.h"
#include "platform/threads/ThreadSerialQueue.h"
#include "core/runtime/tests/QueueStallMeter.h"
#include "platform/cursor/XFixesCursorSource.h"
#include "platform/x11/tests/XvfbProcess.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;

// Verify that the cursor observer, polling a private X server every 50 ms, keeps the main
// queue's longest stall far under the seconds the server is frozen (SIGSTOP; printed), and
// delivers the cursor once the server answers again.
TEST(CursorObserverFrozenServerTest, AFrozenServerNeverStallsTheMainQueue) {
  platform::x11::testing::XvfbProcess server;
  if (!server.started()) GTEST_SKIP() << "Xvfb is not available";
  auto opened = platform::cursor::XFixesCursorSource::open(server.name());
  if (!opened) GTEST_SKIP() << "the server has no XFixes";
  std::unique_ptr<platform::cursor::XFixesCursorSource> source = std::move(opened).value();
  UnknownCursorRoleProbe probe;
  std::atomic<int> delivered{0};
  {
    platform::threads::ThreadSerialQueue main("main");
    platform::threads::ThreadSerialQueue reads("cursor-read");  // ends first: its last job still reaches `main`
    std::unique_ptr<MacCursorObserver> observer;
    main.sync([&] {
      observer = std::make_unique<MacCursorObserver>(main, reads, *source, probe);
      observer->start([&](const input::RemoteCursorSnapshot&) {
        delivered.fetch_add(1);
        return false;  // offered again at every pass
      });
    });
    for (int i = 0; i < 500 && delivered.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(delivered.load(), 0) << "the healthy server's cursor";

    server.pause();
    runtime::QueueStallMeter meter(main);
    std::this_thread::sleep_for(runtime::kOtherSideHeld);
    meter.stop();
    server.resume();
    meter.print("the X server is frozen under the cursor observer");
    EXPECT_LT(meter.longestStall(), runtime::kStallBound);
    const int before = delivered.load();
    for (int i = 0; i < 500 && delivered.load() == before; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(delivered.load(), before) << "delivered again once the server answers";
    main.sync([&] { observer.reset(); });
  }
}

}  // namespace
}  // namespace vesk::host
