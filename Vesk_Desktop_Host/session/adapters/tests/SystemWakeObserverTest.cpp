#include "Vesk_Desktop_Host/session/adapters/SystemWakeObserver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system/FakeSystemEventSource.h"

namespace vesk::host {
namespace {

using platform::system::FakeSystemEventSource;
using platform::system::SystemError;
using platform::system::SystemEvent;

class SystemWakeObserverTest : public ::testing::Test {
 protected:
  SystemWakeObserverTest() {
    auto made = std::make_unique<FakeSystemEventSource>();
    source = made.get();
    observer = std::make_unique<SystemWakeObserver>(std::move(made));
  }
  SessionWakeObserver::Handler recorder() {
    return [this](std::string event) { events.push_back(std::move(event)); };
  }

  FakeSystemEventSource* source = nullptr;
  std::unique_ptr<SystemWakeObserver> observer;
  std::vector<std::string> events;
};

// Verify that wakes and the session becoming active reach the session by name, the screens
// waking does not, and that between sessions nothing does while the source is asked only once.
TEST_F(SystemWakeObserverTest, PassesOnWakesWhileASessionListens) {
  ASSERT_TRUE(observer->start(recorder()).ok());
  source->post(SystemEvent::didWake);
  source->post(SystemEvent::screensDidWake);
  source->post(SystemEvent::sessionDidBecomeActive);
  EXPECT_EQ(events, (std::vector<std::string>{"didWake", "sessionDidBecomeActive"}));

  observer->stop();
  source->post(SystemEvent::didWake);
  EXPECT_EQ(events.size(), 2u);
  ASSERT_TRUE(observer->start(recorder()).ok());
  source->post(SystemEvent::didWake);
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(source->startCount(), 1);
}

// Verify that a machine without the facility is not asked again, and that another failure is.
TEST_F(SystemWakeObserverTest, AMissingFacilityIsToldAtEveryStartAFailureTriedAgain) {
  source->failStartWith(SystemError{SystemError::Kind::failed, "logind did not answer"});
  auto started = observer->start(recorder());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "logind did not answer");
  EXPECT_TRUE(observer->start(recorder()).ok());
  EXPECT_EQ(source->startCount(), 2);

  auto missing = std::make_unique<FakeSystemEventSource>();
  FakeSystemEventSource* missingSource = missing.get();
  missingSource->failStartWith(SystemError{SystemError::Kind::unavailable, "no system bus"});
  SystemWakeObserver unavailable(std::move(missing));
  for (int i = 0; i < 2; ++i) {
    auto refused = unavailable.start(recorder());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "no system bus");
  }
  EXPECT_EQ(missingSource->startCount(), 1);
}

}  // namespace
}  // namespace vesk::host
