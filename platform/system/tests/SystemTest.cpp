/*
 * Checks the rules that turn interface states into a network path, then the monitors and event
 * sources that deliver to a handler. The rules are plain functions tested from tables. The
 * monitors and sources share one life cycle: start takes the handler, deliveries follow, and
 * cancel or stop ends them. The netlink monitor reports from a thread of its own, so its test
 * collects through `Reports`, while the tests of the fakes read their results directly after each
 * call.
 */
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/system/FakeNetworkPathMonitor.h"
#include "platform/system/FakeSystemEventSource.h"
#include "platform/system/LogindSystemEventSource.h"
#include "platform/system/NetlinkPathMonitor.h"
#include "platform/system/NetworkInterfaceState.h"

namespace vesk::platform::system {
namespace {

using namespace std::chrono_literals;

// Leaves `kind` at its default; the test of pathSnapshot, which chooses by kind, sets it
// afterwards.
NetworkInterfaceState interface(bool up, bool running, bool loopback, bool hasAddress) {
  NetworkInterfaceState state;
  state.up = up;
  state.running = running;
  state.loopback = loopback;
  state.hasAddress = hasAddress;
  return state;
}

// Verify that each condition is needed by itself: "no carrier", "down" and "no address" each
// differ from "ethernet up" in one flag, and that flag alone makes the path unsatisfied.
TEST(NetworkPathRule, NeedsAnUpRunningAddressedInterface) {
  struct Case {
    const char* name;
    std::vector<NetworkInterfaceState> interfaces;
    bool includeLoopback;
    bool satisfied;
  };
  // Up, running and addressed, so only includeLoopback decides whether it counts.
  const NetworkInterfaceState lo = interface(true, true, true, true);
  const std::vector<Case> cases = {
      {"nothing", {}, false, false},
      {"loopback only", {lo}, false, false},
      {"loopback counted", {lo}, true, true},
      {"ethernet up", {lo, interface(true, true, false, true)}, false, true},
      {"no carrier", {lo, interface(true, false, false, true)}, false, false},
      {"down", {lo, interface(false, true, false, true)}, false, false},
      {"no address", {lo, interface(true, true, false, false)}, false, false},
      {"loopback down even when counted", {interface(false, false, true, true)}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isPathSatisfied(c.interfaces, c.includeLoopback), c.satisfied);
  }
}

// Collects reports from the monitor's thread.
struct Reports {
  // Guards `values`, which the monitor's thread writes while the test's thread reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> values;

  void add(bool satisfied) {
    std::lock_guard lock(mutex);
    values.push_back(satisfied);
    changed.notify_all();
  }
  // Gives the oldest report, or nullopt when none came within `wait`. The predicate is checked
  // before sleeping, so a report that arrived before this call is found at once and its missed
  // notification does no harm.
  std::optional<bool> first(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, wait, [&] { return !values.empty(); })) return std::nullopt;
    return values.front();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return values.size();
  }
};

TEST(NetworkPathRule, VerifyThatWiredBeatsWiFiAndOnlyUsableInterfacesCount) {
  using Interface = NetworkPathSnapshot::Interface;
  // Sets the loopback flag from the kind, so the two never disagree; `running` false stands for a
  // pulled cable.
  auto usable = [](NetworkInterfaceKind kind, bool running = true) {
    NetworkInterfaceState state = interface(true, running, kind == NetworkInterfaceKind::loopback, true);
    state.kind = kind;
    return state;
  };
  // Wi-Fi is listed before Ethernet in both mixed cases, so a rule that took the first usable
  // interface would fail the first of them.
  const struct {
    const char* name;
    std::vector<NetworkInterfaceState> interfaces;
    bool includeLoopback;
    Interface expected;
    bool expensive;
  } cases[] = {
      {"Wi-Fi and Ethernet at once", {usable(NetworkInterfaceKind::wifi), usable(NetworkInterfaceKind::wiredEthernet)},
       false, Interface::wiredEthernet, false},
      {"Ethernet unplugged", {usable(NetworkInterfaceKind::wifi), usable(NetworkInterfaceKind::wiredEthernet, false)},
       false, Interface::wifi, false},
      {"cellular only", {usable(NetworkInterfaceKind::cellular)}, false, Interface::cellular, true},
      {"loopback not counted", {usable(NetworkInterfaceKind::loopback)}, false, Interface::unavailable, false},
      {"loopback counted", {usable(NetworkInterfaceKind::loopback)}, true, Interface::loopback, false},
      {"nothing", {}, false, Interface::unavailable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NetworkPathSnapshot path = pathSnapshot(c.interfaces, c.includeLoopback);
    EXPECT_EQ(path.interface, c.expected);
    // Status and interface must agree: a path is satisfied exactly when some interface was chosen,
    // so "loopback not counted" expects both unavailable and unsatisfied.
    EXPECT_EQ(path.status == NetworkPathSnapshot::Status::satisfied, c.expected != Interface::unavailable);
    EXPECT_EQ(path.isExpensive, c.expensive);
    EXPECT_FALSE(path.isConstrained);
  }
}

TEST(NetlinkPathMonitor, ReportsOnceAtStartAndNeverAfterCancel) {
  // Declared before the monitor and so destroyed after it, since the handler holds a reference to
  // it.
  Reports reports;
  // Counting loopback makes the expected first report true even on a machine without a network.
  NetlinkPathMonitor monitor(/*includeLoopback=*/true);
  auto started = monitor.start([&](const NetworkPathSnapshot& path) {
    reports.add(path.status == NetworkPathSnapshot::Status::satisfied);
  });
  // Only an unavailable monitor skips the test; a start that fails for another reason fails the
  // assertion below.
  if (!started && started.error().kind == SystemError::Kind::unavailable) GTEST_SKIP() << started.error().description;
  ASSERT_TRUE(started.ok());
  const std::optional<bool> first = reports.first(5s);
  ASSERT_TRUE(first.has_value()) << "no initial report";
  // Loopback is up in every network namespace we run in (tests bring it up first).
  EXPECT_TRUE(*first);
  monitor.cancel();
  // Taken once cancel has returned, so a report delivered later, or by the second cancel, would
  // show as a higher count.
  const std::size_t afterCancel = reports.count();
  monitor.cancel();
  EXPECT_EQ(reports.count(), afterCancel);
  EXPECT_FALSE(monitor.start([](const NetworkPathSnapshot&) {}).ok()) << "a cancelled monitor starts no more";
}

// Verify that cancel is final even for a monitor that never ran: the start after it is refused.
TEST(NetlinkPathMonitor, CancelWithoutStartIsHarmless) {
  NetlinkPathMonitor monitor;
  monitor.cancel();
  EXPECT_FALSE(monitor.start([](const NetworkPathSnapshot&) {}).ok());
}

TEST(FakeNetworkPathMonitor, DeliversUntilCancelledAndCanFailToStart) {
  FakeNetworkPathMonitor monitor;
  // The failure is used up by one start: the second start below succeeds with nothing reset in
  // between.
  monitor.failStartWith({SystemError::Kind::unavailable, "none"});
  EXPECT_FALSE(monitor.start([](const NetworkPathSnapshot&) {}).ok());
  std::vector<bool> seen;
  ASSERT_TRUE(monitor.start([&](const NetworkPathSnapshot& path) {
                seen.push_back(path.status == NetworkPathSnapshot::Status::satisfied);
              }).ok());
  EXPECT_TRUE(monitor.report(true));
  EXPECT_TRUE(monitor.report(false));
  monitor.cancel();
  // A refused report returns false and also leaves `seen` as it was, which the next check shows.
  EXPECT_FALSE(monitor.report(true));
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  // The failed start counts too: one refused and one accepted make 2.
  EXPECT_EQ(monitor.startCount(), 2);
}

TEST(LogindSystemEventSource, WithoutASystemBusStartsAndDeliversNothing) {
  // This runs before anything else in the process touches the system bus. The bus is looked for
  // on the source's own queue (a daemon may only be stopped for a while), so start answers at once
  // and nothing is delivered until a bus answers.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vesk-no-system-bus", 1);
  // QCoreApplication keeps references to argc and argv, so both are locals declared before it and
  // outlive it.
  int argc = 1;
  char name[] = "SystemTest";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  LogindSystemEventSource source;
  int delivered = 0;
  ASSERT_TRUE(source.start([&](SystemEvent) { ++delivered; }).ok());
  // A source that is already started refuses a second handler.
  EXPECT_FALSE(source.start([&](SystemEvent) { ++delivered; }).ok());
  // Runs what is queued for this thread, so that a waiting delivery would be counted rather than
  // missed; the call after the stops does the same for late ones.
  QCoreApplication::processEvents();
  source.stop();
  // Stopping twice must be harmless.
  source.stop();
  QCoreApplication::processEvents();
  EXPECT_EQ(delivered, 0);
}

TEST(FakeSystemEventSource, PostsToTheHandlerWhileStarted) {
  FakeSystemEventSource source;
  std::vector<SystemEvent> seen;
  // With no handler yet, post returns false and the event is dropped, not kept for a later start:
  // `seen` ends with the one event posted between start and stop.
  EXPECT_FALSE(source.post(SystemEvent::didWake));
  ASSERT_TRUE(source.start([&](SystemEvent event) { seen.push_back(event); }).ok());
  EXPECT_TRUE(source.post(SystemEvent::screensDidWake));
  source.stop();
  EXPECT_FALSE(source.post(SystemEvent::sessionDidBecomeActive));
  EXPECT_EQ(seen, std::vector<SystemEvent>{SystemEvent::screensDidWake});
  EXPECT_EQ(rawValue(SystemEvent::sessionDidBecomeActive), "sessionDidBecomeActive");
}

}  // namespace
}  // namespace vesk::platform::system
