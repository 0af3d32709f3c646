// The accessibility probe on the main thread's virtual time, with a reader on a real worker
// thread that the test answers for: the role names, where the reader runs, a reader that never
// answers, and a request made while the worker is still busy.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Vesk_Desktop_Host/control/AccessibilityCursorRoleProbe.h"
#include "core/runtime/ManualExecutor.h"
#include "platform/threads/ThreadSerialQueue.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
namespace role = platform::accessibility::atspiRole;
using platform::cursor::PointerLocation;

// Answers `answer` at once, or, while `hold` is set, only once the test releases it.
class GatedReader final : public platform::accessibility::AccessibleRoleReader {
 public:
  struct Call {
    int x, y;
    std::chrono::milliseconds budget;
    std::thread::id thread;
  };
  std::optional<platform::accessibility::AccessibleObject> objectAt(int x, int y,
                                                                   std::chrono::milliseconds budget) override {
    std::unique_lock lock(mutex);
    calls.push_back({x, y, budget, std::this_thread::get_id()});
    changed.notify_all();
    changed.wait(lock, [this] { return !hold; });
    return answer;
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
  std::size_t callCount() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
  void waitForCalls(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 5s, [&] { return calls.size() >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;
  std::optional<platform::accessibility::AccessibleObject> answer;
  bool hold = false;
};

class AccessibilityCursorRoleProbeTest : public testing::Test {
 protected:
  AccessibilityCursorRoleProbeTest() {
    auto reader = std::make_unique<GatedReader>();
    reader_ = reader.get();
    probe_ = std::make_unique<AccessibilityCursorRoleProbe>(main_, std::move(reader),
                                                            std::make_unique<platform::threads::ThreadSerialQueue>("test-role-probe"));
  }
  ~AccessibilityCursorRoleProbeTest() override {
    reader_->release();
    probe_.reset();
  }

  runtime::Task<std::optional<std::string>> ask(PointerLocation point) {
    runtime::Task<std::optional<std::string>> task = probe_->role(point);
    task.start(main_);
    main_.runUntilIdle();
    return task;
  }
  // Runs the main thread's jobs, on real time, until `task` ends (at most 5 s).
  void finish(runtime::Task<std::optional<std::string>>& task) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!task.done() && std::chrono::steady_clock::now() < until) {
      if (main_.runUntilIdle() == 0) std::this_thread::sleep_for(1ms);
    }
  }

  runtime::ManualExecutor main_;
  GatedReader* reader_ = nullptr;
  std::unique_ptr<AccessibilityCursorRoleProbe> probe_;
};

// Verify that each role comes back under the observer's name, that the reader is called on the
// worker (never the main thread) at the pointer's whole pixel with the probe's budget, and that
// no object at the point gives none.
TEST_F(AccessibilityCursorRoleProbeTest, VerifyThatTheReadersRoleComesBackUnderItsName) {
  constexpr std::uint64_t kSingleLine = 1ull << platform::accessibility::atspiState::singleLine;
  constexpr std::uint64_t kMultiLine = 1ull << platform::accessibility::atspiState::multiLine;
  using Object = platform::accessibility::AccessibleObject;
  const struct {
    std::optional<Object> object;
    std::optional<std::string> expected;
  } cases[] = {
      {Object{role::entry, 0}, "AXTextField"},
      {Object{role::passwordText, 0}, "AXTextField"},
      {Object{role::text, kSingleLine}, "AXTextField"},
      {Object{role::text, kMultiLine}, "AXTextArea"},
      {Object{role::text, 0}, "AXTextArea"},
      {Object{role::terminal, 0}, "AXTextArea"},
      {Object{role::documentText, 0}, "AXTextArea"},
      {Object{role::link, 0}, "AXLink"},
      {Object{role::pushButton, kSingleLine}, "AXUnknown"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object ? c.object->role : 0);
    reader_->answer = c.object;
    auto task = ask(PointerLocation{300.7, 200.2});
    finish(task);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.result(), c.expected);
  }
  ASSERT_EQ(reader_->calls.size(), std::size(cases));
  EXPECT_EQ(reader_->calls[0].x, 300);
  EXPECT_EQ(reader_->calls[0].y, 200);
  EXPECT_EQ(reader_->calls[0].budget, AccessibilityCursorRoleProbe::kBudget);
  EXPECT_NE(reader_->calls[0].thread, std::this_thread::get_id());
}

// Verify that a reader that never answers holds the main thread up not at all and the answer no
// longer than the budget and its grace: other main-thread work goes on meanwhile, and the answer
// is none once that time has passed. A request while the worker is still busy is refused at once
// without reaching the reader; once the worker is free again, requests are served.
TEST_F(AccessibilityCursorRoleProbeTest, VerifyThatAReaderThatNeverAnswersStallsNothing) {
  reader_->hold = true;
  reader_->answer = platform::accessibility::AccessibleObject{role::entry, 0};
  auto first = ask(PointerLocation{10, 10});
  reader_->waitForCalls(1);
  bool otherWorkRan = false;
  main_.post([&] { otherWorkRan = true; });
  main_.advance(AccessibilityCursorRoleProbe::kBudget);
  EXPECT_TRUE(otherWorkRan);
  EXPECT_FALSE(first.done()) << "the answer is awaited for the budget and its grace";
  main_.advance(AccessibilityCursorRoleProbe::kGrace);
  ASSERT_TRUE(first.done());
  EXPECT_EQ(first.result(), std::nullopt);

  auto overlapping = ask(PointerLocation{20, 20});
  ASSERT_TRUE(overlapping.done()) << "refused at once while the worker is busy";
  EXPECT_EQ(overlapping.result(), std::nullopt);
  EXPECT_EQ(reader_->callCount(), 1u);

  reader_->release();
  const auto until = std::chrono::steady_clock::now() + 5s;
  std::optional<std::string> answer;
  while (!answer && std::chrono::steady_clock::now() < until) {
    auto again = ask(PointerLocation{30, 30});
    finish(again);
    answer = again.result();
  }
  EXPECT_EQ(answer, "AXTextField");
}

// Verify that a pointer place that is no screen coordinate is not asked about.
TEST_F(AccessibilityCursorRoleProbeTest, VerifyThatANonFinitePlaceIsNotAsked) {
  reader_->answer = platform::accessibility::AccessibleObject{role::entry, 0};
  for (const PointerLocation point : {PointerLocation{std::numeric_limits<double>::quiet_NaN(), 1},
                                      PointerLocation{1, std::numeric_limits<double>::infinity()},
                                      PointerLocation{1e12, 1}}) {
    auto task = ask(point);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.result(), std::nullopt);
  }
  EXPECT_EQ(reader_->callCount(), 0u);
}

}  // namespace
}  // namespace vesk::host
