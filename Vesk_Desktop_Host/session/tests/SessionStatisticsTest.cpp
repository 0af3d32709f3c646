// The statistics collaborator on its own, with a small host: which samples reach it, the order in
// which it tells the host what a sample showed, and what a new session forgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/session/SessionStatistics.h"
#include "Vesk_Desktop_Host/session/fake/FakeSessionCollaborators.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/webrtc/fake/FakeCallLog.h"
#include "platform/webrtc/fake/FakePeerConnection.h"

namespace vesk::host::testing {
namespace {

using platform::webrtc::WebRTCSessionStats;

// Writes down, in order, what the statistics ask of it.
class RecordingHost final : public SessionStatistics::Host {
 public:
  explicit RecordingHost(runtime::Executor& executor) : executor_(executor) {}

  std::weak_ptr<void> sessionLifetime() override { return lifetime; }
  const std::shared_ptr<platform::webrtc::PeerConnection>& sessionConnection() const override { return connection; }
  void repeatLastFrame() override { calls.push_back("repeat"); }
  void sampleTaken(const WebRTCSessionStats& sample) {
    calls.push_back("sample " + std::to_string(static_cast<int>(sample.framesEncodedTotal.value_or(-1))));
  }
  void routeConnected(session::ConnectionRoute route) override {
    calls.push_back(route == session::ConnectionRoute::turnUDP ? "route turnUDP" : "route direct");
  }
  std::shared_ptr<SessionCloud> sessionCloud() const override { return cloud; }
  void spawnStatisticsTask(runtime::Task<void> task) override {
    calls.push_back("spawn");
    task.start(executor_);
    tasks.push_back(std::move(task));
  }

  std::shared_ptr<int> lifetime = std::make_shared<int>(0);
  std::shared_ptr<platform::webrtc::PeerConnection> connection;
  std::shared_ptr<SessionCloud> cloud;
  std::vector<std::string> calls;
  std::vector<runtime::Task<void>> tasks;

 private:
  runtime::Executor& executor_;
};

WebRTCSessionStats sampleOf(std::optional<double> frames, WebRTCSessionStats::Route route,
                            std::optional<std::uint64_t> pli = std::nullopt) {
  WebRTCSessionStats sample;
  sample.framesEncodedTotal = frames;
  sample.route = route;
  sample.pliCount = pli;
  sample.roundTripTimeMilliseconds = 25;
  return sample;
}

// A statistics report with `frames` encoded over a direct route.
platform::webrtc::StatsReport report(double timestampMicros, double frames) {
  using platform::webrtc::StatsObject;
  using platform::webrtc::StatsValue;
  return {timestampMicros,
          {StatsObject{"V", "outbound-rtp", {{"kind", StatsValue(std::string("video"))}, {"framesEncoded", StatsValue(frames)}}}}};
}

class SessionStatisticsTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::webrtc::FakePeerConnection> makeConnection() {
    return std::make_shared<platform::webrtc::FakePeerConnection>(executor, platform::webrtc::PeerConnectionConfiguration{},
                                                                  std::weak_ptr<platform::webrtc::PeerConnectionObserver>{},
                                                                  log);
  }

  runtime::ManualExecutor executor;
  std::shared_ptr<platform::webrtc::FakeCallLog> log = std::make_shared<platform::webrtc::FakeCallLog>();
  SessionStatisticsTest() {
    statistics.addSampleUser([this](const WebRTCSessionStats& sample) { host.sampleTaken(sample); });
  }

  RecordingHost host{executor};
  SessionStatistics statistics{executor, host};
};

// Verify that a sample tells the host, in this order: the picture to give again, the sample
// itself, then a route not seen before and its telemetry; a route seen before is not told again,
// while every sample still is; a new session reports its first route again.
TEST_F(SessionStatisticsTest, VerifyThatASampleIsToldInOrderAndEachRouteOncePerSession) {
  host.cloud = std::make_shared<FakeSessionCloud>(log);
  statistics.beginSession();
  statistics.handleSample(sampleOf(std::nullopt, WebRTCSessionStats::Route::p2p));
  statistics.handleSample(sampleOf(30, WebRTCSessionStats::Route::p2p));
  statistics.handleSample(sampleOf(60, WebRTCSessionStats::Route::unknown));
  statistics.handleSample(sampleOf(90, WebRTCSessionStats::Route::turn));
  EXPECT_EQ(statistics.lastReportedRoute(), WebRTCSessionStats::Route::turn);
  statistics.endSession();
  statistics.beginSession();
  EXPECT_EQ(statistics.lastReportedRoute(), WebRTCSessionStats::Route::unknown);
  statistics.handleSample(sampleOf(10, WebRTCSessionStats::Route::turn));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"repeat", "sample -1", "route direct", "spawn", "sample 30",
                                                  "sample 60", "sample 90", "route turnUDP", "spawn", "sample 10",
                                                  "route turnUDP", "spawn"}));
  executor.runUntilIdle();
  auto* cloud = static_cast<FakeSessionCloud*>(host.cloud.get());
  ASSERT_EQ(cloud->telemetry().size(), 3u);
  EXPECT_EQ(cloud->telemetry()[0], (TelemetryEvent{"connection_route_selected", "p2p", 25}));
  EXPECT_EQ(cloud->telemetry()[1], (TelemetryEvent{"connection_route_selected", "turn", 25}));
}

// Verify that a key frame still owed at a session's end is not owed by the next one: the request
// counts are the connection's, and each session counts from zero.
TEST_F(SessionStatisticsTest, VerifyThatTheEndOfASessionForgetsAnOwedKeyFrame) {
  struct Case {
    const char* name;
    bool endBetween;
    int repeats;
  };
  for (const Case& c : {Case{"the same session keeps giving the picture", false, 2},
                        Case{"a new session owes nothing", true, 1}}) {
    SCOPED_TRACE(c.name);
    host.calls.clear();
    statistics.beginSession();
    statistics.handleSample(sampleOf(30, WebRTCSessionStats::Route::unknown, 0));
    statistics.handleSample(sampleOf(30, WebRTCSessionStats::Route::unknown, 2));  // asked: given once
    if (c.endBetween) {
      statistics.endSession();
      statistics.beginSession();
    }
    statistics.handleSample(sampleOf(30, WebRTCSessionStats::Route::unknown, 0));
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "repeat"), c.repeats);
    statistics.endSession();
  }
}

// Verify that sampling needs a connection, reaches the host only for the connection it started
// on and only while the host lives, and ends with `stop`.
TEST_F(SessionStatisticsTest, VerifyThatSamplesOfAReplacedConnectionOrAGoneHostAreDropped) {
  statistics.start();
  EXPECT_FALSE(statistics.sampling());
  const auto first = makeConnection();
  host.connection = first;
  statistics.start();
  ASSERT_TRUE(statistics.sampling());
  first->queueStatsReport(report(1'000'000, 30));
  executor.runUntilIdle();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"sample 30"}));

  host.connection = makeConnection();  // replaced under the running sampling
  first->queueStatsReport(report(3'000'000, 60));
  executor.advance(SessionStatistics::kStatsInterval);
  EXPECT_EQ(host.calls.size(), 1u);

  host.connection = first;
  host.lifetime.reset();  // the host is going
  first->queueStatsReport(report(5'000'000, 90));
  executor.advance(SessionStatistics::kStatsInterval);
  EXPECT_EQ(host.calls.size(), 1u);

  host.lifetime = std::make_shared<int>(0);
  statistics.stop();
  EXPECT_FALSE(statistics.sampling());
  first->queueStatsReport(report(7'000'000, 120));
  executor.advance(SessionStatistics::kStatsInterval * 2);
  EXPECT_EQ(host.calls.size(), 1u);
}

}  // namespace
}  // namespace vesk::host::testing
