// The configuration refresh and the update-policy loop.
#include <gtest/gtest.h>

#include <QJsonObject>

#include "Vesk_Desktop_Host/model/BuildNumber.h"
#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"

namespace vesk::host::testing {
namespace {

using namespace std::chrono_literals;
using fakecloud::FakeCloudReply;
using session::DoctorCheck;
using session::DoctorStatus;

// Keys in extra replace the defaults, because insert() overwrites an existing key: passing
// minimumPadBuild 42 gives 42, not 3.
QJsonObject configuration(QJsonObject extra = {}) {
  QJsonObject object{{"protocolMajor", 1}, {"protocolMinor", 0}, {"minimumPadBuild", 3}, {"minimumHostBuild", 1}};
  for (auto it = extra.begin(); it != extra.end(); ++it) object.insert(it.key(), it.value());
  return object;
}
// The minimum is one above the running build, so the host counts as too old whatever build number
// the tests are compiled with.
QJsonObject requiringUpdate() {
  return configuration({{"minimumHostBuild", static_cast<qint64>(currentBuildNumber() + 1)},
                        {"hostUpdateURL", "https://vesk.app/host/download"}});
}

class ServiceConfigurationTest : public ModelFixture {
 protected:
  // Expects the refresh to finish within run(). An unfinished task fails the expectation and
  // returns false, so result() is not read before there is one. A test that holds the reply back
  // must start the task itself.
  bool refresh(HostAppModel& model) {
    runtime::Task<bool> refreshing = run(model.refreshServiceConfiguration());
    EXPECT_TRUE(refreshing.done());
    return refreshing.done() && refreshing.result();
  }
  std::size_t versionFindings(const HostAppModel& model) const {
    const auto& list = model.findings.get();
    return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [](const session::DoctorFinding& f) {
      return f.check == DoctorCheck::version;
    }));
  }
  // Keeps one entry per notification, so a property that is set twice counts twice. Tests clear
  // changes_ when only the next step matters.
  void recordChanges(HostAppModel& model) {
    model.observation().addObserver([this](HostAppProperty property) { changes_.push_back(property); });
  }
  std::size_t changesOf(HostAppProperty property) const {
    return static_cast<std::size_t>(std::count(changes_.begin(), changes_.end(), property));
  }
  std::vector<HostAppProperty> changes_;
};

TEST_F(ServiceConfigurationTest, TheLoopFetchesSixtySecondsAfterStartAndEverySixtySecondsWhileIdle) {
  HostAppModel& model = startModel();
  ASSERT_EQ(requestCount(kConfigRoute), 1u);  // the start-up readiness run
  advance(59s);
  EXPECT_EQ(requestCount(kConfigRoute), 1u);
  advance(1s);
  EXPECT_EQ(requestCount(kConfigRoute), 2u);

  // An active session makes the tick at 120 s pass without a fetch. The session is then cleared
  // and the checking phase alone suppresses the tick at 180 s.
  model.activeSessionID.set(runtime::Uuid::parse("0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36"));
  advance(60s);
  EXPECT_EQ(requestCount(kConfigRoute), 2u);
  model.activeSessionID.set(std::nullopt);
  model.phase.set(Phase::checking);
  advance(60s);
  EXPECT_EQ(requestCount(kConfigRoute), 2u);
  // The skipped ticks have not ended the loop: with the phase out of checking, the tick at 240 s
  // fetches again and the count goes from 2 to 3.
  model.phase.set(Phase::actionRequired);
  advance(60s);
  EXPECT_EQ(requestCount(kConfigRoute), 3u);
}

TEST_F(ServiceConfigurationTest, TheLoopEndsForGoodOnceShutdownBegins) {
  HostAppModel& model = startModel();
  // Only the flag is set and the task is not cancelled, so the loop has to notice it by itself. It
  // is done after the next 60 s, and the count of 1 shows that it left without a last fetch.
  model.isShuttingDown.set(true);
  advance(60s);
  EXPECT_TRUE(model.updatePolicyTask().done());
  advance(600s);
  EXPECT_EQ(requestCount(kConfigRoute), 1u);
}

TEST_F(ServiceConfigurationTest, CancellingTheLoopEndsItsSleepAtOnce) {
  HostAppModel& model = startModel();
  model.updatePolicyTask().cancel();
  // The clock is not advanced by a period here, so the task can only be done if cancelling wakes
  // the sleep.
  settle();
  EXPECT_TRUE(model.updatePolicyTask().done());
  advance(600s);
  EXPECT_EQ(requestCount(kConfigRoute), 1u);
}

TEST_F(ServiceConfigurationTest, TheFieldsOfTheConfigurationAreApplied) {
  HostAppModel& model = startModel();
  cloud_.state().setConfiguration(configuration({{"hostUpdateURL", "https://vesk.app/host/download"},
                                                 {"minimumPadBuild", 42},
                                                 {"retinaFusion", QJsonObject{{"fastLaneEnabled", true}}}}));
  // Drops the triggers of the start-up, so the comparison below sees just those of this refresh: a
  // single stateChanged, although several fields change.
  triggers_.clear();
  EXPECT_TRUE(refresh(model));
  EXPECT_EQ(model.hostUpdateURL.get(), std::string("https://vesk.app/host/download"));
  EXPECT_EQ(model.minimumPadBuild.get(), 42);
  EXPECT_TRUE(model.sessionsEnabled.get());
  EXPECT_EQ(model.updateNotice.get(), std::nullopt);
  EXPECT_TRUE(model.fusionFeatures.get().isEmpty());  // the readiness run's business
  EXPECT_EQ(triggers_, std::vector<Trigger>{Trigger::stateChanged});

  // False does not mean a failed fetch here. The reply is applied, and the result says that
  // sessions may not run.
  cloud_.state().setConfiguration(configuration({{"sessionsEnabled", false}}));
  EXPECT_FALSE(refresh(model));
  EXPECT_FALSE(model.sessionsEnabled.get());
  // This configuration has no sessionsEnabled key, so an absent key has to turn sessions on again
  // and not keep the earlier false.
  cloud_.state().setConfiguration(configuration());
  EXPECT_TRUE(refresh(model));
  EXPECT_TRUE(model.sessionsEnabled.get());
}

TEST_F(ServiceConfigurationTest, ARequiredUpdatePutsOneVersionFindingFirst) {
  HostAppModel& model = startModel(ScriptedPermissionProbe::denied());
  // A copy, since the refreshes below rewrite the list in the model and the old entries are
  // compared afterwards.
  const auto before = model.findings.get();
  ASSERT_EQ(before.size(), 2u);
  recordChanges(model);
  cloud_.state().setConfiguration(requiringUpdate());

  // The second pass repeats the same refresh with the version finding already there. It must be
  // replaced and not added again, so the list stays at three entries: the version finding, then
  // the two from before in their old order.
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    changes_.clear();
    EXPECT_FALSE(refresh(model));
    ASSERT_TRUE(model.updateNotice.get().has_value());
    EXPECT_TRUE(model.updateNotice.get()->isRequired());
    const auto& findings = model.findings.get();
    ASSERT_EQ(findings.size(), 3u);
    EXPECT_EQ(versionFindings(model), 1u);
    EXPECT_EQ(findings[0].check, DoctorCheck::version);
    EXPECT_EQ(findings[0].status, DoctorStatus::actionRequired);
    EXPECT_EQ(findings[0].title, HostAppModel::kVersionFindingTitle);
    EXPECT_EQ(findings[0].detail, HostAppModel::kVersionFindingDetail);
    EXPECT_EQ(findings[0].action, session::DoctorAction::openHelp("update"));
    EXPECT_EQ(findings[1], before[0]);
    EXPECT_EQ(findings[2], before[1]);
    EXPECT_EQ(model.phase.get(), Phase::actionRequired);
    // Cleared at the start of each pass, so this is a count per pass. It is 2 in the first pass as
    // well, when there is no version finding to remove yet.
    EXPECT_EQ(changesOf(HostAppProperty::findings), 2u);  // removed, then inserted, in place
  }

  // The requirement ends: the version finding goes; the others still need action.
  cloud_.state().setConfiguration(configuration());
  EXPECT_TRUE(refresh(model));
  EXPECT_EQ(model.findings.get(), before);
  EXPECT_EQ(model.phase.get(), Phase::actionRequired);
}

// Here the version finding is the only thing that holds the phase at actionRequired, so its
// removal must lead to ready, unlike the case above where two other findings remain.
TEST_F(ServiceConfigurationTest, TheEndOfARequirementMakesTheHostReadyWhenNothingElseNeedsAction) {
  HostAppModel& model = startModel();
  cloud_.state().setConfiguration(requiringUpdate());
  EXPECT_FALSE(refresh(model));
  EXPECT_EQ(model.phase.get(), Phase::actionRequired);
  cloud_.state().setConfiguration(configuration());
  EXPECT_TRUE(refresh(model));
  EXPECT_EQ(versionFindings(model), 0u);
  EXPECT_EQ(model.phase.get(), Phase::ready);
  EXPECT_EQ(model.updateNotice.get(), std::nullopt);
}

TEST_F(ServiceConfigurationTest, ANoticeThatIsNotRequiredLeavesFindingsAndPhaseAlone) {
  HostAppModel& model = startModel();
  // Set by hand, so a refresh that worked out the phase anew would show up as a change.
  model.phase.set(Phase::connected);
  recordChanges(model);
  // Only the recommended build lies above the running one. The minimum stays at 1, so the refresh
  // still returns true.
  cloud_.state().setConfiguration(configuration(
      {{"updates", QJsonObject{{"host", QJsonObject{{"recommendedBuild", static_cast<qint64>(currentBuildNumber() + 5)}}}}}}));
  EXPECT_TRUE(refresh(model));
  ASSERT_TRUE(model.updateNotice.get().has_value());
  EXPECT_EQ(model.updateNotice.get()->level, session::VeskUpdateNotice::Level::recommended);
  EXPECT_EQ(changesOf(HostAppProperty::findings), 0u);
  EXPECT_EQ(changesOf(HostAppProperty::phase), 0u);
  EXPECT_EQ(model.phase.get(), Phase::connected);
}

TEST_F(ServiceConfigurationTest, AFailedFetchChangesNothing) {
  HostAppModel& model = startModel();
  // Begins with a required update already applied, so a failed fetch that reset the fields would
  // be visible.
  cloud_.state().setConfiguration(requiringUpdate());
  EXPECT_FALSE(refresh(model));
  const auto notice = model.updateNotice.get();
  const auto findings = model.findings.get();
  recordChanges(model);
  triggers_.clear();

  // Covers both ways to get no configuration: an error status, and a status of 200 whose body does
  // not parse.
  for (const FakeCloudReply& reply : {FakeCloudReply::error(500, "internal"), FakeCloudReply::raw(200, "not json")}) {
    scriptReply(kConfigRoute, reply);
    EXPECT_FALSE(refresh(model));
  }
  EXPECT_TRUE(changes_.empty());
  EXPECT_TRUE(triggers_.empty());
  EXPECT_EQ(model.updateNotice.get(), notice);
  EXPECT_EQ(model.findings.get(), findings);
  EXPECT_EQ(model.hostUpdateURL.get(), std::string("https://vesk.app/host/download"));
}

TEST_F(ServiceConfigurationTest, AFetchThatEndsAfterASessionStartedIsDropped) {
  HostAppModel& model = startModel();
  cloud_.state().setConfiguration(requiringUpdate());
  // Has to come before the refresh starts, as it holds the next request on the route.
  holdNext(kConfigRoute);
  runtime::Task<bool> refreshing = model.refreshServiceConfiguration();
  refreshing.start(executor_);
  ASSERT_TRUE(pumpUntil([&] { return cloud_.heldCount() == 1; }));
  recordChanges(model);
  model.activeSessionID.set(runtime::Uuid::parse("0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36"));
  // Setting the session may notify the observer too, so those entries are dropped before the reply
  // is let through.
  changes_.clear();
  releaseHeld();
  ASSERT_TRUE(refreshing.done());
  EXPECT_FALSE(refreshing.result());
  EXPECT_TRUE(changes_.empty());
  // The held reply asks for an update, so an empty notice shows that none of it was applied.
  EXPECT_EQ(model.updateNotice.get(), std::nullopt);
}

}  // namespace
}  // namespace vesk::host::testing
