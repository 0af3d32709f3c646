#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/app/SwitchableSessionDriver.h"
#include "Vesk_Desktop_Host/model/tests/ScriptedSessionDriver.h"
#include "core/runtime/ManualExecutor.h"

namespace vesk::host {
namespace {

using testing::ScriptedSessionDriver;

// Runs one session's steps on `driver`, switching it to `next` (when given) between the
// display's preparation and the start, as a stack made while a session is set up does.
runtime::Task<void> runSession(SwitchableSessionDriver& driver, HostSessionDriver* next) {
  runtime::Task<runtime::Result<bool, HostSessionFailure>> preparing = driver.prepareDisplay([] { return true; });
  const runtime::Result<bool, HostSessionFailure> prepared = co_await preparing;
  EXPECT_TRUE(prepared.ok());
  if (next) driver.use(*next);
  runtime::Task<runtime::Result<void, HostSessionFailure>> starting = driver.start(HostSessionStart{});
  const runtime::Result<void, HostSessionFailure> started = co_await starting;
  EXPECT_TRUE(started.ok());
  runtime::Task<void> telling = driver.disconnectByHost();
  co_await telling;
  runtime::Task<void> stopping = driver.stop();
  co_await stopping;
}

// Verify that a session stays with the driver that prepared its display when another driver
// comes into use halfway, and that the next session runs wholly on the new driver.
TEST(SwitchableSessionDriverTest, ASessionKeepsTheDriverThatPreparedItsDisplay) {
  runtime::ManualExecutor executor;
  ScriptedSessionDriver first(executor);
  ScriptedSessionDriver second(executor);
  SwitchableSessionDriver driver(first, executor);

  runtime::Task<void> one = runSession(driver, &second);
  one.start(executor);
  executor.runAll();
  ASSERT_TRUE(one.done());
  runtime::Task<void> two = runSession(driver, nullptr);
  two.start(executor);
  executor.runAll();
  ASSERT_TRUE(two.done());

  const std::vector<std::string> wholeSession = {"prepareDisplay", "start", "disconnectByHost@", "stop@"};
  const auto withoutTimes = [](std::vector<std::string> calls) {
    for (std::string& call : calls) call = call.substr(0, call.find('@') == std::string::npos ? call.size()
                                                                                               : call.find('@') + 1);
    return calls;
  };
  EXPECT_EQ(withoutTimes(first.calls), wholeSession);
  EXPECT_EQ(withoutTimes(second.calls), wholeSession);
}

// One preparation's outcome: none while it waits.
runtime::Task<void> prepare(SwitchableSessionDriver& driver, std::function<bool()> isCurrent,
                            std::optional<runtime::Result<bool, HostSessionFailure>>& outcome) {
  runtime::Task<runtime::Result<bool, HostSessionFailure>> preparing = driver.prepareDisplay(std::move(isCurrent));
  outcome = co_await preparing;
}

// Verify that a display preparation that comes while the next driver is being made waits for the
// making, and then goes on with the driver in use: the new one when it was made, the first one
// (here: a driver without a display) when the making failed or outlasted the wait, and neither
// when the start was overtaken meanwhile.
TEST(SwitchableSessionDriverTest, APreparationDuringAMakingWaitsForItsEndWithinTheBound) {
  using namespace std::chrono_literals;
  enum class End { made, failed, outlasted, overtaken, cancelled };
  const struct {
    const char* name;
    End end;
    std::chrono::microseconds endsAfter;
    // What the preparation answers: none is a cancellation.
    std::optional<bool> display;
    const char* preparedBy;  // "first", "second" or ""
  } cases[] = {
      {"made after 5 s", End::made, 5s, true, "second"},
      {"made just within the wait", End::made, SwitchableSessionDriver::kMakingWait - 1ms, true, "second"},
      {"the making failed", End::failed, 3s, false, "first"},
      {"the making outlasted the wait", End::outlasted, SwitchableSessionDriver::kMakingWait, false, "first"},
      {"the start was overtaken", End::overtaken, 2s, std::nullopt, ""},
      {"the task was cancelled", End::cancelled, 2s, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::ManualExecutor executor;
    ScriptedSessionDriver first(executor);
    first.hasDisplay = false;
    ScriptedSessionDriver second(executor);
    SwitchableSessionDriver driver(first, executor);
    driver.beginMaking();
    bool current = true;
    std::optional<runtime::Result<bool, HostSessionFailure>> outcome;
    runtime::Task<void> task = prepare(driver, [&current] { return current; }, outcome);
    task.start(executor);
    executor.runUntilIdle();
    executor.advance(c.endsAfter - 1ms);
    EXPECT_FALSE(outcome.has_value()) << "answered before the making ended";
    EXPECT_TRUE(first.calls.empty() && second.calls.empty());
    switch (c.end) {
      case End::made:
        executor.advance(1ms);
        driver.use(second);
        driver.endMaking();
        break;
      case End::failed:
        executor.advance(1ms);
        driver.endMaking();
        break;
      case End::outlasted:
        executor.advance(1ms);
        break;
      case End::overtaken:
        current = false;
        executor.advance(1ms);
        driver.endMaking();
        break;
      case End::cancelled:
        task.cancel();
        break;
    }
    executor.runUntilIdle();
    ASSERT_TRUE(outcome.has_value());
    if (c.display) {
      ASSERT_TRUE(outcome->ok());
      EXPECT_EQ(**outcome, *c.display);
    } else {
      ASSERT_FALSE(outcome->ok());
      EXPECT_TRUE(outcome->error().isCancellation());
    }
    EXPECT_EQ(first.calls, std::string(c.preparedBy) == "first" ? std::vector<std::string>{"prepareDisplay"}
                                                                 : std::vector<std::string>{});
    EXPECT_EQ(second.calls, std::string(c.preparedBy) == "second" ? std::vector<std::string>{"prepareDisplay"}
                                                                   : std::vector<std::string>{});
    // A making that ends after the wait gave up changes nothing for that session.
    driver.endMaking();
    executor.runAll();
    EXPECT_EQ(first.calls.size() + second.calls.size(), std::string(c.preparedBy).empty() ? 0u : 1u);
  }
}

// Verify that without a making the preparation goes straight to the driver in use, and that a
// making that begins again (a display that came back) holds the next session as the first did.
TEST(SwitchableSessionDriverTest, OnlyAPreparationDuringAMakingWaits) {
  using namespace std::chrono_literals;
  runtime::ManualExecutor executor;
  ScriptedSessionDriver first(executor);
  first.hasDisplay = false;
  ScriptedSessionDriver second(executor);
  SwitchableSessionDriver driver(first, executor);
  std::optional<runtime::Result<bool, HostSessionFailure>> outcome;
  runtime::Task<void> straight = prepare(driver, [] { return true; }, outcome);
  straight.start(executor);
  executor.runUntilIdle();
  ASSERT_TRUE(outcome.has_value() && outcome->ok());
  EXPECT_FALSE(**outcome);

  driver.beginMaking();
  outcome.reset();
  runtime::Task<void> held = prepare(driver, [] { return true; }, outcome);
  held.start(executor);
  executor.advance(10s);
  EXPECT_FALSE(outcome.has_value());
  driver.use(second);
  driver.endMaking();
  EXPECT_FALSE(driver.isMaking());
  executor.runUntilIdle();
  ASSERT_TRUE(outcome.has_value() && outcome->ok());
  EXPECT_TRUE(**outcome);
  EXPECT_EQ(second.calls, std::vector<std::string>{"prepareDisplay"});
}

// Verify over long seeded random sequences of makings that begin, end with a driver or without one,
// preparations that come, are overtaken or cancelled, and time that passes, that every preparation
// answers exactly when its wait ends (at once without a making; else at the making's end, the
// bound or its cancellation, whichever comes first), on the driver in use then, and that no driver
// is asked twice or by a preparation that was cancelled.
// VESK_SWITCHABLE_SEED replays one seed.
TEST(SwitchableSessionDriverTest, RandomMakingsAndPreparationsNeverAnswerEarlyLateOrOnAStaleDriver) {
  using namespace std::chrono_literals;
  std::vector<unsigned> seeds;
  if (const char* one = std::getenv("VESK_SWITCHABLE_SEED")) {
    seeds.push_back(static_cast<unsigned>(std::strtoul(one, nullptr, 10)));
  } else {
    for (unsigned seed = 1; seed <= 200; ++seed) seeds.push_back(seed);
  }
  for (const unsigned seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    runtime::ManualExecutor executor;
    std::vector<std::unique_ptr<ScriptedSessionDriver>> drivers;
    drivers.push_back(std::make_unique<ScriptedSessionDriver>(executor));
    SwitchableSessionDriver driver(*drivers.front(), executor);
    std::size_t inUse = 0;
    // The preparation in flight: its task, when its wait ends at the latest, and what it answered.
    std::optional<runtime::Task<void>> task;
    std::optional<runtime::Result<bool, HostSessionFailure>> outcome;
    std::optional<runtime::Micros> boundAt;
    bool current = true;
    const auto asked = [&drivers] {
      std::size_t total = 0;
      for (const auto& each : drivers) total += each->calls.size();
      return total;
    };
    std::size_t askedBefore = 0;
    // Checks a preparation that must have answered now on `expected` (none: a cancellation).
    const auto answered = [&](std::optional<std::size_t> expected, int step) {
      ASSERT_TRUE(outcome.has_value()) << "step " << step << ": no answer";
      if (expected) {
        ASSERT_TRUE(outcome->ok()) << "step " << step;
        EXPECT_EQ(asked(), askedBefore + 1) << "step " << step;
        EXPECT_EQ(drivers[*expected]->calls.back(), "prepareDisplay") << "step " << step;
      } else {
        ASSERT_FALSE(outcome->ok()) << "step " << step;
        EXPECT_TRUE(outcome->error().isCancellation()) << "step " << step;
        EXPECT_EQ(asked(), askedBefore) << "step " << step << ": a cancelled preparation asked a driver";
      }
      task.reset();
      outcome.reset();
      boundAt.reset();
    };
    for (int step = 0; step < 400 && !::testing::Test::HasFailure(); ++step) {
      const int what = static_cast<int>(random() % 7);
      if (what == 0 && !driver.isMaking()) {
        driver.beginMaking();
      } else if (what == 1 && driver.isMaking()) {
        const bool made = random() % 2 == 0;
        if (made) {
          drivers.push_back(std::make_unique<ScriptedSessionDriver>(executor));
          inUse = drivers.size() - 1;
          driver.use(*drivers.back());
        }
        driver.endMaking();
        executor.runUntilIdle();
        if (task) answered(current ? std::optional<std::size_t>(inUse) : std::nullopt, step);
      } else if (what == 2 && !task) {
        current = true;
        askedBefore = asked();
        const bool waits = driver.isMaking();
        task.emplace(prepare(driver, [&current] { return current; }, outcome));
        task->start(executor);
        executor.runUntilIdle();
        if (waits) {
          EXPECT_FALSE(outcome.has_value()) << "step " << step << ": answered during the making";
          boundAt = executor.nowMicros() + runtime::toMicros(SwitchableSessionDriver::kMakingWait);
        } else {
          answered(inUse, step);
        }
      } else if (what == 3 && task) {
        current = false;  // the start is overtaken; the preparation answers when its wait ends
      } else if (what == 4 && task) {
        task->cancel();
        executor.runUntilIdle();
        answered(std::nullopt, step);
      } else {
        const auto by = std::chrono::milliseconds(random() % 9000);
        const runtime::Micros to = executor.nowMicros() + runtime::toMicros(by);
        if (task && boundAt && *boundAt <= to) {
          executor.advance(std::chrono::microseconds(static_cast<std::int64_t>(*boundAt - executor.nowMicros() - 1)));
          EXPECT_FALSE(outcome.has_value()) << "step " << step << ": answered before the bound";
          executor.advance(std::chrono::microseconds(static_cast<std::int64_t>(to - executor.nowMicros())));
          answered(current ? std::optional<std::size_t>(inUse) : std::nullopt, step);
        } else {
          executor.advance(std::chrono::microseconds(static_cast<std::int64_t>(to - executor.nowMicros())));
          if (task) {
            EXPECT_FALSE(outcome.has_value()) << "step " << step << ": answered during the making";
          }
        }
      }
    }
    if (::testing::Test::HasFailure()) {
      std::printf("SwitchableSessionDriverTest: seed %u failed (VESK_SWITCHABLE_SEED=%u replays it)\n", seed, seed);
      return;
    }
  }
}

}  // namespace
}  // namespace vesk::host
