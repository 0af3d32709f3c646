#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/tests/XvfbProcess.h"

// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/Xlib.h>

// Xlib's hook that XInitThreads sets: present once its locking is on.
extern "C" int (*_XInitDisplayLock_fn)(Display*);

namespace vesk::platform::x11 {
namespace {

using testing::XvfbProcess;

constexpr Window kNoSuchWindow = 0x3fffff0;

class X11ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.emplace();
    if (!server_->started()) GTEST_SKIP() << "Xvfb is not available";
  }
  std::optional<XvfbProcess> server_;
};

// Verify that Xlib's thread support is on before this program made any Xlib call: linking the
// connection layer turns it on before `main`.
TEST(X11ThreadsTest, VerifyThatXlibLocksDisplaysBeforeTheFirstCall) {
  EXPECT_NE(_XInitDisplayLock_fn, nullptr);
}

TEST_F(X11ConnectionTest, VerifyThatAProtocolErrorIsTheValueOfTheTrapAroundItsCall) {
  auto connection = X11Connection::open(server_->name(), "test");
  ASSERT_TRUE(connection);
  Display* display = connection.value()->display();
  {
    X11ErrorTrap trap(display);
    XMapWindow(display, kNoSuchWindow);
    const auto error = trap.check();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode, BadWindow);
    EXPECT_EQ(describe(*error).rfind("BadWindow", 0), 0U);
  }
  {
    // Nested: the inner trap takes its own error and the outer one stays clean.
    X11ErrorTrap outer(display);
    {
      X11ErrorTrap inner(display);
      XUnmapWindow(display, kNoSuchWindow);
      EXPECT_TRUE(inner.check());
    }
    EXPECT_FALSE(outer.check());
  }
  X11ErrorTrap clean(display);
  XNoOp(display);
  EXPECT_FALSE(clean.check());
}

TEST_F(X11ConnectionTest, VerifyThatAnErrorWithNoTrapOpenIsCountedAndTheProcessGoesOn) {
  auto connection = X11Connection::open(server_->name(), "test");
  ASSERT_TRUE(connection);
  const std::uint64_t before = untrappedX11ErrorCount();
  XMapWindow(connection.value()->display(), kNoSuchWindow);
  XSync(connection.value()->display(), False);
  EXPECT_EQ(untrappedX11ErrorCount(), before + 1);
}

TEST_F(X11ConnectionTest, VerifyThatALostServerMarksTheConnectionAndTellsListenersAndANewServerServesAgain) {
  std::mutex mutex;
  std::vector<X11DisplayLoss> losses;
  X11DisplayLossListener listener([&](const X11DisplayLoss& loss) {
    std::lock_guard lock(mutex);
    losses.push_back(loss);
  });
  auto connection = X11Connection::open(server_->name(), "capture");
  ASSERT_TRUE(connection);
  Display* display = connection.value()->display();
  EXPECT_FALSE(connection.value()->isLost());

  const int number = server_->number();
  server_->kill();
  // Without the exit handler this call ends the test process.
  XSync(display, False);
  XNoOp(display);
  XFlush(display);
  EXPECT_TRUE(connection.value()->isLost());
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(losses.size(), 1U);
    EXPECT_EQ(losses[0].displayName, ":" + std::to_string(number));
    EXPECT_EQ(losses[0].role, "capture");
    EXPECT_EQ(losses[0].serial, connection.value()->serial());
  }
  {
    // A trap on a lost connection reports no protocol error and does not hang.
    X11ErrorTrap trap(display);
    XMapWindow(display, kNoSuchWindow);
    EXPECT_FALSE(trap.check());
  }
  connection = runtime::fail(X11OpenError::noDisplay);  // closes the lost connection

  server_.emplace(number);
  ASSERT_TRUE(server_->started());
  auto again = X11Connection::open(":" + std::to_string(number), "capture");
  ASSERT_TRUE(again);
  EXPECT_GT(again.value()->serial(), losses[0].serial);
  X11ErrorTrap trap(again.value()->display());
  XNoOp(again.value()->display());
  EXPECT_FALSE(trap.check());
  EXPECT_FALSE(again.value()->isLost());
}

TEST_F(X11ConnectionTest, VerifyThatALossMetOnOneThreadLeavesTheConnectionUsableAndClosableFromAnother) {
  auto connection = X11Connection::open(server_->name(), "capture");
  ASSERT_TRUE(connection);
  Display* display = connection.value()->display();
  server_->kill();
  std::thread([display] { XSync(display, False); }).join();
  ASSERT_TRUE(connection.value()->isLost());
  // Each of these waited forever for the lock Xlib kept for the exit it expected.
  XNoOp(display);
  XSync(display, False);
  connection = runtime::fail(X11OpenError::noDisplay);
}

TEST(X11ConnectionOpen, VerifyThatAMissingServerIsATypedError) {
  auto connection = X11Connection::open(std::string(":4093"), "test");
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(), X11OpenError::noDisplay);
}

}  // namespace
}  // namespace vesk::platform::x11
