#include <gtest/gtest.h>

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
  SwitchableSessionDriver driver(first);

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

}  // namespace
}  // namespace vesk::host
