/*
 * Stands in for the real session driver: what it is asked to do goes into a list of strings, and
 * its waits run on the executor's clock, so a test moves time by hand. Public fields choose the
 * outcome before a call and show what was seen after it. Entries for stopping, ending by the host
 * and audio carry the clock in milliseconds, so a test can check spacing as well as order.
 */
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/model/HostSessionDriver.h"
#include "core/runtime/Sleep.h"

namespace vesk::host::testing {

using namespace std::chrono_literals;

// A session driver that behaves like the session object on virtual time and records the order
// of what it was asked to do.
class ScriptedSessionDriver final : public HostSessionDriver {
 public:
  explicit ScriptedSessionDriver(runtime::Executor& executor) : executor_(executor) {}

  runtime::Task<runtime::Result<bool, HostSessionFailure>> prepareDisplay(std::function<bool()> isCurrent) override {
    calls.push_back("prepareDisplay");
    const runtime::SleepOutcome waited = co_await runtime::sleepFor(executor_, displayDelay);
    // Asked only after the wait, so a session that ended meanwhile gives a cancellation and not a
    // display answer.
    if (waited != runtime::SleepOutcome::elapsed || !isCurrent()) co_return runtime::fail(HostSessionFailure::cancellation());
    co_return hasDisplay;
  }
  runtime::Task<runtime::Result<void, HostSessionFailure>> start(HostSessionStart request) override {
    calls.push_back("start");
    // Sampled during the call, because the callbacks may be cleared by the time a test looks.
    hooksAtStart = static_cast<bool>(onConnectionState) && static_cast<bool>(onCompatibilityIssue);
    started.push_back(std::move(request));
    if (startFails) co_return runtime::fail(HostSessionFailure{HostSessionFailure::Kind::failed, "no peer connection"});
    co_return runtime::Result<void, HostSessionFailure>();
  }
  runtime::Task<void> stop() override {
    calls.push_back("stop@" + std::to_string(executor_.nowMicros() / 1000));
    stopping = true;
    // isStopping() stays true until the clock has moved 10 ms.
    co_await runtime::sleepFor(executor_, 10ms);
    stopping = false;
  }
  bool isStopping() const override { return stopping; }
  runtime::Task<void> disconnectByHost() override {
    calls.push_back("disconnectByHost@" + std::to_string(executor_.nowMicros() / 1000));
    co_await runtime::sleepFor(executor_, 150ms);
  }
  void setSystemAudioEnabled(bool enabled) override {
    calls.push_back(std::string("systemAudio=") + (enabled ? "on" : "off") + "@" +
                    std::to_string(executor_.nowMicros() / 1000));
  }

  std::chrono::microseconds displayDelay{0};
  bool hasDisplay = true;
  bool startFails = false;
  bool stopping = false;
  bool hooksAtStart = false;
  std::vector<std::string> calls;
  std::vector<HostSessionStart> started;

 private:
  runtime::Executor& executor_;
};

}  // namespace vesk::host::testing
