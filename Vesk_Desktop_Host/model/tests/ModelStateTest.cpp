// The model's state: phases, build number, initial values, busy state and change notification.
#include <gtest/gtest.h>

#include <limits>

#include "Vesk_Desktop_Host/model/BuildNumber.h"
#include "Vesk_Desktop_Host/model/HostAppPhase.h"
#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"
#include "vesk/BuildInfo.h"

namespace vesk::host::testing {
namespace {

using runtime::PropertyValue;
using session::DoctorCheck;
using session::DoctorFinding;
using session::DoctorStatus;

// Round-trips each phase through its text, then tries near misses. Another case, a trailing space,
// the empty string and snake case must all give nullopt, so the parser may neither fold case nor
// trim.
TEST(HostAppPhaseTest, OnlyTheExactCaseNamesMakeAPhase) {
  for (const HostAppPhase phase : kAllHostAppPhases) {
    SCOPED_TRACE(std::string(rawValue(phase)));
    EXPECT_EQ(hostAppPhaseFromRawValue(rawValue(phase)), phase);
  }
  EXPECT_EQ(rawValue(HostAppPhase::actionRequired), "actionRequired");
  for (const char* text : {"Ready", "READY", "ready ", "", "action_required"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(hostAppPhaseFromRawValue(text), std::nullopt);
  }
}

// Anything that is not a whole signed 64-bit decimal gives 0 instead of an error, so a missing
// value and a malformed one look the same to the caller. Text has to match to its last character:
// "1.2" gives 0, not 1. One leading sign is accepted, plus included, which std::from_chars alone
// would refuse. A value of another kind is not converted either: 7.5 is not cut to 7 and true does
// not become 1.
TEST(BuildNumberTest, BundleValuesTable) {
  struct Case {
    const char* name;
    std::optional<PropertyValue> value;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"text 42", PropertyValue("42"), 42},
      {"text +12", PropertyValue("+12"), 12},
      {"text -3", PropertyValue("-3"), -3},
      {"text 007", PropertyValue("007"), 7},
      {"largest", PropertyValue("9223372036854775807"), std::numeric_limits<std::int64_t>::max()},
      {"smallest", PropertyValue("-9223372036854775808"), std::numeric_limits<std::int64_t>::min()},
      {"too large", PropertyValue("9223372036854775808"), 0},
      {"empty", PropertyValue(""), 0},
      {"dot", PropertyValue("1.2"), 0},
      {"lone plus", PropertyValue("+"), 0},
      {"lone minus", PropertyValue("-"), 0},
      {"leading space", PropertyValue(" 42"), 0},
      {"trailing space", PropertyValue("42 "), 0},
      {"two signs", PropertyValue("+-4"), 0},
      {"number 7", PropertyValue(7), 7},
      {"floating point", PropertyValue(7.5), 0},
      {"boolean", PropertyValue(true), 0},
      {"missing", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(buildNumberFromBundleValue(c.value), c.expected);
  }
}

// The lower bound matters because 0 is what buildNumberFromBundleValue() gives for an unusable
// value; a real build must not look like one.
TEST(BuildNumberTest, CurrentBuildNumberIsTheBuildsOwnAndAtLeastOne) {
  EXPECT_EQ(currentBuildNumber(), build::kBuildNumber);
  EXPECT_GE(currentBuildNumber(), 1);
}

// The observer captures this and is not removed again, so the fixture must outlive every later
// change to that model. Changes made before record() is called are not in the list.
class ModelStateTest : public ModelFixture {
 protected:
  // Records every notification.
  void record(HostAppModel& model) {
    model.observation().addObserver([this](HostAppProperty property) { changes_.push_back(property); });
  }
  // Counts one property's entries, so that a test can check it without caring about notifications
  // for others.
  std::size_t changesOf(HostAppProperty property) const {
    return static_cast<std::size_t>(std::count(changes_.begin(), changes_.end(), property));
  }
  std::vector<HostAppProperty> changes_;
};

// No executor step is run in this test, so the values checked are those from construction, before
// the start-up work can change them.
TEST_F(ModelStateTest, AFreshModelIsCheckingWithOnlyTheCheckingFlagBusy) {
  HostAppModel& model = makeModel();
  EXPECT_EQ(model.phase.get(), Phase::checking);
  EXPECT_TRUE(model.findings.get().empty());
  EXPECT_TRUE(model.sessionsEnabled.get());
  EXPECT_EQ(model.minimumPadBuild.get(), 1);
  EXPECT_TRUE(model.presenceNetworkAvailable.get());
  EXPECT_FALSE(model.hasObservedPresencePath.get());
  EXPECT_FALSE(model.isPaired.get());
  EXPECT_FALSE(model.keepsMacAwake.get());
  EXPECT_EQ(model.tokenRefreshRetryCount.get(), 0);
  EXPECT_EQ(model.doctorRuns.get().generation(), 0u);
  EXPECT_EQ(model.authenticationGeneration().current(), 0u);
  EXPECT_FALSE(model.authenticationGeneration().isTransitioning());
  EXPECT_FALSE(model.hasActiveSession());
  // The identity is read by the start-up task, off the main thread: the constructor never
  // touches the store.
  EXPECT_EQ(model.identity.get(), nullptr);
  EXPECT_TRUE(secrets_.calls().empty());
  // The two tasks are started but have not run a step.
  EXPECT_TRUE(model.startupTask());
  EXPECT_TRUE(model.updatePolicyTask());
  EXPECT_FALSE(model.startupTask().done());

  // Comparing the whole struct, not just one flag, makes the test fail if any other busy flag is
  // set too.
  HostBusyState expected;
  expected.isCheckingOrRecovering = true;
  EXPECT_EQ(model.busyState(), expected);
  EXPECT_TRUE(model.busyState().isBusy());
}

TEST_F(ModelStateTest, KeepAwakeComesFromTheUserDefaults) {
  // The default must be stored before makeModel(), because the value is read right after
  // construction with no later reload.
  ASSERT_TRUE(defaults_.set(std::string(HostAppModel::kKeepMacAwakeKey), PropertyValue(true)));
  EXPECT_TRUE(makeModel().keepsMacAwake.get());
}

// An integer 1 under the key is not converted to true; the property keeps the false that a fresh
// model has.
TEST_F(ModelStateTest, AKeepAwakeDefaultOfAnotherKindReadsAsFalse) {
  ASSERT_TRUE(defaults_.set(std::string(HostAppModel::kKeepMacAwakeKey), PropertyValue(1)));
  EXPECT_FALSE(makeModel().keepsMacAwake.get());
}

TEST_F(ModelStateTest, AnIdentityThatCannotBeMadeLeavesNone) {
  secrets_.setUnavailable(platform::secrets::kSecretNotAvailable);
  EXPECT_EQ(makeModel().identity.get(), nullptr);
  secrets_.clearUnavailable();
}

// Sets properties directly and asks busyState() again after each one, so the answer has to follow
// the current values. In the loop no other busy source is set, which is why isBusy() must equal
// the phase's own flag.
TEST_F(ModelStateTest, BusyStateFollowsThePhase) {
  HostAppModel& model = makeModel();
  const struct {
    Phase phase;
    bool checkingOrRecovering;
  } cases[] = {{Phase::checking, true},
               {Phase::recovering, true},
               {Phase::actionRequired, false},
               {Phase::ready, false},
               {Phase::connected, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.phase)));
    model.phase.set(c.phase);
    EXPECT_EQ(model.busyState().isCheckingOrRecovering, c.checkingOrRecovering);
    EXPECT_EQ(model.busyState().isBusy(), c.checkingOrRecovering);
  }
  // Claiming a pairing and updating the registration feed the same flag. Each is cleared before
  // the next is set, or the second check would pass on account of the first.
  model.phase.set(Phase::ready);
  model.isClaimingPairing.set(true);
  EXPECT_TRUE(model.busyState().isRegistrationBusy);
  model.isClaimingPairing.set(false);
  model.isUpdatingRegistration.set(true);
  EXPECT_TRUE(model.busyState().isRegistrationBusy);
  model.isUpdatingRegistration.set(false);
  model.activeSessionID.set(runtime::Uuid::parse("0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36"));
  EXPECT_TRUE(model.busyState().hasActiveSession);
  // With the session cleared and the phase ready, isBusy() below can be true only because of the
  // shutdown.
  model.activeSessionID.set(std::nullopt);
  model.isShuttingDown.set(true);
  EXPECT_TRUE(model.busyState().isShuttingDown);
  EXPECT_TRUE(model.busyState().isBusy());
}

// Setting a property to a value equal to its current one must not call observers. The first six
// sets repeat the fresh model's values, some of them with newly built objects, so equality is
// judged by value.
TEST_F(ModelStateTest, AnEqualAssignmentDoesNotNotify) {
  HostAppModel& model = makeModel();
  record(model);

  model.isPaired.set(false);
  model.pairingError.set(std::nullopt);
  model.findings.set({});
  model.phase.set(Phase::checking);
  model.fusionFeatures.set(media::FusionFeatures());
  model.doctorRuns.set(session::DoctorRunAuthority(0));
  // Task handles are compared as well: going from none to the start-up task is a change, setting
  // the same handle again is not. The total of 1 also shows that the six sets above were silent.
  const TaskHandle startup = model.startupTask();
  model.sessionTeardownTask.set(startup);
  const std::size_t afterFirst = changes_.size();
  model.sessionTeardownTask.set(startup);  // the same task again
  EXPECT_EQ(changes_.size(), afterFirst);
  EXPECT_EQ(afterFirst, 1u);  // only none -> the task
  model.sessionTeardownTask.set({});

  const DoctorFinding finding{DoctorCheck::power, DoctorStatus::warning, "t", "d", session::DoctorAction::none()};
  model.findings.set({finding});
  // Drops the notifications from clearing the task and from the first findings set, so that only
  // the repeated set is measured.
  changes_.clear();
  model.findings.set({finding});  // equal element by element
  EXPECT_TRUE(changes_.empty());

  model.isPaired.set(true);
  model.pairingError.set(std::string("x"));
  model.pairingError.set(std::string("x"));
  // pairingError was set twice: nullopt to "x" counts and "x" to "x" does not, so the count is 1.
  EXPECT_EQ(changesOf(HostAppProperty::isPaired), 1u);
  EXPECT_EQ(changesOf(HostAppProperty::pairingError), 1u);
}

// Unlike set(), mutate() notifies without comparing before and after. The erase works on an empty
// list and still counts. Comparing the exact vector checks both one notification per call and
// their order.
TEST_F(ModelStateTest, AnInPlaceChangeAlwaysNotifies) {
  HostAppModel& model = makeModel();
  record(model);
  // Removing findings of a kind that is not there still notifies.
  model.findings.mutate([](std::vector<DoctorFinding>& list) {
    std::erase_if(list, [](const DoctorFinding& f) { return f.check == DoctorCheck::version; });
  });
  model.tokenRefreshRetryCount.mutate([](std::int64_t& n) { ++n; });
  model.doctorRuns.mutate([](session::DoctorRunAuthority& runs) { runs.begin(); });
  EXPECT_EQ(changes_, (std::vector<HostAppProperty>{HostAppProperty::findings, HostAppProperty::tokenRefreshRetryCount,
                                                    HostAppProperty::doctorRuns}));
  EXPECT_EQ(model.tokenRefreshRetryCount.get(), 1);
}

// track() runs its first function, notes which properties are read in it, and calls the second
// function at the first real change to one of them. After that the tracking is spent.
TEST_F(ModelStateTest, TrackingCallsBackOnceForThePropertiesThatWereRead) {
  HostAppModel& model = makeModel();
  int refreshes = 0;
  // The values are discarded on purpose: the reads themselves are what registers phase and
  // isPaired.
  model.observation().track([&] { (void)model.phase.get(); (void)model.isPaired.get(); }, [&] { ++refreshes; });

  model.sessionsEnabled.set(false);  // not read: no refresh
  model.phase.set(Phase::checking);  // equal: no refresh
  EXPECT_EQ(refreshes, 0);
  model.phase.set(Phase::ready);
  EXPECT_EQ(refreshes, 1);
  model.isPaired.set(true);  // the tracking has fired; the view tracks again when it renders
  EXPECT_EQ(refreshes, 1);

  // A read with nothing observed registers nothing.
  model.observation().track([] {}, [&] { ++refreshes; });
  // The phase was ready, so this is a real change. The count stays at 1 because the empty read
  // function registered nothing and the earlier tracking has already fired.
  model.phase.set(Phase::checking);
  EXPECT_EQ(refreshes, 1);
}

// The observer removes itself from inside its own call, so the registry must cope with its list
// changing while it is notifying.
TEST_F(ModelStateTest, AnObserverRemovedWhileNotifiedIsNotCalledAgain) {
  HostAppModel& model = makeModel();
  int calls = 0;
  // Declared before the lambda and captured by reference, because addObserver() returns the id
  // only after the lambda exists. It is filled in before the first set() below can trigger the
  // call.
  ObservationRegistry::ObserverID id = 0;
  id = model.observation().addObserver([&](HostAppProperty) {
    ++calls;
    model.observation().removeObserver(id);
  });
  // Both sets are real changes, false to true and back, so an observer still registered would
  // bring the count to 2.
  model.isPaired.set(true);
  model.isPaired.set(false);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(propertyName(HostAppProperty::isPaired), "isPaired");
  EXPECT_EQ(propertyName(HostAppProperty::sessionTeardownTask), "sessionTeardownTask");
}

}  // namespace
}  // namespace vesk::host::testing
