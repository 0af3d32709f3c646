// The desktop's permission probe: what a look at the display means for the readiness findings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/model/DesktopPermissionProbe.h"
#include "core/runtime/ManualExecutor.h"
#include "core/session/readiness/DoctorEngine.h"

namespace vesk::host {
namespace {

using platform::display::DesktopAccess;
using session::DoctorCheck;
using session::DoctorStatus;

// Returns a fixed answer and counts how often it was asked, so a test can tell when and how many
// times the display was looked at.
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

// Reduces a snapshot to its findings' check and status, in the engine's order, which the expected
// lists must follow. Network findings are left out because the tables describe only the desktop.
std::vector<std::pair<DoctorCheck, DoctorStatus>> findingsOf(const session::DoctorProbeSnapshot& snapshot) {
  std::vector<std::pair<DoctorCheck, DoctorStatus>> out;
  for (const auto& finding : session::DoctorEngine::evaluate(snapshot)) {
    if (finding.check != DoctorCheck::network) out.emplace_back(finding.check, finding.status);
  }
  return out;
}

TEST(DesktopPermissionProbeTest, VerifyThatAnUnusableDisplayTellsWhyASessionCannotStart) {
  // The access values stand in order for a reachable display, the number of monitors, a usable
  // test capture and an accepted test event. For example, {true, 0, false, true} is a reachable
  // display without monitors, which adds the active display finding to the other two.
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
    // The accessibility bus argument is left at its default, which raises no finding: the last row
    // expects an empty list.
    const auto snapshot = DesktopPermissionProbe::snapshotFrom(c.access, false, true, true, true, true);
    EXPECT_EQ(findingsOf(snapshot), c.expected);
    // Accessibility follows the capture result, not the test event. In the blank capture row the
    // event is accepted, yet accessibility still needs action because the capture failed.
    EXPECT_EQ(snapshot.accessibilityPreflight, snapshot.screenCapturePreflight);
  }
}

// Verify that each way the desktop can fail gives its own finding, whose text names what the
// owner of this desktop can do about that failure and not about another.
TEST(DesktopPermissionProbeTest, VerifyThatEachDesktopFailureSaysWhatToDo) {
  // Each phrase marks the advice for one failure: the DISPLAY variable, a locked screen, the XTEST
  // extension and the accessibility bus. They are matched as plain substrings, so a reworded
  // finding text must keep its phrase and avoid the other three.
  const char* const kNoDisplay = "環境変数DISPLAY";
  const char* const kBlank = "画面がロックされていないか";
  const char* const kRefused = "XTEST拡張";
  const char* const kNoBus = "AT-SPI";
  const struct {
    const char* name;
    DesktopAccess access;
    bool hasAccessibilityBus;
    std::vector<std::pair<DoctorCheck, DoctorStatus>> expected;  // besides the display finding
    std::vector<const char*> said;                               // in the details, in order
  } cases[] = {
      {"no X display",
       {false, 0, false, false},
       true,
       {{DoctorCheck::screenCapture, DoctorStatus::actionRequired},
        {DoctorCheck::accessibility, DoctorStatus::actionRequired}},
       {kNoDisplay, kNoDisplay}},
      {"a blank test capture",
       {true, 1, false, true},
       true,
       {{DoctorCheck::screenCapture, DoctorStatus::actionRequired},
        {DoctorCheck::accessibility, DoctorStatus::actionRequired}},
       {kBlank, kRefused}},
      {"a refused test event",
       {true, 1, true, false},
       true,
       {{DoctorCheck::accessibility, DoctorStatus::actionRequired}},
       {kRefused}},
      {"no accessibility bus",
       {true, 1, true, true},
       false,
       {{DoctorCheck::accessibility, DoctorStatus::warning}},
       {kNoBus}},
      {"a refused test event without an accessibility bus: the blocking failure is told",
       {true, 1, true, false},
       false,
       {{DoctorCheck::accessibility, DoctorStatus::actionRequired}},
       {kRefused}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bus flag matters only where nothing worse is wrong: alone, a missing bus gives a
    // warning, but with a refused test event the row expects the blocking finding and its text
    // instead.
    const auto snapshot =
        DesktopPermissionProbe::snapshotFrom(c.access, false, true, true, true, true, c.hasAccessibilityBus);
    std::vector<std::pair<DoctorCheck, DoctorStatus>> found;
    std::vector<std::string> details;
    for (const auto& finding : session::DoctorEngine::evaluate(snapshot)) {
      // Without a display there are no monitors either, so that row would also give an active
      // display finding; it is skipped here, as the row's expected list names only the other two.
      if (finding.check == DoctorCheck::network || finding.check == DoctorCheck::activeDisplay) continue;
      found.emplace_back(finding.check, finding.status);
      details.push_back(finding.detail);
    }
    EXPECT_EQ(found, c.expected);
    // Stops the test on a mismatch, because the loop below uses the index of a detail to read the
    // expected phrases.
    ASSERT_EQ(details.size(), c.said.size());
    for (std::size_t i = 0; i < details.size(); ++i) {
      for (const char* phrase : {kNoDisplay, kBlank, kRefused, kNoBus}) {
        // Compares the text, not the pointers. Every detail is checked against all four phrases:
        // for the blank capture, the first must contain the lock phrase and the second the XTEST
        // phrase, and neither may contain any other.
        const bool meant = std::string(phrase) == c.said[i];
        EXPECT_EQ(details[i].find(phrase) != std::string::npos, meant) << phrase << " in " << details[i];
      }
    }
  }
}

TEST(DesktopPermissionProbeTest, VerifyThatTheLookRunsOnTheWorkerAndTheFlagsPassThrough) {
  // Two separate manual queues make the thread change visible: work posted to one does not run
  // while only the other is driven.
  runtime::ManualExecutor main;
  auto worker = std::make_unique<runtime::ManualExecutor>();
  // The probe takes ownership of the worker, so this plain pointer is the test's way to drive it
  // and is valid only while the probe lives.
  runtime::ManualExecutor* workerQueue = worker.get();
  auto desktop = std::make_shared<ScriptedDesktop>(DesktopAccess{true, 1, true, true});
  std::vector<bool> busAskedOnWorker;
  DesktopPermissionProbe probe(
      std::move(worker), desktop, [] { return std::optional<bool>(true); }, [] { return false; },
      [&] {
        // Notes whether the display had been looked at exactly once when the bus was asked, which
        // fixes the order: display first, then bus. Returning false reports the bus as missing.
        busAskedOnWorker.push_back(desktop->calls == 1);
        return false;
      });

  // The three flags are signaling, service and version; the middle one is false so that a mix-up
  // between them would show in the result.
  auto evaluation = probe.evaluate(true, false, true);
  std::optional<session::DoctorProbeSnapshot> result;
  // The coroutine gets its variables as reference parameters, not captures: the lambda object is
  // gone after this statement, while the coroutine runs later and would find its captures
  // destroyed. The locals it refers to outlive it.
  auto waiter = [](runtime::Task<session::DoctorProbeSnapshot>& task,
                   std::optional<session::DoctorProbeSnapshot>& out) -> runtime::Task<void> {
    out = co_await task;
  }(evaluation, result);
  waiter.start(main);
  // Only the main queue runs here, so the evaluation gets as far as handing its work to the worker
  // and no further.
  main.runUntilIdle();
  EXPECT_EQ(desktop->calls, 0) << "the look waits for the worker";
  EXPECT_TRUE(busAskedOnWorker.empty()) << "the bus is asked on the worker";
  EXPECT_FALSE(result);
  workerQueue->runUntilIdle();
  // The worker's result still has to return to the main queue; without this second run the waiter
  // would not resume and the result would stay empty.
  main.runUntilIdle();
  // Asserted because the lines below dereference the result.
  ASSERT_TRUE(result);
  EXPECT_EQ(desktop->calls, 1);
  EXPECT_EQ(busAskedOnWorker, std::vector<bool>{true});
  EXPECT_TRUE(result->accessibilityBusMissing);
  EXPECT_FALSE(result->displayUnreachable);
  EXPECT_TRUE(result->screenCapturePreflight && result->inputInjectionVerified && result->hasActiveDisplay);
  // The input source callback returned false and the battery callback true, so each answer must
  // reach its own field.
  EXPECT_FALSE(result->hasJapaneseInputSource);
  EXPECT_EQ(result->isUsingBatteryPower, std::optional<bool>(true));
  EXPECT_TRUE(result->signalingReachable);
  EXPECT_FALSE(result->serviceAvailable);
  EXPECT_TRUE(result->versionCompatible);
  // Nothing passed to the probe tells about these two routes, so they stay unknown instead of
  // being reported as unreachable.
  EXPECT_EQ(result->p2pReachable, std::nullopt);
  EXPECT_EQ(result->turnReachable, std::nullopt);
}

}  // namespace
}  // namespace vesk::host
