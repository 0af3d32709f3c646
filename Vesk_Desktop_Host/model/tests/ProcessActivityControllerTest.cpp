#include <gtest/gtest.h>

#include <memory>

#include "Vesk_Desktop_Host/model/HostProcessActivityController.h"
#include "core/runtime/Logger.h"
#include "platform/system/RecordingProcessActivityClient.h"

namespace vesk::host {
namespace {

using Call = platform::system::RecordingProcessActivityClient::Call;
using Activity = session::HostProcessActivity;

class ProcessActivityControllerTest : public ::testing::Test {
 protected:
  // keepsAwake, paired, enabled, active
  void update(bool keepsAwake, bool paired, bool enabled, bool active) {
    controller_.updateActivities(keepsAwake, paired, enabled, active);
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& record : logs_->records()) out.push_back(record.text);
    return out;
  }

  std::shared_ptr<runtime::TestLogSink> logs_ = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scopedSink_{logs_};
  platform::system::RecordingProcessActivityClient client_;
  HostProcessActivityController controller_{client_};
};

// Verify the sequence of a paired host through a session: standby and waiting begin, the
// session swaps waiting for the active-session activity (old one ended first), keep-awake off
// during the session ends only the standby, and the session's end brings waiting back.
TEST_F(ProcessActivityControllerTest, ActivitiesFollowTheHostThroughASession) {
  update(true, true, true, false);
  ASSERT_EQ(client_.calls().size(), 2u);
  EXPECT_EQ(client_.calls()[0], (Call{true, 0x100000, std::string(HostProcessActivityController::kStandbyReason), {1}}));
  EXPECT_EQ(client_.calls()[1].options, 0xEFFFFFu);
  EXPECT_EQ(client_.calls()[1].reason, HostProcessActivityController::kWaitingReason);
  EXPECT_TRUE(client_.calls()[1].token.isNull()) << "waiting means nothing to the system here";
  EXPECT_EQ(texts(), std::vector<std::string>{"process_activity_waiting"});

  client_.clearCalls();
  update(true, true, true, true);
  ASSERT_EQ(client_.calls().size(), 2u);
  EXPECT_FALSE(client_.calls()[0].isBegin) << "the old class's activity ends first";
  EXPECT_EQ(client_.calls()[1].options, 0x10000FFFFFFu);
  EXPECT_EQ(controller_.activityClass(), Activity::activeSession);

  // The same arguments again: nothing begun, ended or logged.
  client_.clearCalls();
  logs_->clear();
  update(true, true, true, true);
  EXPECT_TRUE(client_.calls().empty());
  EXPECT_TRUE(texts().empty());

  update(false, true, true, true);
  ASSERT_EQ(client_.calls().size(), 1u);
  EXPECT_EQ(client_.calls()[0], (Call{false, 0, {}, {1}})) << "only the standby ends";
  EXPECT_TRUE(texts().empty());

  client_.clearCalls();
  update(false, true, true, false);
  ASSERT_EQ(client_.calls().size(), 2u);
  EXPECT_FALSE(client_.calls()[0].isBegin);
  EXPECT_EQ(client_.calls()[1].options, 0xEFFFFFu);
  EXPECT_EQ(texts(), std::vector<std::string>{"process_activity_waiting"});
  EXPECT_TRUE(client_.held().empty());
}

// Verify the table of classes and that standby needs all three of keep-awake, paired, enabled.
TEST_F(ProcessActivityControllerTest, ClassAndStandbyTable) {
  for (int bits = 0; bits < 16; ++bits) {
    const bool keep = bits & 1, paired = bits & 2, enabled = bits & 4, active = bits & 8;
    SCOPED_TRACE(bits);
    platform::system::RecordingProcessActivityClient client;
    HostProcessActivityController controller(client);
    controller.updateActivities(keep, paired, enabled, active);
    EXPECT_EQ(controller.holdsStandby(), keep && paired && enabled);
    const Activity expected = active ? Activity::activeSession : paired && enabled ? Activity::waiting : Activity::inactive;
    EXPECT_EQ(controller.activityClass(), expected);
    EXPECT_EQ(controller.holdsSessionActivity(), expected != Activity::inactive);
  }
}

// Verify that unpairing while waiting ends waiting and standby and logs inactive.
TEST_F(ProcessActivityControllerTest, UnpairingEndsEverything) {
  update(true, true, true, false);
  logs_->clear();
  update(true, false, true, false);
  EXPECT_TRUE(client_.held().empty());
  EXPECT_FALSE(controller_.holdsSessionActivity());
  EXPECT_EQ(texts(), std::vector<std::string>{"process_activity_inactive"});
}

// Verify that after termination began no activity is begun or changed, the session activity
// stays until the end, and the end leaves nothing held.
TEST_F(ProcessActivityControllerTest, TerminationHoldsTheSessionActivityUntilTheEnd) {
  update(true, true, true, true);
  ASSERT_EQ(client_.held().size(), 2u);
  controller_.prepareForTermination();
  EXPECT_EQ(client_.held().size(), 1u) << "standby ends at once";
  client_.clearCalls();
  update(true, true, true, false);
  update(true, false, false, false);
  EXPECT_TRUE(client_.calls().empty());
  EXPECT_EQ(controller_.activityClass(), Activity::activeSession);
  controller_.endAllActivities();
  EXPECT_TRUE(client_.held().empty());
  EXPECT_EQ(controller_.activityClass(), Activity::inactive);
}

}  // namespace
}  // namespace vesk::host
