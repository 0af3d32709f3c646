// The network path observer on virtual time: baseline, debounce, bursts and replaced monitors.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "Vesk_Desktop_Host/control/NetworkPathObserver.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/ManualSerialQueue.h"
#include "platform/system/FakeNetworkPathMonitor.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using platform::system::FakeNetworkPathMonitor;
using Snapshot = platform::system::NetworkPathSnapshot;

// Hands the observer a monitor whose fake the test keeps after the observer let it go, and
// keeps its handler too, to play an update that was already on its way when it was cancelled.
class SharedMonitor final : public platform::system::NetworkPathMonitor {
 public:
  SharedMonitor(std::shared_ptr<FakeNetworkPathMonitor> fake, Handler& kept) : fake_(std::move(fake)), kept_(kept) {}
  runtime::Result<void, platform::system::SystemError> start(Handler handler) override {
    kept_ = handler;
    return fake_->start(std::move(handler));
  }
  void cancel() override { fake_->cancel(); }

 private:
  std::shared_ptr<FakeNetworkPathMonitor> fake_;
  Handler& kept_;
};

Snapshot path(Snapshot::Interface interface, Snapshot::Status status = Snapshot::Status::satisfied) {
  Snapshot snapshot;
  snapshot.status = status;
  snapshot.interface = interface;
  return snapshot;
}

class NetworkPathObserverTest : public testing::Test {
 protected:
  NetworkPathObserverTest() {
    observer_ = NetworkPathObserver::make(queue_, [this] {
      monitors_.push_back(std::make_shared<FakeNetworkPathMonitor>());
      handlers_.emplace_back();
      return std::make_unique<SharedMonitor>(monitors_.back(), handlers_.back());
    });
  }
  void start() {
    ASSERT_TRUE(observer_->start([this](const Snapshot& snapshot) {
      delivered_.push_back(snapshot);
      deliveredAt_.push_back(executor_.nowMicros());
    }));
  }
  // The current monitor reports `snapshot`, then `after` passes.
  void report(const Snapshot& snapshot, std::chrono::milliseconds after = 0ms) {
    monitors_.back()->report(snapshot);
    executor_.runUntilIdle();
    if (after > 0ms) executor_.advance(after);
  }

  runtime::ManualExecutor executor_;
  runtime::ManualSerialQueue queue_{executor_, "dev.vesk.network-path"};
  std::vector<std::shared_ptr<FakeNetworkPathMonitor>> monitors_;
  std::deque<platform::system::NetworkPathMonitor::Handler> handlers_;
  std::shared_ptr<NetworkPathObserver> observer_;
  std::vector<Snapshot> delivered_;
  std::vector<runtime::Micros> deliveredAt_;
};

const Snapshot kWifi = path(Snapshot::Interface::wifi);
const Snapshot kDown = path(Snapshot::Interface::unavailable, Snapshot::Status::unsatisfied);
const Snapshot kWired = path(Snapshot::Interface::wiredEthernet);

TEST_F(NetworkPathObserverTest, VerifyThatTheBaselineIsNeverDeliveredAndADropIsAfter350ms) {
  start();
  report(kWifi, 2000ms);
  EXPECT_TRUE(delivered_.empty());
  const runtime::Micros droppedAt = executor_.nowMicros();
  report(kDown, 349ms);
  EXPECT_TRUE(delivered_.empty());
  executor_.advance(1ms);
  ASSERT_EQ(delivered_, std::vector<Snapshot>{kDown});
  EXPECT_EQ(deliveredAt_[0] - droppedAt, 350'000);
  executor_.advance(5s);
  EXPECT_EQ(delivered_.size(), 1u);
}

TEST_F(NetworkPathObserverTest, VerifyThatAFlipBackWithin350msDeliversNothing) {
  start();
  report(kWifi);
  report(kDown, 200ms);
  report(kWifi, 2s);
  EXPECT_TRUE(delivered_.empty());
}

TEST_F(NetworkPathObserverTest, VerifyThatABurstDeliversItsLastPathOnce) {
  start();
  report(kWifi);
  report(kDown, 100ms);
  report(kWired, 100ms);
  const runtime::Micros lastAt = executor_.nowMicros();
  report(path(Snapshot::Interface::cellular), 2s);
  ASSERT_EQ(delivered_, std::vector<Snapshot>{path(Snapshot::Interface::cellular)});
  EXPECT_EQ(deliveredAt_[0] - lastAt, 350'000);
}

TEST_F(NetworkPathObserverTest, VerifyThatAReplacedOrStoppedMonitorIsNotHeard) {
  start();
  std::shared_ptr<FakeNetworkPathMonitor> first = monitors_.back();
  report(kWifi);
  start();  // a new session: a new monitor and a new baseline
  EXPECT_TRUE(first->isCancelled());
  report(kWired);
  report(kDown, 100ms);
  // A late update of the first monitor neither counts as a change nor disturbs the pending one.
  handlers_.front()(kWifi);
  executor_.runUntilIdle();
  executor_.advance(1s);
  EXPECT_EQ(delivered_, std::vector<Snapshot>{kDown});

  // A pending change is dropped by a stop, and a stop from the queue itself completes.
  report(kWired, 100ms);
  queue_.post([this] { observer_->stop(); });
  executor_.runUntilIdle();
  executor_.advance(1s);
  EXPECT_EQ(delivered_.size(), 1u);
  EXPECT_TRUE(monitors_.back()->isCancelled());
}

}  // namespace
}  // namespace vesk::host
