// The desktop's permission probe: what a look at the display means for the readiness findings.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Vesk_Desktop_Host/model/DesktopPermissionProbe.h"
#include "core/runtime/ManualExecutor.h"
#include "core/session/readiness/DoctorEngine.h"

namespace vesk::host {
namespace {

using platform::display::DesktopAccess;
using session::DoctorCheck;
using session::DoctorStatus;

class ScriptedDesktop final : public platform::display::DesktopAccessProbe {
 public:
  explicit ScriptedDesktop(DesktopAccess access) : access_(access) {}
  DesktopAccess probe() override {
    ++calls;
    return access_;
  }
  int calls = 0;

 private:
  DesktopAccess access_;
};

std::vector<std::pair<DoctorCheck, DoctorStatus>> findingsOf(const session::DoctorProbeSnapshot& snapshot) {
  std::vector<std::pair<DoctorCheck, DoctorStatus>> out;
  for (const auto& finding : session::DoctorEngine::evaluate(snapshot)) {
    if (finding.check != DoctorCheck::network) out.emplace_back(finding.check, finding.status);
  }
  return out;
}

TEST(DesktopPermissionProbeTest, VerifyThatAnUnusableDisplayTellsWhyASessionCannotStart) {
  const struct {
    const char* name;
    DesktopAccess access;
    std::vector<std::pair<DoctorCheck, DoctorStatus>> expected;
  } cases[] = {
      {"no X display",
       {false, 0, false, false},
       {{DoctorCheck::screenCapture, DoctorStatus::actionRequired},
        {DoctorCheck::accessibility, DoctorStatus::actionRequired},
        {DoctorCheck::activeDisplay, DoctorStatus::actionRequired}}},
      {"a display whose capture is blank",
       {true, 1, false, true},
       {{DoctorCheck::screenCapture, DoctorStatus::actionRequired},
        {DoctorCheck::accessibility, DoctorStatus::actionRequired}}},
      {"a display without monitors", {true, 0, false, true},
       {{DoctorCheck::screenCapture, DoctorStatus::actionRequired},
        {DoctorCheck::accessibility, DoctorStatus::actionRequired},
        {DoctorCheck::activeDisplay, DoctorStatus::actionRequired}}},
      {"the test event is refused", {true, 1, true, false}, {{DoctorCheck::accessibility, DoctorStatus::actionRequired}}},
      {"everything works", {true, 2, true, true}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto snapshot = DesktopPermissionProbe::snapshotFrom(c.access, false, true, true, true, true);
    EXPECT_EQ(findingsOf(snapshot), c.expected);
    EXPECT_EQ(snapshot.accessibilityPreflight, snapshot.screenCapturePreflight);
  }
}

TEST(DesktopPermissionProbeTest, VerifyThatTheLookRunsOnTheWorkerAndTheFlagsPassThrough) {
  runtime::ManualExecutor main;
  auto worker = std::make_unique<runtime::ManualExecutor>();
  runtime::ManualExecutor* workerQueue = worker.get();
  auto desktop = std::make_shared<ScriptedDesktop>(DesktopAccess{true, 1, true, true});
  DesktopPermissionProbe probe(std::move(worker), desktop, [] { return std::optional<bool>(true); },
                               [] { return false; });

  auto evaluation = probe.evaluate(true, false, true);
  std::optional<session::DoctorProbeSnapshot> result;
  auto waiter = [](runtime::Task<session::DoctorProbeSnapshot>& task,
                   std::optional<session::DoctorProbeSnapshot>& out) -> runtime::Task<void> {
    out = co_await task;
  }(evaluation, result);
  waiter.start(main);
  main.runUntilIdle();
  EXPECT_EQ(desktop->calls, 0) << "the look waits for the worker";
  EXPECT_FALSE(result);
  workerQueue->runUntilIdle();
  main.runUntilIdle();
  ASSERT_TRUE(result);
  EXPECT_EQ(desktop->calls, 1);
  EXPECT_TRUE(result->screenCapturePreflight && result->inputInjectionVerified && result->hasActiveDisplay);
  EXPECT_FALSE(result->hasJapaneseInputSource);
  EXPECT_EQ(result->isUsingBatteryPower, std::optional<bool>(true));
  EXPECT_TRUE(result->signalingReachable);
  EXPECT_FALSE(result->serviceAvailable);
  EXPECT_TRUE(result->versionCompatible);
  EXPECT_EQ(result->p2pReachable, std::nullopt);
  EXPECT_EQ(result->turnReachable, std::nullopt);
}

}  // namespace
}  // namespace vesk::host
