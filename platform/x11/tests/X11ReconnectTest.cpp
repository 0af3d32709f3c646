/*
 * Exercises the reconnect rule twice. The first test drives it with a fake link and a clock moved
 * by hand, so the one-second spacing is checked to the millisecond. The second kills a real Xvfb
 * and starts another on the same display number, waiting in real time for the link to come back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "platform/x11/X11Reconnect.h"
#include "platform/x11/tests/XvfbProcess.h"

// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/Xlib.h>

namespace vesk::platform::x11 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A link whose loss the test decides.
struct FakeLink {
  bool lost = false;
  bool isLost() const { return lost; }
};

TEST(X11ReconnectTest, VerifyThatALostLinkIsReopenedOnUseAtMostOnceASecond) {
  // Starts at the clock's zero, the same value as the unset time of the last attempt; only the
  // separate attempted flag lets the first try through.
  Clock::time_point now{};
  int opens = 0;
  bool serverAnswers = false;
  X11Reconnect<FakeLink> reconnect(
      std::make_shared<FakeLink>(),
      [&]() -> std::shared_ptr<FakeLink> {
        ++opens;
        return serverAnswers ? std::make_shared<FakeLink>() : nullptr;
      },
      [&] { return now; });
  const std::shared_ptr<FakeLink> first = reconnect.live();
  ASSERT_TRUE(first);
  EXPECT_EQ(reconnect.generation(), 1u);
  EXPECT_EQ(opens, 0) << "a live link is used as it is";

  first->lost = true;
  EXPECT_FALSE(reconnect.live()) << "no server yet";
  EXPECT_EQ(opens, 1) << "the first use after the loss tries at once";
  // The failed attempt was at 0 ms, so 999 ms is still inside the spacing although a server would
  // now answer; at exactly 1000 ms the next attempt is allowed.
  now += 999ms;
  serverAnswers = true;
  EXPECT_FALSE(reconnect.live());
  EXPECT_EQ(opens, 1) << "not again within the second";
  now += 1ms;
  const std::shared_ptr<FakeLink> second = reconnect.live();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(opens, 2);
  // The failed open did not count: the link handed in was generation 1 and this one is 2.
  EXPECT_EQ(reconnect.generation(), 2u);
  EXPECT_EQ(reconnect.live(), second);
  EXPECT_EQ(opens, 2);

  // A loss long after the last attempt is tried again at once.
  now += 10s;
  second->lost = true;
  ASSERT_TRUE(reconnect.live());
  EXPECT_EQ(opens, 3);
  EXPECT_EQ(reconnect.generation(), 3u);
}

TEST(X11ReconnectTest, VerifyThatANewServerOnTheSameDisplayIsReachedAfterTheOldOneWasKilled) {
  std::optional<testing::XvfbProcess> server(std::in_place);
  if (!server->started()) GTEST_SKIP() << "Xvfb is not available";
  const std::string name = server->name();
  const auto open = [name]() -> std::shared_ptr<X11Connection> {
    auto opened = X11Connection::open(name, "test");
    if (!opened) return nullptr;
    return std::move(opened).value();
  };
  // The first link is opened here, outside `live()`, so it does not start the spacing.
  X11Reconnect<> reconnect(open(), open);
  ASSERT_TRUE(reconnect.live());
  const int number = server->number();
  server->kill();
  {
    // The kill goes unnoticed until a call talks to the server, so `live()` still hands out the
    // old link. The scope releases this reference before the next `live()` drops its own.
    const std::shared_ptr<X11Connection> before = reconnect.live();
    ASSERT_TRUE(before);
    XSync(before->display(), False);  // meets the lost server
    EXPECT_TRUE(before->isLost());
  }
  EXPECT_FALSE(reconnect.live());
  server.emplace(number);
  ASSERT_TRUE(server->started());
  std::shared_ptr<X11Connection> again;
  // The refused attempt above started the one-second spacing, so the first rounds get nothing; 30
  // rounds of 100 ms leave about three seconds.
  for (int i = 0; i < 30 && !again; ++i) {
    again = reconnect.live();
    if (!again) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(again);
  EXPECT_EQ(reconnect.generation(), 2u);
  XSync(again->display(), False);
  EXPECT_FALSE(again->isLost());
}

}  // namespace
}  // namespace vesk::platform::x11
